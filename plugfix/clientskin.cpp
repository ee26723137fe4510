/*
 * Reads the client's skin name from its SQLite file through a short-lived, uniquely named Qt SQL
 * connection and accepts only "default" or "dark".
 */
#include "plugfix/clientskin.h"

#include "platform/appdirs.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace ClientSkin {

QString read()
{
    return read(AppDirs::appDataDir() + QStringLiteral("/render.db"));
}

QString read(const QString &databasePath)
{
    const QString fallback = QStringLiteral("default");
    // Opening a missing file would create an empty database where the
    // client expects to build its own.
    if (!QFileInfo(databasePath).isFile())
        return fallback;
    static QAtomicInt serial;
    // A unique connection name per call keeps concurrent reads from sharing or replacing each
    // other's connection.
    const QString connection = QStringLiteral("plugfix-skin-%1").arg(serial.fetchAndAddRelaxed(1));
    QString skin;
    {
        // The inner scope destroys db and query before removeDatabase, which expects no remaining
        // handles to the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("select skin from settings limit 1")) && query.next())
                skin = query.value(0).toString();
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    // Anything else, including an empty value, falls back.
    if (skin != QLatin1String("default") && skin != QLatin1String("dark"))
        return fallback;
    return skin;
}

} // namespace ClientSkin
