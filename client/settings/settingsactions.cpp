/*
 * Carries out the settings page's changes without any widget, each function reporting success as a
 * bool. setAutoStart and setJobWarn first do the outside step, the platform start entry or the
 * service request, and change the local record (UserSettings or CUser) only when that step worked,
 * so a failure leaves the stored values as they were. clearLocalCache deletes the rows through the
 * current connection, closes the database, and then removes the file together with its SQLite side
 * files.
 */
#include "client/settings/settingsactions.h"

#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/store/database.h"
#include "client/store/storeconnection.h"
#include "platform/autostart.h"

#include <QFile>
#include <QJsonObject>
#include <QSqlQuery>
#include <QtDebug>

namespace SettingsActions {

bool setResultPath(const QString &folder)
{
    // The settings row follows the value on its own.
    return UserSettings::instance()->setValue(UserSettings::Key::ResultPath, folder);
}

bool setAutoStart(bool enabled, const QString &programPath)
{
    // The platform entry goes first: on failure the early return skips setAutoStart, so the stored
    // flag keeps matching the entry that really exists.
    if (!AutoStart::setEnabled(enabled, programPath)) {
        qWarning().noquote() << QStringLiteral("开机启动项未能更改：") + AutoStart::entryPath();
        return false;
    }
    UserSettings::instance()->setAutoStart(enabled);
    return true;
}

bool setJobWarn(int clientJobWarn, int weixinJobWarn, int jobWarnInterval)
{
    CUser *user = CUser::instance();
    // parseObject sets json only when the reply parsed as JSON, so an empty or non-JSON reply
    // returns false before CUser is touched.
    bool json = false;
    const QJsonObject answer =
        JsonValues::parseObject(ServiceApi::jobWarn(user->uid(), clientJobWarn, weixinJobWarn, jobWarnInterval), &json);
    if (!json || JsonValues::errcode(answer) != 0) {
        qWarning().noquote() << QStringLiteral("提醒设置未被服务接受");
        return false;
    }
    // The three values are stored only after the service accepted them, so CUser holds what the
    // service has.
    user->setClientJobWarn(clientJobWarn);
    user->setWeixinJobWarn(weixinJobWarn);
    user->setJobWarnInterval(jobWarnInterval);
    return true;
}

int offeredInterval(int jobWarnInterval)
{
    // Example: 30 stays 30, while 0, 20 or 90 all come back as 60, the last of the four radio
    // choices.
    return jobWarnInterval == 15 || jobWarnInterval == 30 || jobWarnInterval == 45 ? jobWarnInterval : 60;
}

bool clearLocalCache()
{
    {
        // The inner block ends this copy of the connection before closeDatabase() runs, so it no
        // longer holds the database open.
        const QSqlDatabase db = StoreConnection::current();
        if (db.isOpen()) {
            for (const char *table : {"task", "task_detail", "login", "user", "settings"})
                QSqlQuery(db).exec(QStringLiteral("delete from ") + QLatin1String(table));
        }
    }
    closeDatabase();
    const QString path = databaseFilePath();
    // SQLite's side files would otherwise be taken for the new file's.
    for (const char *side : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(side));
    // True when the file never existed or was removed; if removal fails, false is returned.
    return !QFile::exists(path) || QFile::remove(path);
}

} // namespace SettingsActions
