#pragma once

#include <QString>

class QWidget;

// The skin convention shared by every widget class: a class's style sheet is
// ":/Resource/skin/<skin>/<Class>.qss" and its pictures live below
// ":/Resource/<skin>/", with <skin> the `skin` of CConfig ("default" or
// "dark"). Read when a widget is built; a skin change rebuilds windows.
// GUI thread only.
namespace Skin {

// The current skin name from CConfig.
QString current();
// ":/Resource/<skin>/<relative>", e.g. picture("Dialog/close.png").
QString picture(const QString &relative);
// The whole style sheet of a class for the current skin, decoded as UTF-8;
// empty when the resource is missing (nothing is reported).
QString styleSheet(const QString &className);
// Reads the class's style sheet and sets it on the widget.
void apply(QWidget *widget, const QString &className);
// Re-evaluates the style of a widget after a dynamic property changed.
void repolish(QWidget *widget);

// Registers the resource bundle and maps the Windows UI font names used in
// the style sheets ("微软雅黑", "Microsoft YaHei") onto the CJK font Debian
// ships. Safe to call repeatedly; apply() calls it.
void ensureReady();

} // namespace Skin
