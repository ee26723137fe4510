/*
 * Ties script runs to page loads: runScript queues scripts while m_ready is false, onLoadFinished
 * runs them in order on success or drops them with a log line on failure, and setWebPage and open
 * clear the queue and readiness whenever the page or its address changes.
 */
#include "client/web/webview.h"

#include "client/web/webpage.h"

#include <QDebug>

WebView::WebView(QWidget *parent)
    : QWebEngineView(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    setWebPage(new WebPage(this));
}

void WebView::setWebPage(WebPage *page)
{
    if (!page || page == m_page)
        return;
    const QPointer<WebPage> old = m_page;
    // Disconnecting first stops the replaced page's load signals from reaching onLoadStarted and
    // onLoadFinished and changing m_ready for the new page.
    if (old)
        disconnect(old, nullptr, this, nullptr);
    m_page = page;
    m_queue.clear();
    m_ready = false;
    setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, &WebView::onLoadStarted);
    connect(page, &QWebEnginePage::loadFinished, this, &WebView::onLoadFinished);
    // Guarded: should the engine release a page of the view's own in
    // setPage, it is not released twice.
    if (old && old->parent() == this)
        delete old.data();
}

void WebView::open(const QUrl &url)
{
    m_queue.clear();
    m_ready = false;
    m_page->load(url);
}

void WebView::runScript(const QString &script)
{
    if (m_ready)
        m_page->runJavaScript(script);
    else
        m_queue << script;
}

void WebView::onLoadStarted()
{
    // Any new load, including one the page starts by itself, makes later scripts queue until it
    // finishes.
    m_ready = false;
}

void WebView::onLoadFinished(bool ok)
{
    if (!ok) {
        qWarning().noquote() << QStringLiteral("Could not load page: ")
                + WebPage::loggableUrl(m_page->requestedUrl());
        if (!m_queue.isEmpty()) {
            qInfo().noquote() << QStringLiteral("网页加载失败, 丢弃%1条待运行脚本: %2")
                                     .arg(m_queue.size())
                                     .arg(WebPage::loggableUrl(m_page->requestedUrl()));
        }
        m_queue.clear();
        emit pageLoaded(false);
        return;
    }
    m_ready = true;
    // The queue is taken out and cleared before the scripts run, so it is already empty when
    // pageLoaded(true) is emitted.
    const QStringList queued = m_queue;
    m_queue.clear();
    for (const QString &script : queued)
        m_page->runJavaScript(script);
    emit pageLoaded(true);
}
