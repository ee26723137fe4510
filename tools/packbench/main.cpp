// packbench: the scene packer against Info-ZIP's zip on the same folder,
// same run, warm cache. Each packer runs as its own child process so its
// peak resident memory is its own. Two interleaved rounds; the best wall
// time of each packer is compared.
//
//   packbench [--dir DIR]   generate (or reuse) the scene in DIR and measure
//   packbench --pack LIST   (internal) pack the files listed in LIST
#include "client/pipeline/ziptaskthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One stdout stream shared by the whole tool, created on first use; Qt::endl flushes it.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// A fast generator; the data only has to look like what it stands for.
struct XorShift
{
    // The seed must not be zero: from zero every shift and xor yields zero forever. With a fixed
    // seed, each generation writes the same bytes.
    quint64 s = 0x9E3779B97F4A7C15ULL;
    quint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Fills size/8 random 64-bit words: a 5 MiB texture (5242880 bytes) takes 655360 calls to next().
QByteArray noise(XorShift &rng, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<quint64 *>(b.data());
    for (int i = 0; i < size / 8; ++i)
        p[i] = rng.next();
    return b;
}

// Text geometry: vertex and face lines as an exporter writes them.
QByteArray geometry(XorShift &rng, int size)
{
    // Reserved beyond size because the last line can overshoot; the truncate at the end cuts to
    // exactly size bytes, even mid-line.
    QByteArray b;
    b.reserve(size + 64);
    int v = 0;
    while (b.size() < size) {
        // Every fourth line (v % 4 == 3) is a face line and the rest are vertex lines.
        if (v % 4 == 3) {
            b += "f " + QByteArray::number(v) + '/' + QByteArray::number(v) + ' ' + QByteArray::number(v + 1) + '/'
                 + QByteArray::number(v + 1) + ' ' + QByteArray::number(v + 2) + '\n';
        } else {
            // x and y run from -100.0000 to 99.9990: a draw with rng % 200000 = 150000 gives
            // 50.0000.
            const double x = double(rng.next() % 200000) / 1000.0 - 100.0;
            const double y = double(rng.next() % 200000) / 1000.0 - 100.0;
            b += "v " + QByteArray::number(x, 'f', 4) + ' ' + QByteArray::number(y, 'f', 4) + " 0.0000\n";
        }
        ++v;
    }
    b.truncate(size);
    return b;
}

// A binary proxy: float32 vertices on a smooth surface with a little
// noise, and index runs; compresses, but less than text.
QByteArray proxy(XorShift &rng, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    auto *f = reinterpret_cast<float *>(b.data());
    // The buffer holds size/4 floats in blocks of 4096. Every third block (i / 4096 % 3 == 2)
    // holds i % 65536; for example, i = 8192 gives 8192.0. The other blocks hold i % 1000 * 0.01
    // plus up to 15 * 0.0001 of noise.
    const int n = size / 4;
    for (int i = 0; i < n; ++i) {
        if ((i / 4096) % 3 == 2)
            f[i] = float(i % 65536);
        else
            f[i] = float(i % 1000) * 0.01f + float(rng.next() % 16) * 0.0001f;
    }
    return b;
}

QStringList generate(const QString &dir)
{
    QStringList files;
    // The marker is written only after every file succeeded, so a complete scene is reused and an
    // interrupted one is written again.
    const QString marker = dir + QStringLiteral("/.packbench-done");
    XorShift rng;
    if (!QFile::exists(marker)) {
        out() << "generating the scene in " << dir << " ..." << Qt::endl;
        // 24 << 20 = 25165824 bytes. Each loop below stops at the first failed write.
        bool ok = writeFile(dir + QStringLiteral("/场景 bench.max"), proxy(rng, 24 << 20));
        for (int i = 0; i < 60 && ok; ++i)
            ok = writeFile(dir + QStringLiteral("/maps/贴图 %1/tex_%2.jpg").arg(i % 6).arg(i), noise(rng, 5 << 20));
        for (int i = 0; i < 12 && ok; ++i)
            ok = writeFile(dir + QStringLiteral("/geometry/mesh_%1.obj").arg(i), geometry(rng, 20 << 20));
        for (int i = 0; i < 3000 && ok; ++i) {
            // Between 4096 and 4096 + 28671 bytes, that is 4 KiB up to just under 32 KiB; odd i
            // gives text .xml, even i gives random .png, spread over 30 folders.
            const int size = 4096 + int(rng.next() % (28 * 1024));
            ok = writeFile(dir + QStringLiteral("/small/%1/item_%2.%3").arg(i % 30).arg(i).arg(i % 2 ? "xml" : "png"),
                           i % 2 ? geometry(rng, size) : noise(rng, size));
        }
        ok = ok && writeFile(dir + QStringLiteral("/proxy/big_proxy.vrmesh"), proxy(rng, 380 << 20));
        // An empty list tells main to exit with 1.
        if (!ok || !writeFile(marker, "done")) {
            out() << "could not write the scene" << Qt::endl;
            return {};
        }
    }
    // The list always comes from disk, whether the scene was just written or reused, with the
    // marker left out.
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (!f.endsWith(QStringLiteral(".packbench-done")))
            files << f;
    }
    // Sorting fixes the order between runs, and then the .max file is moved to the front.
    files.sort();
    // The scene file first, as the plug-in lists it.
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i).endsWith(QStringLiteral(".max")))
            files.move(i, 0);
    }
    return files;
}

