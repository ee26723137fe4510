// The account binding dialog against the service simulator: which sign-in
// page it opens, the binding request on the wire, and when the binding
// state, the button pictures and the notices change. The sign-in window
// itself is played by a stand-in that returns what a page would hand over
// (the real window is covered by test_thirdpartylogin).
#include "client/account/accountbinddialog.h"
#include "client/account/loginbookkeeping.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/net/api/serviceapi.h"
#include "client/resources/resources.h"
#include "client/shell/modalseam.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "tests/support/simfixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

const QString DemoPhone = QStringLiteral("13800138000");

struct SignInCall
{
    QUrl page;
    QString title;
};

// The dialog's requests run on its own workers: waits until none is under
// way (a dialog gone counts as settled).
bool settled(const QPointer<AccountBindDialog> &d)
{
    // qWaitFor keeps processing events while it polls, so the dialog's replies still arrive; it
    // gives up after 15 seconds and returns false, which the callers turn into a failed QVERIFY. A
    // null QPointer means the dialog was deleted, and that counts as settled.
    return QTest::qWaitFor([&d] { return !d || !d->isBusy(); }, 15000);
}

} // namespace

// All tests share one simulator and one login made in initTestCase. init first removes every
// binding any test can make, so each test starts with neither identity kind bound to the logged-in
// uid.
class TestAccountBindDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void pageAndTitle_data();
    void pageAndTitle();
    void bindSucceeds_data();
    void bindSucceeds();
    void bindChangesNothing_data();
    void bindChangesNothing();
    void unbind_data();
    void unbind();

private:
    // Through the simulator's control interface, gives identity (kind, id) to uid. An empty uid
    // removes the owner, which is how init and unbind undo bindings.
    void setBinding(const QString &kind, const QString &id, const QString &uid)
    {
        m_sim.control("POST", QStringLiteral("/thirdparty/identities"),
                      {{QStringLiteral("kind"), kind}, {QStringLiteral("id"), id}, {QStringLiteral("uid"), uid}});
    }
    // A dialog whose sign-in returns (code, result) and records its calls.
    AccountBindDialog *dialog(int code, const QString &result, const std::function<void()> &sideEffect = {})
    {
        // The caller owns the dialog; each test deletes it through a QPointer when it ends.
        auto *d = new AccountBindDialog;
        // This function takes the sign-in window's place. It records page and title, runs
        // sideEffect so a test can change the service as a page would, then puts result in *text
        // and returns code. The tests use code 0 for a sign-in that was closed and 1 for one that
        // finished.
        d->setSignIn([this, code, result, sideEffect](const QUrl &page, const QString &title, QString *text) {
            m_calls.append({page, title});
            if (sideEffect)
                sideEffect();
            *text = result;
            return code;
        });
        d->show();
        return d;
    }

    SimFixture m_sim;
    QString m_uid;
    // Each sign-in call made since init, in order; pageAndTitle expects exactly one per click.
    QList<SignInCall> m_calls;
    // Texts of FloatDialog notices caught by the modal hook; tests compare the whole list, so an
    // extra notice fails them.
    QStringList m_notices;
};

void TestAccountBindDialog::initTestCase()
{
    initResources();
    // An empty string means the simulator started; otherwise it holds the reason.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    // Logs in through the client's own API against the simulator; the JSON reply carries the uid
    // and token.
    const QJsonObject login = QJsonDocument::fromJson(ServiceApi::login(DemoPhone, QStringLiteral("render123")).toUtf8()).object();
    m_uid = login.value(QLatin1String("uid")).toString();
    QVERIFY(!m_uid.isEmpty());
    // Later client requests send this token; bindSucceeds checks the Authorization header against
    // "Bearer " plus this value.
    CConfig::instance()->setToken(login.value(QLatin1String("token")).toString());
    CUser::instance()->setUid(m_uid);
}

void TestAccountBindDialog::cleanupTestCase()
{
    // The hook captures this test object, so it is removed before the simulator stops.
    ModalSeam::clearHook();
    m_sim.stop();
}

void TestAccountBindDialog::init()
{
    // Faults injected by bindChangesNothing would otherwise also hit later tests.
    m_sim.clearFaults();
    // Every binding a test made goes again.
    for (const QString &kind : {QStringLiteral("wx"), QStringLiteral("qq")}) {
        // Covers both kinds and every id a test binds: x-bound from pageAndTitle, kind-bind-1 from
        // bindSucceeds, kind-mine from unbind. That makes six unbinding calls.
        for (const QString &id : {QStringLiteral("x-bound"), kind + QStringLiteral("-bind-1"), kind + QStringLiteral("-mine")})
            setBinding(kind, id, QString());
    }
    // Pulls the profile back into CUser, so the clearing has reached the client too, not just the
    // service.
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    QVERIFY(CUser::instance()->wxunionid().isEmpty());
    // Forgets the requests made so far, so each test counts only its own traffic.
    m_sim.clearRequests();
    m_calls.clear();
    m_notices.clear();
    // Every modal dialog comes through here, and returning 0 as its result means no test waits for
    // a click. Only FloatDialog notices are recorded.
    ModalSeam::setHook([this](QDialog *d) {
        if (d->objectName() == QLatin1String("FloatDialog"))
            m_notices << d->findChild<QLabel *>(QStringLiteral("lbltext"))->text();
        return 0;
    });
}

