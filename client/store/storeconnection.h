#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// Which SQLite connection a store statement runs on.
//
// Qt refuses to use a connection from a thread other than the one that
// created it, and the store is used from the GUI thread and from several
// workers at once. So the thread that opened render.db (openDatabase) keeps
// using the default connection, and every other thread gets a connection of
// its own to the same file, opened on its first statement and closed and
// removed when the thread ends. All connections wait up to busyTimeoutMs for
// a lock instead of failing at once.
namespace StoreConnection {

constexpr int busyTimeoutMs = 5000;
// The driver options every store connection is opened with.
QString connectOptions();

// Called by openDatabase/closeDatabase: the file every connection uses (empty
// when closed) and the thread that owns the default connection. Connections
// of other threads opened for an earlier file are reopened on their next use.
void setDatabaseFile(const QString &path);
QString databaseFile();

// The connection for the calling thread (invalid when no database is open).
QSqlDatabase current();

// Transaction nesting level of the calling thread's connection.
int &transactionDepth();

// Runs a prepared (and bound) query; a failure is logged at critical level
// with the driver's error text and `what` names the operation.
bool exec(QSqlQuery &query, const char *what);
// Prepares `sql` on the calling thread's connection; logs a failure.
bool prepare(QSqlQuery &query, const QString &sql, const char *what);
void logFailure(const QSqlQuery &query, const char *what);

} // namespace StoreConnection
