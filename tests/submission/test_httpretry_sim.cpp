// A submission whose storage upload fails, retried through the HTTP upload
// server after the user agreed: the package reaches the upload server whole
// through a faulty chunk, the job request names it, the task gets its jobs
// - and declining the retry leaves nothing behind.
#include "client/account/loginbookkeeping.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "platform/appdirs.h"
#include "tests/support/filehash.h"
#include "tests/support/pluginsocket.h"
#include "tests/support/simfixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Runs the submission pipeline against SimFixture's simulated services, with storage refusing
// every initiate so the upload fails. initTestCase starts the simulator, opens and upgrades the
// database, logs in, chooses a storage region and writes a scene into a temporary folder. Before
// each test, init clears recorded requests and upload-server state and sets the storage fault.
// Each test starts a SubmissionPipeline, sends the scene description through PluginSocket and
// waits on the pipeline's signals, with a lambda answering the retry question. Package files left
// in the app data folder are found as .zip or .part entries.
QStringList packagesIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.zip"), QStringLiteral("*.part")}, QDir::Files);
}

} // namespace

class TestHttpRetrySim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerCoreMetaTypes();
        // start returns an empty string on success, otherwise the reason, which QVERIFY2 prints.
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        QVERIFY2(openDatabase(&error), qPrintable(error));
        DB_Upgrade::upgrade();
        // Logs in against the simulator and records the answer; the tests go on only with errcode
        // 0.
        const CLoginResult login = LoginBookkeeping::completeFromAnswer(
            ServiceApi::login(QStringLiteral("13800138000"), QStringLiteral("render123")));
        QCOMPARE(login.errcode, 0);
        StartupLookups::chooseStorageRegion();
        QVERIFY(m_scene.isValid());
        makeScene();
    }
    void cleanupTestCase() { m_sim.stop(); }
    void init()
    {
        m_sim.clearRequests();
        // Forgets uploads kept from an earlier test, so the upload list read later holds only this
        // test's upload.
        m_sim.control("DELETE", QStringLiteral("/uploads"));
        // The storage refuses every upload.
        m_sim.control("DELETE", QStringLiteral("/storage/faults"));
        m_sim.control("POST", QStringLiteral("/storage/faults"),
                      {{QStringLiteral("op"), QStringLiteral("initiate")}, {QStringLiteral("status"), 500}, {QStringLiteral("times"), -1}});
    }

    void retriedThroughTheUploadServer()
    {
        // Chunk 1 is refused, garbled, dropped and its answer lost before
        // the server takes it.
        for (const char *answer : {"code0", "notJson", "drop", "drop", "ackLost"})
            m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 1}, {"answer", answer}, {"times", 1}});
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(20);
        pipeline.setHttpUploadTiming(5, 20, 20000);
        QStringList asked;
        QString packageSha;
        // Asked after the storage upload fails, while the package is still in the app data folder.
        // Its SHA-256 is taken here to compare with what the upload server received.
        pipeline.setRetryQuestion([&](const CTask &, const QString &text) {
            asked << text;
            const QStringList packages = packagesIn(AppDirs::appDataDir());
            if (packages.size() == 1)
                packageSha = sha256Of(AppDirs::appDataDir() + QLatin1Char('/') + packages.first());
            // true agrees to the retry through the HTTP upload server.
            return true;
        });
        QVERIFY(pipeline.start());
        QSignalSpy submitted(&pipeline, &SubmissionPipeline::taskSubmitted);
        QSignalSpy failed(&pipeline, &SubmissionPipeline::submissionFailed);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        // Waits up to 120 s for the single taskSubmitted signal, processing events meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 120000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(asked, QStringList{QStringLiteral("任务提交失败:上传文件失败<br>是否重试？")});

        // The first argument of the first taskSubmitted emission is the submitted CTask.
        const CTask task = submitted.first().first().value<CTask>();
        QCOMPARE(task.status, 0);
        CTask stored = CTaskDB().getTask(task.taskId);
        QCOMPARE(stored.status, 0);
        CTaskDB().loadJobs(stored);
        // The stored task carries the two jobs from the job answer.
        QCOMPARE(stored.jobs.size(), 2);

        const QJsonArray uploads = m_sim.control("GET", QStringLiteral("/uploads")).value("uploads").toArray();
        QCOMPARE(uploads.size(), 1);
        const QJsonObject upload = uploads.first().toObject();
        // At least two chunks, because the uncompressible noise makes the package larger than one
        // chunk.
        QVERIFY(upload.value("chunks").toInt() >= 2);
        QVERIFY(!packageSha.isEmpty());
        // The upload server holds the same bytes as the package, despite the faults on chunk 1.
        QCOMPARE(upload.value("sha256").toString(), packageSha);
        QVERIFY(upload.value("attempts").toObject().value("1").toInt() >= 4);
        // The job request names the package on the upload server.
        const QJsonArray jobs = m_sim.requests(QStringLiteral("/v2.0/job"));
        QCOMPARE(jobs.size(), 1);
        const QUrlQuery form(jobs.first().toObject().value("body").toString());
        QCOMPARE(form.queryItemValue(QStringLiteral("ossModelPath"), QUrl::FullyDecoded),
                 QStringLiteral("http://localhost:%1/upload/%2").arg(m_sim.port("upload")).arg(upload.value("name").toString()));
        // No .zip or .part is left after submission.
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        QCOMPARE(pipeline.runningCount(), 0);
        // No upload is left counted as active.
        QCOMPARE(CConfig::instance()->activeUploads(), 0);
    }

    void declinedRetryLeavesNothing()
    {
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(20);
        int asked = 0;
        pipeline.setRetryQuestion([&](const CTask &, const QString &) {
            ++asked;
            // false declines the retry.
            return false;
        });
        QVERIFY(pipeline.start());
        QSignalSpy stored(&pipeline, &SubmissionPipeline::taskStored);
        QSignalSpy removed(&pipeline, &SubmissionPipeline::taskRemoved);
        QSignalSpy failed(&pipeline, &SubmissionPipeline::submissionFailed);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        // Declining ends with the task removed, so the test waits on taskRemoved.
        QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, 120000);
        QCOMPARE(asked, 1);
        QCOMPARE(failed.size(), 0); // the question was the message
        // taskStored carried the task before its removal, and it is gone from the store.
        QVERIFY(!CTaskDB().taskExistsByOrder(stored.first().first().value<CTask>()));
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        QCOMPARE(pipeline.runningCount(), 0);
        // Not one chunk was sent to the HTTP upload server.
        QCOMPARE(m_sim.requests(QStringLiteral("/file_upload")).size(), 0);
    }

    void uploadServerRefusingForEver()
    {
        // A fault kept for every use, so the upload server never takes the package.
        m_sim.control("POST", QStringLiteral("/uploads/faults"), {{"chunk", 0}, {"answer", "code0"}, {"times", -1}});
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(20);
        pipeline.setHttpUploadTiming(0, 0, 20000);
        pipeline.setRetryQuestion([](const CTask &, const QString &) { return true; });
        QVERIFY(pipeline.start());
        QSignalSpy stored(&pipeline, &SubmissionPipeline::taskStored);
        QSignalSpy failed(&pipeline, &SubmissionPipeline::submissionFailed);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 120000);
        QCOMPARE(failed.first().at(1).toString(), QStringLiteral("上传异常"));
        // Exactly 100 chunk requests are made before the pipeline gives up with the text checked
        // above.
        QCOMPARE(m_sim.requests(QStringLiteral("/file_upload")).size(), 100);
        QVERIFY(!CTaskDB().taskExistsByOrder(stored.first().first().value<CTask>()));
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        // init does not clear upload-server faults, so this lasting one is removed here before
        // later tests.
        m_sim.control("DELETE", QStringLiteral("/uploads/faults"));
    }

