#pragma once

#include "client/browser/browserparts.h"

#include <QObject>

// The browser parts themselves: the message panel is a WebViewWidget, the
// sign-in window a WxLogin. The module (skyrend-browser.so) holds this class
// with the embedded browser's code; tests and tools that link that code
// directly install an instance with BrowserParts::install(). GUI thread only.
class BrowserModule : public QObject, public BrowserParts
{
    Q_OBJECT
    Q_INTERFACES(BrowserParts)

public:
    explicit BrowserModule(QObject *parent = nullptr);

    MessagePanel *createMessagePanel(const QString &skin, const QString &pageQuery, QWidget *parent) override;
    int runSignIn(const QUrl &page, const QString &title, QString *result, QWidget *parent) override;
};
