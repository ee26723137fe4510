#pragma once

#include <QString>

// Connects the diagnostic log to the log upload: every message the log
// handler hands over is sent by a CLogUploadThread of its own, but never
// more than maxRunning at once; further messages wait in a queue of at most
// maxQueued and anything beyond is dropped, so a burst of errors cannot
// start hundreds of threads. Process-wide; callable from any thread.
namespace LogUploadQueue {

// Installs the queue as LogHandler's uploader (again with new bounds if
// called again).
void install(int maxRunning = 4, int maxQueued = 64);

// Hands one message to the queue; what the installed uploader calls.
void enqueue(const QString &report, int kind);

// Uploads running or waiting; for tests.
int running();
int queued();

} // namespace LogUploadQueue
