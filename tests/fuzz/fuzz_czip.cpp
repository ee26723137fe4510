// CZip::extract over arbitrary archive bytes (central directory, local
// headers, zip64 fields, names, sizes, attributes).
//
// The archive is unpacked into <root>/out. Invariants: nothing is written
// anywhere but below <root>/out (a sentinel folder beside it and the folder
// above the root stay as they were); nothing unpacked is a link or a
// special file; a failed run leaves <root>/out empty; progress stays within
// 0..100 and never goes back.

#include "tests/fuzz/fuzzsupport.h"

#include "client/pipeline/czip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    // <above>/root/{archive.zip,out,beside/sentinel}; <above> holds only
    // root. The folders stay for the run; out is emptied per input.
    static QTemporaryDir above(Fuzz::scratchTemplate());
    FUZZ_CHECK(above.isValid());
    const QString root = above.filePath(QStringLiteral("root"));
    static const bool made = [&root] {
        FUZZ_CHECK(QDir().mkpath(root + QStringLiteral("/beside")));
        QFile sentinel(root + QStringLiteral("/beside/sentinel"));
        return sentinel.open(QIODevice::WriteOnly) && sentinel.write("keep") == 4;
    }();
    FUZZ_CHECK(made);
    const QString archive = root + QStringLiteral("/archive.zip");
    {
        QFile file(archive);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const QString out = root + QStringLiteral("/out");
    FUZZ_CHECK(QDir(out).removeRecursively());
    const QStringList outsideBefore = Fuzz::listing(above.path(), out);

    CZip zip;
    int lastPercent = -1;
    QObject::connect(&zip, &CZip::OnProgress, [&lastPercent](int percent, bool *) {
        FUZZ_CHECK(percent >= 0 && percent <= 100);
        FUZZ_CHECK(percent >= lastPercent);
        lastPercent = percent;
    });
    const bool ok = zip.extract(archive, out);

    FUZZ_CHECK(Fuzz::listing(above.path(), out) == outsideBefore);
    const QStringList unpacked = Fuzz::listing(out);
    for (const QString &entry : unpacked)
        FUZZ_CHECK(entry.startsWith(QLatin1Char('d')) || entry.startsWith(QLatin1Char('f')));
    if (!ok)
        FUZZ_CHECK(unpacked.isEmpty());
    return 0;
}
