#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>

// The diagnostic log: every qDebug/qInfo/qCritical/qFatal of the process
// ends up as one line in "error.log", and every message that is not a debug
// message is handed to the uploader. Warnings are dropped. Callable from any
// thread; writes are serialised by one mutex.
//
// The file lives in the data folder (not the program folder, which another
// user may be able to read or the user may not be able to write), is
// created owner-only (0600) and is moved to "error.log.1" when it would
// grow past DefaultRotateBytes. A message longer than MaxMessageBytes is cut
// (LogText) before it is written or uploaded; callers cut quoted outside
// text to LogText::QuoteBytes themselves.
namespace LogHandler {

// Starts the upload of one message; kind 1 for info and fatal, 2 for critical.
using Uploader = std::function<void(const QString &report, int kind)>;

constexpr qint64 DefaultRotateBytes = 5 * 1024 * 1024;
constexpr int MaxMessageBytes = 8192;

// "<data folder>/error.log"
QString defaultLogPath();
// Installs the handler writing to logFile; empty: defaultLogPath() (the
// data folder is created when missing).
void install(const QString &logFile = QString());
// The file the handler writes to.
QString logFilePath();
// The size past which the file is rotated; for tests (<= 0: the default).
void setRotateSize(qint64 bytes);
void setUploader(Uploader uploader);

// "调试信息:", "输出信息:", "异常信息:" or "" (fatal); empty for warnings.
QString label(QtMsgType type);
// 1 or 2, 0 for messages that are not uploaded.
int uploadKind(QtMsgType type);
// "<message> (<yyyy-MM-dd hh:mm:ss ddd>)" - the message is taken as it is,
// whatever "%1" or "%2F" it contains.
QString messageText(const QString &message, const QDateTime &now);
// "<label> <message text>\r\n"
QString line(QtMsgType type, const QString &message, const QDateTime &now);

// The message handler itself (installed by install()).
void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace LogHandler
