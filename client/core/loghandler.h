#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <functional>

// The diagnostic log: every qDebug/qInfo/qCritical/qFatal of the process
// ends up as one line in "error.log" (working directory), and every message
// that is not a debug message is handed to the uploader. Warnings are
// dropped. Callable from any thread; writes are serialised by one mutex.
namespace LogHandler {

// Starts the upload of one message; kind 1 for info and fatal, 2 for critical.
using Uploader = std::function<void(const QString &report, int kind)>;

void install(const QString &logFile = QStringLiteral("error.log"));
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
