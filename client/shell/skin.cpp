/*
 * Resolves skin resource paths from the user's chosen skin and applies the style sheet of each
 * widget class. ensureReady does its work once per process: it registers the resources and adds
 * the font substitutions. styleSheet calls ensureReady before reading, so every apply gets it.
 * current() reads the setting on every call, so a changed skin takes effect for the next path or
 * sheet built.
 */
#include "client/shell/skin.h"

#include "client/core/usersettings.h"
#include "client/resources/resources.h"

#include <QFile>
#include <QFont>
#include <QStyle>
#include <QWidget>

namespace Skin {

void ensureReady()
{
    static bool done = false;
    if (done)
        return;
    // The flag is set before the work, so any later call returns at once.
    done = true;
    initResources();
    // The style sheets name the Windows UI font; on Linux the same glyphs
    // come from Noto Sans CJK.
    const QStringList fallback = {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                                  QStringLiteral("WenQuanYi Micro Hei")};
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), fallback);
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), fallback);
}

QString current()
{
    const QString skin = UserSettings::instance()->skin();
    // An empty setting falls back to "default".
    return skin.isEmpty() ? QStringLiteral("default") : skin;
}

QString picture(const QString &relative)
{
    return QStringLiteral(":/Resource/%1/%2").arg(current(), relative);
}

QString styleSheet(const QString &className)
{
    ensureReady();
    QFile file(QStringLiteral(":/Resource/skin/%1/%2.qss").arg(current(), className));
    // A missing sheet yields an empty string, and apply then clears whatever sheet the widget had.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    return text;
}

void apply(QWidget *widget, const QString &className)
{
    widget->setStyleSheet(styleSheet(className));
}

void repolish(QWidget *widget)
{
    // Unpolishing and then polishing makes the style re-read property selectors such as the
    // "checked" property; update() then repaints.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace Skin
