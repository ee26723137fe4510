// UpLoadTask on the HTTP upload path against the simulator's upload server:
// the package arrives whole whatever the server does to a chunk, a chunk
// refused for ever ends the upload after 100 attempts, and a cancel or a
// log-out ends it at once - the package is gone after every ending.
#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/core/loghandler.h"
#include "client/net/httpaccess.h"
#include "client/pipeline/uploadtask.h"
#include "tests/support/filehash.h"
#include "tests/support/simfixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Package sizes are built from this unit, for example 5 * MiB is 5242880 bytes.
const qint64 MiB = 1048576;

} // namespace

class TestHttpUploadSim : public QObject
{
    Q_OBJECT

private slots:
    // Packages and downloaded copies go into the test's temporary working directory. The uid is
    // set before any task, because newTask copies it, and the upload base must point at the
    // simulator's loopback address.
    void initTestCase()
    {
        QDir::setCurrent(qEnvironmentVariable("SKYREND_TEST_TMP"));
        registerCoreMetaTypes();
        LogHandler::install();
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        CUser::instance()->setUid(QStringLiteral("10077"));
        QVERIFY(CConfig::instance()->uploadBase().startsWith(QLatin1String("http://127.0.0.1:")));
    }
    // The simulator's uploads and request log are wiped, so onlyUpload and the request counts see
    // this test alone.
    void init()
    {
        m_sim.control("DELETE", QStringLiteral("/uploads"));
        m_sim.clearRequests();
        m_ended.clear();
        m_message.clear();
    }
    void cleanupTestCase() { m_sim.stop(); }

    // A 5 MiB package is sent as three chunk posts; the three progress values match the three
    // posts, all reported while the status is Uploading.
    void packageArrivesInChunks()
    {
        const QString package = makePackage(QStringLiteral("http_5.zip"), 5 * MiB);
        const QString sha = sha256Of(package);
        auto task = newTask(package);
        QList<int> progress;
        connect(task.get(), &UpLoadTask::OnProgressChanged, this, [&](const CTask &t) {
            QCOMPARE(t.status, int(CTask::Uploading));
            progress << t.progress;
        });
        task->start(1);
        QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
        QCOMPARE(progress, (QList<int>{0, 40, 80}));
        // The address names the configured host, the upload went to the
        // resolved address.
        const QString url = QStringLiteral("http://localhost:%1/upload/http_5.zip").arg(m_sim.port("upload"));
        // The stored address names localhost, while the request's Host header shows the resolved
        // 127.0.0.1.
        QCOMPARE(task->task().ossModelPath, url);
        const QJsonArray posts = m_sim.requests(QStringLiteral("/file_upload"));
        QCOMPARE(posts.size(), 3);
        QCOMPARE(posts.first().toObject().value("headers").toObject().value("Host").toString(),
                 QStringLiteral("127.0.0.1:%1").arg(m_sim.port("upload")));
        const QJsonObject upload = onlyUpload();
        QCOMPARE(upload.value("sha256").toString(), sha);
        QCOMPARE(upload.value("attempts").toObject(), (QJsonObject{{"0", 1}, {"1", 1}, {"2", 1}}));
        QVERIFY(!QFile::exists(package));
        // Each chunk was accepted on its first attempt; the package is deleted and no upload is
        // still counted as active.
        QCOMPARE(CConfig::instance()->activeUploads(), 0);
        // The server serves what it assembled.
        HttpAccess http;
        const QString copy = QDir::currentPath() + QStringLiteral("/fetched.zip");
        QVERIFY(http.download(url, copy));
        QCOMPARE(sha256Of(copy), sha);
    }

