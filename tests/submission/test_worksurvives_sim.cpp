// Work that survives a crash: the client (pipelinehost, a child process) is
// killed with SIGKILL in each phase of a submission - packing, parts
// uploading, completing, job request in flight - started again and logged in
// once more. The outcome must be as if nothing had happened: one task at the
// service with its jobs, one order number, one job request (two when the
// kill came while the first was on its way, still one task), no part the
// journal held before the kill sent again, no package or work folder left,
// and an intact database. Killed while it downloads results, it goes on
// from the bytes on disk at the next start: the files are the archive's
// entries, no temporary file stays.
#include "client/core/cuser.h"
#include "client/download/resultpaths.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/store/workjournal.h"
#include "platform/appdirs.h"
#include "tests/support/pluginsocket.h"
#include "tests/support/simfixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Collects the names directly inside dir that begin like a lowercase UUID in 8-4-4-4-12 hex form.
// The crash test expects this list to be empty after a resumed submission.
QStringList leftoversIn(const QString &dir)
{
    // The pattern is anchored only at the start, so "<uuid>.zip" or "<uuid>-work" match as well.
    // Upper-case hex digits do not match.
    static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    QStringList found;
    for (const QString &name : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (uuid.match(name).hasMatch())
            found << name;
    }
    return found;
}

// The child client and its output lines.
class Client
{
public:
    // Keeping stdout and stderr apart means only stdout becomes lines, while errors() can still
    // report stderr when a start fails.
    explicit Client(const QString &phone) : m_phone(phone) { m_process.setProcessChannelMode(QProcess::SeparateChannels); }
    // Killing in the destructor keeps a failed check from leaving a pipelinehost running into the
    // next row.
    ~Client() { kill(); }

    // The client is pipelinehost from SKYREND_BIN_DIR, given the phone and a fixed password. It
    // counts as started only when a line beginning "ready" appears within 60 s. Lines are cleared
    // first, so after a restart waitFor sees only the new process's output.
    bool start()
    {
        m_lines.clear();
        m_process.start(qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/pipelinehost"),
                        {m_phone, QStringLiteral("pw123456")});
        return m_process.waitForStarted(10000) && waitFor(QStringLiteral("ready"), 60000);
    }
    // Returning early when the child is not running makes a second call, from the test and then
    // the destructor, do nothing.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // SIGKILL gives the child no chance to clean up or flush, which is the crash these tests
        // recover from.
        m_process.kill(); // SIGKILL
        m_process.waitForFinished(10000);
    }
    // Every collected line is searched again on each pass, so a matching line seen before the call
    // also counts. It returns false early once the child has exited; otherwise it waits up to 100
    // ms for more output per pass.
    bool waitFor(const QString &prefix, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            read();
            for (const QString &line : qAsConst(m_lines)) {
                if (line.startsWith(prefix))
                    return true;
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    QStringList lines()
    {
        read();
        return m_lines;
    }
    QByteArray errors() { return m_process.readAllStandardError(); }
    void command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(5000);
    }

private:
    // Only complete lines are taken; a partial line stays buffered until its newline arrives.
    void read()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString m_phone;
    QProcess m_process;
    QStringList m_lines;
};

} // namespace

// All rows share one simulator and one scene folder. Each row opens a fresh account, so service
// tasks of earlier rows are not counted.
class TestWorkSurvivesSim : public QObject
{
    Q_OBJECT

private slots:
    // This process opens and upgrades the same database as the client, so it can read the client's
    // journal and task rows after each kill.
    void initTestCase()
    {
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString error;
        QVERIFY2(openDatabase(&error), qPrintable(error));
        DB_Upgrade::upgrade();
        QVERIFY(m_scene.isValid());
        // Incompressible: the package has 8 parts of 1 MiB.
        QByteArray texture(7 * 1024 * 1024 + 4000, Qt::Uninitialized);
        // The fixed seed 7 gives the same random bytes on each run. Being random, they defeat
        // compression: 7 MiB + 4000 bytes of texture plus the 200 KiB scene exceed 7 MiB, which
        // gives 8 parts of 1 MiB, the last one partial.
        QRandomGenerator gen(7);
        // fillRange writes quint32 words, and 7 * 1048576 + 4000 = 7344032 bytes divides by 4 into
        // 1836008 words, so every byte is set.
        gen.fillRange(reinterpret_cast<quint32 *>(texture.data()), texture.size() / 4);
        QFile t(m_scene.filePath(QStringLiteral("wood.jpg")));
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(texture);
        t.close();
        QFile s(m_scene.filePath(QStringLiteral("scene.max")));
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write(QByteArray(200 * 1024, 'm'));
    }
    void cleanupTestCase() { m_sim.stop(); }

