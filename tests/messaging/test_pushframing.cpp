// The push channel's framing and dispatch without a socket: how received
// bytes become messages, and how each message becomes a signal.

#include "client/core/cconfig.h"
#include "client/messaging/pushchannel.h"
#include "client/messaging/pushframesplitter.h"

#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

namespace {

// Any byte string can serve as the marker for the splitter. Here it is 17 bytes long, which the
// "split inside the length" row relies on.
const QByteArray marker("push.example.test");

// Unlike PushFrameSplitter::encode, the length is given by the caller and need not match the
// payload. This lets rows build negative or oversize length fields. The field is 4 bytes,
// big-endian, placed after the marker.
QByteArray frameWithLength(qint32 length, const QByteArray &payload)
{
    QByteArray out = marker;
    char raw[4];
    qToBigEndian<qint32>(length, raw);
    out.append(raw, 4);
    out.append(payload);
    return out;
}

QByteArray frame(const QByteArray &payload)
{
    return PushFrameSplitter::encode(marker, payload);
}

// Captures the critical and debug lines logged while it lives.
class LogCapture
{
public:
    // The static handler has no instance argument, so the capture reaches itself through s_self.
    // Only one LogCapture may be alive at a time. The destructor puts the previous handler back.
    LogCapture()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList criticals, debugs;

private:
    // Messages of other types are dropped and not passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtCriticalMsg)
            s_self->criticals << message;
        else if (type == QtDebugMsg)
            s_self->debugs << message;
    }
    static inline LogCapture *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

using ByteList = QList<QByteArray>;
// QFETCH and addColumn need ByteList registered as a metatype.
Q_DECLARE_METATYPE(ByteList)

class TestPushFraming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void split_data();
    void split();
    void encodeIsMarkerLengthPayload();
    void markerIsWebHostName_data();
    void markerIsWebHostName();
    void decode_data();
    void decode();
    void statusMessages();
    void notices();
    void progressReminder();
    void invalidAndAnswerMessages();
};

void TestPushFraming::initTestCase()
{
    MessagePack::registerMetaType();
}

void TestPushFraming::split_data()
{
    // The reads are fed to one splitter in order. Their payloads, joined, must equal expected, and
    // leftOver bytes must still be buffered at the end.
    QTest::addColumn<ByteList>("reads");
    QTest::addColumn<ByteList>("expected");
    QTest::addColumn<int>("leftOver");

    const QByteArray a = R"({"mtype":2,"title":"abc"})";
    const QByteArray b = R"({"mtype":3,"taskid":"7"})";
    const QByteArray fa = frame(a);
    QTest::newRow("one frame") << ByteList{fa} << ByteList{a} << 0;
    QTest::newRow("split over two reads") << ByteList{fa.left(10), fa.mid(10)} << ByteList{a} << 0;
    // The cut falls at 17 + 2 = 19 bytes, halfway through the 4-byte length field.
    QTest::newRow("split inside the length") << ByteList{fa.left(marker.size() + 2), fa.mid(marker.size() + 2)}
                                             << ByteList{a} << 0;
    QTest::newRow("two in one read") << ByteList{fa + frame(b)} << ByteList{a, b} << 0;
    // The garbage ends in "push.exa", a prefix of the marker. A partial match like this must not
    // be taken for the start of a frame.
    QTest::newRow("garbage first") << ByteList{QByteArray("\x01garbage push.exa") + fa} << ByteList{a} << 0;
    // A zero-length frame produces nothing but is still consumed, so b comes right after it.
    QTest::newRow("empty payload consumed") << ByteList{frame(QByteArray()) + frame(b)} << ByteList{b} << 0;
    QTest::newRow("negative length skipped")
        << ByteList{frameWithLength(-5, QByteArray()) + fa} << ByteList{a} << 0;
    // The announced length is over MaxPayload. The splitter must skip this header rather than wait
    // for that many bytes, or fa would never come out.
    QTest::newRow("oversize length skipped")
        << ByteList{frameWithLength(PushFrameSplitter::MaxPayload + 1, QByteArray("xx")) + fa} << ByteList{a} << 0;
    // The second copy is one byte short, so all fa.size() - 1 of its bytes, marker included, stay
    // buffered.
    QTest::newRow("incomplete frame waits") << ByteList{fa + fa.left(fa.size() - 1)} << ByteList{a}
                                            << fa.size() - 1;
    QTest::newRow("utf-8 payload") << ByteList{frame(QStringLiteral("{\"title\":\"中文\"}").toUtf8())}
                                   << ByteList{QStringLiteral("{\"title\":\"中文\"}").toUtf8()} << 0;
}

