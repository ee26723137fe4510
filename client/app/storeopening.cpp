/*
 * Opens render.db in two parts behind the login dialog. A worker thread runs prepare (open,
 * upgrade, close on its own connection). Then the GUI thread runs attach, after the first window
 * has painted. Each begin starts a new pass. conclude records the result and tells the
 * LoginReadiness either that the store is open or that the program must close. finish blocks until
 * the pass is concluded and returns its result.
 */
#include "client/app/storeopening.h"

#include "client/core/loginreadiness.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "platform/firstexpose.h"

#include <QThread>

// Shared between the worker lambda and this object, so the worker writes its result without
// touching the object's members.
struct StoreOpening::Outcome
{
    bool ok = false;
    QString error;
};

StoreOpening::Steps StoreOpening::databaseSteps()
{
    Steps steps;
    steps.prepare = [](QString *error) {
        // The connection is closed on both paths, so the worker's connection is gone before the
        // GUI thread opens its own.
        if (!openDatabase(error)) {
            closeDatabase();
            return false;
        }
        DB_Upgrade::upgrade();
        closeDatabase();
        return true;
    };
    steps.attach = [](QString *error) { return openDatabase(error); };
    steps.release = [] { closeDatabase(); };
    return steps;
}

StoreOpening::StoreOpening(LoginReadiness *readiness, Steps steps, QObject *parent)
    : QObject(parent)
    , m_readiness(readiness)
    , m_steps(std::move(steps))
{ }

StoreOpening::~StoreOpening()
{
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

void StoreOpening::begin()
{
    // The worker opens the file on a connection of its own; the GUI thread's
    // connection of an earlier pass is closed here, on its own thread.
    if (m_steps.release)
        m_steps.release();
    m_readiness->storeOpening();
    // The pass number lets a paint callback queued by an earlier pass find itself stale and do
    // nothing.
    ++m_pass;
    m_done = false;
    m_ok = false;
    m_error.clear();
    m_outcome = std::make_shared<Outcome>();
    m_worker
        = QThread::create([prepare = m_steps.prepare, outcome = m_outcome] { outcome->ok = prepare(&outcome->error); });
    connect(m_worker, &QThread::finished, this, &StoreOpening::prepared);
    m_worker->start();
}

void StoreOpening::prepared()
{
    // Runs at most once per pass: finish may call it directly before the queued finished signal
    // arrives, and after that m_worker is null.
    if (m_done || !m_worker || !m_worker->isFinished())
        return;
    m_worker->wait();
    delete m_worker;
    m_worker = nullptr;
    if (!m_outcome->ok) {
        conclude(false, m_outcome->error);
        return;
    }
    // The GUI thread's part waits for the first window's first paint.
    FirstExpose::whenPainted(this, [this, pass = m_pass] {
        if (pass == m_pass)
            attach();
    });
}

void StoreOpening::attach()
{
    if (m_done)
        return;
    QString error;
    const bool ok = m_steps.attach(&error);
    conclude(ok, error);
}

void StoreOpening::conclude(bool ok, const QString &error)
{
    m_done = true;
    m_ok = ok;
    m_error = ok ? QString() : error;
    if (m_ok)
        m_readiness->setStoreOpen();
    else
        m_readiness->requestClose();
}

bool StoreOpening::finish(QString *error)
{
    // Waits for the worker and handles its result at once, then attaches without waiting for the
    // first paint. When prepare failed, conclude has already run, so attach returns early.
    if (m_worker) {
        m_worker->wait();
        prepared();
    }
    attach();
    if (!m_ok && error)
        *error = m_error;
    return m_ok;
}
