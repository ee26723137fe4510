/*
 * Chooses the SQLite connection each thread uses and puts this process's writers in order. A
 * mutex-guarded shared record holds the database file, the thread that opened it and a generation
 * that every setDatabaseFile raises. current() compares a per-thread ThreadConnection against that
 * record: the owning thread gets the default connection, and any other thread gets a privately
 * named one, reopened when the generation has moved on. Transaction first takes a WriteGate, a
 * ticket lock that its holder may re-enter and that gives up after a time-out. It then issues
 * BEGIN IMMEDIATE or a numbered savepoint, depending on the thread's depth, and releases the gate
 * on commit or rollback.
 */
#include "client/store/storeconnection.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QWaitCondition>
#include <QtDebug>

namespace StoreConnection {
namespace {

struct SharedState
{
    QMutex lock;
    QString file;
    // Raised by every setDatabaseFile, even for the same path, so worker connections opened
    // earlier are dropped on their next use.
    quint64 generation = 0;
    QThread *owner = nullptr;
};

SharedState &shared()
{
    static SharedState state;
    return state;
}

// One per thread that ran a store statement; deleted by QThreadStorage when
// the thread ends, which closes and removes the thread's own connection.
struct ThreadConnection
{
    QString name;            // empty: none opened (or the owner's default one)
    quint64 generation = 0;
    // Transaction nesting on this connection. drop resets it, since a closed connection has no
    // open transaction.
    int depth = 0;

    ~ThreadConnection() { drop(); }

    void drop()
    {
        if (name.isEmpty())
            return;
        {
            // The QSqlDatabase handle is scoped so it is destroyed before removeDatabase runs; Qt
            // warns when a connection is removed while a handle to it still exists.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        name.clear();
        depth = 0;
    }
};

QThreadStorage<ThreadConnection *> &threadConnections()
{
    static QThreadStorage<ThreadConnection *> storage;
    return storage;
}

ThreadConnection *threadConnection()
{
    QThreadStorage<ThreadConnection *> &storage = threadConnections();
    // QThreadStorage owns the pointer and deletes it when the thread exits, which runs drop.
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadConnection);
    return storage.localData();
}

QString nextConnectionName()
{
    // Atomic, so two threads opening connections at once still get distinct names. Numbering
    // starts at 1.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("skyrend_store_%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// A ticket lock: waiting writers enter in the order they arrived.
struct GateState
{
    QMutex lock;
    QWaitCondition turn;
    quint64 nextTicket = 0;
    quint64 serving = 0;
    QSet<quint64> abandoned; // tickets whose holders stopped waiting
    QThread *holder = nullptr;
    int recursion = 0;

    // Skips tickets whose waiters timed out, so a waiter that has gone never blocks the queue.
    // Example: with serving at 4 and tickets 5 and 6 abandoned, serving ends at 7. Every waiter is
    // woken because each one checks only its own ticket.
    void advance()
    {
        ++serving;
        while (abandoned.remove(serving))
            ++serving;
        turn.wakeAll();
    }
};

GateState &gate()
{
    static GateState state;
    return state;
}

} // namespace

WriteGate::WriteGate()
{
    GateState &g = gate();
    QMutexLocker locker(&g.lock);
    QThread *self = QThread::currentThread();
    // The holder re-entering only counts depth; taking a ticket would make it wait for itself.
    if (g.holder == self) {
        ++g.recursion;
        m_entered = true;
        return;
    }
    const quint64 ticket = g.nextTicket++;
    // One deadline covers the whole wait, so wake-ups meant for other tickets do not restart the
    // time-out.
    QDeadlineTimer deadline(gateTimeoutMs);
    while (g.serving != ticket) {
        // The second check catches a turn that arrived just as the wait timed out.
        if (!g.turn.wait(&g.lock, deadline) && g.serving != ticket) {
            // Waited long enough: give the turn up and let SQLite decide.
            g.abandoned.insert(ticket);
            qCritical().noquote() << QStringLiteral("数据库写入等待超时");
            // m_entered stays false, so the destructor neither releases nor advances anything.
            // advance skips this ticket when serving reaches it.
            return;
        }
    }
    g.holder = self;
    g.recursion = 1;
    m_entered = true;
}

WriteGate::~WriteGate()
{
    if (!m_entered)
        return;
    GateState &g = gate();
    QMutexLocker locker(&g.lock);
    // Only the outermost release hands the turn on.
    if (--g.recursion > 0)
        return;
    g.holder = nullptr;
    g.advance();
}

QString connectOptions()
{
    return QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
}

void setDatabaseFile(const QString &path)
{
    SharedState &state = shared();
    QMutexLocker locker(&state.lock);
    state.file = path;
    // An empty path clears the owner, so current() then gives the default connection on every
    // thread.
    state.owner = path.isEmpty() ? nullptr : QThread::currentThread();
    ++state.generation;
}

QString databaseFile()
{
    SharedState &state = shared();
    QMutexLocker locker(&state.lock);
    return state.file;
}

// Copies the shared state under the lock and decides outside it. Example: once setDatabaseFile has
// raised the generation from 3 to 4, a worker whose connection was opened at 3 drops it and opens
// a new one under the next counter name.
QSqlDatabase current()
{
    QString file;
    quint64 generation = 0;
    QThread *owner = nullptr;
    {
        SharedState &state = shared();
        QMutexLocker locker(&state.lock);
        file = state.file;
        generation = state.generation;
        owner = state.owner;
    }

    ThreadConnection *mine = threadConnection();
    if (owner == nullptr || owner == QThread::currentThread()) {
        // Nothing opened through openDatabase (tests that add the default
        // connection themselves) or the opening thread: the default connection.
        if (!mine->name.isEmpty())
            mine->drop();
        mine->generation = generation;
        return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    }

    if (!mine->name.isEmpty() && mine->generation == generation)
        return QSqlDatabase::database(mine->name, false);

    // First statement of this thread, or the file was reopened since.
    mine->drop();
    mine->generation = generation;
    // With no file open the worker gets an invalid connection, and its name stays empty, so the
    // next call checks again.
    if (file.isEmpty())
        return QSqlDatabase();
    mine->name = nextConnectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), mine->name);
    db.setDatabaseName(file);
    db.setConnectOptions(connectOptions());
    // A failed open is logged and the connection is returned anyway; its name and generation stay
    // recorded.
    if (!db.open())
        qCritical().noquote() << QStringLiteral("数据库打开失败(工作线程):") << db.lastError().text();
    return db;
}

