#pragma once

#include <QString>

// The synchronisation id kept per user in the `user` table of render.db.
// Callable from any thread (each uses its own connection).

// The stored syncid of this uid; empty when there is none or on failure.
QString getSyncId(const QString &uid);

// Stores the syncid of this uid: updates the uid's row, or inserts one when
// there is none. Runs as one write transaction, so two threads saving the
// same new uid at once still leave a single row. Returns whether the write
// succeeded.
bool saveSyncId(const QString &uid, const QString &syncid);
