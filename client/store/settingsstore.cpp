#include "client/store/settingsstore.h"

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/store/ctaskdb.h"
#include "client/store/storeconnection.h"
#include "platform/appdirs.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// loadSettings is filling in the stored values: nothing to save.
bool g_loading = false;

} // namespace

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
    UserSettings *settings = UserSettings::instance();
    g_loading = true;
    for (const UserSettings::KeyInfo &key : UserSettings::keys()) {
        QVariant stored = value(key.name);
        if (key.key == UserSettings::Key::ResultPath)
            stored = AppDirs::resultDirFromStored(stored.toString());
        // A column missing from an old row reads as null: as before, a null
        // text and false.
        if (stored.isNull())
            stored = QVariant(QVariant::Type(key.type));
        settings->setValue(key.key, stored);
    }
    g_loading = false;
    return true;
}

bool saveSettings()
{
    const UserSettings *settings = UserSettings::instance();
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
    for (const UserSettings::KeyInfo &key : UserSettings::keys()) {
        const QVariant value = settings->value(key.key);
        // Flags are stored as 0/1, as the template and older releases have them.
        insert.bindValue(QLatin1Char(':') + QLatin1String(key.name),
                         key.type == QMetaType::Bool ? QVariant(value.toBool() ? 1 : 0) : value);
    }
    insert.bindValue(QStringLiteral(":version"), CConfig::instance()->appVersion());
    if (!StoreConnection::exec(insert, "保存设置"))
        return false;
    return transaction.commit();
}

void saveSettingsOnChange()
{
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    UserSettings *settings = UserSettings::instance();
    QObject::connect(settings, &UserSettings::changed, settings, [] {
        if (!g_loading && !StoreConnection::databaseFile().isEmpty())
            saveSettings();
    });
}
