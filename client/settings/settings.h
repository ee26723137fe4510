#pragma once

#include <QWidget>

#include <functional>

class PluginCheck;
class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
struct MaxInstall;

// The settings page of the main window: result folder, start with the
// system, render-progress reminders, WeChat/QQ bindings, the 3ds Max
// plug-in, the local cache, feedback and the client's version. Every change
// is applied at once.
//
// Owned by the main window's content area and deleted when closed. It knows
// no other feature: the WeChat and binding dialogs, the folder dialog and
// the start of the repair tool come in through setters; what the window must
// do (open the feedback chat, end the session for a cache clearing) leaves
// as signals. GUI thread. Store failures are logged by the store and leave
// the page as it is; a reminder change the service did not take is undone
// on the page and told in a notice.
class Settings : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Settings)
public:
    static constexpr int PathMargin = 271;

    using FolderChooser = std::function<QString(QWidget *parent, const QString &title, const QString &start)>;
    using DialogRunner = std::function<void(QWidget *parent)>;
    using ProgramStarter = std::function<bool(const QString &program)>;

    // programDir holds the shipped plug-in, "script.ini" and the repair
    // tool; empty means the running program's folder.
    explicit Settings(QWidget *parent = nullptr, const QString &programDir = QString());
    ~Settings() override;

    // Shows the WeChat dialog modally (reminders by WeChat need a binding).
    void setWxDialog(DialogRunner runner) { m_wxDialog = std::move(runner); }
    // Shows the account binding dialog modally.
    void setAccountBindDialog(DialogRunner runner) { m_accountBindDialog = std::move(runner); }
    // Replaces the folder dialog (tests).
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    // Replaces the detached start of the repair tool (tests).
    void setProgramStarter(ProgramStarter starter) { m_startProgram = std::move(starter); }

    QString repairToolPath() const;

signals:
    // The main window opens its message panel on the feedback chat.
    void showYjfk();
    // The user confirmed clearing the cache: the window ends the session
    // with -123456789 and, once the window is gone, runs
    // SettingsActions::clearLocalCache().
    void cacheClearRequested();
    // The plug-in list was shown or the plug-in check has its answer.
    void pluginCheckShown();
    void closed();

public slots:
    void loadStyle();
    void on_btncheckscript_clicked();
    void on_btnshowscript_clicked();
    void on_btnyjfk_clicked();
    void on_btnManual_clicked();
    void setclientjobwarn();
    void on_btnclearcache_clicked();
    void on_btnmodifypath_clicked();
    void showAccountBind(bool checked);
    void on_btnautostart_clicked(bool checked);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildForm();
    void showResultPath();
    void refreshBindings();
    // Shows CUser's reminder values in the reminder controls.
    void showReminders();
    void runPluginCheck();
    void showPluginResult(const QVector<MaxInstall> &installs);

    QString m_programDir;
    PluginCheck *m_pluginCheck;
    // What the running check's answer is for: the hint, the list or both.
    bool m_wantHint = false;
    bool m_wantList = false;
    DialogRunner m_wxDialog;
    DialogRunner m_accountBindDialog;
    FolderChooser m_chooseFolder;
    ProgramStarter m_startProgram;

    QFrame *m_left = nullptr;
    QLabel *m_lblpath = nullptr;
    QPushButton *m_btnwx = nullptr;
    QPushButton *m_btnqq = nullptr;
    QPushButton *m_btnautostart = nullptr;
    QCheckBox *m_chkclient = nullptr;
    QCheckBox *m_chkwx = nullptr;
    QRadioButton *m_r15 = nullptr;
    QRadioButton *m_r30 = nullptr;
    QRadioButton *m_r45 = nullptr;
    QRadioButton *m_r60 = nullptr;
    QWidget *m_scriptHint = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_install = nullptr;
    QWidget *m_normal = nullptr;
};
