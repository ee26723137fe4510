/*
 * Builds the failed-render help card from absolutely placed labels and buttons whose object names
 * the skin style sheet targets. Widgets are created bottom to top, so later ones draw over the
 * background labels. After the children exist, connectSlotsByName ties the btnkf and btncheck
 * clicks to their slots by name. The style is then applied, the window made frameless and
 * translucent, and a DialogFrame added for the shadow and dragging. open() parents a new card to
 * the caller's top-level window and hands it to ModalSeam::run, and WA_DeleteOnClose disposes of
 * it.
 */
#include "client/settings/errordialog.h"

#include "client/core/constants.h"
#include "client/shell/dialogframe.h"
#include "client/shell/modalseam.h"
#include "client/shell/servicecontact.h"
#include "client/shell/skin.h"
#include "platform/launcher.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

ErrorDialog::ErrorDialog(QWidget *parent)
    : QDialog(parent)
{
    Skin::ensureReady();
    setObjectName(QStringLiteral("ErrorDialog"));
    setWindowTitle(QStringLiteral("Dialog"));
    resize(452, 296);

    // Created bottom to top, so the stacking is the creation order.
    label("lblbgwin", QRect(26, 26, 400, 244));
    label("lblbg", QRect(26, 76, 400, 150));

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(402, 34, 16, 16);
    close->setFocusPolicy(Qt::NoFocus);
    close->setFlat(true);
    close->setAutoDefault(false);
    close->setDefault(false);
    // Closing rather than rejecting goes through close(), and with WA_DeleteOnClose that deletes
    // the card.
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    QLabel *title = label("lbltitle", QRect(76, 42, 300, 18), QStringLiteral("可能原因"));
    title->setAlignment(Qt::AlignCenter);
    label("lbl_nosolve", QRect(215, 241, 90, 14), QStringLiteral("依然无法解决？"));

    auto *contact = new QPushButton(this);
    contact->setObjectName(QStringLiteral("btnkf"));
    contact->setGeometry(319, 236, 90, 24);
    contact->setCursor(Qt::PointingHandCursor);
    contact->setFocusPolicy(Qt::NoFocus);
    contact->setAutoDefault(false);

    label("lbldot", QRect(61, 114, 5, 5));
    QLabel *vray = label("lbl_vray", QRect(76, 110, 311, 31),
        QStringLiteral("场景中存在raytrace材质或贴图, 因为vray不支持所以会导致渲染失败"));
    vray->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    vray->setWordWrap(true);

    auto *check = new QPushButton(QStringLiteral("如何检查？"), this);
    check->setObjectName(QStringLiteral("btncheck"));
    check->setGeometry(149, 129, 75, 14);
    check->setCursor(Qt::PointingHandCursor);
    check->setFocusPolicy(Qt::NoFocus);
    check->setAutoDefault(false);

    QLabel *zero = label("lbl_zeroline", QRect(76, 172, 281, 16), QStringLiteral("场景中存在点数为0的样条线"));
    zero->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    zero->setWordWrap(true);
    label("lbldot2", QRect(61, 176, 5, 5));

    // Must run after btnkf and btncheck exist. Renaming either button silently disconnects its
    // slot.
    QMetaObject::connectSlotsByName(this);

    loadStyle();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    m_frame = new DialogFrame(this, ShadowWidth, DragHeight);
}

// Plain text keeps markup-like characters literal. Labels made with no text, such as lbldot and
// lblbgwin, get their look only from the style sheet.
QLabel *ErrorDialog::label(const char *name, const QRect &geometry, const QString &text)
{
    auto *l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    // Fixed texts only, never markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    return l;
}

void ErrorDialog::open(QWidget *parent)
{
    // With no parent the card is top-level.
    QWidget *top = parent ? parent->window() : nullptr;
    ModalSeam::run(new ErrorDialog(top));
}

void ErrorDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("ErrorDialog"));
}

void ErrorDialog::on_btnkf_clicked()
{
    // Opens the contact page for the configured web base, then accepts so the card goes away.
    ServiceContact::open(this, QUrl(Constants::get().webBase + QStringLiteral("/serviceCenter")));
    accept();
}

void ErrorDialog::on_btncheck_clicked()
{
    // Only opens the article; the card stays open.
    Launcher::openUrl(QUrl(Constants::get().webBase + QStringLiteral("/article/58ecb03392e3b68faf8e992a")));
}
