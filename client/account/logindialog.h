#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

class LoadingDialog;
class LoginReadiness;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEditEx;
class QPushButton;

// The password login dialog, the first window a user sees. The login loop
// builds one per pass and runs it modally; its result is 0 (closed), 1
// (logged in: CConfig and CUser are filled), 2 (WeChat login asked for) or 3
// (QQ login asked for). It deletes itself when it closes.
//
// When it opens it loads the settings row into CConfig, creates the result
// folder, refreshes the start-up entry, and fills in the remembered user;
// with auto-login it logs in by itself 100 ms later. The login request
// blocks in a local event loop on the GUI thread; the login button is
// disabled meanwhile.
//
// At start-up the dialog shows before the store is open and the service
// hosts are known (`readiness`): the settings and the remembered user are
// loaded once the store is open (a user name typed meanwhile is kept), and
// a login, or the WeChat/QQ choice, waits with the "登录中" card until both
// are ready. When start-up asks it to close (the store failed, an update
// takes over), it ends with 0. Without a readiness everything is taken as
// ready when the dialog is built.
class loginDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(loginDialog)

public:
    static constexpr int AutoLoginDelayMs = 100;
    static constexpr int LoginAttempts = 5;

    explicit loginDialog(QWidget *parent = nullptr, LoginReadiness *readiness = nullptr);
    ~loginDialog() override;

    // The text shown for a login answer's errcode (other than 0).
    static QString errorText(int errcode);

    QLineEditEx *userField() const { return m_user; }
    QLineEditEx *passwordField() const { return m_password; }

public slots:
    void btnclose_clicked();
    void done(int result) override;
    void btnlogin_clicked();
    void setrememberChecked(bool checked);
    void setautoLoginChecked(bool checked);
    void keyPress();
    void passwordPress();
    void edtUserTextChange();
    void findPwd();
    void regNow();
    void on_btnwx_clicked();
    void on_btnqq_clicked();
    void loadStyle();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildWidgets();
    void prepareSession();
    void storeOpened();
    void fillRemembered(bool fillFields);
    void showError(const QString &text, QWidget *focus = nullptr);
    QString typedPassword() const;
    // Runs `step` now when everything a login needs is ready, else with the
    // "登录中" card shown once it is; the login button stays disabled
    // meanwhile.
    void whenReady(std::function<void()> step);
    void runWaitingStep();
    void showWorking();
    void endWorking();
    void sendLogin(const QString &username, const QString &password);

    QLabel *m_error = nullptr;
    QFrame *m_frame = nullptr;
    QLineEditEx *m_user = nullptr;
    QLineEditEx *m_password = nullptr;
    QCheckBox *m_remember = nullptr;
    QCheckBox *m_autoLogin = nullptr;
    QPushButton *m_login = nullptr;
    LoginReadiness *m_readiness = nullptr;
    QPointer<LoadingDialog> m_working;
    std::function<void()> m_waitingStep;
    // The remembered password; the field only shows a mask for it.
    QString m_rememberedPassword;
    bool m_requesting = false;
    bool m_cancelled = false;
};
