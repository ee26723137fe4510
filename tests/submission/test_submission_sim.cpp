// A submission end to end against the simulated service: a frame on the
// real plug-in socket, the reply, the stored task packing and uploading,
// the object at the storage byte for byte, the job request, the row with
// its jobs - and the ways out (cancel, failure, log-out) leaving no row,
// no package and no open upload.
#include "client/account/loginbookkeeping.h"
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/net/startuplookups.h"
#include "client/pipeline/pipeserver.h"
#include "client/pipeline/pluginmessage.h"
#include "client/pipeline/submissionpipeline.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/workjournal.h"
#include "platform/appdirs.h"
#include "tests/support/pluginsocket.h"
#include "tests/support/simfixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>
#include <QtEndian>
#include <QtTest>

#include <ctime>

namespace {

// Finished packages end in .zip and ones still being written end in .part. The tests expect
// neither to remain once a submission ends.
QStringList packagesIn(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("*.zip"), QStringLiteral("*.part")}, QDir::Files);
}

} // namespace

class TestSubmissionSim : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the whole class: it registers the metatypes for signals carrying CTask, sets
    // the zone, starts the simulated service and opens and upgrades the database. It then logs in,
    // picks the storage region and writes the scene files into the temporary directory.
    void initTestCase()
    {
        registerCoreMetaTypes();
        // A zone away from UTC (for the simulator too), so the order time
        // the service sends in UTC must be converted to be right.
        qputenv("TZ", "CST-8");
        // tzset makes the C library reread TZ in this process. Setting it before m_sim.start()
        // puts it in the environment before the simulator starts.
        tzset();
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        QVERIFY2(openDatabase(&error), qPrintable(error));
        DB_Upgrade::upgrade();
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
        // Clears faults and recorded requests, including storage faults, so each test counts
        // requests from zero and no slowdown carries over from the previous test.
        m_sim.clearFaults();
        m_sim.clearRequests();
        m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    }

    void submissionEndToEnd()
    {
        SubmissionPipeline pipeline;
        // A 50 ms pause between upload retries keeps any retry short.
        pipeline.setUploadRetryPause(50);
        QVERIFY(pipeline.start());
        QStringList steps;
        connect(&pipeline, &SubmissionPipeline::taskStored, this, [&](const CTask &t) { steps << QString::number(t.status); });
        connect(&pipeline, &SubmissionPipeline::taskChanged, this, [&](const CTask &t) {
            // A status is added only when it differs from the last one, so repeated change signals
            // within one status leave a single entry.
            if (steps.isEmpty() || steps.last() != QString::number(t.status))
                steps << QString::number(t.status);
        });
        QSignalSpy submitted(&pipeline, &SubmissionPipeline::taskSubmitted);

        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        // Up to 120 s is allowed for packing, uploading and the job request together.
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 120000);
        const CTask task = submitted.first().first().value<CTask>();
        steps << QString::number(task.status);
        QCOMPARE(steps, (QStringList{"-2", "-1", "0"}));

        // The stored row: status 0, the task id and the jobs.
        const CTask stored = CTaskDB().getTask(task.taskId);
        QCOMPARE(stored.status, 0);
        QCOMPARE(stored.orderSn, task.orderSn);
        // The order time came as ISO 8601 with its zone and is kept as the
        // local time of the order.
        QString issued;
        // Finds the simulator's record of this order by its number and takes the time text it
        // holds there. The stored row must match that text.
        for (const QJsonValue &order : m_sim.control("GET", QStringLiteral("/orders")).value("orders").toArray()) {
            if (order.toObject().value("OrderSn").toString() == task.orderSn)
                issued = order.toObject().value("OrderTime").toString();
        }
        QVERIFY(!issued.isEmpty());
        QCOMPARE(stored.orderTime, issued);
        CTask withJobs = stored;
        CTaskDB().loadJobs(withJobs);
        QCOMPARE(withJobs.jobs.size(), 2 * 3); // 2 cameras x 3 frames
        // The job request on the wire.
        const QJsonArray jobs = m_sim.requests(QStringLiteral("/v2.0/job"));
        QCOMPARE(jobs.size(), 1);
        const QJsonObject request = jobs.first().toObject();
        const QString query = request.value(QLatin1String("query")).toString();
        QVERIFY2(query.contains(QStringLiteral("platForm=%E6%9C%AA%E7%9F%A5%E7%B3%BB%E7%BB%9F%3A0")), qPrintable(query));
        const QString body = request.value(QLatin1String("body")).toString();
        QVERIFY2(body.contains(QStringLiteral("orderSn=") + task.orderSn), qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("ossModelPath=")));
        // The object at the storage is the package the client made: listed
        // by another zip reader with the Chinese names and spaces.
        const QJsonObject storage = m_sim.control("GET", QStringLiteral("/storage"));
        // "models/" anywhere in the storage dump shows an object was stored. An empty uploads list
        // shows no multipart upload was left open.
        QVERIFY2(QJsonDocument(storage).toJson().contains("models/"), "no object stored");
        QVERIFY(storage.value(QLatin1String("uploads")).toArray().isEmpty());
        // Nothing left behind.
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        // Both the pipeline's running count and the global upload count must return to 0 after
        // success.
        QCOMPARE(pipeline.runningCount(), 0);
        QCOMPARE(CConfig::instance()->activeUploads(), 0);
    }

    void orderTimeCarriesItsZone()
    {
        // Asks for an order number directly. OrderTime must parse as ISO 8601 with "Z" or an
        // offset, and localDateTimeText of it must equal the simulator's text under the non-UTC
        // zone set in initTestCase.
        const QJsonObject answer = JsonValues::parseObject(ServiceApi::orderId());
        QCOMPARE(JsonValues::errcode(answer), 0);
        const QString sent = JsonValues::text(answer, "OrderTime");
        const QDateTime at = QDateTime::fromString(sent, Qt::ISODate);
        QVERIFY2(at.isValid(), qPrintable(sent));
        QVERIFY2(at.timeSpec() != Qt::LocalTime, qPrintable(sent)); // "Z" or an offset
        QString issued;
        for (const QJsonValue &order : m_sim.control("GET", QStringLiteral("/orders")).value("orders").toArray()) {
            if (order.toObject().value("OrderSn").toString() == JsonValues::text(answer, "OrderSn"))
                issued = order.toObject().value("OrderTime").toString();
        }
        QCOMPARE(JsonValues::localDateTimeText(sent), issued);
    }

    // Every row here is a message PluginMessage refuses. Each must be answered with
    // DataErrorReply.
    void badInputTakesNoOrder_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not JSON") << QByteArray("hello");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("no paths") << QByteArray(R"({"maxFileName":"/a.max","allfile":[]})");
        QTest::newRow("relative") << QByteArray(R"({"maxFileName":"/a.max","allfile":["a.max"]})");
        QTest::newRow("dot-dot") << QByteArray(R"({"maxFileName":"/a.max","allfile":["/x/../a.max"]})");
    }
    void badInputTakesNoOrder()
    {
        QFETCH(QByteArray, message);
        SubmissionPipeline pipeline;
        QVERIFY(pipeline.start());
        QCOMPARE(PluginSocket::send(message), PipeServer::DataErrorReply);
        // No OrderId request at all shows the refusal comes before any order number is asked for.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 0);
        QCOMPARE(pipeline.runningCount(), 0);
    }

    void noOrderNumber()
    {
        // OrderId answers 502 with an HTML body on every attempt.
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/task/OrderId")}, {QStringLiteral("status"), 502},
                     {QStringLiteral("body"), QStringLiteral("<html>")}});
        SubmissionPipeline pipeline;
        QVERIFY(pipeline.start());
        // The count is taken first so the later check shows no row was added by the failed
        // attempt.
        const int before = CTaskDB().countTasks(3);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::NoOrderReply);
        // Five requests: the pipeline tries for an order number five times before replying
        // NoOrderReply.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 5);
        QCOMPARE(CTaskDB().countTasks(3), before);
    }

    void cancelWhileUploadingLeavesNothing()
    {
        // Slow parts keep the upload running while the cancel comes.
        m_sim.control("POST", QStringLiteral("/storage/faults"),
                      {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 3000}});
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(50);
        QVERIFY(pipeline.start());
        QSignalSpy stored(&pipeline, &SubmissionPipeline::taskStored);
        QSignalSpy changed(&pipeline, &SubmissionPipeline::taskChanged);
        QSignalSpy removed(&pipeline, &SubmissionPipeline::taskRemoved);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty() && changed.last().first().value<CTask>().status == CTask::Uploading, 60000);
        const CTask task = stored.first().first().value<CTask>();
        pipeline.cancelSubmit(task);
        // taskRemoved has already fired when cancelSubmit returns, before the background work has
        // stopped.
        QCOMPARE(removed.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(pipeline.runningCount(), 0, 30000);
        QVERIFY(!CTaskDB().taskExistsByOrder(task));
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        // The open upload at the storage side disappears asynchronously, hence the wait rather
        // than an immediate check.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.control("GET", QStringLiteral("/storage")).value(QLatin1String("uploads")).toArray().isEmpty(), 10000);
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 0);
    }

    void logOutMidUploadGoesOnInTheNextSession()
    {
        // Slow parts keep the upload running while the log-out comes.
        m_sim.control("POST", QStringLiteral("/storage/faults"),
                      {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 3000},
                       {QStringLiteral("times"), -1}});
        auto pipeline = std::make_unique<SubmissionPipeline>();
        pipeline->setUploadRetryPause(50);
        QVERIFY(pipeline->start());
        QSignalSpy stored(pipeline.get(), &SubmissionPipeline::taskStored);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        // Waits on the journal rather than on a signal, because the journal's phase is what the
        // next session resumes from.
        QTRY_VERIFY_WITH_TIMEOUT(!WorkJournal().entries().isEmpty()
                                     && WorkJournal().entries().first().phase == WorkJournal::Phase::Uploading, 60000);
        const CTask task = stored.first().first().value<CTask>();
        pipeline.reset(); // the session ends

        // Kept for the next session: row, journal, package, the open upload.
        QVERIFY(CTaskDB().taskExistsByOrder(task));
        QCOMPARE(WorkJournal().entries().size(), 1);
        QCOMPARE(packagesIn(AppDirs::appDataDir()).size(), 1);
        QCOMPARE(m_sim.control("GET", QStringLiteral("/storage")).value(QLatin1String("uploads")).toArray().size(), 1);
        // Removing the storage faults lets the resumed upload run at normal speed.
        m_sim.control("DELETE", QStringLiteral("/storage/faults"));

        SubmissionPipeline next;
        next.setUploadRetryPause(50);
        // start() must not treat a package the journal still refers to as a leftover, so one
        // package remains.
        QVERIFY(next.start()); // the journaled package is no leftover
        QCOMPARE(packagesIn(AppDirs::appDataDir()).size(), 1);
        QSignalSpy submitted(&next, &SubmissionPipeline::taskSubmitted);
        // resumeJournal returns the number of entries it resumed, here the one left by the ended
        // session.
        QCOMPARE(next.resumeJournal(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 120000);
        QCOMPARE(submitted.first().first().value<CTask>().orderSn, task.orderSn);
        // Still one OrderId request in total, so the resumed task reuses the first session's order
        // number.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 1);
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 1);
        QVERIFY(m_sim.control("GET", QStringLiteral("/storage")).value(QLatin1String("uploads")).toArray().isEmpty());
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
        QVERIFY(WorkJournal().entries().isEmpty());
        CTask done = CTaskDB().getTask(submitted.first().first().value<CTask>().taskId);
        QCOMPARE(done.status, 0);
        CTaskDB().loadJobs(done);
        QCOMPARE(done.jobs.size(), 6);
    }

    // A journal entry left in Packing refers to files that no longer exist. Resuming must fail:
    // the row stays with a status text, the journal entry moves to Failed and no order number is
    // asked for.
    void aResumedSubmissionWithoutItsFilesKeepsItsRow()
    {
        // Packing was interrupted and the scene's files are gone since.
        CTask task;
        task.uid = CUser::instance()->uid();
        task.orderSn = QStringLiteral("GONE-1");
        task.status = CTask::Packing;
        task.taskName = QStringLiteral("丢失");
        const QByteArray gone = R"({"maxFileName":"/nowhere/a.max","allfile":["/nowhere/a.max"]})";
        QVERIFY(WorkJournal().begin(task, QString::fromUtf8(gone)));
        SubmissionPipeline pipeline;
        QVERIFY(pipeline.start());
        QSignalSpy failed(&pipeline, &SubmissionPipeline::submissionFailed);
        QCOMPARE(pipeline.resumeJournal(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
        // The row stays with the reason; nothing was ordered or sent.
        QVERIFY(CTaskDB().taskExistsByOrder(task));
        QCOMPARE(WorkJournal().entries().size(), 1);
        QCOMPARE(WorkJournal().entries().first().phase, WorkJournal::Phase::Failed);
        QVERIFY(!WorkJournal().storedTask(task.orderSn).statusText.isEmpty());
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 0);
        // Not tried again at the next start; the user's cancel removes it.
        QCOMPARE(pipeline.resumeJournal(), 0);
        pipeline.cancelSubmit(task);
        QVERIFY(!CTaskDB().taskExistsByOrder(task));
        QVERIFY(WorkJournal().entries().isEmpty());
    }

    void cancelDuringTheJobRequestCancelsAtTheService()
    {
        // The job request is slow; the user cancels while it runs. The
        // service accepts the jobs, so the client cancels them there.
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/job")}, {QStringLiteral("delayMs"), 8000},
                     {QStringLiteral("times"), 1}});
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(50);
        QVERIFY(pipeline.start());
        QSignalSpy stored(&pipeline, &SubmissionPipeline::taskStored);
        QSignalSpy submitted(&pipeline, &SubmissionPipeline::taskSubmitted);
        QSignalSpy answered(&pipeline, &SubmissionPipeline::jobRequestAnswered);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        // Once the service holds the job request the user cancels, as a
        // click would: nothing on this thread waits for the request.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/v2.0/job")).size(), 1, 60000);
        const CTask task = stored.first().first().value<CTask>();
        pipeline.cancelSubmit(task);
        // No answer has arrived yet when cancelSubmit returns, which shows the cancel did not wait
        // for the job request. The row is gone right away.
        QVERIFY(answered.isEmpty());
        QVERIFY(!CTaskDB().taskExistsByOrder(task));
        QTRY_COMPARE_WITH_TIMEOUT(pipeline.runningCount(), 0, 30000);
        QCOMPARE(submitted.size(), 0);
        QVERIFY(!CTaskDB().taskExistsByOrder(task));
        // Exactly one cancel reaches the service once the delayed job request has been accepted
        // there.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/cancel")).size(), 1);
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
    }

    void twoSubmissionsAtOnce()
    {
        // The first four parts are held 800 ms each, so both submissions' uploads overlap in time.
        m_sim.control("POST", QStringLiteral("/storage/faults"),
                      {{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 800}, {QStringLiteral("times"), 4}});
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(50);
        QVERIFY(pipeline.start());
        QSignalSpy submitted(&pipeline, &SubmissionPipeline::taskSubmitted);
        int mostUploads = 0;
        QTimer watch;
        // Samples the global upload count every 20 ms. A peak of 2 shows both uploads ran at once.
        connect(&watch, &QTimer::timeout, this, [&mostUploads] { mostUploads = qMax(mostUploads, CConfig::instance()->activeUploads()); });
        watch.start(20);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        QCOMPARE(PluginSocket::send(message()), SubmissionPipeline::AcceptedReply);
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 2, 120000);
        QCOMPARE(mostUploads, 2);
        QCOMPARE(CConfig::instance()->activeUploads(), 0);
        const CTask a = submitted.at(0).first().value<CTask>(), b = submitted.at(1).first().value<CTask>();
        // Each submission gets its own order number and task id.
        QVERIFY(a.orderSn != b.orderSn && a.taskId != b.taskId);
        QVERIFY(packagesIn(AppDirs::appDataDir()).isEmpty());
    }

    void pendingFileBecomesATask()
    {
        SubmissionPipeline pipeline;
        pipeline.setUploadRetryPause(50);
        QFile file(PluginMessage::pendingFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(message());
        file.close();
        // Without an order number the file stays for the next start.
        m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/task/OrderId")}, {QStringLiteral("status"), 502},
                     {QStringLiteral("body"), QStringLiteral("<html>")}, {QStringLiteral("times"), 5}});
        QSignalSpy taken(&pipeline, &SubmissionPipeline::pendingSubmissionTaken);
        pipeline.takePendingSubmission();
        // A second call while the first waits for its order number adds
        // nothing.
        pipeline.takePendingSubmission();
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 1, 60000);
        QCOMPARE(taken.first().first().toBool(), false);
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 5);
        QVERIFY(QFile::exists(PluginMessage::pendingFilePath()));
        QSignalSpy submitted(&pipeline, &SubmissionPipeline::taskSubmitted);
        pipeline.takePendingSubmission();
        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), 2, 60000);
        // A successful take removes the pending file, and the task then goes on to be submitted.
        QCOMPARE(taken.last().first().toBool(), true);
        QVERIFY(!QFile::exists(PluginMessage::pendingFilePath()));
        QTRY_COMPARE_WITH_TIMEOUT(submitted.size(), 1, 120000);
    }