void TestPushFraming::split()
{
    QFETCH(ByteList, reads);
    QFETCH(ByteList, expected);
    QFETCH(int, leftOver);
    PushFrameSplitter splitter(marker);
    ByteList got;
    for (const QByteArray &read : reads)
        got += splitter.feed(read);
    QCOMPARE(got, expected);
    QCOMPARE(splitter.buffered(), leftOver);
}

void TestPushFraming::encodeIsMarkerLengthPayload()
{
    const QByteArray f = PushFrameSplitter::encode("ab", "xyz");
    // 2 marker bytes, 4 length bytes (value 3) and 3 payload bytes make 9. The size is passed
    // explicitly because of the zero bytes.
    QCOMPARE(f, QByteArray("ab\x00\x00\x00\x03xyz", 9));
}

void TestPushFraming::markerIsWebHostName_data()
{
    QTest::addColumn<QString>("webBase");
    QTest::addColumn<QByteArray>("marker");
    // Only the host name is used as the marker: the scheme, port and path are all dropped.
    QTest::newRow("production form") << "https://www.skyrend.example" << QByteArray("www.skyrend.example");
    QTest::newRow("port and path") << "https://localhost:18443/web" << QByteArray("localhost");
}

void TestPushFraming::markerIsWebHostName()
{
    QFETCH(QString, webBase);
    QFETCH(QByteArray, marker);
    QCOMPARE(PushChannel::markerFromWebBase(webBase), marker);
}

void TestPushFraming::decode_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << R"({"mtype":2,"title":"abc"})" << "abc";
    // Quoted means the whole object arrives as a JSON string that has to be unwrapped and then
    // parsed again.
    QTest::newRow("quoted") << R"("{\"mtype\":2,\"title\":\"abc\"}")" << "abc";
    QTest::newRow("quoted with an escaped quote") << R"("{\"mtype\":2,\"title\":\"say \\\"hi\\\"\"}")"
                                                  << R"(say "hi")";
    QTest::newRow("quoted with \\u4e2d") << R"("{\"mtype\":2,\"title\":\"\\u4e2d\"}")" << "中";
    QTest::newRow("plain with \\u4e2d") << R"({"mtype":2,"title":"\u4e2d文"})" << "中文";
    // Neither a JSON string nor an object: the stripping fallback.
    QTest::newRow("fallback") << "\"{\\\"mtype\\\":2,\\\"title\\\":\\\"abc\\\"}\n" << "abc";
}

void TestPushFraming::decode()
{
    QFETCH(QString, message);
    QFETCH(QString, title);
    const QJsonObject json = PushChannel::decodeMessage(message);
    QCOMPARE(json.value("title").toString(), title);
    // Every row is an mtype 2 message, so this also checks that numbers survive each decoding
    // path.
    QCOMPARE(json.value("mtype").toInt(), 2);
}

