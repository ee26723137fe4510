// CZip against the system's zip reader (Info-ZIP unzip), which shares no
// code with ours: what we pack it must read back byte for byte, and what a
// hostile archive asks of our extract must stay inside the target folder.
#include "client/pipeline/czip.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills a buffer of exactly n bytes with seeded pseudo-random data, so each run gets the same
// incompressible content. The bulk is filled as n/4 32-bit words and the loop fills the remaining
// 0 to 3 bytes. For example, n = 2097157 gives 524289 words covering 2097156 bytes, then one tail
// byte.
QByteArray randomBytes(int n, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    gen.fillRange(reinterpret_cast<quint32 *>(out.data()), n / 4);
    for (int i = n / 4 * 4; i < n; ++i)
        out[i] = char(gen.generate());
    return out;
}

// Builds highly compressible text of exactly n bytes by repeating numbered "v x 1.0 -2.5" lines
// until n is reached, then cutting the last line short so sizes can land on exact block
// boundaries.
QByteArray textBytes(int n)
{
    QByteArray out;
    int i = 0;
    while (out.size() < n)
        out += QByteArray("v ") + QByteArray::number(i++ * 0.731, 'f', 4) + " 1.0 -2.5\n";
    out.truncate(n);
    return out;
}

void writeFile(const QString &path, const QByteArray &data)
{
    // Creates any missing parent folders first, so callers can write nested paths such as
    // "sub/b.txt" in one call.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Returns a visible marker instead of an empty array, so an unreadable file cannot pass a
    // comparison against the expected empty content of "empty.txt".
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Runs a program; returns its exit code (-1 when it did not run), output in *out.
int run(const QString &program, const QStringList &args, QByteArray *out = nullptr, int timeoutMs = 240000)
{
    QProcess p;
    // Merges stderr into stdout, so *out holds unzip's error text too and QVERIFY2 can print it on
    // failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A timeout counts as "did not run". The long default leaves room for testing the 4 GiB
    // archive.
    if (!p.waitForFinished(timeoutMs))
        return -1;
    if (out)
        *out = p.readAll();
    // A crash is reported as -1 rather than as whatever exit code Qt holds.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The first local header's general-purpose flags and extra-field length.
QPair<quint16, quint16> firstLocalHeader(const QString &zipPath)
{
    QFile f(zipPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads the fixed 30-byte part of a ZIP local header. On a short file or a wrong signature the
    // default pair {0, 0} is returned, which no expected value in these tests equals.
    const QByteArray h = f.read(30);
    if (h.size() < 30 || !h.startsWith("PK\x03\x04"))
        return {};
    // Offset 6 holds the general-purpose flags, where 0x0800 marks UTF-8 names. Offset 28 holds
    // the extra-field length, which is 20 when a zip64 field with both sizes is present.
    return {qFromLittleEndian<quint16>(h.constData() + 6), qFromLittleEndian<quint16>(h.constData() + 28)};
}

// Describes one entry for writeArchive. For a symlink entry, data is the link target.
struct HostileEntry
{
    QString name;
    QByteArray data;
    bool symlink = false;
    quint32 type = 0; // a Unix file type for the entry (S_IFIFO, ...); 0: none
};

// Writes an archive with exactly the given names, as a hostile or careless
// packer could.
bool writeArchive(const QString &path, const QList<HostileEntry> &entries)
{
    // Uses QuaZip rather than CZip to build test archives, so names and attributes CZip would
    // refuse to write can still be produced.
    QuaZip zip(path);
    zip.setUtf8Enabled(true);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const HostileEntry &e : entries) {
        QuaZipNewInfo info(e.name);
        // The upper 16 bits of the external attributes carry the Unix mode, which is where
        // extractors look for the file type.
        if (e.symlink)
            info.externalAttr = quint32(S_IFLNK | 0777) << 16;
        else if (e.type)
            info.externalAttr = quint32(e.type | 0644) << 16;
        QuaZipFile f(&zip);
        if (!f.open(QIODevice::WriteOnly, info))
            return false;
        f.write(e.data);
        f.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

QStringList filesBelow(const QString &dir)
{
    QStringList out;
    // Hidden and System are included so dotfiles, fifos and sockets also show up. Symlinks are
    // listed but not descended into, since FollowSymlinks is not set. A missing folder yields an
    // empty list.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    // Sorted so comparisons do not depend on directory order.
    out.sort();
    return out;
}

} // namespace

// Each slot ending in _data supplies the table rows for the slot of the same name without the
// suffix.
class TestCZip : public QObject
{
    Q_OBJECT

private slots:
    void packsWhatUnzipReadsBack_data();
    void packsWhatUnzipReadsBack();
    void compressDirPacksRegularFilesOnly();
    void entryOver4GiBPassesUnzipTest();
    void extractRefusesEscapes_data();
    void extractRefusesEscapes();
    void extractRefusesSpecialFiles_data();
    void extractRefusesSpecialFiles();
    void extractRemovesWhatItWroteOnDamage();
    void extractWritesBelowFolderWithoutTrailingSeparator();
    void extractReportsPercent();
};

void TestCZip::packsWhatUnzipReadsBack_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("blockSize");
    // 1 MiB and 64 KiB rows exercise single-threaded and multi-threaded packing with different
    // block sizes; block.bin is sized to exactly one block in each row.
    QTest::newRow("one thread, 1 MiB blocks") << 1 << (1 << 20);
    QTest::newRow("three threads, 64 KiB blocks") << 3 << (64 << 10);
}

// Names with Chinese characters and spaces; small, empty, compressible and
// incompressible files, several spanning many blocks, one exactly a block.
void TestCZip::packsWhatUnzipReadsBack()
{
    QFETCH(int, threads);
    QFETCH(int, blockSize);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The source folder name itself has a space and Chinese characters, so full paths with both
    // are exercised as well as entry names.
    const QString src = tmp.filePath(QStringLiteral("源 文件"));
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("场景 01.max"), textBytes(3 * 1024 * 1024 + 17)},
        {QStringLiteral("贴图 木纹.jpg"), randomBytes(2 * 1024 * 1024 + 5, 1)},
        {QStringLiteral("empty.txt"), QByteArray()},
        {QStringLiteral("small 小.txt"), QByteArray("hello")},
        {QStringLiteral("block.bin"), textBytes(blockSize)},
        {QStringLiteral("mixed.bin"), textBytes(300000) + randomBytes(400000, 2) + textBytes(500000)},
    };
    QVector<CZip::Entry> entries;
    for (const auto &f : files) {
        writeFile(src + QLatin1Char('/') + f.first, f.second);
        entries.append({f.first, src + QLatin1Char('/') + f.first});
    }
    const QString zipPath = tmp.filePath(QStringLiteral("包.zip"));
    CZip zip;
    zip.setThreadCount(threads);
    zip.setBlockSize(blockSize);
    QList<int> percents;
    connect(&zip, &CZip::OnProgress, this, [&](int p, bool *) { percents << p; });
    QVERIFY(zip.compressFiles(entries, zipPath));
    // After success no file with the ".part" suffix may be left beside the archive.
    QVERIFY(!QFile::exists(zipPath + QStringLiteral(".part")));
    // Expects one report per entry: k*100/6 rounded down for k = 1..6, giving 16, 33, 50, 66, 83,
    // 100.
    QCOMPARE(percents, (QList<int>{16, 33, 50, 66, 83, 100}));
    // Names flagged UTF-8; no zip64 fields where sizes fit.
    QCOMPARE(firstLocalHeader(zipPath), (QPair<quint16, quint16>(0x0800, 0)));

    QByteArray out;
    // "unzip -t" checks every entry's CRC and prints "No errors detected" only if all pass.
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-t"), zipPath}, &out), 0);
    QVERIFY2(out.contains("No errors detected"), out.constData());
    // "-Z1" lists bare names in archive order, so this also checks that entries keep the order
    // given to compressFiles.
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath}, &out), 0);
    QStringList names;
    for (const auto &f : files)
        names << f.first;
    QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts), names);

    const QString byUnzip = tmp.filePath(QStringLiteral("by unzip"));
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-q"), zipPath, QStringLiteral("-d"), byUnzip}), 0);
    const QString byUs = tmp.filePath(QStringLiteral("by us"));
    // A fresh CZip with default settings extracts, so reading back does not depend on the thread
    // or block settings used for packing.
    QVERIFY(CZip().extract(zipPath, byUs));
    for (const auto &f : files) {
        QCOMPARE(readFile(byUnzip + QLatin1Char('/') + f.first), f.second);
        QCOMPARE(readFile(byUs + QLatin1Char('/') + f.first), f.second);
    }
}

