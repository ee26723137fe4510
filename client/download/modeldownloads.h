#pragma once

#include "client/core/cmodeldowntask.h"
#include "client/core/ctask.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class DownLoadManager;
class RequestRunner;

// The scene package downloads of the logged-in user: one entry per package
// (its record, its DownLoadManager), kept in step with the ModelDownTask
// table. The window's slots and rows only call into it and show what it
// reports; tests and the bench drive it without a window.
//
// Owned by the session (or a test), GUI thread, as are the managers; the
// packages are read and written by the transfer engine's thread, never
// this one. The store writes are this thread's; the percent is written only
// when it changes. An entry leaves (record, manager, table row) when its
// package finished, failed or was removed; the manager is released with
// deleteLater, never inside its own signal. Store failures are logged by
// the store and the download goes on.
class ModelDownloads : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelDownloads)

public:
    enum class AddResult { Started, Duplicate, AddressError };

    explicit ModelDownloads(QObject *parent = nullptr);
    ~ModelDownloads() override;

    // The stored downloads of the user, paused, newest first. Replaces
    // what is held. Returns the count.
    int restore();
    // Asks the service for the package address on a worker, then starts
    // the download; `done` (may be empty) hears how it went - at once when
    // the task is listed already. Nothing is heard once this object is gone.
    void add(const CTask &task, std::function<void(AddResult)> done);
    // Run state and manager of the first entry with this task id; nothing
    // when there is none.
    void pause(const QString &taskId);
    void start(const QString &taskId);
    // Stops the download, removes its temporary file and its entry.
    void remove(const QString &taskId);

    int count() const { return m_entries.size(); }
    int indexOf(const QString &taskId) const;
    QList<CModelDownTask> tasks() const;
    CModelDownTask task(int index) const;
    DownLoadManager *manager(int index) const;

    // "<savePath>/<taskName>_<orderSn>.zip", the names as file-name
    // components.
    static QString packagePath(const CModelDownTask &task);

signals:
    void countChanged(int count);
    void progress(int index, CModelDownTask task, qlonglong bytesReceived, qlonglong bytesTotal);
    void finished(CModelDownTask task);
    void failed(CModelDownTask task);

private:
    AddResult addWithAnswer(const CTask &task, const QString &answer);

    struct Entry
    {
        CModelDownTask task;
        DownLoadManager *manager = nullptr;
        quint64 serial = 0;
    };

    Entry createEntry(const CModelDownTask &task);
    int indexOfSerial(quint64 serial) const;
    void onProgress(quint64 serial, qlonglong received, qlonglong total);
    void onEnded(quint64 serial, bool ok);
    void release(int index);

    QList<Entry> m_entries;
    RequestRunner *m_requests;
    quint64 m_lastSerial = 0;
};
