#include "client/core/loghandler.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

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
    static QString path = QStringLiteral("error.log");
    return path;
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

void install(const QString &logFile)
{
    {
        QMutexLocker lock(&writeMutex());
        logPath() = logFile;
    }
    qInstallMessageHandler(&handle);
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
    const QString text = messageText(message, now);
    {
        QMutexLocker lock(&writeMutex());
        QFile file(logPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(lineOfText(type, text).toUtf8());
            file.flush();
            file.close();
        }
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
