// The payment and balance checks and the cancel request against the service
// simulator over TLS, logged in as a real account: the service's answers
// reach the caller as the list expects them, and the cancel request carries
// the user's login and the "保存效果图" choice.

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/tracking/ctaskaction.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/resultmessage.h"
#include "tests/support/simfixture.h"

#include <QtTest>

class TestTrackingSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void paymentCheck();
    void balanceCheck();
    void cancelTask();

private:
    QStringList seed(const QJsonObject &seed);
    QJsonObject simTask(const QString &taskId);

    SimFixture m_sim;
    QString m_uid;
};

void TestTrackingSim::initTestCase()
{
    // Starts the simulator and creates the account whose tasks and balance the checks below query.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_uid = m_sim.account(QStringLiteral("13900000001"), QStringLiteral("pw123456"), QStringLiteral("views"), 500);
    QVERIFY(!m_uid.isEmpty());

    // Logs in as the client does. The token is stored in CConfig and the uid in CUser; cancelTask
    // later expects the token in its Bearer header.
    HttpAccess *http = new HttpAccess;
    http->addParam(QStringLiteral("username"), QStringLiteral("13900000001"));
    http->addParam(QStringLiteral("password"), QStringLiteral("pw123456"));
    const QJsonObject login = JsonValues::parseObject(http->post(CConfig::instance()->apiBase()
                                                                 + QStringLiteral("/v2.0/unAuth/login")));
    delete http;
    QCOMPARE(JsonValues::errcode(login), 0);
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(JsonValues::text(login, "uid"));
    // The uid from login must match the simulator's account, because seed and simTask look tasks
    // up by m_uid.
    QCOMPARE(CUser::instance()->uid(), m_uid);
}

void TestTrackingSim::cleanupTestCase()
{
    m_sim.stop();
}

// Adds tasks to the logged-in account with whatever fields the caller gives and returns their ids.
// toVariant turns numeric ids into strings as well, where QJsonValue::toString would return an
// empty string for a number.
QStringList TestTrackingSim::seed(const QJsonObject &seed)
{
    QJsonObject body = seed;
    body.insert(QStringLiteral("uid"), m_uid);
    QStringList ids;
    for (const QJsonValue &id : m_sim.control("POST", QStringLiteral("/tasks"), body).value("taskIds").toArray())
        ids << id.toVariant().toString();
    return ids;
}

// Linear search of the account's tasks by TaskId. A missing task gives an empty object, so reading
// any of its fields gives a default value.
QJsonObject TestTrackingSim::simTask(const QString &taskId)
{
    const QJsonArray tasks = m_sim.control("GET", QStringLiteral("/tasks?uid=") + m_uid).value("tasks").toArray();
    for (const QJsonValue &t : tasks) {
        if (t.toObject().value("TaskId").toVariant().toString() == taskId)
            return t.toObject();
    }
    return QJsonObject();
}

void TestTrackingSim::paymentCheck()
{
    // Two tasks with status 2, one of them marked unpaid; value(0) gives an empty id if seeding
    // returned nothing, which the QVERIFY catches.
    const QString paid = seed({{"status", 2}}).value(0);
    const QString unpaid = seed({{"status", 2}, {"unpaid", true}}).value(0);
    QVERIFY(!paid.isEmpty() && !unpaid.isEmpty());

    MoneyCheck check;
    ResultMessage seen;
    // The slot copies each completed ResultMessage, so seen holds the latest call's result. Paid
    // gives true with errcode -1; unpaid gives false, errcode 0 and a URL; an unknown id gives
    // false with 40400.
    connect(&check, &MoneyCheck::OnCheckCompleted, this, [&](ResultMessage *msg) { seen = *msg; });
    QVERIFY(check.checkTask(paid));
    QCOMPARE(seen.errcode, -1);
    QVERIFY(!check.checkTask(unpaid));
    QCOMPARE(seen.errcode, 0);
    QVERIFY(!seen.url.isEmpty());
    QVERIFY(!check.checkTask(QStringLiteral("999999999")));
    QCOMPARE(seen.errcode, 40400);

    // The simulator's request log shows the token only as ***.
    QFile log(m_sim.dir() + QStringLiteral("/requests.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    QVERIFY(lines.contains("IsOwnMoney"));
    // IsOwnMoney must appear in the log, which shows the check's request was recorded, while the
    // login token itself must not.
    QVERIFY(!lines.contains(CConfig::instance()->token().toUtf8()));
}

void TestTrackingSim::balanceCheck()
{
    MoneyCheck check;
    // The user's own balance passes with an empty message; another uid fails, and message()
    // carries the service's refusal text.
    QVERIFY(check.checkBalance(m_uid));
    QVERIFY(check.message().isEmpty());

    // Another user's balance is refused by the service.
    QVERIFY(!check.checkBalance(QStringLiteral("10001")));
    QCOMPARE(check.message(), QStringLiteral("当前用户不存在，请重新登录客户端。"));
}

void TestTrackingSim::cancelTask()
{
    // Two tasks with status 1 and two jobs each. The request log is cleared so that only the
    // cancel requests made below are counted.
    const QStringList ids = seed({{"status", 1}, {"count", 2}, {"jobs", 2}});
    QCOMPARE(ids.size(), 2);
    CTask keep;
    keep.taskId = ids.at(0);
    CTask discard;
    discard.taskId = ids.at(1);
    m_sim.clearRequests();

    CTaskAction action;
    // The second argument reaches the simulator as cancelSave. The first cancel of a task returns
    // 0, a repeat returns 1, and the kept task ends with Status 2.
    QCOMPARE(action.cancelTask(keep, 0), 0);
    QCOMPARE(action.cancelTask(keep, 0), 1);
    QCOMPARE(action.cancelTask(discard, 1), 0);
    QCOMPARE(simTask(keep.taskId).value("cancelSave").toVariant().toInt(), 0);
    QCOMPARE(simTask(discard.taskId).value("cancelSave").toVariant().toInt(), 1);
    QCOMPARE(simTask(keep.taskId).value("Status").toInt(), 2);

    const QJsonArray requests = m_sim.requests(QStringLiteral("/v2.0/task/cancel"));
    // Three cancel calls make three logged requests. The Authorization header is looked up
    // case-insensitively, since the logged header name's case is not fixed here.
    QCOMPARE(requests.size(), 3);
    const QJsonObject headers = requests.at(0).toObject().value("headers").toObject();
    QString authorization;
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
            authorization = it.value().toString();
    }
    QCOMPARE(authorization, QStringLiteral("Bearer ") + CConfig::instance()->token());

    // A cancelled task answers 1 again; an unknown one is refused.
    QCOMPARE(action.cancelTask(keep, 1), 1);
    CTask unknown;
    unknown.taskId = QStringLiteral("999999999");
    // An unknown task id returns the service's errcode 40400 instead of 0 or 1.
    QCOMPARE(action.cancelTask(unknown, 1), 40400);
}

QTEST_GUILESS_MAIN(TestTrackingSim)
#include "test_tracking_sim.moc"
