#pragma once

#include "client/account/accountrequests.h"

#include <QDialog>
#include <QPoint>
#include <QString>

class QFrame;
class QLabel;
class QLineEditEx;
class QPushButton;
class QTimer;
class RequestRunner;

// The form that binds an unbound WeChat (kind 0) or QQ (kind 1) sign-in to a
// phone account: an existing account with its password, or a new account
// registered with an SMS code. Built by the login loop for one modal run
// after the sign-in window reported an unbound account; result 1 when the
// session is filled exactly as after a login, 0 otherwise.
//
// Its requests block in a local event loop on the GUI thread; a button that
// started one ignores further clicks until the answer, and a dialog closed
// meanwhile ends with 0 and leaves the late answer unread. Every service
// error stays on the page as a text in lblhint. GUI thread only.
class RegUser : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RegUser)

public:
    static constexpr int CountdownSeconds = 120;

    explicit RegUser(int kind, QWidget *parent = nullptr);
    ~RegUser() override;

    void setThirdLoginId(const QString &id) { m_thirdLoginId = id; }
    QString thirdLoginId() const { return m_thirdLoginId; }
    int kind() const { return m_kind; }
    int step() const { return m_step; }
    int countdown() const { return m_countdown; }
    QString page() const { return m_page; }
    // A service request of the form is under way.
    bool isBusy() const { return m_busy; }
    // The countdown's tick (1000 ms); tests shorten it.
    QTimer *countdownTimer() const { return m_timer; }

    // Shows a page: "Phone", "Register", "Confirm", any other name the
    // success view.
    void setPage(const QString &name);

    // The texts of the service's codes.
    static QString authCodeErrorText(int errcode);
    static QString bindErrorText(int errcode);
    static QString registerErrorText(int errcode);
    // The "ip" of the code request: the first IPv4 address of the machine's
    // interfaces that is not a loopback address, else the host name.
    static QString clientAddress();

public slots:
    void loadStyle();
    void on_btnclose_clicked();
    void on_btnnext_clicked();
    void on_btnback_2_clicked();
    void AuthCodeClicked();
    void AuthCodeCountdown();
    void on_btnreg_clicked();
    void on_btnbinding_clicked();
    void done(int result) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void buildForm();
    QLineEditEx *field(QFrame *frame, const char *name, const QString &icon, int iconW, int iconH,
                       const QRect &geometry, const QString &placeholder);
    void stopCountdown();
    // Handles a bind or register answer; returns when the dialog may go on.
    void finishLogin(const AccountRequests::Answer &answer, bool registering);

    int m_kind;
    // The form's service requests; their answers come back to its slots.
    RequestRunner *m_requests;
    QString m_thirdLoginId;
    int m_step = 1;
    int m_countdown = 0;
    QString m_page;
    bool m_busy = false;
    bool m_closed = false;
    bool m_loginPending = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QPoint m_pressPos;

    QTimer *m_timer = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_hint = nullptr;
    QLabel *m_ok = nullptr;
    QLabel *m_success = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_back2 = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_authCode = nullptr;
    QPushButton *m_reg = nullptr;
    QPushButton *m_binding = nullptr;
    QPushButton *m_login = nullptr;
    QFrame *m_framePhone = nullptr;
    QFrame *m_frameReg = nullptr;
    QFrame *m_frameConfirm = nullptr;
    QLineEditEx *m_phone = nullptr;
    QLineEditEx *m_code = nullptr;
    QLineEditEx *m_password = nullptr;
    QLineEditEx *m_newPassword = nullptr;
};
