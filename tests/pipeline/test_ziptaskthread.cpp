// The packing thread end to end: what ends up in the package (read back
// with the system's unzip), what is skipped, the signals a submission
// sees, and that failures and cancels leave nothing behind.
#include "client/pipeline/ziptaskthread.h"

#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates missing parent folders first; a failing QVERIFY or QCOMPARE here returns from this
// helper only, and the calling test carries on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// A failed open gives a marker, so a comparison with expected content fails visibly.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Fixed seed 7, so every call with the same n gives the same bytes, and a later call can
// regenerate what was written for comparison.
QByteArray randomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : out)
        c = char(gen.generate());
    return out;
}

// Stdout and stderr are merged into *out; returns -1 if the program does not end within 120 s or
// does not exit normally, else its exit code.
int run(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Hidden and special entries are listed too, so any leftover of a run shows up.
QStringList appDataEntries()
{
    return QDir(AppDirs::appDataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                 QDir::Name);
}

// What a submission sees of one packing run.
struct Outcome
{
    // Each progress value reported, in order of arrival.
    QList<int> progress;
    bool finished = false;
    bool failed = false;
    bool cancelled = false;
    QString package;
    QString message;
    // The task as carried by the last finish, error or cancel signal.
    CTask task;
};

} // namespace

class TestZipTaskThread : public QObject
{
    Q_OBJECT

private:
    // Starts the thread and waits, in the event loop, for it to end.
    Outcome pack(ZipTaskThread *thread, const std::function<void()> &whileRunning = {});
    // Wraps the task in a new thread, which the other overload deletes.
    Outcome pack(const CTask &task);
    static CTask taskFor(const QString &scene, const QStringList &files);

private slots:
    void initTestCase();
    void init();
    void packsFlatFolderFirstListedWins();
    void reportsProgressPerFile();
    void skipsWhatIsNotARegularFile();
    void skipsClientOwnFiles();
    void failsWithoutSomethingToRender_data();
    void failsWithoutSomethingToRender();
    void cancelBeforeGatheringReportsCancel();
    void cancelIsSeenInsideLargeFile();
    void failedWriteLeavesNoPackage();
    void removesLeftoversOfExactUuidFormOnly();
};

// The connections capture o and done by reference; the thread is waited for and deleted, which
// drops them, before pack returns.
Outcome TestZipTaskThread::pack(ZipTaskThread *thread, const std::function<void()> &whileRunning)
{
    Outcome o;
    bool done = false;
    connect(thread, &ZipTaskThread::OnZipProgress, this, [&](const CTask &t) {
        o.progress << t.progress;
        // Every progress report must carry the Packing status; a failure here returns from the
        // lambda only.
        QCOMPARE(t.status, int(CTask::Packing));
    });
    connect(thread, &ZipTaskThread::OnZipFinish, this, [&](const CTask &t, const QString &path) {
        o.finished = true;
        o.task = t;
        o.package = path;
    });
    connect(thread, &ZipTaskThread::OnError, this, [&](const CTask &t, const QString &message) {
        o.failed = true;
        o.task = t;
        o.message = message;
    });
    connect(thread, &ZipTaskThread::OnCancel, this, [&](const CTask &t) {
        o.cancelled = true;
        o.task = t;
    });
    // Queued, so done is set on this thread after the thread's earlier queued signals have been
    // delivered.
    connect(thread, &QThread::finished, this, [&] { done = true; }, Qt::QueuedConnection);
    thread->start();
    if (whileRunning)
        whileRunning();
    // qWaitFor processes events while polling, which is what delivers the queued signals into o.
    if (!QTest::qWaitFor([&] { return done; }, 120000))
        QTest::qFail("the packing thread did not end", __FILE__, __LINE__);
    thread->wait();
    delete thread;
    return o;
}

Outcome TestZipTaskThread::pack(const CTask &task)
{
    return pack(new ZipTaskThread(task));
}

// Only the order number, scene path and file list are filled; the rest keeps CTask's defaults.
CTask TestZipTaskThread::taskFor(const QString &scene, const QStringList &files)
{
    CTask task;
    task.orderSn = QStringLiteral("SN1");
    task.maxFileName = scene;
    task.allfile = files;
    return task;
}

