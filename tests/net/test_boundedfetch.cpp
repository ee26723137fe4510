// What a hostile or broken server can make a fetch cost: an endless body, a
// 50 MB answer, a 50 MB picture, a tiny picture declaring 30000 x 30000
// pixels, a body that trickles for ever. Each must end with a clear error,
// with bounded memory and without holding up the GUI thread. The fetch runs
// in a child process (this program again), which reports its peak memory
// and the most CPU time its main thread spends between two ticks of a timer.
#include "client/net/httpaccess.h"
#include "client/net/picturefetch.h"
#include "tests/support/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <ctime>
#include <iostream>

namespace {

const char kChildVar[] = "SKYREND_TEST_FETCH_CHILD";

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return out + crc;
}

// A valid PNG header declaring width x height, with a few bytes of data.
QByteArray pictureBomb(quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    const QByteArray idat = qCompress(QByteArray(64, '\0')).mid(4); // zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat)
           + pngChunk("IEND", QByteArray());
}

qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The most CPU time the main thread may spend between two ticks. Sanitized
// code runs about four times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 busyLimitMs = 800;
#else
constexpr qint64 busyLimitMs = 200;
#endif

// The child: fetches as told, prints "error", "file", "gap" and "peak".
int runChild()
{
    const QStringList args = qEnvironmentVariable(kChildVar).split(QLatin1Char('|'));
    const QString mode = args.value(0);
    const QString url = args.value(1);
    const QString path = args.value(2);

    // The main thread's own CPU time between two ticks: work done on it (a
    // body copied, a picture decoded) counts, time the scheduler gives to
    // other programs does not, so a busy machine cannot fail the check.
    const auto threadMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    qint64 last = threadMs();
    qint64 worstGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = threadMs();
        worstGap = std::max(worstGap, now - last);
        last = now;
    });
    ticker.start(20);

    QString error;
    QTimer::singleShot(0, [&] {
        if (mode == QLatin1String("get")) {
            HttpAccess http;
            if (http.get(url).isEmpty())
                error = http.lastError();
            QCoreApplication::quit();
        } else if (mode == QLatin1String("trickle")) {
            HttpAccess http;
            http.setStallLimit(1500);
            if (!http.download(url, path))
                error = http.lastError();
            QCoreApplication::quit();
        } else {
            auto *fetch = new PictureFetch(QCoreApplication::instance());
            QObject::connect(fetch, &PictureFetch::finished, [&](bool ok, const QString &, const QImage &, const QString &e) {
                error = ok ? QString() : e;
                QCoreApplication::quit();
            });
            fetch->start(url, path);
        }
    });
    QCoreApplication::exec();
    worstGap = std::max(worstGap, threadMs() - last);
    std::cout << "error " << error.toStdString() << "\n"
              << "file " << (QFile::exists(path) ? 1 : 0) << "\n"
              << "gap " << worstGap << "\n"
              << "peak " << peakKiB() << std::endl;
    return 0;
}

} // namespace

class TestBoundedFetch : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    QString m_dir;

private slots:
    void initTestCase()
    {
        m_dir = qEnvironmentVariable("SKYREND_TEST_TMP");
        QVERIFY(!m_dir.isEmpty());
        QVERIFY(m_server.start());
    }

    void fetchIsBounded_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind"); // what the server sends
        QTest::addColumn<QString>("error"); // part of the error; empty: success
        QTest::newRow("endless answer") << "get" << "endless" << "上限";
        QTest::newRow("50 MB JSON answer") << "get" << "big" << "上限";
        QTest::newRow("50 MB picture") << "picture" << "big" << "上限";
        QTest::newRow("endless picture") << "picture" << "endless" << "上限";
        QTest::newRow("picture bomb 30000x30000") << "picture" << "bomb" << "尺寸";
        QTest::newRow("picture 5000x10 too wide") << "picture" << "wide" << "尺寸";
        QTest::newRow("trickling download") << "trickle" << "trickle" << "未收到数据";
        QTest::newRow("good picture") << "picture" << "good" << "";
    }
    void fetchIsBounded()
    {
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        QFETCH(QString, error);

        QByteArray good;
        {
            QImage image(100, 80, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QBuffer buffer(&good);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "PNG"));
        }
        m_server.setHandler([kind, good](const TestRequest &) {
            TestResponse r;
            if (kind == QLatin1String("endless"))
                r.endless = true;
            else if (kind == QLatin1String("trickle"))
                r.trickleMs = 100;
            else if (kind == QLatin1String("big"))
                r.body = QByteArray("{\"errcode\":0,\"x\":\"") + QByteArray(50 * 1024 * 1024, 'x') + "\"}";
            else if (kind == QLatin1String("bomb"))
                r.body = pictureBomb(30000, 30000);
            else if (kind == QLatin1String("wide"))
                r.body = pictureBomb(5000, 10);
            else
                r.body = good;
            return r;
        });

        const QString path = m_dir + QStringLiteral("/cache-%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        QFile::remove(path);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildVar), mode + QLatin1Char('|') + m_server.base() + QStringLiteral("/x|") + path);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        // The server lives in this process: wait with its event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 90000);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        QMap<QByteArray, QByteArray> report;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const int blank = line.indexOf(' ');
            if (blank > 0)
                report.insert(line.left(blank), line.mid(blank + 1).trimmed());
        }
        const QString got = QString::fromUtf8(report.value("error"));
        if (error.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got));
            QCOMPARE(report.value("file"), QByteArray("1"));
        } else {
            QVERIFY2(got.contains(error), qPrintable(got));
            // Nothing of a refused picture stays in the cache.
            QCOMPARE(report.value("file"), QByteArray("0"));
        }
        const qint64 peak = report.value("peak").toLongLong();
        qInfo("%s: peak %s KiB, longest gap %s ms, error \"%s\"", QTest::currentDataTag(),
              report.value("peak").constData(), report.value("gap").constData(), qPrintable(got));
        QVERIFY2(peak > 0 && peak < 150 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
        // A body handled on the main thread (a 50 MB copy, a picture bomb
        // decoded) holds it for seconds of its own CPU time.
        const qint64 gap = report.value("gap").toLongLong();
        QVERIFY2(gap < busyLimitMs, qPrintable(QStringLiteral("main thread busy for %1 ms of its CPU time between two ticks").arg(gap)));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kChildVar))
        return runChild();
    TestBoundedFetch test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_boundedfetch.moc"