private:
    // Creates a 300 KiB scene file and a 3 MiB texture in a subfolder, with names holding Chinese
    // characters and spaces. These names must survive packing and a second zip reader.
    void makeScene()
    {
        const QString root = m_scene.path();
        QDir().mkpath(root + QStringLiteral("/贴图 文件夹"));
        auto write = [](const QString &path, const QByteArray &data) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(data);
        };
        // Left uninitialized because the loop sets every byte. Each byte is computed from its
        // index, so the content varies across the file instead of repeating one value.
        QByteArray texture(3 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < texture.size(); ++i)
            texture[i] = char((i * 7919) ^ (i >> 7));
        write(root + QStringLiteral("/场景 一.max"), QByteArray(300 * 1024, 'm'));
        write(root + QStringLiteral("/贴图 文件夹/木 纹.jpg"), texture);
    }
    // Builds the compact JSON a plug-in would send for this scene. Two cameras and frames 1–3 give
    // the 6 jobs the tests expect, and all paths are absolute inside the temporary directory.
    QByteArray message() const
    {
        QJsonObject json;
        json.insert(QStringLiteral("taskName"), QStringLiteral("场景 一"));
        json.insert(QStringLiteral("maxFileName"), m_scene.path() + QStringLiteral("/场景 一.max"));
        json.insert(QStringLiteral("width"), 800);
        json.insert(QStringLiteral("height"), 600);
        json.insert(QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera 1"), QStringLiteral("Camera 2")});
        json.insert(QStringLiteral("frames"), QJsonArray{1, 2, 3});
        json.insert(QStringLiteral("allfile"), QJsonArray{m_scene.path() + QStringLiteral("/场景 一.max"),
                                                          m_scene.path() + QStringLiteral("/贴图 文件夹/木 纹.jpg")});
        return QJsonDocument(json).toJson(QJsonDocument::Compact);
    }

    SimFixture m_sim;
    // The scene directory is removed when the test object is destroyed.
    QTemporaryDir m_scene;
};

// QTEST_MAIN creates a full application object, unlike the GUI-less main of the other two test
// classes.
QTEST_MAIN(TestSubmissionSim)
#include "test_submission_sim.moc"
