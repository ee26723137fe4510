/*
 * Builds a notice that covers its parent: spacers centre an icon label and a text label, the style
 * sheet picks the icon from the errcode property, and paintEvent draws a rounded panel sized
 * around both labels. A single-shot timer started in the constructor and a left click both close
 * it, and WA_DeleteOnClose then deletes it. notify() combines construction, message and the modal
 * run.
 */
#include "client/shell/floatdialog.h"

#include "client/shell/modalseam.h"
#include "client/shell/skin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVariant>
#include <QVBoxLayout>

FloatDialog::FloatDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FloatDialog"));
    auto *vbox = new QVBoxLayout(this);
    vbox->addItem(new QSpacerItem(20, 98, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto *row = new QHBoxLayout;
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("lblico"));
    m_icon->setMinimumSize(26, 26);
    m_icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(m_icon);
    row->addItem(new QSpacerItem(12, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_text = new QLabel(QStringLiteral("您的反馈已提交"), this);
    m_text->setObjectName(QStringLiteral("lbltext"));
    row->addWidget(m_text);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    vbox->addLayout(row);
    vbox->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    loadStyle();
    // Frameless alone: the notice is a child widget of its window, not a
    // window of its own.
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // Covers the parent from its top-left corner; without a parent the dialog keeps the size its
    // layout gives.
    if (parent)
        setGeometry(0, 0, parent->width(), parent->height());
    // The dialog is the timer's context, so the pending close is dropped if the notice is deleted
    // first.
    QTimer::singleShot(AutoCloseMs, Qt::PreciseTimer, this, &FloatDialog::autoClose);
}

void FloatDialog::setMessage(int errcode, const QString &text)
{
    m_icon->setProperty("errcode", errcode);
    m_text->setText(text);
    // A changed dynamic property does not restyle a widget by itself, so the icon is repolished
    // for the errcode rule to take effect.
    Skin::repolish(m_icon);
}

void FloatDialog::notify(QWidget *window, int errcode, const QString &text)
{
    auto *dialog = new FloatDialog(window);
    dialog->setMessage(errcode, text);
    ModalSeam::run(dialog);
}

void FloatDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("FloatDialog"));
}

void FloatDialog::autoClose()
{
    close();
}

void FloatDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The "default" skin gets a translucent dark blue panel; every other skin gets a nearly opaque
    // black one.
    p.setBrush(Skin::current() == QLatin1String("default") ? QColor(41, 53, 84, 204) : QColor(0, 0, 0, 230));
    // The panel starts 36 pixels left of the icon and 27 above it, and is 81 pixels wider than
    // icon plus text; a 26-pixel icon with 100-pixel text gives 207×80.
    const QRect panel(m_icon->x() - 36, m_icon->y() - 27, m_icon->width() + m_text->width() + 81, 80);
    // In relative mode the radii are percentages of half the sides: for 207×80 that is about 5.2
    // by 2 pixels.
    p.drawRoundedRect(panel, 5, 5, Qt::RelativeSize);
}

void FloatDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        close();
}
