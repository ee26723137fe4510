#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class Document;
class QLabel;
class QWebChannel;
class QWebEngineProfile;
class WebPage;
class WebView;

// The WeChat/QQ sign-in window: a frameless window showing one sign-in page
// (a local page holding the third party's QR widget, or a service page that
// leads to one) and taking the outcome the service's page hands over through
// the bridge "content".
//
// Created for one modal run by the login loop or the account binding dialog;
// the result code is the page's ret (0: closed by the user), getResult() the
// text that came with it. GUI thread only.
//
// Only a call made while the window shows an https page of the API host
// (name and port, as configured) counts, and only the first; calls from the
// local pages (they also run the third party's script) or any other site are
// ignored and logged without their text. The window has a private,
// off-the-record browser profile released with it, so no cookie or storage
// of one sign-in reaches the next or the client's other pages.
class WxLogin : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WxLogin)

public:
    explicit WxLogin(const QUrl &url, QWidget *parent = nullptr);
    ~WxLogin() override;

    QString getResult() const { return m_result; }

    // True when url is an https page of the configured API host and port.
    static bool isServicePage(const QUrl &url);

    WebView *view() const { return m_view; }
    WebPage *page() const { return m_page; }
    Document *document() const { return m_document; }
    QWebEngineProfile *profile() const { return m_profile; }

public slots:
    void loadStyle();
    void OnAccept(int ret, const QString &jsonstr);
    void OnUrlChanged(const QUrl &url);
    void OnTitleChanged(const QString &title);
    void done(int result) override;

private:
    void buildForm();

    QLabel *m_title = nullptr;
    QWebEngineProfile *m_profile = nullptr;
    WebPage *m_page = nullptr;
    WebView *m_view = nullptr;
    QWebChannel *m_channel = nullptr;
    Document *m_document = nullptr;
    QString m_result;
    bool m_finished = false;
};
