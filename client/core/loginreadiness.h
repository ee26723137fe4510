#pragma once

#include <QObject>

// What a login needs that start-up prepares behind the login dialog, so that
// the dialog shows at once: render.db open (and upgraded), and the start-up
// lookups done (service hosts, update step, storage region).
//
// Start-up marks each part as it completes; the login dialog fills in the
// remembered user once the store is open, and its login (and the WeChat/QQ
// buttons) wait with the "登录中" card until both parts are done. When the
// store cannot be opened, or start-up hands over to an update, start-up asks
// the dialog to close instead.
//
// Owned by start-up for the life of the program; GUI thread only.
class LoginReadiness : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginReadiness)

public:
    explicit LoginReadiness(QObject *parent = nullptr);

    bool storeOpen() const { return m_storeOpen; }
    bool servicesKnown() const { return m_servicesKnown; }
    // Both parts done: a login may start.
    bool ready() const { return m_storeOpen && m_servicesKnown; }
    bool closing() const { return m_closing; }

    // A new pass of the login loop opens render.db again.
    void storeOpening();
    void setStoreOpen();
    void setServicesKnown();
    // The login dialog is to close without a login (store failure, update
    // hand-over); the loop's pass decides what follows.
    void requestClose();

signals:
    void storeOpened();
    void becameReady();
    void closeRequested();

private:
    void announceReady(bool wasReady);

    bool m_storeOpen = false;
    bool m_servicesKnown = false;
    bool m_closing = false;
};
