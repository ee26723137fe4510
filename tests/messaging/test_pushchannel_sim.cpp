// The push channel over a real connection to the simulator's push server:
// the frames the server receives, messages that arrive in pieces, and the
// reconnects after a drop and after a refused first attempt.

#include "client/core/cuser.h"
#include "client/messaging/pushchannel.h"
#include "tests/support/simfixture.h"

#include <QSignalSpy>
#include <QtTest>

// Each test builds its own channel and talks to the simulator's push server through control calls.
// The server keeps a record of every connection: whether it is open, the uid it logged in with and
// the frames it received. init and cleanup reset that state, so index 0 of connections() is always
// the current test's first connection.
class TestPushChannelSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void loginFirstThenHeartbeats();
    void receivesQuotedAndPlainMessages();
    void frameInPiecesAndGarbage();
    void reconnectsAfterTheServerDrops();
    void reconnectsAfterARefusedFirstAttempt();
    void halfAFrameDoesNotOutliveItsConnection();

private:
    QJsonArray connections();
    QJsonArray openConnections();
    QByteArray hexFrame(const QByteArray &payload);
    std::unique_ptr<PushChannel> newChannel();

    // Started once in initTestCase and stopped in cleanupTestCase, so all tests share one
    // simulator and its push server.
    SimFixture m_sim;
    // Set on the CUser singleton before any channel starts. The tests then expect it in the login
    // frame and address server sends to it.
    const QString m_uid = QStringLiteral("10001");
};

void TestPushChannelSim::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant. Registering MessagePack lets pushMessage be
    // recorded and read back with value<MessagePack>().
    MessagePack::registerMetaType();
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Must run before any channel starts, because the login frame takes the uid from CUser.
    CUser::instance()->setUid(m_uid);
}

void TestPushChannelSim::cleanupTestCase()
{
    m_sim.stop();
}

void TestPushChannelSim::init()
{
    // Cleared before every test because reconnectsAfterARefusedFirstAttempt turns refusal on, and
    // a failed run of it could leave it on.
    m_sim.control("POST", "/push/refuse", {{"refuse", false}});
}

void TestPushChannelSim::cleanup()
{
    // The current connection is dropped first, and the test waits until the server reports none
    // open. Only then is the record deleted, so the next test starts with an empty list.
    m_sim.control("POST", "/push/drop");
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 0, 10000);
    m_sim.control("DELETE", "/push/connections");
}

QJsonArray TestPushChannelSim::connections()
{
    return m_sim.control("GET", "/push/connections").value("connections").toArray();
}

QJsonArray TestPushChannelSim::openConnections()
{
    // Closed connections stay in the server's list until cleanup deletes them, so only those
    // flagged open are kept here.
    QJsonArray open;
    for (const QJsonValue &c : connections()) {
        if (c.toObject().value("open").toBool())
            open.append(c);
    }
    return open;
}

QByteArray TestPushChannelSim::hexFrame(const QByteArray &payload)
{
    // Encodes with the marker "localhost", the one the channel expects from this server. The
    // result is hex because /push/raw takes the bytes as a hex string.
    return PushFrameSplitter::encode("localhost", payload).toHex();
}

std::unique_ptr<PushChannel> TestPushChannelSim::newChannel()
{
    auto channel = std::make_unique<PushChannel>();
    // Short intervals keep the tests fast. A 300 ms reconnect gives several failed attempts inside
    // the refused test's 1000 ms wait, and a 200 ms heartbeat yields a login plus two heartbeats
    // within about half a second.
    channel->setReconnectInterval(300);
    channel->setHeartbeatInterval(200);
    return channel;
}

void TestPushChannelSim::loginFirstThenHeartbeats()
{
    auto channel = newChannel();
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    channel->start();
    QVERIFY(up.wait(10000));
    QVERIFY(channel->isConnected());
    // Three frames means the login plus at least two heartbeats, so the loop below checks more
    // than one heartbeat.
    QTRY_VERIFY_WITH_TIMEOUT(connections().size() == 1
                                 && connections().at(0).toObject().value("frames").toArray().size() >= 3,
                             10000);
    const QJsonArray frames = connections().at(0).toObject().value("frames").toArray();
    const QString login = frames.at(0).toString();
    // The login must be one line with no newline in it.
    QVERIFY(!login.contains('\n'));
    const QJsonObject loginJson = QJsonDocument::fromJson(login.toUtf8()).object();
    // The login carries exactly uid and ptype 0, with no other keys. Every later frame must be
    // exactly a ptype 9 heartbeat.
    QCOMPARE(loginJson, (QJsonObject{{"uid", m_uid}, {"ptype", 0}}));
    QCOMPARE(connections().at(0).toObject().value("uid").toString(), m_uid);
    for (int i = 1; i < frames.size(); ++i)
        QCOMPARE(QJsonDocument::fromJson(frames.at(i).toString().toUtf8()).object(), (QJsonObject{{"ptype", 9}}));
}

void TestPushChannelSim::receivesQuotedAndPlainMessages()
{
    auto channel = newChannel();
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    QSignalSpy pushed(channel.get(), &PushChannel::pushMessage);
    QSignalSpy status(channel.get(), &PushChannel::jobStatusMessage);
    channel->start();
    QVERIFY(up.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);
    // Waiting for the uid makes sure the server has handled the login; until then a send addressed
    // to the uid could find no connection.
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().at(0).toObject().value("uid").toString(), m_uid, 10000);

    // This send goes through the server's default quoted path. The title holds an escaped quote
    // and a non-ASCII character, so both the unescaping and the UTF-8 handling are checked.
    m_sim.control("POST", "/push/send",
                  {{"uid", m_uid}, {"message", QJsonObject{{"mtype", 2}, {"msgtype", 2}, {"title", "say \"中\""}}}});
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 1, 10000);
    QCOMPARE(pushed.at(0).at(0).value<MessagePack>().title, QStringLiteral("say \"中\""));

    // With quoted false the server sends the text as it is, as a plain JSON object. That object
    // must produce jobStatusMessage(taskid, jobid, status, finished).
    m_sim.control("POST", "/push/send",
                  {{"uid", m_uid},
                   {"quoted", false},
                   {"text", R"({"mtype":1,"taskid":"800001","jobid":"5000001","status":2,"finished":1})"}});
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 10000);
    QCOMPARE(status.at(0), (QVariantList{"800001", "5000001", 2, 1}));
}