void TestAccountBindDialog::cleanup()
{
    ModalSeam::clearHook();
}

void TestAccountBindDialog::pageAndTitle_data()
{
    QTest::addColumn<bool>("qq");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("title");
    QTest::newRow("WeChat, unbound") << false << false << "qrc:/Resource/default/Wx/bind.html" << "绑定微信";
    QTest::newRow("WeChat, bound") << false << true << "qrc:/Resource/default/Wx/unbind.html" << "解除绑定微信";
    // QQ pages come from the simulator's api server, so %1 stands for its port; WeChat pages are
    // bundled resources.
    QTest::newRow("QQ, unbound") << true << false << "https://localhost:%1/v2.0/unAuth/getThirdLoginId?method=1" << "绑定QQ";
    QTest::newRow("QQ, bound") << true << true << "https://localhost:%1/v2.0/unAuth/unbindThirdLogin?method=1" << "解除绑定QQ";
}

void TestAccountBindDialog::pageAndTitle()
{
    QFETCH(bool, qq);
    QFETCH(bool, bound);
    QFETCH(QString, page);
    QFETCH(QString, title);
    // Bound rows give identity x-bound to the user and refresh CUser, so the dialog sees the
    // binding when it is made.
    if (bound) {
        setBinding(qq ? QStringLiteral("qq") : QStringLiteral("wx"), QStringLiteral("x-bound"), m_uid);
        QVERIFY(LoginBookkeeping::refreshUserProfile());
    }
    // Drops the requests from the refresh above, so the zero counts below concern the dialog
    // alone.
    m_sim.clearRequests();
    QPointer<AccountBindDialog> d = dialog(0, QString());
    QPushButton *button = qq ? d->qqButton() : d->wxButton();
    QCOMPARE(button->property("isbind").toBool(), bound);
    // Only one kind is ever bound here, so the other button stays unbound.
    QCOMPARE((qq ? d->wxButton() : d->qqButton())->property("isbind").toBool(), false);
    button->click();
    QVERIFY(settled(d));
    QCOMPARE(m_calls.size(), 1);
    QCOMPARE(m_calls.first().page.toString(), page.contains(QLatin1String("%1")) ? page.arg(m_sim.port("api")) : page);
    QCOMPARE(m_calls.first().title, title);
    // Closed sign-in: nothing changes, nothing is asked.
    QCOMPARE(button->property("isbind").toBool(), bound);
    QVERIFY(m_notices.isEmpty());
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/bindWithPhone")).size(), 0);
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/user/") + m_uid).size(), 0);
    // data() is null if the dialog is already gone, and deleting null does nothing.
    delete d.data();
}

void TestAccountBindDialog::bindSucceeds_data()
{
    QTest::addColumn<bool>("qq");
    QTest::addColumn<QString>("notice");
    QTest::newRow("WeChat") << false << "微信绑定成功";
    QTest::newRow("QQ") << true << "QQ绑定成功";
}

void TestAccountBindDialog::bindSucceeds()
{
    QFETCH(bool, qq);
    QFETCH(QString, notice);
    const QString id = qq ? QStringLiteral("qq-bind-1") : QStringLiteral("wx-bind-1");
    // Code 1 with a result such as {"thirdLoginId":"wx-bind-1"}, as a finished sign-in page would
    // hand over.
    QPointer<AccountBindDialog> d = dialog(1, QStringLiteral("{\"thirdLoginId\":\"%1\"}").arg(id));
    QPushButton *button = qq ? d->qqButton() : d->wxButton();
    button->click();
    QVERIFY(settled(d));

    const QJsonArray sent = m_sim.requests(QStringLiteral("/v2.0/bindWithPhone"));
    QCOMPARE(sent.size(), 1);
    // The body is form-encoded. from is 1 for QQ and 0 for WeChat, and openid is the handed-over
    // id; for QQ that gives "from=1&openid=qq-bind-1&uid=" plus the uid.
    QCOMPARE(sent.first().toObject().value(QLatin1String("body")).toString(),
             QStringLiteral("from=%1&openid=%2&uid=%3").arg(qq ? 1 : 0).arg(id, m_uid));
    QCOMPARE(sent.first().toObject().value(QLatin1String("headers")).toObject().value(QLatin1String("Authorization")).toString(),
             QStringLiteral("Bearer ") + CConfig::instance()->token());
    QCOMPARE(button->property("isbind").toBool(), true);
    QCOMPARE(qq ? CUser::instance()->qqopenid() : CUser::instance()->wxunionid(), id);
    QCOMPARE(m_notices, QStringList{notice});
    // The service keeps the binding.
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    QCOMPARE(qq ? CUser::instance()->qqopenid() : CUser::instance()->wxunionid(), id);
    delete d.data();
}

