/*
 * Builds the list of archive entries for a scene package from a task's listed files, and rewrites
 * light profiles into the work folder. gather() takes task.allfile in order and checks each path
 * in turn: it must be absolute, must exist, must be a regular file, must lie outside the excluded
 * folders, and its name must be free. The first file to claim a name wins. setExcludedDirs must
 * run before gather() for exclusions to apply. A failed profile rewrite ends the whole gather, and
 * results stay until the next gather().
 */
#include "client/pipeline/scenegatherer.h"

#include "client/core/ctask.h"
#include "client/pipeline/filenamecomponent.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>
#include <QTextDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links are tested first because the caller uses lstat, which reports the link itself rather than
// its target.
QString describeKind(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("链接");
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("管道");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("设备");
    return QStringLiteral("特殊文件");
}

// The light-profile text rule: CJK ideographs U+4E00..U+9FA5 are dropped
// and "?" becomes "=".
QString profileText(const QString &in)
{
    QString out;
    out.reserve(in.size());
    for (const QChar c : in) {
        const ushort u = c.unicode();
        // Example: "a中?b" becomes "a=b".
        if (u >= 0x4E00 && u <= 0x9FA5)
            continue;
        out += u == '?' ? QLatin1Char('=') : c;
    }
    return out;
}

} // namespace

SceneGatherer::SceneGatherer(const QString &workDir, const std::atomic_bool *cancel)
    : m_workDir(workDir), m_cancel(cancel)
{
}

void SceneGatherer::setExcludedDirs(const QStringList &dirs)
{
    m_excluded.clear();
    for (const QString &dir : dirs) {
        // canonicalFilePath is empty for a folder that does not exist, so a cleaned path stands
        // in; canonical forms let isExcluded match paths reached through links.
        const QString canonical = QFileInfo(dir).canonicalFilePath();
        m_excluded << (canonical.isEmpty() ? QDir::cleanPath(dir) : canonical);
    }
}

bool SceneGatherer::isExcluded(const QString &path) const
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const QString &dir : m_excluded) {
        // The added '/' keeps "/a/bc" from matching an excluded "/a/b".
        if (canonical == dir || canonical.startsWith(dir + QLatin1Char('/')))
            return true;
    }
    return false;
}

SceneGatherer::Outcome SceneGatherer::gather(const CTask &task)
{
    m_entries.clear();
    m_sceneIncluded = false;
    // Cleaned the same way as listed paths so the comparison that sets m_sceneIncluded can match.
    const QString scene = task.maxFileName.isEmpty() ? QString() : QDir::cleanPath(task.maxFileName);
    QSet<QString> taken;

    for (const QString &listed : task.allfile) {
        if (listed.isEmpty())
            continue;
        // The plug-in sends full paths; a relative one would resolve
        // against the client's own folder.
        if (!QDir::isAbsolutePath(listed)) {
            qInfo().noquote() << QStringLiteral("打包跳过相对路径：") + listed;
            continue;
        }
        const QString path = QDir::cleanPath(listed);
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        // lstat, so a link is seen as a link and skipped instead of followed.
        if (::lstat(native.constData(), &st) != 0)
            continue;
        if (cancelled())
            return Outcome::Cancelled;
        if (!S_ISREG(st.st_mode)) {
            qInfo().noquote() << QStringLiteral("打包跳过%1：%2").arg(describeKind(st.st_mode), path);
            continue;
        }
        if (isExcluded(path)) {
            qInfo().noquote() << QStringLiteral("打包跳过客户端自身文件：") + path;
            continue;
        }
        const QString name = fileNameComponent(QFileInfo(path).fileName());
        // Case-folded, so "Scene.MAX" and a later "scene.max" clash and the later one is dropped
        // without a log line.
        const QString key = name.toCaseFolded();
        if (taken.contains(key))
            continue;

        // A suffix such as "IES" matches too; the entry then reads the rewritten copy, not the
        // source.
        if (QFileInfo(name).suffix().toLower() == QLatin1String("ies")) {
            const QString target = m_workDir + QLatin1Char('/') + name;
            if (!rewriteProfile(path, target)) {
                // A rewrite broken off by the cancel flag counts as Cancelled, not Failed.
                if (cancelled())
                    return Outcome::Cancelled;
                qCritical().noquote() << QStringLiteral("复制文件失败：") + path;
                return Outcome::Failed;
            }
            m_entries.append({name, target});
        } else {
            m_entries.append({name, path});
        }
        taken.insert(key);
        if (path == scene)
            m_sceneIncluded = true;
    }
    return Outcome::Done;
}

// Streams the profile through the text rule, so a large file never sits in
// memory; the decoder keeps multi-byte characters split across reads whole.
bool SceneGatherer::rewriteProfile(const QString &source, const QString &target)
{
    // O_NOFOLLOW refuses a link swapped in after the lstat check, and O_NONBLOCK keeps open from
    // hanging on a FIFO; fstat then rechecks the opened object.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    QFile in;
    // With AutoCloseHandle, `in` owns fd after a successful open and closes it on every later
    // return.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::unique_ptr<QTextDecoder> decoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
    bool ok = true;
    for (;;) {
        if (cancelled()) {
            ok = false;
            break;
        }
        const QByteArray chunk = in.read(64 * 1024);
        if (chunk.isEmpty()) {
            // An empty read means either end of file or a read error; error() tells them apart.
            ok = in.error() == QFileDevice::NoError;
            break;
        }
        const QByteArray latin = profileText(decoder->toUnicode(chunk)).toLatin1();
        if (out.write(latin) != latin.size()) {
            ok = false;
            break;
        }
    }
    if (!out.flush())
        ok = false;
    out.close();
    // On any failure or cancel the partly written target is removed.
    if (!ok)
        out.remove();
    return ok;
}