// Reads every file in 1 MiB chunks and throws the data away, so each packer starts with the files
// in the page cache.
void warmCache(const QStringList &files)
{
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (const QString &f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly))
            while (file.read(buf.data(), buf.size()) > 0) {
            }
    }
}

// exitCode stays -1 when the child did not exit normally.
struct Measured
{
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

// Runs a program in a folder and measures wall time and peak memory.
Measured runMeasured(const QStringList &argv, const QString &cwd, const QByteArray &appData = {})
{
    Measured m;
    QElapsedTimer timer;
    // The clock starts before fork, so the wall time includes fork and exec.
    timer.start();
    const pid_t pid = fork();
    // Child: set APPDATA only if given, change to cwd, silence stdout, then exec; any failure
    // exits with 127, which the parent reads as the exit code.
    if (pid == 0) {
        if (!appData.isEmpty())
            setenv("APPDATA", appData.constData(), 1);
        if (chdir(QFile::encodeName(cwd).constData()) != 0)
            _exit(127);
        // The byte arrays must live until execvp, because raw points into their data.
        std::vector<QByteArray> args;
        for (const QString &a : argv)
            args.push_back(a.toLocal8Bit());
        std::vector<char *> raw;
        for (QByteArray &a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout))
            _exit(127);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    // wait4 returns the child's own usage; on Linux ru_maxrss is in KiB.
    wait4(pid, &status, 0, &ru);
    m.seconds = double(timer.nsecsElapsed()) / 1e9;
    m.peakKiB = ru.ru_maxrss;
    // CPU time is user plus system time of the child.
    m.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// Child mode: reads the newline-separated list, and its first entry (the .max file, placed first
// by generate) becomes maxFileName. Returns 2 if the list can't be opened, 0 once OnZipFinish
// arrives, and 1 otherwise.
int packList(const QString &listPath)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        return 2;
    CTask task;
    task.allfile = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    task.maxFileName = task.allfile.value(0);
    auto *thread = new ZipTaskThread(task);
    int code = 1;
    QObject::connect(thread, &ZipTaskThread::OnZipFinish, QCoreApplication::instance(), [&](const CTask &, const QString &) { code = 0; });
    // quit is queued, so the event loop ends only after it handles events already posted.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    thread->start();
    QCoreApplication::exec();
    // The thread must have ended before it is deleted.
    thread->wait();
    delete thread;
    return code;
}

// The first three fields of /proc/loadavg; empty if the file can't be read.
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// Adds up only the .zip files directly in dir, not in its subfolders.
qint64 sizeOfZip(const QString &dir)
{
    qint64 total = 0;
    for (const QFileInfo &fi : QDir(dir).entryInfoList({QStringLiteral("*.zip")}, QDir::Files))
        total += fi.size();
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The mode runOurs starts in a child process through applicationFilePath.
    if (args.size() == 3 && args.at(1) == QLatin1String("--pack"))
        return packList(args.at(2));

    // The temporary folder is removed on exit, so the default scene is written afresh each run;
    // --dir keeps a scene between runs through the marker.
    QTemporaryDir tmp;
    QString sceneDir = tmp.filePath(QStringLiteral("scene"));
    if (args.size() == 3 && args.at(1) == QLatin1String("--dir"))
        sceneDir = args.at(2);
    const QStringList files = generate(sceneDir);
    if (files.isEmpty())
        return 1;
    qint64 total = 0;
    for (const QString &f : files)
        total += QFileInfo(f).size();
    out() << "scene: " << files.size() << " files, " << total / (1 << 20) << " MiB: 60 random 5 MiB textures, "
          << "12 text meshes of 20 MiB, 3000 small files (4-32 KiB, half text, half random), "
          << "one 380 MiB binary proxy, a 24 MiB scene file" << Qt::endl;

    const QString listPath = tmp.filePath(QStringLiteral("list.txt"));
    // Joined with newlines and UTF-8 encoded, the form packList splits again.
    writeFile(listPath, files.join(QLatin1Char('\n')).toUtf8());
    const QString outDir = tmp.filePath(QStringLiteral("out"));
    QDir().mkpath(outDir);

    struct Row
    {
        QString name;
        Measured m;
        qint64 bytes = 0;
    };
    QList<Row> rows;
    // APPDATA points to a folder emptied before each run, so the size read afterwards counts only
    // this run's packages.
    auto runOurs = [&] {
        const QString appData = outDir + QStringLiteral("/ours");
        QDir(appData).removeRecursively();
        warmCache(files);
        Row r{QStringLiteral("ZipTaskThread"),
              runMeasured({app.applicationFilePath(), QStringLiteral("--pack"), listPath}, sceneDir,
                          QFile::encodeName(appData))};
        r.bytes = sizeOfZip(appData + QStringLiteral("/Morvex/ZuravaDedede"));
        rows << r;
    };
    // zip runs from "." inside the scene folder, so entry names are relative; the archive is
    // removed before each run so zip doesn't update an old one.
    auto runZip = [&](const QString &level) {
        const QString zipPath = outDir + QStringLiteral("/zip%1.zip").arg(level);
        QFile::remove(zipPath);
        warmCache(files);
        Row r{QStringLiteral("zip -%1 -r").arg(level),
              runMeasured({QStringLiteral("zip"), QStringLiteral("-%1").arg(level), QStringLiteral("-r"),
                           QStringLiteral("-q"), zipPath, QStringLiteral(".")},
                          sceneDir)};
        r.bytes = QFileInfo(zipPath).size();
        rows << r;
        QFile::remove(zipPath);
    };
    const QString loadBefore = loadAverage();
    // Two rounds, interleaved, best wall time of each packer: the machine
    // is shared, and a burst of other work should not decide the figures.
    for (int round = 0; round < 2; ++round) {
        // Each round runs zip -6, zip -1 and then ours, six runs in all.
        runZip(QStringLiteral("6"));
        runZip(QStringLiteral("1"));
        runOurs();
    }
    // Keeps each packer's first row and replaces it only with a faster one; the table keeps
    // first-seen order.
    QList<Row> best;
    for (const Row &r : rows) {
        auto it = std::find_if(best.begin(), best.end(), [&](const Row &b) { return b.name == r.name; });
        if (it == best.end())
            best << r;
        else if (r.m.seconds < it->m.seconds)
            *it = r;
    }
    out() << "every run (wall s):";
    for (const Row &r : rows)
        out() << "  " << r.name << ' ' << QString::number(r.m.seconds, 'f', 2);
    out() << Qt::endl << "best of two rounds:" << Qt::endl;
    rows = best;

    // The x zip -6 column divides by this best zip -6 time: 12.0 s against 30.0 s gives 0.40. It
    // shows 0 if zip -6 is missing.
    double zip6 = 0;
    for (const Row &r : rows)
        if (r.name == QLatin1String("zip -6 -r"))
            zip6 = r.m.seconds;
    // A negative field width left-aligns the name column.
    out() << Qt::endl << QStringLiteral("%1 %2 %3 %4 %5 %6")
                             .arg(QStringLiteral("packer"), -15)
                             .arg(QStringLiteral("wall s"), 8)
                             .arg(QStringLiteral("cpu s"), 8)
                             .arg(QStringLiteral("x zip -6"), 9)
                             .arg(QStringLiteral("peak MiB"), 9)
                             .arg(QStringLiteral("size MiB"), 9)
          << Qt::endl;
    for (const Row &r : rows) {
        // Peak KiB / 1024 gives MiB, and bytes / 2^20 gives MiB; the exit note appears only for a
        // nonzero code.
        out() << QStringLiteral("%1 %2 %3 %4 %5 %6%7")
                     .arg(r.name, -15)
                     .arg(r.m.seconds, 8, 'f', 2)
                     .arg(r.m.cpuSeconds, 8, 'f', 2)
                     .arg(zip6 > 0 ? r.m.seconds / zip6 : 0, 9, 'f', 2)
                     .arg(double(r.m.peakKiB) / 1024, 9, 'f', 1)
                     .arg(double(r.bytes) / (1 << 20), 9, 'f', 1)
                     .arg(r.m.exitCode == 0 ? QString() : QStringLiteral("  (exit %1)").arg(r.m.exitCode))
              << Qt::endl;
    }
    out() << "cores: " << QThread::idealThreadCount() << ", load average before the runs: " << loadBefore
          << ", after: " << loadAverage() << Qt::endl;

    // The package must still be sound; checked outside the timing.
    const QString ours = outDir + QStringLiteral("/ours/Morvex/ZuravaDedede");
    // Each package is tested through runMeasured, which silences unzip's stdout, so only the exit
    // code is read.
    for (const QFileInfo &fi : QDir(ours).entryInfoList({QStringLiteral("*.zip")}, QDir::Files)) {
        const Measured t = runMeasured({QStringLiteral("unzip"), QStringLiteral("-tq"), fi.filePath()}, ours);
        out() << "unzip -t of our package: " << (t.exitCode == 0 ? "ok" : "FAILED") << Qt::endl;
    }
    // Returns 0 even if the unzip test failed.
    return 0;
}