int &transactionDepth()
{
    return threadConnection()->depth;
}

void logFailure(const QSqlQuery &query, const char *what)
{
    qCritical().noquote() << QStringLiteral("数据库语句执行失败:") << QString::fromUtf8(what)
                          << query.lastError().text();
}

bool exec(QSqlQuery &query, const char *what)
{
    if (query.exec())
        return true;
    logFailure(query, what);
    return false;
}

bool prepare(QSqlQuery &query, const QString &sql, const char *what)
{
    if (query.prepare(sql))
        return true;
    logFailure(query, what);
    return false;
}

namespace {

QString savepointName(int level)
{
    return QStringLiteral("skyrend_merge_%1").arg(level);
}

} // namespace

// The member order takes the gate before current() and the begin statement. Depth 0 starts a real
// transaction; at depth n the transaction opens savepoint skyrend_merge_n, so the first nested
// transaction on a thread uses skyrend_merge_1.
Transaction::Transaction()
    : m_gate(std::make_unique<WriteGate>()), m_db(current())
{
    int &depth = transactionDepth();
    m_level = depth;
    QSqlQuery query(m_db);
    const QString sql = m_level == 0 ? QStringLiteral("BEGIN IMMEDIATE")
                                     : QStringLiteral("SAVEPOINT ") + savepointName(m_level);
    if (!query.exec(sql)) {
        logFailure(query, "开始事务");
        // A failed begin hands the gate on at once and leaves depth unchanged; isActive is then
        // false and the destructor does nothing.
        m_gate.reset();
        return;
    }
    m_active = true;
    ++depth;
}

Transaction::~Transaction()
{
    if (m_active)
        rollback();
}

// A failed COMMIT or RELEASE falls back to rollback, which also runs finish, so depth and the gate
// are released on either path.
bool Transaction::commit()
{
    if (!m_active)
        return false;
    QSqlQuery query(m_db);
    const QString sql = m_level == 0 ? QStringLiteral("COMMIT")
                                     : QStringLiteral("RELEASE SAVEPOINT ") + savepointName(m_level);
    if (!query.exec(sql)) {
        logFailure(query, "提交事务");
        rollback();
        return false;
    }
    finish();
    return true;
}

// The common end of commit and rollback: lowers the thread's depth, then lets the next writer
// through the gate.
void Transaction::finish()
{
    m_active = false;
    --transactionDepth();
    m_gate.reset();
}

void Transaction::rollback()
{
    if (!m_active)
        return;
    QSqlQuery query(m_db);
    if (m_level == 0) {
        if (!query.exec(QStringLiteral("ROLLBACK")))
            logFailure(query, "回滚事务");
    } else {
        const QString name = savepointName(m_level);
        // ROLLBACK TO leaves the savepoint open; the RELEASE after it closes it so the outer
        // transaction's nesting stays matched.
        if (!query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name)
            || !query.exec(QStringLiteral("RELEASE SAVEPOINT ") + name))
            logFailure(query, "回滚事务");
    }
    finish();
}

} // namespace StoreConnection
