/*
 * Shortens building fixed-geometry forms: each helper creates a child of parent with an object
 * name for style-sheet selectors and a set geometry, so the parent owns it. plainLabel and
 * panelButton are thin wrappers that take the text last and fix one choice.
 */
#include "client/shell/formwidgets.h"

#include <QLabel>
#include <QPushButton>

namespace FormWidgets {

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    return l;
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QRect &geometry, bool takesFocus)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    b->setCursor(Qt::PointingHandCursor);
    // A button without focus leaves keyboard focus where it was when clicked.
    if (!takesFocus)
        b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QLabel *plainLabel(QWidget *parent, const char *name, const QRect &geometry, const QString &text)
{
    QLabel *l = label(parent, name, text, geometry);
    // Plain text keeps text that looks like markup, such as a path or a name, from being rendered
    // as rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QPushButton *panelButton(QWidget *parent, const char *name, const QRect &geometry, const QString &text)
{
    return button(parent, name, text, geometry, false);
}

} // namespace FormWidgets