void TestPushChannelSim::frameInPiecesAndGarbage()
{
    auto channel = newChannel();
    // No heartbeat answers between the pieces.
    channel->setHeartbeatInterval(60000);
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    QSignalSpy reminder(channel.get(), &PushChannel::progressReminder);
    channel->start();
    QVERIFY(up.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().at(0).toObject().value("uid").toString(), m_uid, 10000);

    const QByteArray a = hexFrame(R"({"mtype":3,"taskid":"1","camera":"C1","minute":5})");
    const QByteArray b = hexFrame(R"({"mtype":3,"taskid":"2","camera":"C2","minute":6})");
    const QByteArray garbage = QByteArray("zz local").toHex();
    // Garbage, then a frame cut inside its marker and inside its length,
    // then the next frame in the same piece as the first one's end.
    m_sim.control("POST", "/push/raw",
                  {{"uid", m_uid},
                   {"hex", QString::fromLatin1(garbage + a + b)},
                   {"writes", QJsonArray{10, 5}},
                   {"pauseMs", 300}});
    // Both reminders must come through, in order, despite the leading garbage and the cut-up
    // writes.
    QTRY_COMPARE_WITH_TIMEOUT(reminder.size(), 2, 10000);
    QCOMPARE(reminder.at(0), (QVariantList{"1", "C1", 5}));
    QCOMPARE(reminder.at(1), (QVariantList{"2", "C2", 6}));
}

void TestPushChannelSim::reconnectsAfterTheServerDrops()
{
    auto channel = newChannel();
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    QSignalSpy down(channel.get(), &PushChannel::channelDown);
    channel->start();
    QVERIFY(up.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);

    m_sim.control("POST", "/push/drop");
    // One drop should give exactly one channelDown, then a second channelUp from the reconnect
    // timer.
    QTRY_COMPARE_WITH_TIMEOUT(down.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(up.size(), 2, 10000);
    QVERIFY(channel->isConnected());
    QTRY_COMPARE_WITH_TIMEOUT(connections().size(), 2, 10000);
    // The new connection is the second record. Its first frame must again be a login (ptype 0 with
    // the uid), not a heartbeat.
    QTRY_VERIFY_WITH_TIMEOUT(!connections().at(1).toObject().value("frames").toArray().isEmpty(), 10000);
    const QJsonObject first =
        QJsonDocument::fromJson(connections().at(1).toObject().value("frames").toArray().at(0).toString().toUtf8())
            .object();
    QCOMPARE(first.value("ptype").toInt(-1), 0);
    QCOMPARE(first.value("uid").toString(), m_uid);
}

void TestPushChannelSim::reconnectsAfterARefusedFirstAttempt()
{
    // Refusal is switched on before start, so even the first attempt fails.
    m_sim.control("POST", "/push/refuse", {{"refuse", true}});
    auto channel = newChannel();
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    channel->start();
    // Several attempts fail meanwhile.
    QTest::qWait(1000);
    // While refused, the channel must never report itself up or connected.
    QCOMPARE(up.size(), 0);
    QVERIFY(!channel->isConnected());
    m_sim.control("POST", "/push/refuse", {{"refuse", false}});
    // The channel is not restarted: a later timed retry has to succeed on its own once refusal is
    // lifted.
    QVERIFY(up.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);
}

void TestPushChannelSim::halfAFrameDoesNotOutliveItsConnection()
{
    auto channel = newChannel();
    channel->setHeartbeatInterval(60000);
    QSignalSpy up(channel.get(), &PushChannel::channelUp);
    QSignalSpy pushed(channel.get(), &PushChannel::pushMessage);
    channel->start();
    QVERIFY(up.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().at(0).toObject().value("uid").toString(), m_uid, 10000);

    // The connection ends in the middle of a frame that announced 200 bytes.
    const QByteArray partial = PushFrameSplitter::encode("localhost", QByteArray(200, 'x')).left(30);
    m_sim.control("POST", "/push/raw", {{"uid", m_uid}, {"hex", QString::fromLatin1(partial.toHex())}});
    // The pause lets the partial bytes reach the channel before the connection is dropped.
    QTest::qWait(300);
    m_sim.control("POST", "/push/drop");
    QTRY_COMPARE_WITH_TIMEOUT(up.size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(openConnections().at(0).toObject().value("uid").toString(), m_uid, 10000);

    // Suppose the 17 leftover bytes were kept. This frame would then be read as the rest of the
    // 200-byte payload and never emitted. Receiving "after" shows the buffer starts empty on the
    // new connection.
    m_sim.control("POST", "/push/send",
                  {{"uid", m_uid}, {"message", QJsonObject{{"mtype", 2}, {"msgtype", 2}, {"title", "after"}}}});
    QTRY_COMPARE_WITH_TIMEOUT(pushed.size(), 1, 10000);
    QCOMPARE(pushed.at(0).at(0).value<MessagePack>().title, QStringLiteral("after"));
}

QTEST_GUILESS_MAIN(TestPushChannelSim)
#include "test_pushchannel_sim.moc"
