/*
 * Builds the tray menu from three skinned rows, and the system tray icon that opens it. Each row's
 * OnClick both closes the menu and emits the matching request signal. The icon's activated signal
 * is forwarded unchanged. The object owns both the menu and the icon and deletes them itself.
 */
#include "client/shell/trayicon.h"

#include "client/core/constants.h"
#include "client/shell/skin.h"
#include "client/shell/sysmenuitem.h"

#include <QMenu>
#include <QPainterPath>
#include <QWidgetAction>

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
{
    // The menu has no parent; the destructor deletes it.
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayIconMenu"));
    m_menu->setWindowFlags(m_menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // The array order is the menu order, and a separator goes between each pair of rows.
    const struct { const char *title; const char *icon; void (TrayIcon::*signal)(); } items[] = {
        {"进入主界面", "MainWindow/home.png", &TrayIcon::showRequested},
        {"设置", "MainWindow/setting.png", &TrayIcon::settingsRequested},
        {"退出", "MainWindow/quit.png", &TrayIcon::quitRequested},
    };
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            m_menu->addSeparator();
        auto *item = new SysMenuitem;
        item->setFixedSize(186, 42);
        item->setTitle(QString::fromUtf8(items[i].title));
        item->setIcon(Skin::picture(QLatin1String(items[i].icon)));
        auto *action = new QWidgetAction(m_menu);
        action->setDefaultWidget(item);
        m_menu->addAction(action);
        connect(item, &SysMenuitem::OnClick, m_menu, &QMenu::close);
        // The close slot is connected first, so with direct connections the menu closes before the
        // request signal goes out.
        connect(item, &SysMenuitem::OnClick, this, items[i].signal);
    }
    // The mask needs the final size, so the menu is sized first. The mask then cuts 5 px rounded
    // corners out of it.
    m_menu->adjustSize();
    QPainterPath path;
    path.addRoundedRect(QRectF(m_menu->rect()), 5, 5);
    m_menu->setMask(QRegion(path.toFillPolygon().toPolygon()));
    Skin::repolish(m_menu);

    m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    m_icon->setToolTip(QString::fromUtf8(SkyNames::windowTitle));
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

TrayIcon::~TrayIcon()
{
    // The icon is hidden and deleted before the menu that serves as its context menu.
    m_icon->hide();
    delete m_icon;
    delete m_menu;
}

void TrayIcon::show()
{
    m_icon->show();
}

void TrayIcon::hide()
{
    m_icon->hide();
}