void TestZipTaskThread::initTestCase()
{
    // init() empties the application-data folder: never a real user's.
    const QString scratch = qEnvironmentVariable("SKYREND_TEST_TMP");
    // If the folder is not under the test's scratch path, initTestCase fails and QtTest runs none
    // of the tests, so init() never wipes it.
    QVERIFY2(!scratch.isEmpty() && AppDirs::appDataDir().startsWith(scratch + QLatin1Char('/')),
             "run through ctest, which gives the test its own APPDATA");
}

void TestZipTaskThread::init()
{
    // Runs before each test, so appDataEntries shows only that test's leftovers.
    QDir(AppDirs::appDataDir()).removeRecursively();
}

// The scene as the plug-in lists it: textures in folders with Chinese
// names and spaces, one name twice (in another case too), a light profile
// whose name and text have Chinese and "?", one path that does not exist.
void TestZipTaskThread::packsFlatFolderFirstListedWins()
{
    QTemporaryDir tmp;
    const QString s = tmp.path();
    writeFile(s + QStringLiteral("/场景 一.max"), "scene");
    writeFile(s + QStringLiteral("/贴图 A/Wood.png"), "first wood");
    // Same name as Wood.png when letter case is ignored, in another folder; only the first listed
    // one is packed.
    writeFile(s + QStringLiteral("/贴图 B/wood.PNG"), "second wood");
    writeFile(s + QStringLiteral("/贴图 B/墙 面.jpg"), randomBytes(300000));
    // The "?" cannot stay in an entry name and comes out as "_"; the text mixes Chinese, "?" and
    // other non-ASCII characters.
    writeFile(s + QStringLiteral("/灯光/筒灯?中.IES"), QStringLiteral("IESNA:LM-63 灯光?x é Ω\r\n").toUtf8());
    // Same name as the previous profile except for the extension's case, so it is left out.
    writeFile(s + QStringLiteral("/灯光2/筒灯?中.ies"), "other profile");
    const QStringList files = {
        s + QStringLiteral("/场景 一.max"),           s + QStringLiteral("/贴图 A/Wood.png"),
        s + QStringLiteral("/贴图 B/wood.PNG"),       s + QStringLiteral("/不存在/missing.jpg"),
        s + QStringLiteral("/贴图 B/墙 面.jpg"),       s + QStringLiteral("/灯光/筒灯?中.IES"),
        s + QStringLiteral("/灯光2/筒灯?中.ies"),
    };
    // The scene is the first listed path.
    const Outcome o = pack(taskFor(files.first(), files));
    QVERIFY(o.finished);
    QCOMPARE(QFileInfo(o.package).path(), AppDirs::appDataDir());
    // fileSize holds the package's size in bytes as a decimal string.
    QCOMPARE(o.task.fileSize, QString::number(QFileInfo(o.package).size()));
    // Only the package is left: the work folder is gone.
    QCOMPARE(appDataEntries(), QStringList{QFileInfo(o.package).fileName()});

    QByteArray out;
    // unzip -t checks every entry's data, so a damaged package fails here.
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-t"), o.package}, &out), 0);
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), o.package}, &out), 0);
    // Entries follow the list order, minus the missing path and the two later duplicates.
    QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("场景 一.max"), QStringLiteral("Wood.png"), QStringLiteral("墙 面.jpg"),
                          QStringLiteral("筒灯_中.IES")}));
    const QString x = tmp.filePath(QStringLiteral("x"));
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-q"), o.package, QStringLiteral("-d"), x}), 0);
    QCOMPARE(readFile(x + QStringLiteral("/场景 一.max")), QByteArray("scene"));
    QCOMPARE(readFile(x + QStringLiteral("/Wood.png")), QByteArray("first wood"));
    QCOMPARE(readFile(x + QStringLiteral("/墙 面.jpg")), randomBytes(300000));
    // The extracted profile's bytes differ from those written: the packer changes this file's text
    // rather than copying it, and these are the exact bytes expected.
    QCOMPARE(readFile(x + QStringLiteral("/筒灯_中.IES")), QByteArray("IESNA:LM-63 =x \xe9 ?\r\n"));
}

