#pragma once

#include <QString>

// Brings an opened render.db up to the current schema. There is no version
// number: each later column (and the ModelDownTask table) is added only when
// a probe of the table's CREATE text does not find it, so running upgrade()
// again changes nothing. Statement failures are logged and otherwise
// ignored; the next start tries again. Runs on the thread that opened the
// database, right after openDatabase(), before anything else uses the store.
class DB_Upgrade
{
public:
    DB_Upgrade() = delete;

    static void upgrade();
    // True when the table exists and `column` occurs (case-sensitive
    // substring) in its CREATE text.
    static bool hasColumn(const QString &table, const QString &column);
    static bool hasTable(const QString &table);
    // Prepares and runs one statement on the calling thread's connection.
    static bool execute(const QString &sql);
};
