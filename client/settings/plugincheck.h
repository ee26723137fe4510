#pragma once

#include "installer/maxinstall.h"

#include <QObject>
#include <QString>
#include <QVector>

class QThread;

// Runs the plug-in installer (scan, install where needed, record) on a
// worker thread for the settings panel, so that copying files never stalls
// the window, and reports the installations it found. Owned by the panel,
// GUI thread; its destructor waits for a run in progress (a few small
// files). Copy failures show as installations that are not installed.
class PluginCheck : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PluginCheck)
public:
    // programDir holds the shipped plug-in and "script.ini".
    explicit PluginCheck(const QString &programDir, QObject *parent = nullptr);
    ~PluginCheck() override;

    // Starts a run unless one is under way.
    void start();
    bool isRunning() const { return m_thread != nullptr; }

signals:
    void finished(const QVector<MaxInstall> &installs);

private:
    QString m_programDir;
    QThread *m_thread = nullptr;
};
