#pragma once

#include <QString>
#include <QStringList>

// The names and addresses of a result download, worked out from what the
// service and the plug-in sent: the task's folder name, the job's result
// address, a test render's file name, the percent of a transfer. Pure
// functions, any thread.
namespace ResultPaths {

// Longest file name most file systems take, in bytes.
constexpr int MaxNameBytes = 255;

// "<taskName>_<orderSn>", each a file-name component; a name too long for
// the file system loses the end of the task name, never the order number.
QString taskFolderName(const QString &taskName, const QString &orderSn);
// The job's result address on the current API base: a former base is
// replaced only where it is the whole origin (followed by "/", "?" or the
// end), and "realurl" is inserted after the first path segment "download"
// unless a segment "realurl" is already there.
QString normaliseAddress(const QString &address, const QStringList &formerBases, const QString &apiBase);
// A test render's file: the last segment of the address's path (no query,
// no fragment) as a file-name component; the job id when that is empty.
// Cut to MaxNameBytes keeping the extension.
QString testRenderFileName(const QString &address, const QString &jobId);
// Percent of a transfer: total 0 is 100; total unknown (negative) keeps
// `last`; always within 0..100.
int percent(qint64 received, qint64 total, int last);

} // namespace ResultPaths
