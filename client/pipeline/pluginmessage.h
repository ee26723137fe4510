#pragma once

#include "client/core/ctask.h"

#include <QByteArray>
#include <QString>

// A submission message of the 3ds Max plug-in (socket or pending file):
// what makes it a task the client may order and pack. Stateless; any thread.
namespace PluginMessage {

// Fills *task from the message when it can be a submission: a JSON object
// naming the scene file ("maxFileName") and the files to pack ("allfile"),
// every path absolute and free of "." and ".." segments ("\" counts as a
// separator too). Otherwise false, with the reason in *why for the log;
// such a message is answered with PipeServer::DataErrorReply and ordered
// nowhere.
bool parse(const QString &text, CTask *task, QString *why = nullptr);

// The pending submission file "Waitingforsubmittedtask" in the
// application-data folder.
QString pendingFilePath();
// Reads the pending file when it is a regular file (not a link) of at most
// MaxPendingBytes; false otherwise.
bool readPendingFile(QString *text);

constexpr qint64 MaxPendingBytes = 16 * 1024 * 1024;

} // namespace PluginMessage
