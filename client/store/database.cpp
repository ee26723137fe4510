#include "client/store/database.h"

#include "client/store/settingsstore.h"
#include "client/store/storeconnection.h"
#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // rename(2) replaces a zero-byte render.db in one step; QFile::rename
    // would refuse an existing target.
    if (::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = QStringLiteral("无法创建数据库文件: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    copy.setAutoRemove(false);
    return true;
}

// The tables every release's render.db has; the later ones are added by the
// upgrade.
const char *const requiredTables[] = {"task", "task_detail", "user", "settings", "login"};

// Empty when the opened file is a database with the client's tables that
// this process can write; else the reason. The write is tried inside a
// transaction that is rolled back, so the file is never changed.
QString probeDatabase(QSqlDatabase &db)
{
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
        const QString error = probe.lastError().text();
        return error.trimmed().isEmpty() ? QStringLiteral("数据库文件无法读取") : error;
    }
    QStringList tables;
    while (probe.next())
        tables << probe.value(0).toString();
    QStringList missing;
    for (const char *table : requiredTables) {
        if (!tables.contains(QLatin1String(table)))
            missing << QLatin1String(table);
    }
    if (!missing.isEmpty())
        return QStringLiteral("数据库文件缺少数据表: ") + missing.join(QStringLiteral(", "));
    probe.finish();

    if (!probe.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const QString error = probe.lastError().text();
        return QStringLiteral("数据库文件无法写入: ") + error;
    }
    QSqlQuery write(db);
    const bool wrote = write.exec(QStringLiteral("CREATE TABLE skyrend_write_probe (x INTEGER)"));
    const QString error = write.lastError().text();
    write.finish();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    if (!wrote)
        return QStringLiteral("数据库文件无法写入: ") + error;
    return QString();
}

} // namespace

QString databaseFilePath()
{
    return AppDirs::appDataDir() + QStringLiteral("/render.db");
}

void closeDatabase()
{
    StoreConnection::setDatabaseFile(QString());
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

    // The folder and the file hold the user's data: the user's own are made
    // owner-only, another user's are refused and left alone.
    if (!AppDirs::ensureAppDataDir(&message))
        return false;
    const QString file = databaseFilePath();
    if (!AppDirs::tightenOwnFile(file, &message))
        return false;
    // A file of zero bytes holds no data (a copy cut short by a crash or a
    // full disk): it is replaced by the template, and nothing is lost.
    const QFileInfo info(file);
    if ((!info.exists() || info.size() == 0) && !copyTemplate(file, &message))
        return false;

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file);
    db.setConnectOptions(StoreConnection::connectOptions());
    if (!db.open()) {
        message = db.lastError().text();
        return false;
    }

    // SQLite opens any file lazily; the first read tells whether it is a
    // database at all. A file that is not, one without the client's tables,
    // or one that cannot be written is reported, never replaced.
    message = probeDatabase(db);
    if (!message.isEmpty()) {
        db.close();
        return false;
    }

    StoreConnection::setDatabaseFile(file);
    // From now on a changed setting is written at once.
    saveSettingsOnChange();
    return true;
}
