#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QPushButton;
class RequestRunner;

// The settings panel's account binding dialog: one row for WeChat and one
// for QQ, each with a button that binds the outside account to the
// logged-in user or removes the binding, through the sign-in window. The
// binding state shown is CUser's; the button's "isbind" property picks the
// pictures. Run modally; deletes itself when closed. GUI thread only; the
// binding request and the user record run on the dialog's RequestRunner and
// their answers come back to it (dropped when it is gone).
//
// A binding counts only when the sign-in brought a third-login id and the
// service answered errcode 0; an unbinding only when the user record read
// again afterwards no longer holds the binding. Anything else changes
// nothing and shows nothing.
class AccountBindDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountBindDialog)

public:
    // Runs the sign-in window on page with title; returns its result code
    // and fills result with its text.
    using SignIn = std::function<int(const QUrl &page, const QString &title, QString *result)>;

    explicit AccountBindDialog(QWidget *parent = nullptr);

    // Replaces the sign-in window of the browser module (tests, screenshots).
    void setSignIn(SignIn signIn) { m_signIn = std::move(signIn); }

    QPushButton *wxButton() const { return m_btnwx; }
    QPushButton *qqButton() const { return m_btnqq; }
    // A service request of the dialog is under way.
    bool isBusy() const { return m_busy; }

public slots:
    void loadStyle();
    void on_btnwx_clicked();
    void on_btnqq_clicked();

private:
    void buildForm();
    void toggle(int from);

    QPushButton *m_btnwx = nullptr;
    QPushButton *m_btnqq = nullptr;
    SignIn m_signIn;
    RequestRunner *m_requests;
    bool m_busy = false;
};
