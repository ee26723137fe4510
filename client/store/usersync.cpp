/*
 * Reads and stores the per-user syncid in the user table, always on the calling thread's
 * connection. Saving does a look-up and then an update or an insert inside one
 * CTaskDB::Transaction. Any step that fails returns false, and the transaction's destructor rolls
 * back.
 */
#include "client/store/usersync.h"

#include "client/store/ctaskdb.h"
#include "client/store/storeconnection.h"

#include <QSqlQuery>
#include <QVariant>

QString getSyncId(const QString &uid)
{
    QSqlQuery query(StoreConnection::current());
    if (!StoreConnection::prepare(query, QStringLiteral("select syncid from user where uid=:uid"), "读取同步号"))
        return QString();
    query.bindValue(QStringLiteral(":uid"), uid);
    // A missing row and a failed statement both give an empty string, so the caller cannot tell
    // them apart.
    if (!StoreConnection::exec(query, "读取同步号") || !query.next())
        return QString();
    return query.value(0).toString();
}

bool saveSyncId(const QString &uid, const QString &syncid)
{
    // The look-up and the write form one write transaction: without it two
    // threads could both find no row and both insert one.
    CTaskDB::Transaction transaction;
    if (!transaction.isActive())
        return false;
    bool exists = false;
    {
        QSqlQuery select(StoreConnection::current());
        if (!StoreConnection::prepare(select, QStringLiteral("select uid from user where uid=:uid"), "保存同步号"))
            return false;
        select.bindValue(QStringLiteral(":uid"), uid);
        if (!StoreConnection::exec(select, "保存同步号"))
            return false;
        // This decides between update and insert. The select query is scoped, so it is finished
        // before the write is prepared.
        exists = select.next();
    }

    QSqlQuery write(StoreConnection::current());
    const QString sql = exists ? QStringLiteral("update user set syncid=:syncid where uid=:uid")
                               : QStringLiteral("insert into user(uid,syncid) values(:uid,:syncid)");
    if (!StoreConnection::prepare(write, sql, "保存同步号"))
        return false;
    write.bindValue(QStringLiteral(":uid"), uid);
    write.bindValue(QStringLiteral(":syncid"), syncid);
    if (!StoreConnection::exec(write, "保存同步号"))
        return false;
    return transaction.commit();
}
