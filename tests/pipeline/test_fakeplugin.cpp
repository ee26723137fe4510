// The plug-in stand-in: the scene it writes packs the way the client's
// packer promises, and its sender speaks the local socket's framing.
#include "client/core/ctask.h"
#include "client/pipeline/ziptaskthread.h"
#include "platform/appdirs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Path of the fake plug-in program, inside the folder named by the SKYREND_BIN_DIR environment
// variable.
QString fakeplugin()
{
    return qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/fakeplugin");
}

// A failed open yields a marker instead of empty bytes, so the comparison it feeds fails and shows
// that marker.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestFakePlugin : public QObject
{
    Q_OBJECT

private slots:
    void sceneMessagePacksToExpectedEntries();
    void sendFramesMessageAndPrintsReply_data();
    void sendFramesMessageAndPrintsReply();
    void pendingWritesSubmissionFile();
};

void TestFakePlugin::sceneMessagePacksToExpectedEntries()
{
    QTemporaryDir tmp;
    QProcess p;
    p.start(fakeplugin(), {QStringLiteral("make-scene"), tmp.filePath(QStringLiteral("scene"))});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray printed = p.readAllStandardOutput();
    // What the program prints and the submit.json it leaves in the scene folder must be the same
    // bytes.
    QCOMPARE(printed, readFile(tmp.filePath(QStringLiteral("scene/submit.json"))));

    const CTask task = CTask::fromPluginJson(QJsonDocument::fromJson(printed).object());
    // Seven listed files against the five package entries checked below: the packer leaves two of
    // them out.
    QCOMPARE(task.allfile.size(), 7);
    QCOMPARE(task.taskName, QStringLiteral("办公室 场景测试"));

    auto *thread = new ZipTaskThread(task);
    QString package;
    bool done = false;
    connect(thread, &ZipTaskThread::OnZipFinish, this, [&](const CTask &, const QString &path) { package = path; });
    // Queued, so done is set on this thread while QTRY_VERIFY_WITH_TIMEOUT spins the event loop;
    // OnZipFinish, emitted from the worker, is queued too and is delivered before it.
    connect(thread, &QThread::finished, this, [&] { done = true; }, Qt::QueuedConnection);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    thread->wait();
    delete thread;
    QVERIFY(!package.isEmpty());

    QProcess unzip;
    // -Z1 lists only entry names, one per line, in stored order.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), package});
    QVERIFY(unzip.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("办公室 场景.max"), QStringLiteral("地板 01.jpg"),
                          QStringLiteral("common.png"), QStringLiteral("墙纸 蓝.png"),
                          QStringLiteral("筒灯_射灯.ies")}));
    // The package lies outside tmp, so it is removed by hand.
    QFile::remove(package);
}

void TestFakePlugin::sendFramesMessageAndPrintsReply_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<quint32>("expectedLength");
    // A zero expected length stands for the body's real byte count; the second row makes the
    // sender write 99999 in the header instead.
    QTest::newRow("true length") << QStringList() << quint32(0);
    QTest::newRow("raw length") << QStringList{QStringLiteral("--raw-length"), QStringLiteral("99999")}
                                << quint32(99999);
}

// A tiny server in the client's place: it reads the length and the body
// and answers with a 2-byte length and the text.
void TestFakePlugin::sendFramesMessageAndPrintsReply()
{
    QFETCH(QStringList, extra);
    QFETCH(quint32, expectedLength);
    QTemporaryDir tmp;
    // The body is 17 characters but 21 bytes, since each of the two Chinese characters takes 3
    // bytes in UTF-8; the header must count the 21.
    const QByteArray body = QStringLiteral("{\"taskName\":\"场景\"}").toUtf8();
    QFile f(tmp.filePath(QStringLiteral("m.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();

    QLocalServer server;
    const QString name = AppDirs::runtimeDir() + QStringLiteral("/SkyrendClient");
    // Removes a socket left by an earlier run, which would make listen() fail.
    QLocalServer::removeServer(name);
    QVERIFY(server.listen(name));
    QByteArray received;
    connect(&server, &QLocalServer::newConnection, this, [&] {
        QLocalSocket *s = server.nextPendingConnection();
        connect(s, &QLocalSocket::readyRead, s, [&, s] {
            received += s->readAll();
            // Complete means the 4-byte header plus the real body size, not the length the header
            // claims, so the 99999 row is answered too.
            if (received.size() < 4 + body.size())
                return;
            const QByteArray reply = QStringLiteral("任务提交成功，请切换至澜绘客户端进行查看.").toUtf8();
            char len[2];
            // The reply's length goes in 2 big-endian bytes: its 61 UTF-8 bytes are sent as 0x00
            // 0x3D.
            qToBigEndian(quint16(reply.size()), len);
            s->write(len, 2);
            s->write(reply);
            s->flush();
            s->disconnectFromServer();
        });
    });

    QProcess p;
    p.start(fakeplugin(), QStringList{QStringLiteral("send"), f.fileName()} + extra);
    // Polled with events processed: waitForFinished would block the event loop and the server
    // could never answer.
    QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 60000);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
             QStringLiteral("任务提交成功，请切换至澜绘客户端进行查看."));
    // The first 4 bytes are a big-endian length, 21 for the true-length row and 99999 for the raw
    // one; all after them is the body.
    QCOMPARE(qFromBigEndian<quint32>(received.constData()), expectedLength ? expectedLength : quint32(body.size()));
    QCOMPARE(received.mid(4), body);
}

void TestFakePlugin::pendingWritesSubmissionFile()
{
    QTemporaryDir tmp;
    const QString msg = tmp.filePath(QStringLiteral("m.json"));
    QFile f(msg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"taskName\":\"x\"}");
    f.close();
    QProcess p;
    // With --pending, the message ends up in the application-data file checked below.
    p.start(fakeplugin(), {QStringLiteral("send"), msg, QStringLiteral("--pending")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString pending = AppDirs::appDataDir() + QStringLiteral("/Waitingforsubmittedtask");
    QCOMPARE(readFile(pending), QByteArray("{\"taskName\":\"x\"}"));
    // Neither group nor others may read the pending file.
    QCOMPARE(QFile::permissions(pending) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// A QCoreApplication without GUI provides the event loop the local server and queued signals need.
QTEST_GUILESS_MAIN(TestFakePlugin)
#include "test_fakeplugin.moc"
