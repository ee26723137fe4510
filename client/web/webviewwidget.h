#pragma once

#include "client/browser/browserparts.h"

#include <QString>

class WebView;

// The message panel: a frameless, translucent window at the main window's
// right edge that shows the bundled chat page of the current skin
// ("qrc:/Resource/IM/<skin>/client.html?uid=..&t=..&token=..#/list").
// Its left strip carries the skin's shadow piece, a one-pixel line runs
// along its top. Links the page opens in a new tab go to the system
// browser (WebPage with openLinksOutside).
//
// Created by the session assembly on first use with the main window as its
// parent, so it dies with the window; GUI thread only. A page that fails to
// load leaves the panel empty (the failure is logged without the link's
// signature).
class WebViewWidget : public MessagePanel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebViewWidget)

public:
    static constexpr int PanelWidth = 346;
    static constexpr int ShadowWidth = 26;
    static constexpr int TopOffset = 55; // below the main window's title strip

    // skin: the skin name ("default" or another); pageQuery: the part after
    // the skin folder ("client.html?uid=..#/list").
    WebViewWidget(const QString &skin, const QString &pageQuery, QWidget *parent);

    WebView *view() const { return m_view; }
    QUrl pageUrl() const;
    // Puts the panel at the right edge of a window with this frame
    // geometry: 346 wide, from 55 below its top to its bottom.
    void placeBeside(const QRect &windowGeometry) override;
    // Runs script in the page (queued until the page has loaded).
    void runScript(const QString &script) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_skin;
    WebView *m_view = nullptr;
};
