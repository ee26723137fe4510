// The message pulls and pop-ups of a whole session against the simulator:
// the offline messages and the unread count arrive once per login session
// right after the first window's start-up, a skin change neither pulls again
// nor leaves a pop-up of the old window behind.
#include "client/account/loginbookkeeping.h"
#include "client/app/session.h"
#include "client/app/sessionnotices.h"
#include "client/app/sessionview.h"
#include "client/core/usersettings.h"
#include "client/core/cloginresult.h"
#include "client/core/cuser.h"
#include "client/net/api/serviceapi.h"
#include "client/notices/notifydialog.h"
#include "client/notices/pushmessagedialog.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/simfixture.h"

#include <QtTest>

class TestSessionMessagesSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pulledOncePerSession();

private:
    int runWindow(Session &session, const std::function<void(SessionView *)> &act);

    SimFixture m_sim;
};

void TestSessionMessagesSim::initTestCase()
{
    initResources();
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    const CLoginResult result = LoginBookkeeping::completeFromAnswer(
        ServiceApi::login(QStringLiteral("13800138000"), QStringLiteral("render123")));
    QCOMPARE(result.errcode, 0);
    UserSettings::instance()->setSkin(QStringLiteral("default"));
}

void TestSessionMessagesSim::cleanupTestCase()
{
    m_sim.stop();
}

int TestSessionMessagesSim::runWindow(Session &session, const std::function<void(SessionView *)> &act)
{
    SessionView *view = new SessionView(&session);
    QPointer<MainWindow> window = view->window();
    window->show();
    QTimer::singleShot(MainWindow::InitializeDelayMs + 200, window, [view, act] { act(view); });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(4242); });
    bound.start(40000);
    const int code = QApplication::exec();
    if (window)
        delete window.data();
    return code;
}

void TestSessionMessagesSim::pulledOncePerSession()
{
    const QJsonObject system{{"mtype", 2}, {"msgtype", 2}, {"title", "离线期间的系统通知"}, {"link", ""}, {"linktype", 0}};
    m_sim.control("POST", "/offline", {{"uid", "10001"}, {"messages", QJsonArray{system}}, {"quoted", true}});
    m_sim.control("POST", "/unread", {{"uid", "10001"}, {"count", "2"}});
    m_sim.clearRequests();

    // The release notes of a first start may open; they are answered.
    ScopedModalAnswer notes([](QDialog *) { return 0; });
    Session session;
    QStringList titles;
    QList<QPointer<QWidget>> popups;
    const int first = runWindow(session, [&](SessionView *view) {
        SessionNotices *notices = view->notices();
        // Checked below through what was shown.
        (void)QTest::qWaitFor([notices] { return notices->messageDialogs().size() >= 2; }, 30000);
        for (PushMessageDialog *dialog : notices->messageDialogs()) {
            titles << dialog->message().title;
            popups << dialog;
        }
        notices->startNotice(CTask());
        popups << notices->currentNotice();
        view->window()->changeskin(QStringLiteral("dark"));
    });
    QCOMPARE(first, int(MainWindow::ExitCode::RebuildForSkin));
    titles.sort();
    QCOMPARE(titles, (QStringList{"您有2条未读私信消息，详情请点击查看按钮", "离线期间的系统通知"}));
    // The old window's pop-ups went with it.
    for (const QPointer<QWidget> &popup : popups)
        QVERIFY(popup.isNull());

    // The window of the new skin: nothing pulled, nothing shown again.
    int shown = -1;
    const int second = runWindow(session, [&](SessionView *view) {
        QTest::qWait(2000);
        shown = view->notices()->messageDialogs().size();
        view->window()->quit();
    });
    QCOMPARE(second, 0);
    QCOMPARE(shown, 0);
    QCOMPARE(m_sim.requests("/v2.0/sync/offline").size(), 1);
    QCOMPARE(m_sim.requests("/v2.0/sync/unread").size(), 1);
    UserSettings::instance()->setSkin(QStringLiteral("default"));
}

QTEST_MAIN(TestSessionMessagesSim)
#include "test_sessionmessages_sim.moc"