void TestZipTaskThread::reportsProgressPerFile()
{
    QTemporaryDir tmp;
    QStringList files;
    for (const char *name : {"a.max", "b.jpg", "c.jpg"}) {
        files << tmp.filePath(QString::fromLatin1(name));
        writeFile(files.last(), name);
    }
    const Outcome o = pack(taskFor(files.first(), files));
    QVERIFY(o.finished);
    // One report per file: 1*100/3 = 33, 2*100/3 = 66 and 3*100/3 = 100 under integer division.
    QCOMPARE(o.progress, (QList<int>{33, 66, 100}));
    QCOMPARE(o.task.progress, 100);
    // The status stays Packing after a finish.
    QCOMPARE(o.task.status, int(CTask::Packing));
}

// A link, a FIFO (opening it for reading would wait for a writer), a
// device that never ends and a folder are all passed over.
void TestZipTaskThread::skipsWhatIsNotARegularFile()
{
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    writeFile(scene, "scene");
    writeFile(tmp.filePath(QStringLiteral("target.jpg")), "target");
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("target.jpg")), tmp.filePath(QStringLiteral("link.jpg"))));
    const QString fifo = tmp.filePath(QStringLiteral("fifo.jpg"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("folder.jpg"))));
    const Outcome o = pack(taskFor(scene, {scene, tmp.filePath(QStringLiteral("link.jpg")), fifo,
                                           QStringLiteral("/dev/zero"), tmp.filePath(QStringLiteral("folder.jpg"))}));
    QVERIFY(o.finished);
    QByteArray out;
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), o.package}, &out), 0);
    // Only the scene is packed; the link is passed over even though its target is a regular file.
    QCOMPARE(out, QByteArray("scene.max\n"));
}

void TestZipTaskThread::skipsClientOwnFiles()
{
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    writeFile(scene, "scene");
    // A file of the client's own in the application-data folder.
    const QString db = AppDirs::appDataDir() + QStringLiteral("/render.db");
    writeFile(db, "private");
    // Also through a link to the folder: the real place counts.
    QVERIFY(QFile::link(AppDirs::appDataDir(), tmp.filePath(QStringLiteral("via"))));
    // The client's file is listed first, directly and through the link; neither is packed, while
    // the scene still is.
    const Outcome o = pack(taskFor(scene, {db, tmp.filePath(QStringLiteral("via/render.db")), scene}));
    QVERIFY(o.finished);
    QByteArray out;
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), o.package}, &out), 0);
    QCOMPARE(out, QByteArray("scene.max\n"));
}

void TestZipTaskThread::failsWithoutSomethingToRender_data()
{
    QTest::addColumn<bool>("sceneExists");
    QTest::addColumn<bool>("sceneListed");
    QTest::addColumn<bool>("otherFile");
    // Rows: no file exists; only the texture exists; both exist but the scene is not in the list.
    QTest::newRow("nothing exists") << false << true << false;
    QTest::newRow("scene missing, textures there") << false << true << true;
    QTest::newRow("scene not listed") << true << false << true;
}

// Uploading a package the service cannot render would only fail later.
void TestZipTaskThread::failsWithoutSomethingToRender()
{
    QFETCH(bool, sceneExists);
    QFETCH(bool, sceneListed);
    QFETCH(bool, otherFile);
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    const QString texture = tmp.filePath(QStringLiteral("t.jpg"));
    if (sceneExists)
        writeFile(scene, "scene");
    if (otherFile)
        writeFile(texture, "t");
    // The texture is always listed, the scene only when sceneListed.
    QStringList files{texture};
    if (sceneListed)
        files.prepend(scene);
    const Outcome o = pack(taskFor(scene, files));
    QVERIFY(o.failed);
    // The same message is expected in all three cases.
    QCOMPARE(o.message, QStringLiteral("<p>任务提交失败:文件压缩失败<br>请检查系统盘剩余空间是否足够</p>"));
    // A failure leaves neither a work folder nor a partial package behind.
    QCOMPARE(appDataEntries(), QStringList());
}

void TestZipTaskThread::cancelBeforeGatheringReportsCancel()
{
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    writeFile(scene, "scene");
    auto *thread = new ZipTaskThread(taskFor(scene, {scene}));
    // Cancelled before start, so the run ends in a cancel with no finish or error.
    thread->cancel();
    const Outcome o = pack(thread);
    QVERIFY(o.cancelled);
    QVERIFY(!o.failed && !o.finished);
    QCOMPARE(appDataEntries(), QStringList());
}