void TestCZip::compressDirPacksRegularFilesOnly()
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("work"));
    writeFile(dir + QStringLiteral("/a.txt"), "a");
    writeFile(dir + QStringLiteral("/sub/b.txt"), "b");
    // A symlink and a fifo sit beside the regular file; neither may be packed.
    QVERIFY(QFile::link(dir + QStringLiteral("/a.txt"), dir + QStringLiteral("/link.txt")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
    const QString zipPath = tmp.filePath(QStringLiteral("out.zip"));
    QVERIFY(CZip().compressDir(dir, zipPath));
    QByteArray out;
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath}, &out), 0);
    // The expected listing is exactly "a.txt", so sub/b.txt is not packed either.
    QCOMPARE(out, QByteArray("a.txt\n"));
}

// A sparse file just over 4 GiB: the entry needs zip64 sizes. Zeros take
// the matching path of Deflate at its fastest, which keeps this bounded.
void TestCZip::entryOver4GiBPassesUnzipTest()
{
    QTemporaryDir tmp;
    const QString big = tmp.filePath(QStringLiteral("big 大.bin"));
    // 4 GiB plus 12345 bytes, just past the 32-bit size limit.
    const qint64 size = (qint64(4) << 30) + 12345;
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize makes the file sparse, so the test needs little real disk space. The five bytes
        // written at the end check that the tail past 4 GiB is carried through.
        QVERIFY(f.resize(size));
        f.seek(size - 5);
        f.write("tail!");
    }
    writeFile(tmp.filePath(QStringLiteral("after.txt")), "after");
    const QString zipPath = tmp.filePath(QStringLiteral("big.zip"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(CZip().compressFiles({{QStringLiteral("big 大.bin"), big},
                                  {QStringLiteral("after.txt"), tmp.filePath(QStringLiteral("after.txt"))}},
                                 zipPath));
    qInfo("packed 4 GiB of zeros in %lld ms", timer.elapsed());
    // 20 bytes of extra field: a 4-byte zip64 header plus 8-byte uncompressed and compressed
    // sizes.
    QCOMPARE(firstLocalHeader(zipPath), (QPair<quint16, quint16>(0x0800, 20)));
    QByteArray out;
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-l"), zipPath}, &out), 0);
    // "unzip -l" prints each size in decimal, so the full 64-bit size must appear.
    QVERIFY2(out.contains(QByteArray::number(size)), out.constData());
    timer.restart();
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zipPath}, &out), 0);
    qInfo("unzip -t took %lld ms", timer.elapsed());
    QVERIFY2(out.contains("No errors detected"), out.constData());
}

