/*
 * Builds the fixed-size, frameless and translucent follow-the-account notice. Labels are placed by
 * geometry and styled by the skin through their object names, and it adds a bottom picture and a
 * close button that rejects the dialog.
 */
#include "client/account/wxdialog.h"

#include "client/shell/dialogframe.h"
#include "client/shell/skin.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Returns the label so that callers can set its alignment or a pixmap.
QLabel *label(QWidget *parent, const char *name, const QRect &geometry, const QString &text = QString())
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    return l;
}

} // namespace

WxDialog::WxDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("WxDialog"));
    setFixedSize(374, 266);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // The dialog is deleted once closed, so the opener must not keep its pointer past the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);

    // The card and its texts sit inside a 26-pixel margin left for the translucent surround,
    // matching the 26 passed to DialogFrame.
    label(this, "lblbgwin", QRect(26, 26, 322, 214));
    label(this, "lbltitle", QRect(0, 88, 374, 16), QStringLiteral("您还没有关注澜绘微信公众号哦~"))
        ->setAlignment(Qt::AlignCenter);
    label(this, "lblttt", QRect(0, 138, 374, 14), QStringLiteral("手机扫描右下角二维码"))->setAlignment(Qt::AlignCenter);
    label(this, "lblttt2", QRect(0, 160, 374, 14), QStringLiteral("关注并绑定账号可及时获取任务进度提醒"))
        ->setAlignment(Qt::AlignCenter);
    QLabel *picture = label(this, "lblbottomimg", QRect(77, 211, 220, 29));
    picture->setPixmap(QPixmap(Skin::picture(QStringLiteral("settings/bg_wxwarn.png"))));

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(324, 34, 16, 16);
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    new DialogFrame(this, 26, 30);
    loadStyle();
}

void WxDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("WxDialog"));
}
