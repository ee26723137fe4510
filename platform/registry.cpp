#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>

namespace Registry {
namespace {

QMutex &mutex()
{
    static QMutex m;
    return m;
}

QSettings *openForReading()
{
    auto *s = new QSettings(path(), QSettings::IniFormat);
    s->setIniCodec("UTF-8");
    return s;
}

// The section header and the "key=value" line that QSettings writes for one
// value, so that a file changed here reads back exactly as QSettings reads
// it. Found by letting QSettings write the value alone into a scratch file.
bool encodedLine(const QString &key, const QVariant &value, QByteArray *section, QByteArray *line)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return false;
    const QString file = scratch.filePath(QStringLiteral("one.ini"));
    {
        QSettings s(file, QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        s.setValue(key, value);
        s.sync();
        if (s.status() != QSettings::NoError)
            return false;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    section->clear();
    line->clear();
    for (const QByteArray &l : lines) {
        const QByteArray t = l.trimmed();
        if (t.startsWith('['))
            *section = t;
        else if (!t.isEmpty() && line->isEmpty())
            *line = t;
    }
    return !section->isEmpty() && !line->isEmpty();
}

QByteArray keyOf(const QByteArray &line)
{
    const int eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : line.left(eq).trimmed();
}

bool isComment(const QByteArray &t)
{
    return t.startsWith(';') || t.startsWith('#');
}

// Replaces (or, with an empty replacement, removes) the line of `key` in
// `section`, or adds it at the end of the section (a new section at the end
// of the file). Every other line - other keys, comments, blank lines - stays
// as it is, which QSettings would not do: it rewrites the whole file.
QByteArray spliced(const QByteArray &text, const QByteArray &section, const QByteArray &encodedKey,
                   const QByteArray &replacement)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool inSection = false;
    int lastOfSection = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (t.startsWith('[')) {
            inSection = t == section;
            if (inSection)
                lastOfSection = i;
            continue;
        }
        if (!inSection)
            continue;
        if (!t.isEmpty())
            lastOfSection = i;
        if (t.isEmpty() || isComment(t) || keyOf(t) != encodedKey)
            continue;
        if (replacement.isEmpty())
            lines.removeAt(i);
        else
            lines[i] = replacement;
        return lines.join('\n') + '\n';
    }
    if (replacement.isEmpty())
        return text;
    if (lastOfSection >= 0) {
        lines.insert(lastOfSection + 1, replacement);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append(section);
        lines.append(replacement);
    }
    return lines.join('\n') + '\n';
}

bool update(const QString &key, const QVariant *value)
{
    QByteArray section, line;
    // The encoding of the key does not depend on the value.
    if (!encodedLine(key, value ? *value : QVariant(QString()), &section, &line))
        return false;
    const QString file = path();
    QByteArray text;
    {
        QFile in(file);
        if (in.exists() && !in.open(QIODevice::ReadOnly))
            return false;
        text = in.isOpen() ? in.readAll() : QByteArray();
    }
    const QByteArray next = spliced(text, section, keyOf(line), value ? line : QByteArray());
    if (next == text)
        return true;
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(next) != next.size())
        return false;
    return out.commit();
}

} // namespace

QString path()
{
    const QString env = qEnvironmentVariable("SKYREND_REGISTRY");
    if (!env.isEmpty())
        return env;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Morvex/ZuravaDedede/registry.ini");
}

QVariant value(const QString &key, const QVariant &fallback)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(openForReading());
    return s->value(key, fallback);
}

bool setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&mutex());
    {
        // The file is shared by three programs and may be edited by hand:
        // an unchanged value leaves it untouched, byte for byte.
        QScopedPointer<QSettings> s(openForReading());
        if (s->contains(key)) {
            const QVariant stored = s->value(key);
            // INI values read back as text: 5 and "5" are the same value.
            if (stored == value || (value.canConvert<QString>() && stored.type() == QVariant::String
                                    && stored.toString() == value.toString()))
                return true;
        }
    }
    return update(key, &value);
}

bool remove(const QString &key)
{
    QMutexLocker lock(&mutex());
    {
        QScopedPointer<QSettings> s(openForReading());
        if (!s->contains(key)) {
            s->beginGroup(key);
            const bool isGroup = !s->allKeys().isEmpty();
            s->endGroup();
            if (!isGroup)
                return true;
            // A whole sub-tree: rare enough to let QSettings rewrite the file.
            s->remove(key);
            s->sync();
            return s->status() == QSettings::NoError;
        }
    }
    return update(key, nullptr);
}

QStringList childKeys(const QString &key)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(openForReading());
    s->beginGroup(key);
    return s->childKeys();
}

QStringList childGroups(const QString &key)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(openForReading());
    s->beginGroup(key);
    return s->childGroups();
}

} // namespace Registry
