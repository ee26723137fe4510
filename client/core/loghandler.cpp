#include "client/core/loghandler.h"

#include "client/core/logtext.h"
#include "platform/appdirs.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LogHandler {
namespace {

QMutex &writeMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by writeMutex().
QString &logPath()
{
    static QString path = defaultLogPath();
    return path;
}

// Guarded by writeMutex().
qint64 &rotateBytes()
{
    static qint64 bytes = DefaultRotateBytes;
    return bytes;
}

// Appends one line; the file is created owner-only, and a file that would
// grow past the bound is first moved to "<file>.1" (replacing the older one).
void appendLine(const QString &path, const QByteArray &line)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    if (::stat(native.constData(), &st) == 0 && st.st_size > 0 && st.st_size + line.size() > rotateBytes())
        ::rename(native.constData(), QFile::encodeName(path + QStringLiteral(".1")).constData());
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return; // lost silently, as documented
    // A log left by an older release may be readable by others.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

QMutex &uploaderMutex()
{
    static QMutex mutex;
    return mutex;
}

Uploader &uploaderRef()
{
    static Uploader uploader;
    return uploader;
}

} // namespace

QString defaultLogPath()
{
    return AppDirs::appDataDir() + QStringLiteral("/error.log");
}

void install(const QString &logFile)
{
    if (logFile.isEmpty())
        AppDirs::ensureAppDataDir();
    {
        QMutexLocker lock(&writeMutex());
        logPath() = logFile.isEmpty() ? defaultLogPath() : logFile;
    }
    qInstallMessageHandler(&handle);
}

QString logFilePath()
{
    QMutexLocker lock(&writeMutex());
    return logPath();
}

void setRotateSize(qint64 bytes)
{
    QMutexLocker lock(&writeMutex());
    rotateBytes() = bytes > 0 ? bytes : DefaultRotateBytes;
}

void setUploader(Uploader uploader)
{
    QMutexLocker lock(&uploaderMutex());
    uploaderRef() = std::move(uploader);
}

QString label(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("调试信息:");
    case QtInfoMsg: return QStringLiteral("输出信息:");
    case QtCriticalMsg: return QStringLiteral("异常信息:");
    default: return QString();
    }
}

int uploadKind(QtMsgType type)
{
    switch (type) {
    case QtCriticalMsg: return 2;
    case QtInfoMsg:
    case QtFatalMsg: return 1;
    default: return 0;
    }
}

QString messageText(const QString &message, const QDateTime &now)
{
    // Plain concatenation: filling "%2 %3" step by step would substitute
    // place markers that occur inside the message itself.
    return message + QStringLiteral(" (") + now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ddd"))
           + QLatin1Char(')');
}

namespace {
QString lineOfText(QtMsgType type, const QString &text)
{
    return label(type) + QLatin1Char(' ') + text + QStringLiteral("\r\n");
}
} // namespace

QString line(QtMsgType type, const QString &message, const QDateTime &now)
{
    return lineOfText(type, messageText(message, now));
}

void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings are dropped before anything is locked: Qt itself warns from
    // inside file and thread code that the handler uses.
    if (type == QtWarningMsg)
        return;

    // A message logged while this thread is already inside the handler (from
    // the file or upload code) must not re-enter it.
    thread_local bool inside = false;
    if (inside) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    inside = true;

    const QDateTime now = QDateTime::currentDateTime();
    // A backstop for callers that quote outside text without LogText: no
    // single message may fill the log or the upload.
    const QString text = messageText(LogText::quote(message, MaxMessageBytes), now);
    {
        QMutexLocker lock(&writeMutex());
        appendLine(logPath(), lineOfText(type, text).toUtf8());
    }

    // The upload starts after the write lock is released.
    const int kind = uploadKind(type);
    if (kind != 0) {
        Uploader uploader;
        {
            QMutexLocker lock(&uploaderMutex());
            uploader = uploaderRef();
        }
        if (uploader)
            uploader(text, kind);
    }
    inside = false;
}

} // namespace LogHandler
