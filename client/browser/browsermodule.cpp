/*
 * Implements the browser parts: the message panel is built directly as a WebViewWidget, and a
 * sign-in runs a WxLogin window modally through ModalSeam and returns its code.
 */
#include "client/browser/browsermodule.h"

#include "client/account/wxlogin.h"
#include "client/shell/modalseam.h"
#include "client/web/webviewwidget.h"

#include <QPointer>

BrowserModule::BrowserModule(QObject *parent)
    : QObject(parent)
{
}

MessagePanel *BrowserModule::createMessagePanel(const QString &skin, const QString &pageQuery, QWidget *parent)
{
    return new WebViewWidget(skin, pageQuery, parent);
}

int BrowserModule::runSignIn(const QUrl &page, const QString &title, QString *result, QWidget *parent)
{
    QPointer<WxLogin> window = new WxLogin(page, parent);
    window->setWindowTitle(title);
    const int code = ModalSeam::run(window);
    // The QPointer is null if the window was destroyed while it ran; then result is left untouched
    // and only the code comes back.
    if (window) {
        if (result)
            *result = window->getResult();
        // Its private browser profile goes with it.
        delete window;
    }
    return code;
}
