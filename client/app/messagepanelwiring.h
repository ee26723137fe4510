#pragma once

#include <QObject>
#include <QPointer>

class MainWindow;
class QMenu;
class MessagePanel;
class QPushButton;

// Hangs the message panel (WebViewWidget) off one main window: btnmsg
// toggles it, the panel follows the window's moves and size, and it closes
// wherever the window turns to something else (minimise, hide, skin and
// account menus, settings, a tab; SessionView closes it for a task's
// detail). Also the target of "联系客服" in the message dialogs and of the
// feedback entry of the settings page.
//
// A child of its window, created by SessionView; GUI thread only. The panel
// is made on first use (which loads the browser module) and dies with the
// window; without the browser module the panel does not open.
class MessagePanelWiring : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessagePanelWiring)

public:
    // accountMenu (may be null) is the account feature's menu under the
    // account button: the panel closes before it shows.
    MessagePanelWiring(MainWindow *window, QMenu *accountMenu);
    ~MessagePanelWiring() override;

    bool isOpen() const { return m_open; }
    MessagePanel *panel() const;

    // The scripts the window runs in the page when it opens the panel: the
    // endpoints as JSON data, then the socket and the offline messages.
    static QStringList openingScripts();

public slots:
    // btnmsg: hides the red dot and opens or closes the panel.
    void webview_clicked();
    // Opens the panel (an open panel stays open): the message dialogs'
    // "联系客服", a private-message notice.
    void showwebview();
    void contactUs();
    // Opens the panel on the feedback chat.
    void showYjfk();
    // Closes the panel when it is open.
    void closePanel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ensurePanel();
    void place();
    void setOpen(bool open);

    MainWindow *m_window;
    QPointer<QPushButton> m_btnMsg;
    QPointer<MessagePanel> m_panel;
    bool m_open = false;
};