    // Each answer is served for chunk 1 the given number of times before that chunk is accepted.
    void chunkFaults_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("times");
        for (const char *answer : {"code0", "noCode", "notJson", "empty", "status500", "ackLost"})
            QTest::newRow(answer) << QString::fromLatin1(answer) << 2;
        // Qt quietly sends a request again once after a dropped connection.
        QTest::newRow("drop") << QStringLiteral("drop") << 3;
    }
    // The 17 bytes beyond 5 MiB make the last chunk a partial one. Only the faulty chunk is
    // retried: chunk 1 takes at least two attempts, and chunk 2 is sent once.
    void chunkFaults()
    {
        QFETCH(QString, answer);
        QFETCH(int, times);
        m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 1}, {"answer", answer}, {"times", times}});
        const QString package = makePackage(QStringLiteral("http_f.zip"), 5 * MiB + 17);
        const QString sha = sha256Of(package);
        auto task = newTask(package);
        task->start(1);
        QCOMPARE(runToEnd(*task), QStringLiteral("finish"));
        const QJsonObject upload = onlyUpload();
        QCOMPARE(upload.value("sha256").toString(), sha);
        QVERIFY(upload.value("attempts").toObject().value("1").toInt() >= 2);
        QCOMPARE(upload.value("attempts").toObject().value("2").toInt(), 1);
        QVERIFY(!QFile::exists(package));
    }

    // A times value of -1 refuses chunk 0 on every attempt. The task gives up after exactly 100
    // posts, reports an upload error and deletes the package.
    void refusedForEver()
    {
        m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 0}, {"answer", "code0"}, {"times", -1}});
        const QString package = makePackage(QStringLiteral("http_r.zip"), 3 * MiB);
        auto task = newTask(package);
        task->start(1);
        QCOMPARE(runToEnd(*task), QStringLiteral("error"));
        QCOMPARE(m_message, QStringLiteral("上传异常"));
        QCOMPARE(onlyUpload().value("attempts").toObject(), (QJsonObject{{"0", 100}}));
        QCOMPARE(m_sim.requests(QStringLiteral("/file_upload")).size(), 100);
        QVERIFY(!QFile::exists(package));
        m_sim.control("DELETE", QStringLiteral("/uploads/faults"));
    }

    // With a 10 s pause between retries, a cancel after the first refusal must end within 5 s with
    // no second post, so the pause is cut short.
    void cancelDuringRefusals()
    {
        // The production pause grows to 10 s; a cancel must not wait for it.
        m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 0}, {"answer", "code0"}, {"times", -1}});
        const QString package = makePackage(QStringLiteral("http_c.zip"), 3 * MiB);
        auto task = newTask(package);
        task->setHttpRetryPause(10000, 10000);
        task->start(1);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/file_upload")).size() >= 1, 30000);
        QElapsedTimer took;
        took.start();
        task->cancel();
        QCOMPARE(runToEnd(*task, 30000), QStringLiteral("cancel"));
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(m_sim.requests(QStringLiteral("/file_upload")).size(), 1);
        QVERIFY(!QFile::exists(package));
        m_sim.control("DELETE", QStringLiteral("/uploads/faults"));
    }

    // Destroying the task stands for the log-out; it must return in under 3.5 s, before the 4 s
    // answer arrives.
    void logOutStopsAndWaits()
    {
        // A chunk whose answer takes long; the session ends meanwhile.
        m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 0}, {"answer", "code0"}, {"delayMs", 4000}, {"times", -1}});
        const QString package = makePackage(QStringLiteral("http_l.zip"), 3 * MiB);
        auto task = newTask(package);
        task->start(1);
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/file_upload")).size() >= 1, 30000);
        QElapsedTimer took;
        took.start();
        task.reset();
        QVERIFY2(took.elapsed() < 3500, qPrintable(QString::number(took.elapsed())));
        m_sim.control("DELETE", QStringLiteral("/uploads/faults"));
    }

    // When cancel comes before start, one ending is reported at once during start. A missing
    // package gives one OnError, and an existing package gives one OnCancel and is deleted. After
    // 300 ms no second ending has arrived and no chunk has been posted.
    void reportsOnceWithoutPackageOrAfterCancel()
    {
        auto missing = newTask(QDir::currentPath() + QStringLiteral("/none.zip"));
        QSignalSpy errors(missing.get(), &UpLoadTask::OnError);
        QSignalSpy cancels(missing.get(), &UpLoadTask::OnCancel);
        missing->cancel();
        missing->start(1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("任务提交失败:压缩包不存在"));
        QTest::qWait(300);
        QCOMPARE(errors.size() + cancels.size(), 1);

        const QString package = makePackage(QStringLiteral("http_x.zip"), 1000);
        auto cancelled = newTask(package);
        QSignalSpy ended(cancelled.get(), &UpLoadTask::OnCancel);
        QSignalSpy failed(cancelled.get(), &UpLoadTask::OnError);
        cancelled->cancel();
        cancelled->start(1);
        QCOMPARE(ended.size(), 1);
        QTest::qWait(300);
        QCOMPARE(ended.size() + failed.size(), 1);
        QVERIFY(!QFile::exists(package));
        QCOMPARE(m_sim.requests(QStringLiteral("/file_upload")).size(), 0);
    }

private:
    // Returns an empty path if the file cannot be opened. It writes in 64 KiB blocks and trims the
    // last one, so 5 MiB + 17 bytes is 80 full blocks plus 17 bytes.
    QString makePackage(const QString &name, qint64 size)
    {
        const QString path = QDir::currentPath() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        QByteArray block(64 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((written + i) * 2654435761u >> 13);
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
        return path;
    }
    // Each task gets its own orderSn, such as HSN1 and then HSN2. The short retry pauses keep
    // refusedForEver's 100 attempts quick.
    std::unique_ptr<UpLoadTask> newTask(const QString &package)
    {
        CTask task;
        task.uid = CUser::instance()->uid();
        task.orderSn = QStringLiteral("HSN%1").arg(++m_counter);
        auto upload = std::make_unique<UpLoadTask>(task, package);
        upload->setHttpRetryPause(1, 10);
        upload->setHttpStallLimit(20000);
        return upload;
    }
    // Runs a local event loop until the first ending signal or the timeout. On timeout it returns
    // m_ended unchanged, which init leaves empty.
    QString runToEnd(UpLoadTask &task, int timeoutMs = 120000)
    {
        QEventLoop loop;
        connect(&task, &UpLoadTask::OnFinish, &loop, [&] { m_ended = QStringLiteral("finish"); loop.quit(); });
        connect(&task, &UpLoadTask::OnCancel, &loop, [&] { m_ended = QStringLiteral("cancel"); loop.quit(); });
        connect(&task, &UpLoadTask::OnError, &loop, [&](const CTask &, const QString &message) {
            m_ended = QStringLiteral("error");
            m_message = message;
            loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        return m_ended;
    }
    // Returns an empty object unless the simulator holds exactly one upload, so a duplicate upload
    // fails the sha256 and attempts checks.
    QJsonObject onlyUpload()
    {
        const QJsonArray uploads = m_sim.control("GET", QStringLiteral("/uploads")).value("uploads").toArray();
        return uploads.size() == 1 ? uploads.first().toObject() : QJsonObject();
    }

    SimFixture m_sim;
    // Counts tasks across the whole test case, so order numbers never repeat.
    int m_counter = 0;
    QString m_ended;
    QString m_message;
};

QTEST_GUILESS_MAIN(TestHttpUploadSim)
#include "test_httpupload_sim.moc"
