#pragma once

#include <QString>

// The last remembered user in the `login` table of render.db: at most one
// row. The password is kept protected for the current user (DataProtection)
// and Base64-encoded; it is never stored readable. GUI thread (the thread
// that opened the database) or any thread with its own store connection.
struct RememberedLogin
{
    QString username;
    QString password; // plain, in memory only
    int remember = 0;
    int autologin = 0;

    // The first row of the table. A password that cannot be unprotected
    // (damaged, another user's or machine's key) reads as empty with
    // auto-login off. No row, or a failing query (logged), gives an empty
    // record.
    static RememberedLogin load();
    // Deletes every row, then inserts this one. Failures are logged at
    // critical level; returns whether the row was written.
    bool save() const;
    // Deletes every row.
    static void remove();

    // The stored form of a password, and back (ok false when it cannot be
    // read). Public for tests.
    static QString protectPassword(const QString &plain);
    static QString unprotectPassword(const QString &stored, bool *ok);
};