void TestCZip::extractRefusesEscapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("symlink");
    // "/SENTINEL" is replaced with the real absolute path of the sentinel folder in the test.
    QTest::newRow("absolute") << QStringLiteral("/SENTINEL/evil.txt") << false;
    QTest::newRow("dot dot") << QStringLiteral("../sentinel/evil.txt") << false;
    QTest::newRow("dot dot backslash") << QStringLiteral("..\\sentinel\\evil.txt") << false;
    QTest::newRow("dot dot deeper") << QStringLiteral("a/b/../../../sentinel/evil.txt") << false;
    QTest::newRow("backslash absolute") << QStringLiteral("\\sentinel\\evil.txt") << false;
    QTest::newRow("drive letter") << QStringLiteral("C:\\sentinel\\evil.txt") << false;
    // A symlink entry whose target, set in the test, is the sentinel folder.
    QTest::newRow("symlink entry") << QStringLiteral("link") << true;
}

// The archive's first entry is harmless and the hostile one comes second:
// nothing at all is written, and the sentinel folder beside the target
// stays as it was.
void TestCZip::extractRefusesEscapes()
{
    QFETCH(QString, name);
    QFETCH(bool, symlink);
    QTemporaryDir tmp;
    const QString sentinel = tmp.filePath(QStringLiteral("sentinel"));
    writeFile(sentinel + QStringLiteral("/keep.txt"), "keep");
    // Turns the absolute-path row into one that points at a folder that really exists, so a write
    // there would be caught.
    name.replace(QStringLiteral("/SENTINEL"), sentinel);
    const QString zipPath = tmp.filePath(QStringLiteral("hostile.zip"));
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("ok.txt"), "fine"},
                                   {name, symlink ? QFile::encodeName(sentinel) : QByteArray("evil"), symlink}}));
    const QString target = tmp.filePath(QStringLiteral("target"));
    QVERIFY(!CZip().extract(zipPath, target));
    // An empty list also covers the case where the target folder was never created.
    QCOMPARE(filesBelow(target), QStringList());
    QCOMPARE(filesBelow(sentinel), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(readFile(sentinel + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

void TestCZip::extractRefusesSpecialFiles_data()
{
    QTest::addColumn<quint32>("type");
    QTest::newRow("fifo") << quint32(S_IFIFO);
    QTest::newRow("character device") << quint32(S_IFCHR);
    QTest::newRow("socket") << quint32(S_IFSOCK);
}

void TestCZip::extractRefusesSpecialFiles()
{
    QFETCH(quint32, type);
    QTemporaryDir tmp;
    const QString zipPath = tmp.filePath(QStringLiteral("special.zip"));
    // Aggregate initialization sets name and data; symlink stays false and type is set on the next
    // line.
    HostileEntry special{QStringLiteral("special"), QByteArray("x")};
    special.type = type;
    // A harmless entry comes first here as well, so a refused special file must also prevent
    // writing the earlier entry.
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("ok.txt"), "fine"}, special}));
    const QString target = tmp.filePath(QStringLiteral("target"));
    QVERIFY(!CZip().extract(zipPath, target));
    QCOMPARE(filesBelow(target), QStringList());
}

