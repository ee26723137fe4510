/*
 * Builds one fixed 290 by 40 row: a plain-text name label, and an 18-pixel marker that is enabled
 * from install.installed and whose tooltip is the install folder. The skin style is applied once
 * the children exist.
 */
#include "client/settings/pluginitem.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QPushButton>

PluginItem::PluginItem(const MaxInstall &install, QWidget *parent)
    : QWidget(parent)
    , m_name(new QLabel(this))
    , m_installed(new QPushButton(this))
{
    setObjectName(QStringLiteral("PluginItem"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(Width, Height);
    m_name->setObjectName(QStringLiteral("lblname"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setGeometry(20, 0, 200, Height);
    m_name->setText(install.name);
    m_installed->setObjectName(QStringLiteral("btninstalled"));
    // The marker sits 20 px in from the right and is centred vertically: x = 290 - 38 = 252, y =
    // (40 - 18) / 2 = 11.
    m_installed->setGeometry(Width - 20 - 18, (Height - 18) / 2, 18, 18);
    m_installed->setFocusPolicy(Qt::NoFocus);
    m_installed->setEnabled(install.installed);
    m_installed->setToolTip(install.folder);
    loadStyle();
}

void PluginItem::loadStyle()
{
    Skin::apply(this, QStringLiteral("PluginItem"));
}