    void killedAndStartedAgain_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("packing") << "packing";
        QTest::newRow("parts uploading") << "parts";
        QTest::newRow("completing") << "completing";
        QTest::newRow("job request in flight") << "ordering";
    }
    void killedAndStartedAgain()
    {
        QFETCH(QString, phase);
        // API faults, storage faults and recorded requests are cleared, so a fault or count from
        // an earlier row cannot carry over.
        m_sim.clearFaults();
        m_sim.control("DELETE", QStringLiteral("/storage/faults"));
        m_sim.clearRequests();
        // The phone is zero-padded to four digits, so the first account is 13900000001.
        const QString phone = QStringLiteral("1390000%1").arg(++m_accounts, 4, 10, QLatin1Char('0'));
        const QString uid = m_sim.account(phone, QStringLiteral("pw123456"), QString(), 100000);
        QVERIFY(!uid.isEmpty());
        CUser::instance()->setUid(uid); // this process reads the journal only

        // These faults hold the client in its phase long enough to be killed. Each part upload is
        // slowed by 700 ms with no limit (times -1), the first complete request is held, or the
        // first job request is answered 3 s late. Packing needs no fault.
        if (phase == QLatin1String("parts"))
            storageFault({{QStringLiteral("op"), QStringLiteral("part")}, {QStringLiteral("slowMs"), 700}, {QStringLiteral("times"), -1}});
        else if (phase == QLatin1String("completing"))
            storageFault({{QStringLiteral("op"), QStringLiteral("complete")}, {QStringLiteral("hold"), true}, {QStringLiteral("times"), 1}});
        else if (phase == QLatin1String("ordering"))
            m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/job")}, {QStringLiteral("delayMs"), 3000}, {QStringLiteral("times"), 1}});

        Client client(phone);
        QVERIFY2(client.start(), client.errors().constData());
        // The plug-in gets its success reply before the test waits for a phase, so the submission
        // is already accepted and recorded when the kill comes.
        QCOMPARE(PluginSocket::send(message()), QStringLiteral("任务提交成功，请切换至澜绘客户端进行查看."));

        // Wait for the phase, then kill.
        if (phase == QLatin1String("packing")) {
            // Packing is the earliest phase: the kill follows as soon as the journal holds an
            // entry.
            QVERIFY(!WorkJournal().entries().isEmpty());
        } else if (phase == QLatin1String("parts")) {
            // Slowed at 700 ms each, parts arrive one by one. Waiting for three journalled parts
            // places the kill in the middle of the 8-part upload.
            QTRY_VERIFY_WITH_TIMEOUT(journalParts().size() >= 3, 60000);
        } else if (phase == QLatin1String("completing")) {
            QTRY_VERIFY_WITH_TIMEOUT(completeRequests() >= 1, 60000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/v2.0/job")).size() >= 1, 60000);
        }
        // The parts the journal held just before the kill are the ones that must not be PUT again
        // under the same uploadId.
        const QSet<int> heldBefore = journalParts();
        client.kill();
        // The upload id is read after the kill, from what the killed client left in the journal.
        // It is empty if no upload had begun.
        const QString uploadBefore = journalUpload();
        const int ordersBefore = m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size();
        const int jobsBefore = m_sim.requests(QStringLiteral("/v2.0/job")).size();
        // The part slowdown has no limit, so it is removed before the restart. The other faults
        // are limited to one use.
        if (phase == QLatin1String("parts"))
            m_sim.control("DELETE", QStringLiteral("/storage/faults"));
        // From here the requests recorded are only the second run's; the counts taken before the
        // kill are added back below.
        m_sim.clearRequests();

        // The next start carries the submission on.
        QVERIFY2(client.start(), client.errors().constData());
        // The child's whole output is printed if no "submitted" line comes within 120 s.
        QVERIFY2(client.waitFor(QStringLiteral("submitted"), 120000), qPrintable(client.lines().join('\n')));

        // One order, one task at the service with its 2 x 3 jobs.
        QCOMPARE(ordersBefore + m_sim.requests(QStringLiteral("/v2.0/task/OrderId")).size(), 1);
        const int jobRequests = jobsBefore + m_sim.requests(QStringLiteral("/v2.0/job")).size();
        // In the ordering phase the first job request had reached the service when the client
        // died, so the second run asks again. That makes two requests, yet the service still holds
        // only one task.
        QCOMPARE(jobRequests, phase == QLatin1String("ordering") ? 2 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(serviceTasks(uid).size(), 1, 10000);
        // 2 cameras times 3 frames in the plug-in message give 6 jobs.
        QCOMPARE(serviceTasks(uid).first().toObject().value(QLatin1String("jobs")).toArray().size(), 6);

        // The parts the journal held were not sent again.
        if (!uploadBefore.isEmpty()) {
            // A part counts as resent when a storage PUT carries the journalled uploadId and a
            // part number the journal held before the kill.
            int resent = 0;
            for (const QJsonValue &r : storageRequests()) {
                const QJsonObject req = r.toObject();
                const QUrlQuery q(req.value(QLatin1String("query")).toString());
                if (req.value(QLatin1String("method")).toString() == QLatin1String("PUT")
                    && q.queryItemValue(QStringLiteral("uploadId")) == uploadBefore
                    && heldBefore.contains(q.queryItemValue(QStringLiteral("partNumber")).toInt()))
                    ++resent;
            }
            QCOMPARE(resent, 0);
        }

        // The local row: status 0, its jobs; nothing left behind.
        client.kill();
        // The client is killed again before the local checks. There must be one ordinary row at
        // service with 6 jobs, an empty journal, no UUID-named leftovers in the app data folder,
        // and an "ok" from SQLite's integrity check.
        const QList<CTask> rows = CTaskDB().getTaskPage(CTaskDB::AllOrdinary, 0);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().status, int(CTask::AtService));
        QCOMPARE(CTaskDB().getJobs(rows.first().taskId).size(), 6);
        QVERIFY(WorkJournal().entries().isEmpty());
        QCOMPARE(leftoversIn(AppDirs::appDataDir()), QStringList());
        QSqlQuery check(QSqlDatabase::database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        // Remaining storage faults are removed, so the next test starts without them.
        m_sim.control("DELETE", QStringLiteral("/storage/faults"));
    }

    // SIGKILL while a result archive streams in: the next start goes on from
    // the bytes on disk (206 to a range with the archive's ETag) and then
    // fetches the task's other job; every file is the archive's entry, no
    // archive or staged entry is left, the journal is empty and the task
    // is downloaded.
    void killedWhileDownloading()
    {
        m_sim.clearFaults();
        const QString phone = QStringLiteral("1390000%1").arg(++m_accounts, 4, 10, QLatin1Char('0'));
        const QString uid = m_sim.account(phone, QStringLiteral("pw123456"), QString(), 100000);
        QVERIFY(!uid.isEmpty());
        CUser::instance()->setUid(uid);
        // The task is made directly at the simulator with status 2 and two jobs. Its service JSON
        // is then written into the local database under this uid, so the client finds the task and
        // its jobs locally.
        const QJsonArray ids = m_sim.control("POST", QStringLiteral("/tasks"),
                                             {{"uid", uid}, {"status", 2}, {"jobs", 2}, {"name", "结果"}})
                                   .value(QLatin1String("taskIds")).toArray();
        QCOMPARE(ids.size(), 1);
        const QString taskId = ids.first().toVariant().toString();
        QStringList jobIds;
        for (const QJsonValue &t : m_sim.control("GET", QStringLiteral("/tasks?uid=") + uid).value("tasks").toArray()) {
            if (t.toObject().value(QLatin1String("TaskId")).toVariant().toString() != taskId)
                continue;
            CTask task = CTask::fromServiceJson(t.toObject());
            task.uid = uid;
            QVERIFY(CTaskDB().insertTask(task));
            for (const QJsonValue &j : t.toObject().value(QLatin1String("jobs")).toArray()) {
                const CJob job = CJob::fromJson(j.toObject());
                QVERIFY(CTaskDB().insertJob(job));
                jobIds << job.JobId;
            }
        }
        QCOMPARE(jobIds.size(), 2);
        // Each job gets a 3,000,000-byte result holding one named entry in a subfolder.
        for (const QString &jobId : jobIds)
            m_sim.control("POST", QStringLiteral("/results/") + jobId,
                          {{"size", 3000000}, {"name", QStringLiteral("渲染结果/%1.bin").arg(jobId)}});
        // Only the first job's archive is throttled, and only once. At 300,000 bytes per second
        // its 3,000,000 bytes take about 10 s, which leaves time to kill mid-download.
        m_sim.fault({{"server", "storage"}, {"prefix", "/results/" + jobIds.first() + ".zip"}, {"bytesPerSecond", 300000},
                     {"times", 1}});
        const QString results = m_scene.filePath(QStringLiteral("results-") + uid);
        // The results folder is per account inside the scene folder. It is set in this process's
        // environment before the start, so the child inherits it.
        qputenv("PIPELINEHOST_RESULTS", results.toUtf8());

        Client client(phone);
        QVERIFY2(client.start(), client.errors().constData());
        client.command(QStringLiteral("download ") + taskId);
        // The kill waits until the journal records a download with at least one byte on disk, so
        // there is something to resume from.
        QTRY_VERIFY_WITH_TIMEOUT(!WorkJournal().downloads().isEmpty() && WorkJournal().downloads().first().bytes > 0, 60000);
        client.kill();
        // The journalled download must be the first job's, since only that archive was slow enough
        // to be caught.
        const WorkJournal::Download before = WorkJournal().downloads().first();
        QCOMPARE(before.jobId, jobIds.first());
        // The throttle is gone, so the second run downloads at full speed, and only its requests
        // are recorded.
        m_sim.clearFaults();
        m_sim.clearRequests();

        QVERIFY2(client.start(), client.errors().constData());
        // The "downloads 1" line must already be present by the time "ready" was seen: the
        // unfinished download is found at start, before any command.
        QVERIFY(client.lines().contains(QStringLiteral("downloads 1")));
        QVERIFY2(client.waitFor(QStringLiteral("downloaded ") + taskId, 120000), qPrintable(client.lines().join('\n')));
        client.kill();

        // One request for the first archive in the second run, with a Range not starting at 0 and
        // a 206 answer, shows the download was resumed rather than restarted.
        const QJsonArray asked = m_sim.requests(QStringLiteral("/results/") + jobIds.first() + QStringLiteral(".zip"));
        QCOMPARE(asked.size(), 1);
        const QJsonObject headers = asked.first().toObject().value(QLatin1String("headers")).toObject();
        QVERIFY(headers.value(QLatin1String("Range")).toString().startsWith(QStringLiteral("bytes=")));
        QVERIFY(headers.value(QLatin1String("Range")).toString() != QStringLiteral("bytes=0-"));
        QCOMPARE(asked.first().toObject().value(QLatin1String("status")).toInt(), 206);

        const CTask stored = CTaskDB().getTask(taskId);
        QCOMPARE(stored.status, int(CTask::Downloaded));
        // Results are expected under the folder ResultPaths derives from the stored task name and
        // order number.
        const QString folder = QDir(results).filePath(ResultPaths::taskFolderName(stored.taskName, stored.orderSn));
        QStringList expected;
        // Every entry the simulator lists for each job must exist under that folder with the
        // SHA-256 the simulator reports.
        for (const QString &jobId : jobIds) {
            for (const QJsonValue &e : m_sim.control("GET", QStringLiteral("/results/") + jobId).value("entries").toArray()) {
                const QString name = e.toObject().value(QLatin1String("name")).toString();
                expected << name;
                QFile file(QDir(folder).filePath(name));
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
                QCryptographicHash hash(QCryptographicHash::Sha256);
                QVERIFY(hash.addData(&file));
                QCOMPARE(QString::fromLatin1(hash.result().toHex()), e.toObject().value(QLatin1String("sha256")).toString());
            }
        }
        QStringList present;
        // Hidden and system files are included in the walk, so a staged or temporary file would
        // show up and make the sorted lists differ.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            present << QDir(folder).relativeFilePath(it.next());
        present.sort();
        expected.sort();
        QCOMPARE(present, expected);
        QVERIFY(WorkJournal().downloads().isEmpty());
        QSqlQuery check(QSqlDatabase::database());
        QVERIFY(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    }

private:
    QJsonArray storageRequests()
    {
        return m_sim.control("GET", QStringLiteral("/requests?server=storage")).value(QLatin1String("requests")).toArray();
    }
    void storageFault(const QJsonObject &fault) { m_sim.control("POST", QStringLiteral("/storage/faults"), fault); }

    // The union of part numbers over all journal entries.
    QSet<int> journalParts()
    {
        QSet<int> parts;
        for (const WorkJournal::Entry &e : WorkJournal().entries()) {
            for (int n : e.parts.keys())
                parts.insert(n);
        }
        return parts;
    }
    // The first entry's upload id, or empty when the journal has no entries.
    QString journalUpload()
    {
        const QList<WorkJournal::Entry> entries = WorkJournal().entries();
        return entries.isEmpty() ? QString() : entries.first().upload.uploadId;
    }
    // Complete requests are told apart as storage POSTs whose query begins with uploadId=.
    int completeRequests()
    {
        int count = 0;
        for (const QJsonValue &r : storageRequests()) {
            const QJsonObject req = r.toObject();
            const QString query = req.value(QLatin1String("query")).toString();
            if (req.value(QLatin1String("method")).toString() == QLatin1String("POST") && query.startsWith(QLatin1String("uploadId=")))
                ++count;
        }
        return count;
    }
    // The answer may carry its tasks under "items" or under "tasks"; either key is accepted.
    QJsonArray serviceTasks(const QString &uid)
    {
        const QJsonObject answer = m_sim.control("GET", QStringLiteral("/tasks?uid=") + uid);
        return answer.contains(QLatin1String("items")) ? answer.value(QLatin1String("items")).toArray()
                                                       : answer.value(QLatin1String("tasks")).toArray();
    }
    // The plug-in message names 2 cameras and 3 frames, and lists both scene files to be packed.
    QByteArray message() const
    {
        QJsonObject json;
        json.insert(QStringLiteral("taskName"), QStringLiteral("场景"));
        json.insert(QStringLiteral("maxFileName"), m_scene.filePath(QStringLiteral("scene.max")));
        json.insert(QStringLiteral("width"), 800);
        json.insert(QStringLiteral("height"), 600);
        json.insert(QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera 1"), QStringLiteral("Camera 2")});
        json.insert(QStringLiteral("frames"), QJsonArray{1, 2, 3});
        json.insert(QStringLiteral("allfile"), QJsonArray{m_scene.filePath(QStringLiteral("scene.max")),
                                                          m_scene.filePath(QStringLiteral("wood.jpg"))});
        return QJsonDocument(json).toJson(QJsonDocument::Compact);
    }

    SimFixture m_sim;
    QTemporaryDir m_scene;
    // Counts up once per account made, across both test functions.
    int m_accounts = 0;
};

// QTEST_MAIN supplies the application and event loop the simulator fixture and QProcess run on.
QTEST_MAIN(TestWorkSurvivesSim)
#include "test_worksurvives_sim.moc"