private:
    void makeScene()
    {
        const QString root = m_scene.path();
        auto write = [](const QString &path, const QByteArray &data) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        // Noise does not compress: the package is over two chunks.
        QByteArray noise(5 * 1024 * 1024, Qt::Uninitialized);
        // Seed 7 gives the same noise on every run. fillRange writes quint32 words, so size / 4 of
        // them fill all 5 MiB.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // A 100 KiB scene file, named in maxFileName.
        write(root + QStringLiteral("/场景.max"), QByteArray(100 * 1024, 'm'));
        write(root + QStringLiteral("/noise.bin"), noise);
    }
    QByteArray message() const
    {
        QJsonObject json;
        json.insert(QStringLiteral("taskName"), QStringLiteral("重试"));
        // The scene description as the plugin sends it. Both the .max file and the noise file are
        // listed in allfile.
        json.insert(QStringLiteral("maxFileName"), m_scene.path() + QStringLiteral("/场景.max"));
        json.insert(QStringLiteral("width"), 640);
        json.insert(QStringLiteral("height"), 480);
        json.insert(QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera 1")});
        json.insert(QStringLiteral("frames"), QJsonArray{1, 2});
        json.insert(QStringLiteral("allfile"), QJsonArray{m_scene.path() + QStringLiteral("/场景.max"),
                                                          m_scene.path() + QStringLiteral("/noise.bin")});
        // Compact JSON, sent as one message through PluginSocket.
        return QJsonDocument(json).toJson(QJsonDocument::Compact);
    }

    SimFixture m_sim;
    // The temporary folder holding the scene, removed when the test object is destroyed.
    QTemporaryDir m_scene;
};

QTEST_MAIN(TestHttpRetrySim)
#include "test_httpretry_sim.moc"
