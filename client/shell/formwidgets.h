#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The hand-built forms' small widgets: a label or a pointing-hand button with
// the object name the style sheets address, placed at a fixed geometry.
namespace FormWidgets {

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry);
// takesFocus false: a click does not move the keyboard focus (panel buttons).
QPushButton *button(QWidget *parent, const char *name, const QString &text, const QRect &geometry,
                    bool takesFocus = true);
// A label for text from outside (the plug-in, the service, the renderer):
// shown as plain text, never interpreted as mark-up.
QLabel *plainLabel(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString());
// A button of a card or panel that never takes the keyboard focus.
QPushButton *panelButton(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString());

} // namespace FormWidgets
