/*
 * Two fixed preview buttons, each with a check label over it and a caption below. A click reaches
 * onClicked, which ignores the button already selected. Otherwise select() records the button's
 * name, shows the matching check label, emits changeskin with "dark" or "default" and reloads the
 * style sheet. setSkin maps a skin name to a button name and goes through the same select(), so it
 * emits even when that skin is already selected.
 */
#include "client/shell/skinselect.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QPushButton>

SkinSelect::SkinSelect(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SkinSelect"));
    // A fixed size: inside the skin menu the widget action takes its size
    // from the size hint, and a widget without a layout has none.
    setFixedSize(216, 154);
    setAttribute(Qt::WA_StyledBackground);
    // Each button is 70 x 70 at y 39, the default one at x 33 and the dark one at x 115.
    auto button = [this](const char *name, int x) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 39, 70, 70);
        b->setCheckable(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        // Both buttons share one slot, which tells them apart by the sender's object name.
        connect(b, &QPushButton::clicked, this, &SkinSelect::onClicked);
        return b;
    };
    m_default = button("btndefault", 33);
    m_dark = button("btndark", 115);
    auto check = [this](const char *name, int x) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, 39, 70, 70);
        return l;
    };
    m_checkDefault = check("lbldefault", 33);
    m_checkDark = check("lbldark", 115);
    auto caption = [this](const char *name, const char *text, int x) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, 117, 70, 14);
        l->setAlignment(Qt::AlignCenter);
    };
    caption("lbldefaulttxt", "清新白", 33);
    caption("lbldarktxt", "静谧蓝", 115);
    // The default check starts visible, to match the initial m_selected of "btndefault".
    m_checkDefault->show();
    m_checkDark->hide();
    loadStyle();
}

void SkinSelect::select(const QString &buttonName)
{
    m_selected = buttonName;
    // Any name other than "btndark" counts as the default skin.
    const bool dark = buttonName == QLatin1String("btndark");
    m_checkDark->setVisible(dark);
    m_checkDefault->setVisible(!dark);
    emit changeskin(dark ? QStringLiteral("dark") : QStringLiteral("default"));
    // The reload comes after the emit, so a receiver that has already stored the new skin gets
    // that skin's sheet read here.
    loadStyle();
}

void SkinSelect::onClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    // A sender that is not a button, or is the button already selected, does nothing and emits
    // nothing.
    if (!button || button->objectName() == m_selected)
        return;
    select(button->objectName());
}

void SkinSelect::setSkin(const QString &name)
{
    // Any name other than "default" selects the dark button.
    select(name == QLatin1String("default") ? QStringLiteral("btndefault") : QStringLiteral("btndark"));
}

void SkinSelect::loadStyle()
{
    Skin::apply(this, QStringLiteral("SkinSelect"));
}
