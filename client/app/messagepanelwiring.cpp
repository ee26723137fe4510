/*
 * Keeps one main window's message panel in step with that window, with the open state held in
 * m_open and mirrored by the button's check mark. Every open or close goes through setOpen, which
 * builds the panel on first use with ensurePanel, puts it beside the window with place, and runs
 * the page's opening or closing scripts. The window's signals, the skin and account menus, the
 * buttons and the tabs either toggle the panel or force it shut. The event filter on the window
 * moves an open panel along with the window and closes it on hide, close or minimise.
 */
#include "client/app/messagepanelwiring.h"

#include "client/browser/browserparts.h"
#include "client/core/constants.h"
#include "client/core/linksignature.h"
#include "client/shell/mainwindow.h"
#include "client/shell/mymenu.h"
#include "client/shell/radiobuttonex.h"
#include "client/shell/skin.h"

#include <QDateTime>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QWindowStateChangeEvent>

MessagePanelWiring::MessagePanelWiring(MainWindow *window, QMenu *accountMenu)
    : QObject(window)
    , m_window(window)
    , m_btnMsg(window->messageButton())
{
    connect(window, &MainWindow::messageClicked, this, &MessagePanelWiring::webview_clicked);
    connect(window, &MainWindow::contactUsRequested, this, &MessagePanelWiring::contactUs);
    // Everything that turns the window to something else closes the panel
    // first: menus before they run (their loop would keep the panel up),
    // pages and tabs when chosen.
    connect(window->skinMenu(), &QMenu::aboutToShow, this, &MessagePanelWiring::closePanel);
    for (QPushButton *button : {window->modelDownloadButton(), window->skinButton()})
        connect(button, &QPushButton::pressed, this, &MessagePanelWiring::closePanel);
    if (accountMenu)
        connect(accountMenu, &QMenu::aboutToShow, this, &MessagePanelWiring::closePanel);
    connect(window, &MainWindow::settingsClicked, this, &MessagePanelWiring::closePanel);
    // Tab tags run from 1 to 3; a tag with no button returns null and gets no connection.
    for (int tag = 1; tag <= 3; ++tag) {
        if (RadioButtonEx *tab = window->tabButton(tag))
            connect(tab, &RadioButtonEx::OnClick, this, &MessagePanelWiring::closePanel);
    }
    // Moves, size changes, minimising and hiding (the close button, the
    // close event) reach the panel through the window's events.
    window->installEventFilter(this);
}

MessagePanelWiring::~MessagePanelWiring() = default;

MessagePanel *MessagePanelWiring::panel() const
{
    return m_panel;
}

QStringList MessagePanelWiring::openingScripts()
{
    // The endpoints go in as JSON, so no configured text can become code.
    const Constants &c = Constants::get();
    const QJsonObject endpoints{{QStringLiteral("chatHttpBase"), c.chatHttpBase},
                                {QStringLiteral("chatWsUrl"), c.chatWsUrl},
                                {QStringLiteral("userCentreBase"), c.userCentreBase}};
    // Compact JSON is also a valid JavaScript object literal, so the first script passes a single
    // object argument: setOnline({"chatHttpBase":…,"chatWsUrl":…,"userCentreBase":…}).
    return {QStringLiteral("setOnline(%1);").arg(QString::fromUtf8(QJsonDocument(endpoints).toJson(QJsonDocument::Compact))),
            QStringLiteral("connectSocket();"), QStringLiteral("getOfflineMessage();")};
}

bool MessagePanelWiring::ensurePanel()
{
    if (m_panel)
        return true;
    BrowserParts *parts = BrowserParts::get();
    if (!parts)
        return false;
    // The query carries the current time in seconds since the epoch. The panel's parent is the
    // window, so it is destroyed with the window, and the QPointer m_panel then reads null.
    m_panel = parts->createMessagePanel(Skin::current(), messagePageQuery(QDateTime::currentSecsSinceEpoch()), m_window);
    return m_panel;
}

void MessagePanelWiring::place()
{
    if (m_panel)
        m_panel->placeBeside(m_window->frameGeometry());
}

void MessagePanelWiring::setOpen(bool open)
{
    // A request for the state the panel already has does nothing, so a second close runs no
    // closeSocket and a second open does not reconnect.
    if (open == m_open)
        return;
    if (open) {
        if (!ensurePanel()) {
            // No browser: the panel stays closed and so does its button.
            if (m_btnMsg)
                m_btnMsg->setChecked(false);
            return;
        }
        // The panel is positioned before it is shown, so it first appears beside the window's
        // current frame.
        place();
        m_panel->show();
        m_panel->raise();
        for (const QString &script : openingScripts())
            m_panel->runScript(script);
    } else if (m_panel) {
        // Only the socket is closed and the panel hidden; the panel object is kept, and the next
        // opening runs the opening scripts again.
        m_panel->runScript(QStringLiteral("closeSocket();"));
        m_panel->hide();
    }
    // This is only reached when the change succeeded, so a failed open leaves m_open false.
    m_open = open;
    if (m_btnMsg)
        m_btnMsg->setChecked(open);
}

void MessagePanelWiring::webview_clicked()
{
    m_window->setMessagePointVisible(false);
    setOpen(!m_open);
}

void MessagePanelWiring::showwebview()
{
    m_window->setMessagePointVisible(false);
    m_window->showMainForm();
    setOpen(true);
}

void MessagePanelWiring::contactUs()
{
    showwebview();
}

void MessagePanelWiring::showYjfk()
{
    showwebview();
    // The route is sent only if the open took effect; without a browser, m_open stays false and
    // m_panel may be null.
    if (m_open)
        m_panel->runScript(QStringLiteral("router.navigate('#/chat/develop');"));
}

void MessagePanelWiring::closePanel()
{
    setOpen(false);
}

bool MessagePanelWiring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (m_open)
                place();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            closePanel();
            break;
        case QEvent::WindowStateChange:
            // A state change that leaves the window minimised closes the panel; restoring or
            // maximising only moves an open panel to the new frame.
            if (m_window->isMinimized())
                closePanel();
            else if (m_open)
                place();
            break;
        default:
            break;
        }
    }
    // Events are only observed here: the base call returns false, so the window still handles
    // every one of them.
    return QObject::eventFilter(watched, event);
}
