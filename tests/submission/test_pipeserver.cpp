// The plug-in channel over a real local socket: framing, bad input, one
// connection served at a time with its own reply, silence.
#include "client/pipeline/pipeserver.h"

#include <QLocalSocket>
#include <QtEndian>
#include <QtTest>

namespace {

// Prefixes the body with its length as a 4-byte big-endian unsigned count, which is how a plug-in
// frames a message. For example, "abc" becomes 00 00 00 03 followed by abc.
QByteArray frame(const QByteArray &body)
{
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), head.data());
    return head + body;
}

// Builds the 4-byte big-endian header with no body, so a row can announce a length that the bytes
// sent never match.
QByteArray lengthOnly(quint32 n)
{
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian<quint32>(n, head.data());
    return head;
}

// A plug-in: connects, sends its chunks (with pauses), reads one reply.
struct Plugin
{
    // received accumulates every byte read during reply(), across all polling rounds.
    QLocalSocket socket;
    QByteArray received;

    bool connectToClient()
    {
        // Uses the same name the server listens on and gives up after 3 s, so a server that is not
        // listening fails the check instead of hanging.
        socket.connectToServer(PipeServer::serverName());
        return socket.waitForConnected(3000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        // flush pushes the bytes out now, so chunks sent with pauses between them reach the server
        // as separate reads.
        socket.flush();
    }
    // Waits until the client closed the connection; returns the reply text
    // (or "<closed>" when it closed without one).
    QString reply(int ms = 5000)
    {
        // Polls in 20 ms event slices until the peer disconnects or ms pass, then decodes a reply
        // frame: a 2-byte big-endian length, then UTF-8. It returns "<open>" if the peer is still
        // connected at the deadline and "<closed>" if fewer than 2 bytes came. It returns "<bad
        // frame>" if the total is not 2 + length. For example, 00 05 followed by "hello" gives
        // "hello".
        QElapsedTimer t;
        t.start();
        while (socket.state() == QLocalSocket::ConnectedState && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            received += socket.readAll();
        }
        // One more read after the loop picks up bytes that arrived together with the disconnect.
        received += socket.readAll();
        if (socket.state() == QLocalSocket::ConnectedState)
            return QStringLiteral("<open>");
        if (received.size() < 2)
            return QStringLiteral("<closed>");
        // Reply frames carry a 16-bit length, while request frames carry a 32-bit one.
        const quint16 n = qFromBigEndian<quint16>(received.constData());
        if (received.size() != 2 + n)
            return QStringLiteral("<bad frame>");
        return QString::fromUtf8(received.mid(2));
    }
};

} // namespace

class TestPipeServer : public QObject
{
    Q_OBJECT
private slots:
    // Each test gets a fresh server. The silence time of 800 ms is well under reply()'s 5000 ms
    // wait, so rows that end in silence see the close in time. The handler records each message
    // and answers with a prefix plus the message, which gives each row its expected reply.
    void init()
    {
        m_server = new PipeServer;
        m_server->setSilenceMs(800);
        QVERIFY(m_server->listen());
        m_messages.clear();
        connect(m_server, &PipeServer::RecvSubmitTask, this, [this](const QString &message) {
            m_messages << message;
            m_server->sendReply(QStringLiteral("收到:") + message);
        });
    }
    // staleSocketFileIsReplaced deletes m_server itself and assigns a new one, so this delete
    // always has an object.
    void cleanup() { delete m_server; }

    void replyFrame()
    {
        const QByteArray f = PipeServer::replyFrame(QStringLiteral("0123456789"));
        // The 10 characters give the two-byte length 00 0a ahead of the text.
        QCOMPARE(f, QByteArray("\x00\x0a", 2) + "0123456789");
    }