// The second entry's data is damaged: the first entry and its folder were
// already written and are taken away again; what was there before stays.
void TestCZip::extractRemovesWhatItWroteOnDamage()
{
    QTemporaryDir tmp;
    const QString zipPath = tmp.filePath(QStringLiteral("damaged.zip"));
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("frames/one.txt"), QByteArray(5000, 'a')},
                                   {QStringLiteral("frames/two.txt"), randomBytes(20000, 7)}}));
    QFile f(zipPath);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The search starts at offset 4 to skip the first entry's signature and find the second
    // entry's local header.
    const int second = bytes.indexOf(QByteArray("PK\x03\x04", 4), 4);
    QVERIFY(second > 0);
    // Entry data starts after the 30 fixed header bytes, the name (length at offset 26) and the
    // extra field (length at offset 28).
    const int data = second + 30 + qFromLittleEndian<quint16>(bytes.constData() + second + 26)
                     + qFromLittleEndian<quint16>(bytes.constData() + second + 28);
    // XOR-ing 100 bytes inside the second entry's data keeps the file size and headers intact but
    // breaks its content and CRC.
    for (int i = data + 100; i < data + 200; ++i)
        bytes[i] = char(bytes[i] ^ 0x55);
    f.seek(0);
    f.write(bytes);
    f.close();

    const QString target = tmp.filePath(QStringLiteral("target"));
    writeFile(target + QStringLiteral("/earlier.png"), "earlier");
    // A file of the first entry's name from an earlier run: the damage in
    // the second entry is found before any final name is given, so it is
    // neither replaced nor removed.
    writeFile(target + QStringLiteral("/frames/one.txt"), "earlier one");
    QVERIFY(!CZip().extract(zipPath, target));
    QCOMPARE(filesBelow(target),
             (QStringList{QStringLiteral("earlier.png"), QStringLiteral("frames"), QStringLiteral("frames/one.txt")}));
    QFile one(target + QStringLiteral("/frames/one.txt"));
    QVERIFY(one.open(QIODevice::ReadOnly));
    QCOMPARE(one.readAll(), QByteArray("earlier one"));
}

