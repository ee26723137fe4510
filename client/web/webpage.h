#pragma once

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

// A page of the embedded browser with the client's rules:
// - the page's console is silent: nothing the page prints reaches error.log
//   or the log upload (pages carry tokens and link signatures);
// - a TLS error is overridden only when the presented chain verifies against
//   the client's own trust (TlsSetup: system CAs plus extraCaFile) for the
//   URL's host name; hosts given as addresses are never accepted;
// - with openLinksOutside on (the default), a link the user clicks, and a
//   page the page opens in a new browser tab, is handed to the system
//   browser when it is http or https and dropped otherwise; the page itself
//   stays where it is. Other window kinds (pop-up dialogs, windows) are
//   refused. With it off every navigation stays inside and no window opens.
// Owned by its view or by whoever creates it; GUI thread only.
class WebPage : public QWebEnginePage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebPage)

public:
    explicit WebPage(QObject *parent = nullptr);
    explicit WebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setOpenLinksOutside(bool on);
    bool opensLinksOutside() const { return m_linksOutside; }

    // The URL for a log line: scheme, host, port and path, and the names of
    // the query items without their values (a page URL may hold a signature).
    static QString loggableUrl(const QUrl &url);

    // True when chain (leaf first) verifies against TlsSetup's trust for
    // host, which must be a name; an address, an empty chain or host fails.
    static bool chainTrusted(const QList<QSslCertificate> &chain, const QString &host);

    // Whether an address that came from a page may go to the system browser.
    static bool isOutsideLink(const QUrl &url);

signals:
    // A link handed to the system browser (for the owner's bookkeeping).
    void linkOpenedOutside(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
    bool certificateError(const QWebEngineCertificateError &error) override;

private:
    void openOutside(const QUrl &url);

    bool m_linksOutside = true;
    // A page made for createWindow() that only catches the address the
    // opener wanted and then goes away.
    bool m_catcher = false;
    QPointer<WebPage> m_opener;
};
