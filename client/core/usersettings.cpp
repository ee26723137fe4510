/*
 * Holds each setting in a list indexed by its enum value, filled from a static table of defaults
 * at construction. Reads and writes go through one mutex. changed is emitted outside the lock, and
 * only when the value, after conversion to the key's type, differs from the one held.
 */
#include "client/core/usersettings.h"

#include "platform/appdirs.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

const QList<UserSettings::KeyInfo> &UserSettings::keys()
{
    static const QList<KeyInfo> table {
        {Key::ResultPath, "path", QMetaType::QString, [] { return QVariant(AppDirs::defaultResultDir()); }},
        {Key::AutoStart, "autostart", QMetaType::Bool, [] { return QVariant(true); }},
        {Key::NotWarn, "notwarn", QMetaType::Bool, [] { return QVariant(false); }},
        {Key::Skin, "skin", QMetaType::QString, [] { return QVariant(QStringLiteral("default")); }},
    };
    return table;
}

const UserSettings::KeyInfo &UserSettings::info(Key key)
{
    return keys().at(int(key));
}

UserSettings *UserSettings::instance()
{
    static UserSettings *settings = new UserSettings;
    return settings;
}

UserSettings::UserSettings()
{
    // Whoever asks first, the object belongs to the GUI thread.
    if (QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
    for (const KeyInfo &k : keys()) {
        // The table must list keys in enum order, since values are indexed by int(key); the assert
        // catches a row out of place.
        Q_ASSERT(int(k.key) == m_values.size());
        m_values.append(k.defaultValue());
    }
}

QVariant UserSettings::value(Key key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.at(int(key));
}

bool UserSettings::setValue(Key key, const QVariant &value)
{
    QVariant typed = value;
    // A value that cannot be converted leaves the stored one untouched and emits nothing.
    if (!typed.convert(info(key).type))
        return false;
    {
        QMutexLocker locker(&m_lock);
        if (m_values.at(int(key)) == typed)
            return true;
        m_values[int(key)] = typed;
    }
    // Emitted after the lock is released, so a slot that calls value() does not block on the
    // non-recursive mutex.
    emit changed(key);
    return true;
}

void UserSettings::resetToDefaults()
{
    for (const KeyInfo &k : keys())
        setValue(k.key, k.defaultValue());
}