void TestCZip::extractWritesBelowFolderWithoutTrailingSeparator()
{
    QTemporaryDir tmp;
    const QString zipPath = tmp.filePath(QStringLiteral("a.zip"));
    // A folder entry, a name using a backslash separator, and a name with ".." that still resolves
    // inside the target. All three are accepted.
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("dir/"), QByteArray()},
                                   {QStringLiteral("dir\\inner 内.txt"), "inner"},
                                   {QStringLiteral("x/../top.txt"), "top"}}));
    const QString target = tmp.filePath(QStringLiteral("结果"));
    QVERIFY(CZip().extract(zipPath, target));
    // "x/../top.txt" lands at top.txt, and no folder "x" is left behind.
    QCOMPARE(filesBelow(target), (QStringList{QStringLiteral("dir"), QStringLiteral("dir/inner 内.txt"),
                                              QStringLiteral("top.txt")}));
    QCOMPARE(readFile(target + QStringLiteral("/dir/inner 内.txt")), QByteArray("inner"));

    // A link that already sits in the target folder is not followed.
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QFile::link(outside, target + QStringLiteral("/via")));
    // Overwrites the archive at the same path with one whose only entry goes through the existing
    // "via" link.
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("via/evil.txt"), "evil"}}));
    QVERIFY(!CZip().extract(zipPath, target));
    // Nothing may appear in the folder the link points to.
    QCOMPARE(filesBelow(outside), QStringList());
}

void TestCZip::extractReportsPercent()
{
    QTemporaryDir tmp;
    const QString zipPath = tmp.filePath(QStringLiteral("p.zip"));
    // Two entries of equal size, so the halfway report of 50 is expected between them.
    QVERIFY(writeArchive(zipPath, {{QStringLiteral("a.bin"), randomBytes(300000, 3)},
                                   {QStringLiteral("b.bin"), randomBytes(300000, 4)}}));
    CZip zip;
    QList<int> percents;
    connect(&zip, &CZip::OnProgress, this, [&](int p, bool *) { percents << p; });
    QVERIFY(zip.extract(zipPath, tmp.filePath(QStringLiteral("out"))));
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    // Reports must never go backwards.
    QVERIFY(std::is_sorted(percents.begin(), percents.end()));
    QVERIFY(percents.contains(50));

    // A receiver that sets the stop flag ends the extraction as failed.
    CZip stopping;
    // The stop flag is set at the first report of 10 or more, which comes before the second entry
    // finishes.
    connect(&stopping, &CZip::OnProgress, this, [](int p, bool *stop) { if (p >= 10) *stop = true; });
    QVERIFY(!stopping.extract(zipPath, tmp.filePath(QStringLiteral("stopped"))));
    // The second entry must not be left on disk after a stop.
    QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("stopped/b.bin"))));
}

// Provides main with a QCoreApplication only. The .moc include follows because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCZip)
#include "test_czip.moc"
