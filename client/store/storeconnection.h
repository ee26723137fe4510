#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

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

// Orders the writers of this process. SQLite's own busy handler polls with
// growing sleeps, so a thread that writes again and again can keep another
// writer out until its busy time-out runs out. Every store write (a write
// statement, or a whole transaction) therefore first waits its turn here,
// first come first served; a thread may enter again while it holds it (a
// write inside its own transaction). After gateTimeoutMs the write goes
// ahead anyway and SQLite's locking decides, so a writer that holds the turn
// too long (a thread in a transaction waiting for another thread) delays the
// others by the same time-outs as SQLite alone would, not for ever. Use it on
// one thread, within one scope.
constexpr int gateTimeoutMs = busyTimeoutMs;
class WriteGate
{
public:
    WriteGate();
    ~WriteGate();
    WriteGate(const WriteGate &) = delete;
    WriteGate &operator=(const WriteGate &) = delete;

private:
    bool m_entered = false;
};

// One write transaction on the calling thread's connection, for writes of
// several statements (a merge of the synchronisation, a journal step with
// its task row, the remembered login). The outermost one starts with BEGIN
// IMMEDIATE, so it takes the write lock at once (waiting up to the busy
// time-out) and cannot dead-lock against another writer later; nested ones
// are savepoints. Rolled back unless commit() succeeded. Use it on one
// thread, within one scope.
class Transaction
{
public:
    // Waits for this process's other writers first (WriteGate).
    Transaction();
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Whether the transaction was started (false: the begin failed, and
    // the statements that follow run without one).
    bool isActive() const { return m_active; }
    bool commit();
    void rollback();

private:
    void finish();

    std::unique_ptr<WriteGate> m_gate;
    QSqlDatabase m_db;
    int m_level = 0;
    bool m_active = false;
};

// Runs a prepared (and bound) query; a failure is logged at critical level
// with the driver's error text and `what` names the operation.
bool exec(QSqlQuery &query, const char *what);
// Prepares `sql` on the calling thread's connection; logs a failure.
bool prepare(QSqlQuery &query, const QString &sql, const char *what);
void logFailure(const QSqlQuery &query, const char *what);

} // namespace StoreConnection
