#include "client/store/settingsstore.h"

#include "client/core/cconfig.h"
#include "client/store/ctaskdb.h"
#include "client/store/storeconnection.h"
#include "platform/appdirs.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

bool loadSettings()
{
    QSqlQuery query(StoreConnection::current());
    if (!StoreConnection::prepare(query, QStringLiteral("select * from settings"), "读取设置")
        || !StoreConnection::exec(query, "读取设置") || !query.next())
        return false;
    const QSqlRecord record = query.record();
    const auto value = [&](const char *name) {
        const int index = record.indexOf(QLatin1String(name));
        return index < 0 ? QVariant() : query.value(index);
    };
    CConfig *config = CConfig::instance();
    config->setResultPath(AppDirs::resultDirFromStored(value("path").toString()));
    config->setAutoStart(value("autostart").toBool());
    config->setNotWarn(value("notwarn").toBool());
    config->setSkin(value("skin").toString());
    return true;
}

bool saveSettings()
{
    CConfig *config = CConfig::instance();
    // One transaction: the Windows release deleted the row and then inserted
    // the new one separately, so a failed insert lost the user's settings.
    CTaskDB::Transaction transaction;
    if (!transaction.isActive())
        return false;
    {
        QSqlQuery clear(StoreConnection::current());
        if (!StoreConnection::prepare(clear, QStringLiteral("delete from settings"), "保存设置")
            || !StoreConnection::exec(clear, "保存设置"))
            return false;
    }
    QSqlQuery insert(StoreConnection::current());
    if (!StoreConnection::prepare(insert,
                                  QStringLiteral("insert into settings(path,autostart,version,notwarn,skin) "
                                                 "values(:path,:autostart,:version,:notwarn,:skin)"),
                                  "保存设置"))
        return false;
    insert.bindValue(QStringLiteral(":path"), config->resultPath());
    insert.bindValue(QStringLiteral(":autostart"), config->autoStart() ? 1 : 0);
    insert.bindValue(QStringLiteral(":version"), config->appVersion());
    insert.bindValue(QStringLiteral(":notwarn"), config->notWarn() ? 1 : 0);
    insert.bindValue(QStringLiteral(":skin"), config->skin());
    if (!StoreConnection::exec(insert, "保存设置"))
        return false;
    return transaction.commit();
}
