#pragma once

#include <QString>

// Opening and closing render.db, the client's local store.
//
// openDatabase() is called by start-up at the top of each pass of its login
// loop, on the GUI thread, before anything else touches the store:
// - the folder is AppDirs::appDataDir(), created 0700 when missing; an
//   existing folder and render.db of the current user are tightened to
//   0700/0600, another user's fail the open and are left alone;
// - a missing or zero-byte render.db (no data in it) is a copy of the
//   template ":/Resource/render.db", made owner-only (0600) since it holds
//   the user's data; a copy that cannot be made completely is an open
//   failure, never an empty database;
// - the file is opened on the default "QSQLITE" connection, which the
//   opening thread's store statements use (StoreConnection::current());
// - a file that is there but is not a database (garbage, another format),
//   lacks the client's tables, or cannot be written (a write tried in a
//   transaction that is rolled back) fails the open; the file is left
//   exactly as it was.
// On failure it returns false and, when `error` is given, the driver's error
// text (or the file error of the copy); the caller shows the failure dialog.
// Run DB_Upgrade::upgrade() after a successful open.
bool openDatabase(QString *error = nullptr);

// Closes the default connection and forgets it (StoreConnection::current()
// becomes an invalid connection). Worker threads drop theirs on their next statement.
void closeDatabase();

// "<app data folder>/render.db"
QString databaseFilePath();
