#include "platform/registry.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace Registry {
namespace {

QMutex &mutex()
{
    static QMutex m;
    return m;
}

QSettings *open()
{
    const QString file = path();
    QDir().mkpath(QFileInfo(file).absolutePath());
    auto *s = new QSettings(file, QSettings::IniFormat);
    s->setIniCodec("UTF-8");
    return s;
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
    QScopedPointer<QSettings> s(open());
    return s->value(key, fallback);
}

bool setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(open());
    s->setValue(key, value);
    s->sync();
    return s->status() == QSettings::NoError;
}

bool remove(const QString &key)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(open());
    s->remove(key);
    s->sync();
    return s->status() == QSettings::NoError;
}

QStringList childKeys(const QString &key)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(open());
    s->beginGroup(key);
    return s->childKeys();
}

QStringList childGroups(const QString &key)
{
    QMutexLocker lock(&mutex());
    QScopedPointer<QSettings> s(open());
    s->beginGroup(key);
    return s->childGroups();
}

} // namespace Registry
