#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

class WebPage;

// The view of a WebPage. Scripts handed to runScript() before the page has
// finished loading are kept in order and run once it has loaded; when the
// load fails they are dropped, since they were written for that page, and
// the warning "Could not load page: " with the page's address (query values
// left out) is logged. No context menu. Owned by its parent widget; GUI
// thread only.
class WebView : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebView)

public:
    explicit WebView(QWidget *parent = nullptr);

    WebPage *webPage() const { return m_page; }
    // Takes page instead of the current one (a page on another profile, or
    // one its owner keeps, such as a sign-in page; it must outlive the view
    // or be its child): scripts, load reports and the failed-load warning
    // follow it from now on. The view's own first page is deleted; queued
    // scripts are dropped. Never call QWebEngineView::setPage directly.
    void setWebPage(WebPage *page);

    // Loads url; scripts still queued for the previous page are dropped.
    void open(const QUrl &url);
    // Runs script now when the current page has loaded, else after it has.
    void runScript(const QString &script);
    bool isReady() const { return m_ready; }
    int queuedScripts() const { return m_queue.size(); }

signals:
    // After a successful load, once the queued scripts have been run.
    void pageLoaded(bool ok);

private:
    void onLoadStarted();
    void onLoadFinished(bool ok);

    QPointer<WebPage> m_page;
    bool m_ready = false;
    QStringList m_queue;
};
