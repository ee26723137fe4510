#pragma once

#include "client/core/lockedfield.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

// The process-wide session state: the login's token, the sync cursors, the
// service endpoints and storage credentials, the upload counter. The store
// keeps its own connection (StoreConnection). None of it is a user setting (those are
// UserSettings, stored in the settings row) and none of it is stored here.
// Created on first use (exactly once, even under concurrent first use) and
// alive until exit. Every field is read as a copy under the object's own
// lock, so worker threads may read while the GUI thread or the credential
// refresher writes.
class CConfig
{
public:
    static CConfig *instance();
    // The object when instance() has made it, else null. For code shared
    // with the updater, which must not create it: the constructor writes
    // the uninstall entry, which would hide the new version's release notes.
    static CConfig *existing();

    SKY_LOCKED_FIELD(QString, localSyncid, setLocalSyncid);
    SKY_LOCKED_FIELD(QString, serverSyncid, setServerSyncid);
    SKY_LOCKED_FIELD(bool, firstSync, setFirstSync) = false;
    SKY_LOCKED_FIELD(QString, token, setToken);
    SKY_LOCKED_FIELD(qint64, serverTime, setServerTime) = 0;
    SKY_LOCKED_FIELD(QString, appVersion, setAppVersion);
    SKY_LOCKED_FIELD(QStringList, cancelPendingTasks, setCancelPendingTasks);
    SKY_LOCKED_FIELD(QString, previewBase, setPreviewBase);
    SKY_LOCKED_FIELD(QString, apiBase, setApiBase);
    SKY_LOCKED_FIELD(QString, uploadBase, setUploadBase);
    SKY_LOCKED_FIELD(QString, storageEndpoint, setStorageEndpoint);
    SKY_LOCKED_FIELD(QString, storageBucket, setStorageBucket);
    SKY_LOCKED_FIELD(QString, storageBucketHost, setStorageBucketHost);
    SKY_LOCKED_FIELD(int, activeUploads, setActiveUploads) = 0;
    SKY_LOCKED_FIELD(bool, newVersionFirstRun, setNewVersionFirstRun) = false;

public:
    // Atomic helpers for the fields that are changed by several parties.
    void addActiveUploads(int delta);
    void addCancelPending(const QString &taskId);
    void removeCancelPending(const QString &taskId);
    bool isCancelPending(const QString &taskId) const;
    // Sets localSyncid to `value` only while it still equals `expected`, in
    // one step under the lock; false when another party moved it meanwhile.
    bool replaceLocalSyncid(const QString &expected, const QString &value);

    // Builds a fresh object with the construction defaults and the registry
    // reads/writes; instance() uses it once. Public for tests.
    CConfig();

private:
    mutable QMutex m_lock;
};
