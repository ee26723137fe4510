#pragma once

#include <QString>
#include <QWidget>
#include <QtPlugin>

class QRect;
class QUrl;

// The message panel as the program sees it: a window beside the main window
// that shows the chat page (WebViewWidget in the browser module). Created
// by BrowserParts with the main window as its parent; GUI thread only.
class MessagePanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessagePanel)

public:
    // Puts the panel at the right edge of a window with this frame geometry.
    virtual void placeBeside(const QRect &windowGeometry) = 0;
    // Runs script in the page (queued until the page has loaded).
    virtual void runScript(const QString &script) = 0;

protected:
    MessagePanel(QWidget *parent, Qt::WindowFlags flags);
};

// The parts of the client that show pages in the embedded browser: the
// message panel and the WeChat/QQ sign-in window. They live in a loadable
// module (skyrend-browser.so in the program's folder) so that the program
// itself does not load the browser engine and its eighty-odd libraries
// before the login window: the module is loaded on first use of either part.
// The module calls into the program's own libraries (skin, constants, the
// user), which the program exports to it.
//
// GUI thread only.
class BrowserParts
{
public:
    virtual ~BrowserParts() = default;

    // A new message panel showing the chat page of skin; pageQuery is the
    // part after the skin folder ("client.html?uid=..#/list"). parent owns it.
    virtual MessagePanel *createMessagePanel(const QString &skin, const QString &pageQuery, QWidget *parent) = 0;
    // Runs the sign-in window on page with title through ModalSeam; returns
    // its result code (0: closed) and fills result with the page's text.
    virtual int runSignIn(const QUrl &page, const QString &title, QString *result, QWidget *parent) = 0;

    // The browser parts, loaded from the module on the first call. Null when
    // the module is missing or does not load (logged with the loader's
    // error; the next call tries again): the feature then does not open.
    static BrowserParts *get();
    // Parts built into the program instead (tests and tools that link the
    // module's code); get() returns them from now on.
    static void install(BrowserParts *parts);
    // The module file get() loads: skyrend-browser.so in the program's
    // folder, unless set (tests, which run outside that folder).
    static QString moduleFile();
    static void setModuleFile(const QString &file);

    // The local sign-in page of the current skin ("login", "bind", "unbind").
    static QUrl signInPage(const QString &name);
};

#define SKYREND_BROWSERPARTS_IID "example.skyrend.BrowserParts/1"
Q_DECLARE_INTERFACE(BrowserParts, SKYREND_BROWSERPARTS_IID)
