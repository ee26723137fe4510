/*
 * Paints the skin picture rotated about the widget's centre by angle(), with a label over it
 * showing the value.
 */
#include "client/views/roundprogressbar.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QtMath>

RoundProgressBar::RoundProgressBar(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background: transparent;"));
    m_label->setStyleSheet(
        QStringLiteral("color: #959eaa;background: transparent; font: 10px Microsoft YaHei;border: 0px;"));
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_label->setGeometry(0, 0, 22, 22);
    m_label->setText(QString::number(m_value, 'g', 6));
}

double RoundProgressBar::angle() const
{
    if (m_max == m_min)
        return 0;
    // Example: range 0..100 and value 25 give 360 / 100 * 25 = 90 degrees; an empty range is
    // checked first so there is no division by zero.
    return 360.0 / (m_max - m_min) * m_value;
}

void RoundProgressBar::setRingWidth(int w)
{
    m_ringWidth = w;
    // Integer division: width 22 and w 1 give (22 - 1 - 2) / 2 = 9.
    m_offset = (width() - 1 - 2 * w) / 2;
    m_label->setGeometry(0, 0, width(), height());
    update();
}

void RoundProgressBar::setValue(double val)
{
    if (val == m_value)
        return;
    m_value = qBound(m_min, val, m_max);
    m_label->setText(QString::number(m_value, 'g', 6));
    update();
}

void RoundProgressBar::paintEvent(QPaintEvent *)
{
    // Loaded on each paint; when the picture cannot be loaded nothing is drawn, but the label
    // still shows the value.
    const QPixmap ring(Skin::picture(QStringLiteral("ChildrenTask/downing.png")));
    if (ring.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF area = rect();
    painter.translate(area.center());
    painter.rotate(angle());
    painter.translate(-area.center());
    painter.drawPixmap(area, ring, QRectF(ring.rect()));
}
