#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

class WebPage;

// The view of a WebPage. Scripts handed to runScript() before the page has
// finished loading are kept in order and run once it has loaded; when the
// load fails they are dropped (with a log line), since they were written for
// that page. No context menu. Owned by its parent widget; GUI thread only.
class WebView : public QWebEngineView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebView)

public:
    explicit WebView(QWidget *parent = nullptr);

    WebPage *webPage() const { return m_page; }
    // Shows page instead of the current one (a page on another profile, or
    // one its owner keeps; it must outlive the view or be its child); the
    // view's own first page is deleted. Queued scripts are dropped.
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

    WebPage *m_page = nullptr;
    bool m_ready = false;
    QStringList m_queue;
};