void TestPushFraming::statusMessages()
{
    PushChannel channel;
    QSignalSpy job(&channel, &PushChannel::jobStatusMessage);
    QSignalSpy cancelled(&channel, &PushChannel::cancelledTaskFinished);
    CConfig *config = CConfig::instance();
    // CConfig is a singleton, so this cancel-pending list is process-wide state that the later
    // calls in this test read and change.
    config->setCancelPendingTasks({QStringLiteral("900")});

    // The quoted form is dispatched like the plain one. Task 800 is not cancel-pending, so it
    // yields an ordinary jobStatusMessage.
    channel.HandleMsg(R"("{\"mtype\":1,\"taskid\":\"800\",\"jobid\":\"5001\",\"status\":1,\"finished\":0}")");
    QCOMPARE(job.size(), 1);
    QCOMPARE(job.at(0), (QVariantList{"800", "5001", 1, 0}));

    // Cancel pending and not finished: nothing.
    channel.HandleMsg(R"({"mtype":1,"taskid":"900","jobid":"5002","status":4,"finished":0})");
    QCOMPARE(job.size(), 1);
    QCOMPARE(cancelled.size(), 0);
    QVERIFY(config->isCancelPending("900"));

    // Finished: leaves the list and asks for a task update.
    channel.HandleMsg(R"({"mtype":1,"taskid":"900","jobid":"5002","status":4,"finished":1})");
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(cancelled.at(0), (QVariantList{"900", "5002", 4, 1}));
    QVERIFY(!config->isCancelPending("900"));
    // A finished cancel-pending task emits only cancelledTaskFinished, never jobStatusMessage as
    // well.
    QCOMPARE(job.size(), 1);
}

void TestPushFraming::notices()
{
    PushChannel channel;
    QSignalSpy pushed(&channel, &PushChannel::pushMessage);
    QSignalSpy unread(&channel, &PushChannel::unreadPrivateMessage);

    // A msgtype 2 notice carries a link and no content, so content must come out empty.
    channel.HandleMsg(R"("{\"mtype\":2,\"msgtype\":2,\"title\":\"abc\",\"link\":\"https://x.test/a\",\"linktype\":1}")");
    QCOMPARE(pushed.size(), 1);
    MessagePack plain = pushed.at(0).at(0).value<MessagePack>();
    QCOMPARE(plain.title, QStringLiteral("abc"));
    QCOMPARE(plain.link, QStringLiteral("https://x.test/a"));
    QCOMPARE(plain.linktype, 1);
    QCOMPARE(plain.msgtype, 2);
    QVERIFY(plain.content.isEmpty());

    channel.HandleMsg(R"({"mtype":2,"msgtype":1,"title":"t","thumbImg":"https://x.test/p.png","content":"正文"})");
    MessagePack picture = pushed.at(1).at(0).value<MessagePack>();
    QCOMPARE(picture.thumbImg, QStringLiteral("https://x.test/p.png"));
    QCOMPARE(picture.content, QStringLiteral("正文"));
    QCOMPARE(unread.size(), 0);

    // For msgtype 3, unreadPrivateMessage is emitted. pushMessage still fires, but its title is
    // replaced by a fixed notice text, whatever the incoming title was.
    channel.HandleMsg(R"({"mtype":2,"msgtype":3,"title":"私信"})");
    QCOMPARE(unread.size(), 1);
    QCOMPARE(pushed.at(2).at(0).value<MessagePack>().title,
             QStringLiteral("您收到一条未读私信消息，详情请点击查看按钮"));
}

void TestPushFraming::progressReminder()
{
    PushChannel channel;
    QSignalSpy reminder(&channel, &PushChannel::progressReminder);
    channel.HandleMsg(R"({"mtype":3,"taskid":"800","camera":"Camera1","minute":15})");
    QCOMPARE(reminder.size(), 1);
    QCOMPARE(reminder.at(0), (QVariantList{"800", "Camera1", 15}));
}

void TestPushFraming::invalidAndAnswerMessages()
{
    PushChannel channel;
    QSignalSpy job(&channel, &PushChannel::jobStatusMessage);
    QSignalSpy pushed(&channel, &PushChannel::pushMessage);
    // Capturing starts here and lasts to the end of the test, so every line logged by the calls
    // below is counted.
    LogCapture log;
    channel.HandleMsg(R"({"mtype":5,"x":1})");
    channel.HandleMsg(QStringLiteral("not json"));
    // The unknown mtype 5 and the text that is not JSON each produce exactly one critical line,
    // and the first one quotes the message.
    QCOMPARE(log.criticals.size(), 2);
    QVERIFY(log.criticals.at(0).startsWith(QStringLiteral("接收到无效的消息：")));
    QVERIFY(log.criticals.at(0).contains(QStringLiteral("\"mtype\":5")));
    // The server's answer to the login carries no mtype: a debug line only.
    channel.HandleMsg(R"("{\"ptype\":0,\"code\":0}")");
    QCOMPARE(log.criticals.size(), 2);
    QCOMPARE(log.debugs.size(), 1);
    // None of the three messages may produce a job status or push signal.
    QCOMPARE(job.size() + pushed.size(), 0);
}

QTEST_GUILESS_MAIN(TestPushFraming)
#include "test_pushframing.moc"
