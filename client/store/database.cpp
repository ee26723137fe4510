#include "client/store/database.h"

#include "client/core/cconfig.h"
#include "client/store/storeconnection.h"
#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

// The template lives in this static library's resources; a static library's
// resources are only registered after Q_INIT_RESOURCE, which has to be used
// outside any namespace.
static void initStoreTemplateResource()
{
    Q_INIT_RESOURCE(store_template);
}

namespace {

const char templatePath[] = ":/Resource/render.db";

// Streams the template into a private temporary file beside the target and
// renames it into place, so a failed or partial copy never leaves a
// render.db behind.
bool copyTemplate(const QString &target, QString *error)
{
    QFile source(QString::fromLatin1(templatePath));
    if (!source.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法读取数据库模板: ") + source.errorString();
        return false;
    }
    QTemporaryFile copy(QFileInfo(target).absolutePath() + QStringLiteral("/render.db.XXXXXX"));
    if (!copy.open()) {
        *error = QStringLiteral("无法创建数据库文件: ") + copy.errorString();
        return false;
    }
    char buffer[64 * 1024];
    qint64 got = 0;
    while ((got = source.read(buffer, sizeof buffer)) > 0) {
        if (copy.write(buffer, got) != got) {
            *error = QStringLiteral("无法写入数据库文件: ") + copy.errorString();
            return false;
        }
    }
    if (got < 0 || !copy.flush()) {
        *error = QStringLiteral("无法复制数据库模板: ") + (got < 0 ? source.errorString() : copy.errorString());
        return false;
    }
    // The Windows release made the copy writable for everyone; the file holds
    // the user's tasks and remembered login, so it stays owner-only.
    copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    copy.close();
    if (!copy.rename(target)) {
        *error = QStringLiteral("无法创建数据库文件: ") + copy.errorString();
        return false;
    }
    copy.setAutoRemove(false);
    return true;
}

} // namespace

QString databaseFilePath()
{
    return AppDirs::appDataDir() + QStringLiteral("/render.db");
}

void closeDatabase()
{
    StoreConnection::setDatabaseFile(QString());
    CConfig::instance()->setDatabase(QSqlDatabase());
    const QString name = QLatin1String(QSqlDatabase::defaultConnection);
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool openDatabase(QString *error)
{
    initStoreTemplateResource();
    QString ignored;
    QString &message = error ? *error : ignored;
    message.clear();

    // A later pass of the login loop opens again: start from a clean slate.
    closeDatabase();

    const QString folder = AppDirs::appDataDir();
    if (!AppDirs::ensureAppDataDir() && !QDir().mkpath(folder)) {
        message = QStringLiteral("无法创建文件夹: ") + QDir::toNativeSeparators(folder);
        return false;
    }
    const QString file = databaseFilePath();
    if (!QFileInfo::exists(file) && !copyTemplate(file, &message))
        return false;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file);
    db.setConnectOptions(StoreConnection::connectOptions());
    CConfig::instance()->setDatabase(db);
    if (!db.open()) {
        message = db.lastError().text();
        return false;
    }

    // SQLite opens any file lazily; the first read tells whether it is a
    // database at all. A file that is not is reported, never replaced.
    {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
            message = probe.lastError().text();
            if (message.trimmed().isEmpty())
                message = QStringLiteral("数据库文件无法读取");
        }
    }
    if (!message.isEmpty()) {
        db.close();
        return false;
    }

    StoreConnection::setDatabaseFile(file);
    return true;
}
