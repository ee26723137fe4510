/*
 * Builds the release-notes dialog by hand. The geometry is fixed at 412 by 382, and every widget
 * is placed inside the shadow margin and named for the skin's style sheet. The dialog is then
 * filled with the running version and with notes coloured for the current skin. m_experience
 * accepts and m_close rejects. showOnceForNewVersion() is the entry point: it reads and clears the
 * first-run mark in CConfig before running the dialog modally.
 */
#include "client/update/updatedetailsdialog.h"

#include "client/core/cconfig.h"
#include "client/shell/dialogframe.h"
#include "client/shell/modalseam.h"
#include "client/shell/skin.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>

namespace {

constexpr int Width = 412;
constexpr int Height = 382;

} // namespace

UpdateDetailsDialog::UpdateDetailsDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UpdateDetailsDialog"));
    setFixedSize(Width, Height);
    // w is the shadow margin on each side; inner is the drawable width, 412 - 2 × 26 = 360.
    const int w = ShadowWidth;
    const int inner = Width - 2 * w;

    m_bg = new QLabel(this);
    m_bg->setObjectName(QStringLiteral("lblbg"));
    m_bg->setGeometry(w, w, inner, Height - 2 * w);
    m_bgTop = new QLabel(this);
    m_bgTop->setObjectName(QStringLiteral("lblbgtop"));
    m_bgTop->setGeometry(w, w, inner, 96);
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("lblversion"));
    m_version->setGeometry(w + 24, w + 30, inner - 48, 36);
    m_close = new QPushButton(this);
    m_close->setObjectName(QStringLiteral("btnclose"));
    m_close->setGeometry(w + inner - 28, w + 12, 16, 16);
    m_close->setCursor(Qt::PointingHandCursor);
    m_text = new QTextBrowser(this);
    m_text->setObjectName(QStringLiteral("textBrowser"));
    m_text->setGeometry(w + 12, w + 112, inner - 24, 140);
    m_text->setOpenLinks(false);
    m_text->setFrameShape(QFrame::NoFrame);
    m_experience = new QPushButton(QStringLiteral("立即体验"), this);
    m_experience->setObjectName(QStringLiteral("btnexperience"));
    // The button is centred horizontally: the 140-pixel button starts at w + (360 - 140) / 2 = w +
    // 110. Its top is at 382 - 26 - 58 = 298.
    m_experience->setGeometry(w + (inner - 140) / 2, Height - w - 58, 140, 36);
    m_experience->setCursor(Qt::PointingHandCursor);
    m_experience->setDefault(true);

    setWindowFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The translucent background lets the shadow margin around the inner area show through, since
    // the frameless window draws no border of its own.
    setAttribute(Qt::WA_TranslucentBackground);
    Skin::apply(this, QStringLiteral("UpdateDetailsDialog"));
    // A press anywhere moves the window, as the title-bar drag does.
    new DialogFrame(this, ShadowWidth, Height - 2 * ShadowWidth);

    m_version->setText(QStringLiteral("V%1").arg(CConfig::instance()->appVersion()));
    // The colour is kept, so textColor() reports the colour the notes were built with.
    m_textColor = textColorFor(Skin::current());
    m_text->clear();
    m_text->setHtml(releaseNotes(m_textColor));

    connect(m_experience, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

QString UpdateDetailsDialog::textColorFor(const QString &skin)
{
    // The "default" skin gets the grey; any other name, including an empty one, gets white.
    return skin == QLatin1String("default") ? QStringLiteral("#798088") : QStringLiteral("#ffffff");
}

QString UpdateDetailsDialog::releaseNotes(const QString &color)
{
    QString text = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC '-//W3C//DTD HTML 4.0//EN' 'http://www.w3.org/TR/REC-html40/strict.dtd'>"
        "<html><head><meta name='qrichtext' content='1' /><style type='text/css'>ol{margin-left: -20px; "
        "margin-bottom: 0px; color:textcolor; list-style-type: none;} li{line-height:22px; font-family:'微软雅黑'; "
        "font-size:12px;  margin-bottom: 5px;}</style></head><body><ol>"
        "<li>客户端可拉伸和全屏显示</li>"
        "<li>修复下载欠费弹窗，充值按钮点击打不开充值网页的Bug</li>"
        "<li>修复其它Bug</li>"
        "</ol></body></html>");
    // Every occurrence of the placeholder is replaced, so with "#ffffff" the list rule reads
    // color:#ffffff.
    text.replace(QLatin1String("textcolor"), color);
    return text;
}

bool UpdateDetailsDialog::showOnceForNewVersion(QWidget *parent)
{
    CConfig *config = CConfig::instance();
    if (!config->newVersionFirstRun())
        return false;
    // The mark is cleared before the dialog runs, so however the dialog ends, it does not show on
    // the next start.
    config->setNewVersionFirstRun(false);
    ModalSeam::run(new UpdateDetailsDialog(parent));
    return true;
}
