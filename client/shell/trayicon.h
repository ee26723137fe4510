#pragma once

#include <QObject>
#include <QSystemTrayIcon>

class QMenu;

// The tray icon of a session window with its menu "进入主界面", "设置" and
// "退出". It only reports what the user chose; the main window decides what
// that means. Owned by the main window, GUI thread.
class TrayIcon : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon *icon() const { return m_icon; }
    void show();
    void hide();

signals:
    void showRequested();
    void settingsRequested();
    void quitRequested();
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    QMenu *m_menu = nullptr;
    QSystemTrayIcon *m_icon = nullptr;
};
