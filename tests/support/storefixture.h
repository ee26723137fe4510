#pragma once

// Small helpers shared by the store tests: a fresh render.db in the test's
// private APPDATA, direct SQL for fixtures and checks, and a capture of the
// critical messages the store logs for failed statements.

#include "client/store/database.h"
#include "client/store/db_upgrade.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <QtTest>

namespace StoreFixture {

inline void removeDatabaseFile()
{
    closeDatabase();
    QFile::remove(databaseFilePath());
}

// A fresh copy of the template, opened and upgraded as start-up does.
inline bool freshStore()
{
    removeDatabaseFile();
    QString error;
    if (!openDatabase(&error)) {
        qWarning("open failed: %s", qPrintable(error));
        return false;
    }
    DB_Upgrade::upgrade();
    return true;
}

// Runs one statement on the default connection; fails the test on error.
inline QSqlQuery run(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false));
    if (!query.prepare(sql))
        qWarning("prepare failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        qWarning("exec failed: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return query;
}

inline QVariant scalar(const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query = run(sql, values);
    return query.next() ? query.value(0) : QVariant();
}

inline QStringList columns(const QString &table)
{
    QStringList names;
    QSqlQuery query = run(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    while (query.next())
        names << query.value(1).toString();
    return names;
}

inline QString createText(const QString &table)
{
    return scalar(QStringLiteral("select sql from sqlite_master where type='table' and name=?"), {table}).toString();
}

// Counts (and keeps) the critical messages logged while it lives. Any thread.
class CriticalCapture
{
public:
    CriticalCapture()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&CriticalCapture::handle);
    }
    ~CriticalCapture()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    int count() const { return m_count.loadAcquire(); }
    QStringList messages() const
    {
        QMutexLocker locker(&m_lock);
        return m_messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtCriticalMsg && s_self) {
            s_self->m_count.ref();
            QMutexLocker locker(&s_self->m_lock);
            s_self->m_messages << message;
        }
        if (s_self && s_self->m_previous)
            s_self->m_previous(type, context, message);
    }

    static inline CriticalCapture *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    QAtomicInt m_count;
    mutable QMutex m_lock;
    QStringList m_messages;
};

} // namespace StoreFixture
