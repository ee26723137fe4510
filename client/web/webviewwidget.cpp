/*
 * Shows the skin's bundled chat page in a side panel beside the main window. The view sits to the
 * right of a ShadowWidth strip and one pixel below the top line that paintEvent draws. placeBeside
 * keeps the view sized to the panel, and runScript passes scripts on to the view's queue. Every
 * colour here depends only on whether the skin is "default".
 */
#include "client/web/webviewwidget.h"

#include "client/shell/skin.h"
#include "client/web/webpage.h"
#include "client/web/webview.h"
#include "platform/compositing.h"

#include <QPainter>
#include <QPixmap>

namespace {

bool isDefault(const QString &skin)
{
    return skin == QLatin1String("default");
}

} // namespace

WebViewWidget::WebViewWidget(const QString &skin, const QString &pageQuery, QWidget *parent)
    : MessagePanel(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_skin(skin)
{
    setObjectName(QStringLiteral("webWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_view = new WebView(this);
    m_view->webPage()->setOpenLinksOutside(true);
    // The page background follows the skin, so a page that is still loading or failed to load
    // shows the skin's colour.
    m_view->webPage()->setBackgroundColor(isDefault(skin) ? QColor(245, 246, 249) : QColor(43, 50, 110));
    m_view->setGeometry(ShadowWidth, 1, PanelWidth - ShadowWidth, 100);
    resize(PanelWidth, 101);
    // The skin names the folder and pageQuery is appended unchanged: skin "default" with
    // "client.html?uid=1#/list" gives "qrc:/Resource/IM/default/client.html?uid=1#/list".
    m_view->open(QUrl(QStringLiteral("qrc:/Resource/IM/%1/").arg(skin) + pageQuery));
}

QUrl WebViewWidget::pageUrl() const
{
    return m_view->webPage()->requestedUrl();
}

void WebViewWidget::placeBeside(const QRect &windowGeometry)
{
    // Example: a window with top 100, right 1299 and height 700 gives a panel at x 954, y 155, 346
    // by 645, holding a view 320 by 644. A window 55 high or less still gives a one-pixel panel.
    const int height = qMax(1, windowGeometry.height() - TopOffset);
    setGeometry(windowGeometry.right() + 1 - PanelWidth, windowGeometry.top() + TopOffset, PanelWidth, height);
    m_view->setGeometry(ShadowWidth, 1, PanelWidth - ShadowWidth, qMax(0, height - 1));
}

void WebViewWidget::runScript(const QString &script)
{
    m_view->runScript(script);
}

void WebViewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Without a compositing manager the translucent strip would show black:
    // the shadow then falls on the main window's own page colour.
    if (!Compositing::available())
        painter.fillRect(QRect(0, 0, ShadowWidth, height()), isDefault(m_skin) ? QColor(245, 246, 249) : QColor(43, 47, 108));
    // A missing shadow picture leaves the strip as it was before this step: filled without
    // compositing, transparent with it.
    const QPixmap shadow(Skin::picture(QStringLiteral("Public/left.png")));
    if (!shadow.isNull())
        painter.drawPixmap(QRect(0, 0, ShadowWidth, height()), shadow);
    painter.fillRect(QRect(ShadowWidth, 0, width() - ShadowWidth, 1),
                     isDefault(m_skin) ? QColor(225, 225, 225) : QColor(29, 29, 65));
}
