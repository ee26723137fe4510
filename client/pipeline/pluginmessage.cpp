/*
 * Accepts a plug-in message only when it passes two checks: the required JSON fields must be
 * present, and every path that CTask::fromPluginJson produced must be usable. It also reads the
 * pending submission file, guarding against links and size.
 */
#include "client/pipeline/pluginmessage.h"

#include "platform/appdirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace PluginMessage {
namespace {

bool soundPath(const QString &path)
{
    // For example, "/data/./scene.max" splits into "", "data", ".", "scene.max" and is refused.
    // Empty segments, as from doubled separators, do not by themselves refuse a path.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = path.split(separators);
    return !segments.contains(QStringLiteral(".")) && !segments.contains(QStringLiteral(".."));
}

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool parse(const QString &text, CTask *task, QString *why)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A parse error also yields a document that is not an object, so this one check covers both
    // cases.
    if (!doc.isObject())
        return fail(why, QStringLiteral("not a JSON object"));
    const QJsonObject json = doc.object();
    if (!json.value(QLatin1String("maxFileName")).isString() || json.value(QLatin1String("maxFileName")).toString().isEmpty())
        return fail(why, QStringLiteral("no maxFileName"));
    if (!json.value(QLatin1String("allfile")).isArray() || json.value(QLatin1String("allfile")).toArray().isEmpty())
        return fail(why, QStringLiteral("no allfile"));
    const CTask parsed = CTask::fromPluginJson(json);
    // Paths are checked after conversion, so the check covers exactly the list the task will
    // carry.
    for (const QString &path : parsed.allfile) {
        if (!soundPath(path))
            return fail(why, QStringLiteral("unusable path"));
    }
    *task = parsed;
    return true;
}

QString pendingFilePath()
{
    return AppDirs::appDataDir() + QStringLiteral("/Waitingforsubmittedtask");
}

bool readPendingFile(QString *text)
{
    const QFileInfo info(pendingFilePath());
    // The size is checked before opening and again on the bytes read, since reading
    // MaxPendingBytes + 1 bytes catches a file that grew in between.
    if (info.isSymLink() || !info.isFile() || info.size() > MaxPendingBytes)
        return false;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(MaxPendingBytes + 1);
    if (bytes.size() > MaxPendingBytes)
        return false;
    // The plug-in writes it in the local 8-bit encoding, which is UTF-8 here.
    *text = QString::fromLocal8Bit(bytes);
    return true;
}

} // namespace PluginMessage