// A sparse file far too large to pack in the time allowed: the cancel is
// only in time if it is seen between blocks of that one file.
void TestZipTaskThread::cancelIsSeenInsideLargeFile()
{
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    {
        QFile f(scene);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1 << 40 bytes is 1 TiB, left sparse; the enclosing block closes the file before packing
        // starts.
        if (!f.resize(qint64(1) << 40))
            QSKIP("no room for a 1 TiB sparse file here");
    }
    auto *thread = new ZipTaskThread(taskFor(scene, {scene}));
    bool done = false;
    bool cancelled = false;
    connect(thread, &ZipTaskThread::OnCancel, this, [&] { cancelled = true; });
    connect(thread, &QThread::finished, this, [&] { done = true; }, Qt::QueuedConnection);
    thread->start();
    // Packing has begun once the unfinished package exists.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(AppDirs::appDataDir()).entryList({QStringLiteral("*.zip.part")}, QDir::Files).size() == 1,
                             60000);
    thread->cancel();
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    thread->wait();
    delete thread;
    QVERIFY(cancelled);
    // After the cancel the partial package is gone as well.
    QCOMPARE(appDataEntries(), QStringList());
}

void TestZipTaskThread::failedWriteLeavesNoPackage()
{
    QTemporaryDir tmp;
    const QString scene = tmp.filePath(QStringLiteral("scene.max"));
    // 3 << 20 = 3145728 random bytes, which do not compress, so the package cannot come out
    // smaller than the first limit.
    writeFile(scene, randomBytes(3 << 20));
    QByteArray out;
    // PACKLIMITED_PATH names a helper program fixed at build time; its first argument is the
    // limit, here 1 << 20 = 1048576, below the scene's size, and its last output line names the
    // outcome.
    QCOMPARE(run(QStringLiteral(PACKLIMITED_PATH), {QString::number(1 << 20), scene}, &out), 0);
    QCOMPARE(out.trimmed().split('\n').last(), QByteArray("error"));
    QCOMPARE(appDataEntries(), QStringList());

    // The same packing without the limit succeeds, so the limit was the cause.
    QCOMPARE(run(QStringLiteral(PACKLIMITED_PATH), {QString::number(1 << 30), scene}, &out), 0);
    QCOMPARE(out.trimmed().split('\n').last(), QByteArray("finish"));
}

void TestZipTaskThread::removesLeftoversOfExactUuidFormOnly()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("appdata"));
    const QString sentinel = tmp.filePath(QStringLiteral("sentinel"));
    writeFile(sentinel + QStringLiteral("/keep.txt"), "keep");
    // Lowercase, braceless UUID text, the form QUuid gives with WithoutBraces.
    auto uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const QString work = dir + QLatin1Char('/') + uuid();
    writeFile(work + QStringLiteral("/a.ies"), "x");
    // A link inside a work folder: removing that folder must not follow it into sentinel.
    QVERIFY(QFile::link(sentinel, work + QStringLiteral("/link")));
    writeFile(dir + QLatin1Char('/') + uuid() + QStringLiteral(".zip"), "zip");
    writeFile(dir + QLatin1Char('/') + uuid() + QStringLiteral(".zip.part"), "part");
    // A link with a UUID name is removed itself, not what it points to.
    QVERIFY(QFile::link(sentinel, dir + QLatin1Char('/') + uuid()));
    // Names close to the removable forms that must stay: braces, upper case, another suffix, a
    // prefix.
    const QStringList kept = {
        QStringLiteral("render.db"),
        QUuid::createUuid().toString(),
        uuid().toUpper(),
        uuid() + QStringLiteral(".zip.bak"),
        QStringLiteral("x") + uuid() + QStringLiteral(".zip"),
    };
    for (const QString &name : kept)
        writeFile(dir + QLatin1Char('/') + name, "keep");

    // Four removals: the work folder, the .zip, the .zip.part and the UUID-named link.
    QCOMPARE(ZipTaskThread::removeLeftovers(dir), 4);
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    QStringList expected = kept;
    // Both are sorted, since listing order and creation order need not match.
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
    // sentinel's content survives, so no link was followed.
    QCOMPARE(readFile(sentinel + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestZipTaskThread)
#include "test_ziptaskthread.moc"