    // Each row gives the chunks to send 50 ms apart, the reply the plug-in should read and the
    // messages the handler should have seen. Rejected input expects "<closed>", meaning the
    // connection was dropped without a reply, and no message. Bytes that are not valid UTF-8 get
    // DataErrorReply instead.
    void input_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("messages");
        const QByteArray body = QByteArray(R"({"taskName":"场景 1"})");
        QTest::newRow("whole") << QList<QByteArray>{frame(body)} << QStringLiteral("收到:") + QString::fromUtf8(body)
                               << QStringList{QString::fromUtf8(body)};
        // The three chunks are 2 header bytes, then 5 bytes spanning the end of the header and the
        // start of the body, then the rest. The server must join them into one message.
        QTest::newRow("split: length, then body in two")
            << QList<QByteArray>{frame(body).left(2), frame(body).mid(2, 5), frame(body).mid(7)}
            << QStringLiteral("收到:") + QString::fromUtf8(body) << QStringList{QString::fromUtf8(body)};
        // Only the 3 framed bytes become the message; the bytes after the frame are not passed on.
        QTest::newRow("trailing bytes ignored") << QList<QByteArray>{frame("abc") + "garbage"} << QStringLiteral("收到:abc")
                                                << QStringList{QStringLiteral("abc")};
        QTest::newRow("fewer than 4 bytes, then silence") << QList<QByteArray>{QByteArray("\x00\x00", 2)}
                                                          << QStringLiteral("<closed>") << QStringList{};
        QTest::newRow("length 0") << QList<QByteArray>{lengthOnly(0)} << QStringLiteral("<closed>") << QStringList{};
        // The extra "x" gives a body that is present but far shorter than the length claims.
        QTest::newRow("length 2^31") << QList<QByteArray>{lengthOnly(0x80000000u) + "x"} << QStringLiteral("<closed>") << QStringList{};
        QTest::newRow("length 2^32-1") << QList<QByteArray>{lengthOnly(0xffffffffu)} << QStringLiteral("<closed>") << QStringList{};
        // One byte over 16 MiB, the smallest length past that size.
        QTest::newRow("length over 16 MiB") << QList<QByteArray>{lengthOnly(16u * 1024 * 1024 + 1)} << QStringLiteral("<closed>")
                                            << QStringList{};
        QTest::newRow("short body, then silence") << QList<QByteArray>{lengthOnly(100) + "only this"} << QStringLiteral("<closed>")
                                                  << QStringList{};
        QTest::newRow("not UTF-8") << QList<QByteArray>{frame(QByteArray("\xff\xfe\xc3", 3))}
                                   << PipeServer::DataErrorReply << QStringList{};
        // A character cut at the end of the message would otherwise be
        // dropped without a word (a path losing its last letter).
        QTest::newRow("last character cut") << QList<QByteArray>{frame(QByteArray("{\"a\":\"\xe5\x9c", 8))}
                                            << PipeServer::DataErrorReply << QStringList{};
    }
    // After each row a second plug-in must still get its echo, so neither a rejection nor a silent
    // close stops the server from accepting.
    void input()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, reply);
        QFETCH(QStringList, messages);
        Plugin plugin;
        QVERIFY(plugin.connectToClient());
        for (const QByteArray &chunk : chunks) {
            plugin.send(chunk);
            QTest::qWait(50);
        }
        QCOMPARE(plugin.reply(), reply);
        QCOMPARE(m_messages, messages);

        // The channel goes on serving the next plug-in.
        Plugin next;
        QVERIFY(next.connectToClient());
        next.send(frame("next"));
        QCOMPARE(next.reply(), QStringLiteral("收到:next"));
    }

    void connectionsAreServedOneAtATimeWithTheirOwnReplies()
    {
        // The acceptance of the first message runs a nested event loop (as
        // the blocking requests do); a second plug-in meanwhile waits and is
        // answered after, with its own reply.
        disconnect(m_server, &PipeServer::RecvSubmitTask, this, nullptr);
        int depth = 0, maxDepth = 0;
        connect(m_server, &PipeServer::RecvSubmitTask, this, [&](const QString &message) {
            m_messages << message;
            // depth counts handler calls in progress. maxDepth staying 1 shows the second message
            // was not delivered while the first handler was still inside its nested loop.
            maxDepth = qMax(maxDepth, ++depth);
            QEventLoop loop;
            QTimer::singleShot(400, &loop, &QEventLoop::quit);
            loop.exec();
            m_server->sendReply(QStringLiteral("收到:") + message);
            --depth;
        });
        Plugin first, second;
        QVERIFY(first.connectToClient());
        first.send(frame("one"));
        // 100 ms lets the first message reach the handler before the second plug-in connects.
        QTest::qWait(100);
        QVERIFY(second.connectToClient());
        second.send(frame("two"));
        QCOMPARE(first.reply(), QStringLiteral("收到:one"));
        QCOMPARE(second.reply(), QStringLiteral("收到:two"));
        QCOMPARE(m_messages, (QStringList{"one", "two"}));
        QCOMPARE(maxDepth, 1);
    }

    // With the server deleted, a plain file is created at the socket's path. listen() must still
    // succeed, and the socket it makes must be writable by its owner but not by others.
    void staleSocketFileIsReplaced()
    {
        delete m_server;
        m_server = nullptr;
        // A killed client leaves its socket file behind.
        QFile stale(PipeServer::serverName());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        PipeServer server;
        QVERIFY(server.listen());
        QVERIFY(QFileInfo(PipeServer::serverName()).permissions() & QFile::WriteOwner);
        QVERIFY(!(QFileInfo(PipeServer::serverName()).permissions() & QFile::WriteOther));
        // A new server is assigned because cleanup() deletes m_server.
        m_server = new PipeServer; // for cleanup()
    }

private:
    PipeServer *m_server = nullptr;
    QStringList m_messages;
};

QTEST_GUILESS_MAIN(TestPipeServer)
#include "test_pipeserver.moc"
