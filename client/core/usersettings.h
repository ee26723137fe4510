#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

// The user's settings: one table of keys (stored name, type, default), the
// values in memory, and changed(key) whenever a value really changes. The
// store keeps them in its settings row and saves that row on every change;
// nobody has to remember to save. The session's state (token, sync cursors,
// counters, endpoints) is not here: it lives in CConfig and is never
// stored as a setting.
//
// One object for the process, created on first use on the GUI thread and
// alive until exit. Values are read as copies under the object's lock, so
// workers may read; they are set on the GUI thread, where changed() is
// emitted. A value of the wrong type for its key is converted when it can
// be and refused (false, nothing changes) when it cannot.
class UserSettings : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserSettings)

public:
    enum class Key { ResultPath, AutoStart, NotWarn, Skin };
    Q_ENUM(Key)

    struct KeyInfo
    {
        Key key;
        // The column of the settings row that stores it.
        const char *name;
        QMetaType::Type type;
        std::function<QVariant()> defaultValue;
    };
    // The table: every key once, in the order above.
    static const QList<KeyInfo> &keys();
    static const KeyInfo &info(Key key);

    static UserSettings *instance();

    QVariant value(Key key) const;
    // Sets a value; changed(key) when it differs from the one held.
    bool setValue(Key key, const QVariant &value);
    // Every key back to its default (changed for those that move).
    void resetToDefaults();

    // The folder for downloaded results.
    QString resultPath() const { return value(Key::ResultPath).toString(); }
    void setResultPath(const QString &path) { setValue(Key::ResultPath, path); }
    // Start with the system.
    bool autoStart() const { return value(Key::AutoStart).toBool(); }
    void setAutoStart(bool on) { setValue(Key::AutoStart, on); }
    // The submission notice's "不再提醒".
    bool notWarn() const { return value(Key::NotWarn).toBool(); }
    void setNotWarn(bool on) { setValue(Key::NotWarn, on); }
    // The skin's name ("default", "dark", ...).
    QString skin() const { return value(Key::Skin).toString(); }
    void setSkin(const QString &name) { setValue(Key::Skin, name); }

signals:
    void changed(UserSettings::Key key);

private:
    UserSettings();

    mutable QMutex m_lock;
    QVariantList m_values; // by Key
};