void TestAccountBindDialog::bindChangesNothing_data()
{
    QTest::addColumn<bool>("qq");
    QTest::addColumn<QString>("result"); // what the sign-in page handed over
    QTest::addColumn<QString>("answer"); // injected answer of the binding; empty: the simulator's own
    // How many binding requests the dialog should send. It is 0 when the handed-over id is empty
    // or cannot be read.
    QTest::addColumn<int>("requests");
    QTest::newRow("WeChat, errcode 40300") << false << "{\"thirdLoginId\":\"wx-x\"}" << "{\"errcode\":40300}" << 1;
    QTest::newRow("QQ, no errcode") << true << "{\"thirdLoginId\":\"qq-x\"}" << "{\"ok\":1}" << 1;
    QTest::newRow("WeChat, not JSON") << false << "{\"thirdLoginId\":\"wx-x\"}" << "<html>" << 1;
    QTest::newRow("WeChat, empty id") << false << "{\"thirdLoginId\":\"\"}" << "" << 0;
    QTest::newRow("QQ, result not JSON") << true << "thirdLoginId" << "" << 0;
}

void TestAccountBindDialog::bindChangesNothing()
{
    QFETCH(bool, qq);
    QFETCH(QString, result);
    QFETCH(QString, answer);
    QFETCH(int, requests);
    // The simulator answers the binding with status 200 and this body. An error code, a reply with
    // no errcode, or a reply that is not JSON must all leave the binding unchanged and show no
    // notice.
    if (!answer.isEmpty())
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/bindWithPhone")}, {QStringLiteral("status"), 200},
                     {QStringLiteral("body"), answer}});
    QPointer<AccountBindDialog> d = dialog(1, result);
    QPushButton *button = qq ? d->qqButton() : d->wxButton();
    button->click();
    QVERIFY(settled(d));
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/bindWithPhone")).size(), requests);
    QCOMPARE(button->property("isbind").toBool(), false);
    QVERIFY((qq ? CUser::instance()->qqopenid() : CUser::instance()->wxunionid()).isEmpty());
    QVERIFY(m_notices.isEmpty());
    delete d.data();
}

void TestAccountBindDialog::unbind_data()
{
    QTest::addColumn<bool>("qq");
    QTest::addColumn<bool>("serviceUnbinds"); // the page removed the user's binding
    QTest::addColumn<QString>("notice");
    QTest::newRow("WeChat") << false << true << "微信解绑成功";
    QTest::newRow("QQ") << true << true << "QQ解绑成功";
    QTest::newRow("WeChat, another account scanned") << false << false << "";
    QTest::newRow("QQ, another account scanned") << true << false << "";
}

void TestAccountBindDialog::unbind()
{
    QFETCH(bool, qq);
    QFETCH(bool, serviceUnbinds);
    QFETCH(QString, notice);
    const QString kind = qq ? QStringLiteral("qq") : QStringLiteral("wx");
    // The user must start bound so that the button opens the unbind page.
    setBinding(kind, kind + QStringLiteral("-mine"), m_uid);
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    m_sim.clearRequests();
    // The side effect runs inside the sign-in call, before the dialog checks the result. When
    // serviceUnbinds is true, it removes the binding as the page would have; otherwise the binding
    // stays, as when another account was scanned.
    QPointer<AccountBindDialog> d = dialog(1, QStringLiteral("{}"), [this, kind, serviceUnbinds] {
        if (serviceUnbinds)
            setBinding(kind, kind + QStringLiteral("-mine"), QString());
    });
    QPushButton *button = qq ? d->qqButton() : d->wxButton();
    QVERIFY(button->property("isbind").toBool());
    button->click();
    QVERIFY(settled(d));
    // The dialog learns the result by fetching the user's profile exactly once; it never posts a
    // binding.
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/user/") + m_uid).size(), 1);
    // If the service still holds the binding, the button stays bound, the id is kept and no notice
    // appears.
    QCOMPARE(button->property("isbind").toBool(), !serviceUnbinds);
    QCOMPARE((qq ? CUser::instance()->qqopenid() : CUser::instance()->wxunionid()).isEmpty(), serviceUnbinds);
    QCOMPARE(m_notices, notice.isEmpty() ? QStringList() : QStringList{notice});
    QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/bindWithPhone")).size(), 0);
    delete d.data();
}

QTEST_MAIN(TestAccountBindDialog)
#include "test_accountbinddialog.moc"
