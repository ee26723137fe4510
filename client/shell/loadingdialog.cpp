/*
 * Builds a small frameless, always-on-top dialog with a centred label and a thin progress bar,
 * styled by the skin. A 10 ms timer created in the constructor steps the bar, so the bar keeps
 * looping for as long as the dialog exists.
 */
#include "client/shell/loadingdialog.h"

#include "client/shell/skin.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

LoadingDialog::LoadingDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LoadingDialog"));
    resize(200, 90);
    m_text = new QLabel(QStringLiteral("数据同步中"), this);
    m_text->setObjectName(QStringLiteral("lbltxt"));
    m_text->setGeometry(50, 10, 100, 41);
    m_text->setAlignment(Qt::AlignCenter);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    m_bar->setGeometry(20, 60, 160, 2);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 100);
    // Frameless and stays-on-top without a window type: an overlay inside
    // the parent window.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_StyledBackground);
    loadStyle();
    m_bar->setValue(0);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &LoadingDialog::ontimer);
    m_timer->start(10);
}

int LoadingDialog::value() const
{
    return m_bar->value();
}

void LoadingDialog::setText(const QString &text)
{
    m_text->setText(text);
}

void LoadingDialog::ontimer()
{
    // The bar wraps after 100, so the steps run 99, 100, 0, 1 and on; value() reports the current
    // step.
    int v = m_bar->value() + 1;
    if (v > 100)
        v = 0;
    m_bar->setValue(v);
}

void LoadingDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("LoadingDialog"));
}
