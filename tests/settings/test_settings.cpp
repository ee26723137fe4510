// The settings page: what it shows from CConfig and CUser, what each control
// changes (settings row, start entry, reminders at the simulated service),
// the plug-in check and list over made-up 3ds Max folders, and the cache
// clearing from the question to a fresh database.
#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cloginresult.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"
#include "client/resources/resources.h"
#include "client/settings/pluginitem.h"
#include "client/settings/pluginlistdialog.h"
#include "client/settings/settings.h"
#include "client/settings/settingsactions.h"
#include "client/shell/skin.h"
#include "client/store/settingsstore.h"
#include "client/store/storeconnection.h"
#include "installer/script.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/simfixture.h"
#include "tests/support/storefixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Creates any missing parent folders first, then replaces the file's content; returns true only if
// the file opened and every byte was written.
bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Finds a named descendant of type T and logs "no <name>" when there is none, so a renamed form
// object is named in the log before the test stops on the null result.
template<typename T> T *child(QWidget *w, const char *name)
{
    T *found = w->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_tmp;
    // Started once in initTestCase; init clears its request log, and tests read what the page sent
    // from it.
    SimFixture m_sim;
    // Set from the login in initTestCase and written back into CUser by init, since tests change
    // CUser.
    QString m_uid;

    QString programDir() const { return m_tmp->path() + "/bin"; }

    // Lays out the plug-in source under programDir: one script file plus two variant folders, each
    // holding the same four files whose content is the variant name. pluginList removes one
    // variant to leave older releases without a plug-in.
    void shipPlugin()
    {
        QVERIFY(write(programDir() + "/Morvex/Maxscript/RenderMaxscript.txt", "v1"));
        for (const char *variant : {"MaxscriptD", "MaxscriptU"}) {
            for (const char *file : {"Morvex.mse", "Newtonsoft.Json.dll", "renderdll.dll", "MorvexMenu.ms"})
                QVERIFY(write(programDir() + "/Morvex/Maxscript/" + variant + "/" + file, variant));
        }
    }

    // Returns the query string of the last reminder request the simulator recorded, or an empty
    // query when there was none; a non-null request also receives the whole recorded request, from
    // which callers read the headers.
    QUrlQuery lastJobWarn(QJsonObject *request = nullptr)
    {
        const QJsonArray requests = m_sim.requests("/v2.0/config/jobwarn");
        if (requests.isEmpty())
            return QUrlQuery();
        if (request)
            *request = requests.last().toObject();
        return QUrlQuery(requests.last().toObject().value("query").toString());
    }

private slots:
    // Logs in through the real API against the simulator and keeps the token in CConfig, so every
    // later request in every test is made as that user; a failed start aborts the run.
    void initTestCase()
    {
        initResources();
        Skin::ensureReady();
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const CLoginResult login = CLoginResult::fromJson(
            JsonValues::parseObject(ServiceApi::login(QStringLiteral("13800138000"), QStringLiteral("render123"))));
        QCOMPARE(login.errcode, 0);
        CConfig::instance()->setToken(login.token);
        m_uid = login.uid;
    }

    // Each test starts from a new temporary folder, a registry file inside it, a fresh store, the
    // shipped plug-in and a known user: reminders off, interval 30, no account bindings, start
    // with the system on. Later checks rely on these, for example r_30 being checked after a
    // failed change.
    void init()
    {
        m_tmp.reset(new QTemporaryDir);
        QVERIFY(m_tmp->isValid());
        // Pointing SKYREND_REGISTRY into the temporary folder gives each test its own registry
        // file, so keys set by one test do not reach the next.
        qputenv("SKYREND_REGISTRY", QFile::encodeName(m_tmp->path() + "/registry.ini"));
        QVERIFY(StoreFixture::freshStore());
        shipPlugin();
        CConfig *config = CConfig::instance();
        config->setAppVersion("2.3.1");
        UserSettings::instance()->setResultPath(m_tmp->path() + "/results");
        UserSettings::instance()->setAutoStart(true);
        CUser *user = CUser::instance();
        user->setUid(m_uid);
        user->setClientJobWarn(0);
        user->setWeixinJobWarn(0);
        user->setJobWarnInterval(30);
        user->setWxunionid(QString());
        user->setQqopenid(QString());
        // Clearing after the setters leaves only what the test itself causes in the request log.
        m_sim.clearRequests();
    }

    // 15, 30, 45 and 60 each check their own radio button; 20 is not offered and shows as r_60.
    void showsTheSettings_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("checked");
        QTest::newRow("15") << 15 << "r_15";
        QTest::newRow("30") << 30 << "r_30";
        QTest::newRow("45") << 45 << "r_45";
        QTest::newRow("60") << 60 << "r_60";
        QTest::newRow("20 reads as 60") << 20 << "r_60";
    }
    void showsTheSettings()
    {
        QFETCH(int, interval);
        QFETCH(QString, checked);
        CUser::instance()->setJobWarnInterval(interval);
        // Client reminders are on and a chkwx binding id is set while weixinJobWarn stays 0 from
        // init, so chkwx must be unchecked even though btnwx reports a binding.
        CUser::instance()->setClientJobWarn(1);
        CUser::instance()->setWxunionid("wx-union");
        UserSettings::instance()->setAutoStart(false);
        Settings page(nullptr, programDir());
        QVERIFY(child<QRadioButton>(&page, qPrintable(checked))->isChecked());
        QVERIFY(child<QCheckBox>(&page, "chkclient")->isChecked());
        QVERIFY(!child<QCheckBox>(&page, "chkwx")->isChecked());
        QVERIFY(!child<QPushButton>(&page, "btnautostart")->isChecked());
        QCOMPARE(child<QLabel>(&page, "lblversion")->text(), QStringLiteral("当前版本v2.3.1"));
        QCOMPARE(child<QPushButton>(&page, "btnwx")->property("isbind").toBool(), true);
        QCOMPARE(child<QPushButton>(&page, "btnqq")->property("isbind").toBool(), false);
        // Before any plug-in check all four hint areas are hidden, yet lblErrorTxt already holds
        // the no-installation text.
        for (const char *area : {"widget_scriptHint", "widget_error", "widget_install", "widget_normal"})
            QVERIFY(child<QWidget>(&page, area)->isHidden());
        QCOMPARE(
            child<QLabel>(&page, "lblErrorTxt")->text(), QStringLiteral("未检测到3dmax安装路径，请安装后重新检测    "));
    }

    // A user whose interval is none of the offered ones sends 60 with the
    // first click on any reminder control.
    void reminderRequest()
    {
        CUser::instance()->setJobWarnInterval(20);
        Settings page(nullptr, programDir());
        // One click sends the uid, both reminder flags and the interval together; with 20 not
        // offered, 60 goes out and CUser ends with the sent values.
        child<QCheckBox>(&page, "chkclient")->click();
        QJsonObject request;
        const QUrlQuery query = lastJobWarn(&request);
        QCOMPARE(query.queryItemValue("uid"), m_uid);
        QCOMPARE(query.queryItemValue("clientjobwarn"), QStringLiteral("1"));
        QCOMPARE(query.queryItemValue("weixinjobwarn"), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue("jobwarninterval"), QStringLiteral("60"));
        QCOMPARE(request.value("headers").toObject().value("uid").toString(), m_uid);
        QCOMPARE(CUser::instance()->clientJobWarn(), 1);
        QCOMPARE(CUser::instance()->jobWarnInterval(), 60);

        // Choosing r_15 sends 15 as the interval.
        child<QRadioButton>(&page, "r_15")->click();
        QCOMPARE(lastJobWarn().queryItemValue("jobwarninterval"), QStringLiteral("15"));
        // The service keeps them: the next user record reports them.
        const QJsonObject account = m_sim.control("GET", "/accounts/" + m_uid).value("account").toObject();
        QCOMPARE(account.value("clientJobWarn").toInt(), 1);
        QCOMPARE(account.value("jobWarnInterval").toInt(), 15);
    }

    // The service takes reminder settings for the logged-in user only.
    void reminderForAnotherUserRefused()
    {
        // 99999 is not the logged-in uid, so the simulator refuses it with errcode 40300.
        const QJsonObject answer = JsonValues::parseObject(ServiceApi::jobWarn("99999", 1, 1, 15));
        QCOMPARE(answer.value("errcode").toInt(), 40300);
    }

    void wechatReminderNeedsBinding_data()
    {
        QTest::addColumn<QString>("wxunionid");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("not bound: WeChat dialog first") << QString() << 1;
        QTest::newRow("bound: no dialog") << "wx-union" << 0;
    }
    // When unbound, the hook runs before any reminder request goes out and binds the account,
    // after which the page marks btnwx bound and sends weixinjobwarn 1; when already bound the
    // request goes out with no dialog.
    void wechatReminderNeedsBinding()
    {
        QFETCH(QString, wxunionid);
        QFETCH(int, dialogs);
        CUser::instance()->setWxunionid(wxunionid);
        Settings page(nullptr, programDir());
        int shown = 0;
        int requestsWhenShown = -1;
        page.setWxDialog([&](QWidget *parent) {
            ++shown;
            // The page passes itself as the dialog's parent.
            QVERIFY(parent == &page);
            requestsWhenShown = m_sim.requests("/v2.0/config/jobwarn").size();
            CUser::instance()->setWxunionid("now-bound");
        });
        child<QCheckBox>(&page, "chkwx")->click();
        QCOMPARE(shown, dialogs);
        if (dialogs) {
            QCOMPARE(requestsWhenShown, 0);
            QCOMPARE(child<QPushButton>(&page, "btnwx")->property("isbind").toBool(), true);
        }
        QCOMPARE(lastJobWarn().queryItemValue("weixinjobwarn"), QStringLiteral("1"));
        // Unchecking never asks.
        child<QCheckBox>(&page, "chkwx")->click();
        QCOMPARE(shown, dialogs);
        QCOMPARE(lastJobWarn().queryItemValue("weixinjobwarn"), QStringLiteral("0"));
    }

    // The service did not take the change: the page and CUser show what is
    // in effect, and a notice says so.
    void reminderFailureReverts_data()
    {
        // Three ways to fail: the connection dropped, a body that is not JSON, and JSON carrying a
        // non-zero errcode.
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("no answer") << QJsonObject {{"drop", true}};
        QTest::newRow("not JSON") << QJsonObject {{"status", 200}, {"body", "<html>"}, {"contentType", "text/html"}};
        QTest::newRow("errcode not 0") << QJsonObject {{"status", 200}, {"body", "{\"errcode\":50000}"}};
    }
    void reminderFailureReverts()
    {
        QFETCH(QJsonObject, fault);
        // The fault targets the reminder path on the api server and stays in place until
        // clearFaults, so both clicks below meet it.
        fault.insert("path", "/v2.0/config/jobwarn");
        fault.insert("server", "api");
        m_sim.fault(fault);
        QStringList notices;
        // Answers each modal notice with 0 and records its text.
        ScopedModalAnswer answer([&](QDialog *dialog) {
            notices << dialog->findChild<QLabel *>("lbltext")->text();
            return 0;
        });
        Settings page(nullptr, programDir());
        // Both changes fail, giving two notices; the page and CUser fall back to the values from
        // init, interval 30 with client reminders off.
        child<QRadioButton>(&page, "r_15")->click();
        child<QCheckBox>(&page, "chkclient")->click();
        m_sim.clearFaults();
        QCOMPARE(notices, QStringList({QStringLiteral("设置失败，请重试"), QStringLiteral("设置失败，请重试")}));
        QVERIFY(m_sim.requests("/v2.0/config/jobwarn").size() >= 2); // a lost answer is retried
        QVERIFY(child<QRadioButton>(&page, "r_30")->isChecked());
        QVERIFY(!child<QRadioButton>(&page, "r_15")->isChecked());
        QVERIFY(!child<QCheckBox>(&page, "chkclient")->isChecked());
        QCOMPARE(CUser::instance()->jobWarnInterval(), 30);
        QCOMPARE(CUser::instance()->clientJobWarn(), 0);
    }

    // WeChat reminders without a binding: the box does not stay checked and
    // nothing is sent.
    void wechatReminderWithoutBinding_data()
    {
        QTest::addColumn<bool>("withDialog");
        QTest::newRow("dialog ends unbound") << true;
        QTest::newRow("no dialog") << false;
    }
    void wechatReminderWithoutBinding()
    {
        // In either case wxunionid stays empty from init, so the box unchecks, CUser's flag stays
        // 0 and no request is sent.
        QFETCH(bool, withDialog);
        Settings page(nullptr, programDir());
        int shown = 0;
        if (withDialog)
            page.setWxDialog([&](QWidget *) { ++shown; });
        child<QCheckBox>(&page, "chkwx")->click();
        QCOMPARE(shown, withDialog ? 1 : 0);
        QVERIFY(!child<QCheckBox>(&page, "chkwx")->isChecked());
        QCOMPARE(CUser::instance()->weixinJobWarn(), 0);
        QVERIFY(m_sim.requests("/v2.0/config/jobwarn").isEmpty());
    }

    void resultFolder()
    {
        Settings page(nullptr, programDir());
        page.show();
        // The 60-character folder name makes the path far wider than the label, forcing it to
        // elide.
        const QString chosen = m_tmp->path() + "/" + QString(60, QChar(0x6e32)) + "/结果";
        QString askedTitle, askedStart;
        QString answer;
        // The chooser hook returns answer, which is empty on the first click and leaves the path
        // unchanged, as a cancelled choice would.
        page.setFolderChooser([&](QWidget *, const QString &title, const QString &start) {
            askedTitle = title;
            askedStart = start;
            return answer;
        });
        child<QPushButton>(&page, "btnmodifypath")->click();
        QCOMPARE(askedTitle, QStringLiteral("请选择默认下载路径"));
        // The chooser starts from the process's current directory, not from the stored result
        // path.
        QCOMPARE(askedStart, QDir::currentPath());
        QCOMPARE(UserSettings::instance()->resultPath(), m_tmp->path() + "/results");

        answer = chosen;
        child<QPushButton>(&page, "btnmodifypath")->click();
        QCOMPARE(UserSettings::instance()->resultPath(), chosen);
        // The new path is also written to the settings row.
        QCOMPARE(StoreFixture::scalar("select path from settings").toString(), chosen);
        auto *path = child<QLabel>(&page, "lblpath");
        QCOMPARE(path->toolTip(), chosen);
        // The label ends in an ellipsis and fits its maximum width, while the tooltip carries the
        // whole path.
        QVERIFY(path->text().endsWith(QChar(0x2026)));
        QVERIFY(path->fontMetrics().horizontalAdvance(path->text()) <= path->maximumWidth());
    }

    void startWithTheSystem()
    {
        Settings page(nullptr, programDir());
        // init turned start with the system on, so the toggle starts checked; each click updates
        // the entry, UserSettings and the settings row together.
        auto *toggle = child<QPushButton>(&page, "btnautostart");
        QVERIFY(toggle->isChecked());
        toggle->click();
        QVERIFY(!AutoStart::isEnabled());
        QCOMPARE(UserSettings::instance()->autoStart(), false);
        QCOMPARE(StoreFixture::scalar("select autostart from settings").toInt(), 0);
        toggle->click();
        QVERIFY(AutoStart::isEnabled());
        QFile entry(AutoStart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The entry names the running executable, here the test binary.
        QVERIFY(entry.readAll().contains(QFile::encodeName(QCoreApplication::applicationFilePath())));
        QCOMPARE(StoreFixture::scalar("select autostart from settings").toInt(), 1);
    }

    // The hint says "all installed" only when every installation found
    // holds the plug-in; otherwise it offers the repair tool.
    void pluginCheck_data()
    {
        // An empty errorText means the install area is shown instead of the error area.
        QTest::addColumn<bool>("withMax");
        QTest::addColumn<bool>("withBroken");
        QTest::addColumn<QString>("errorText"); // empty: all installed
        QTest::newRow("no 3ds Max") << false << false << "未检测到3dmax安装路径，请安装后重新检测    ";
        QTest::newRow("3ds Max 2016") << true << false << QString();
        QTest::newRow("2016 and a failing 2014") << true << true << "部分3dmax插件安装失败，请手动安装    ";
    }
    void pluginCheck()
    {
        QFETCH(bool, withMax);
        QFETCH(bool, withBroken);
        QFETCH(QString, errorText);
        const QString folder = m_tmp->path() + "/max2016/";
        if (withMax) {
            QVERIFY(QDir().mkpath(folder));
            // Registry::setValue takes the key and the value name joined by a slash; 18.0 is the
            // key that pluginList shows as Max 2016.
            QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\18.0/Installdir", folder));
        }
        if (withBroken) {
            // A directory where a plug-in file belongs: the copy cannot land.
            const QString broken = m_tmp->path() + "/max2014/";
            // A folder with the plug-in DLL's name stands where the file must be copied, so the
            // copy into this installation fails.
            QVERIFY(QDir().mkpath(broken + "scripts/Morvex/renderdll.dll/inside"));
            QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\16.0/Installdir", broken));
        }
        Settings page(nullptr, programDir());
        QStringList started;
        page.setProgramStarter([&](const QString &program) {
            started << program;
            return true;
        });
        // The spy exists before the click, so a check that finishes at once is still counted; QTRY
        // then waits up to 30 seconds because the check may finish after the click returns.
        QSignalSpy answered(&page, &Settings::pluginCheckShown);
        child<QPushButton>(&page, "btncheckscript")->click();
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, 30000);
        QVERIFY(!child<QWidget>(&page, "widget_scriptHint")->isHidden());
        QCOMPARE(child<QWidget>(&page, "widget_error")->isHidden(), errorText.isEmpty());
        QCOMPARE(child<QWidget>(&page, "widget_install")->isHidden(), !errorText.isEmpty());
        QVERIFY(child<QWidget>(&page, "widget_normal")->isHidden());
        // The plug-in lands in the 2016 folder's scripts tree only when that folder is registered.
        QCOMPARE(QFile::exists(folder + "scripts/Morvex/renderdll.dll"), withMax);
        if (!errorText.isEmpty()) {
            QCOMPARE(child<QLabel>(&page, "lblErrorTxt")->text(), errorText);
            // btnManual starts plugfix from programDir through the starter hook, which records the
            // program instead of launching it.
            child<QPushButton>(&page, "btnManual")->click();
            QCOMPARE(started, QStringList {programDir() + "/plugfix"});
        }
    }

    // A repair tool that cannot start is told, not ignored.
    void repairToolThatCannotStart()
    {
        Settings page(nullptr, programDir());
        // The starter reports failure, which must produce exactly one notice.
        page.setProgramStarter([](const QString &) { return false; });
        QStringList notices;
        ScopedModalAnswer answer([&](QDialog *dialog) {
            notices << dialog->findChild<QLabel *>("lbltext")->text();
            return 0;
        });
        child<QPushButton>(&page, "btnManual")->click();
        QCOMPARE(notices, QStringList {QStringLiteral("修复工具启动失败")});
    }

    // The start entry cannot be written (its folder is a file): the toggle,
    // CConfig and the settings row keep the state in effect.
    void startEntryThatCannotBeWritten()
    {
        UserSettings::instance()->setAutoStart(false);
        const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        const QString configHome = m_tmp->path() + "/config";
        // autostart is created as a file, so the entry's folder cannot be made under it.
        QVERIFY(write(configHome + "/autostart", "not a folder"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        // Read before the page exists so the row can be compared exactly afterwards.
        const QVariant rowBefore = StoreFixture::scalar("select autostart from settings");
        Settings page(nullptr, programDir());
        auto *toggle = child<QPushButton>(&page, "btnautostart");
        toggle->click();
        const bool enabled = AutoStart::isEnabled();
        // The old value goes back before any check, since a failing QVERIFY returns at once and
        // would leave later tests on the unusable config folder.
        qputenv("XDG_CONFIG_HOME", oldConfigHome);
        QVERIFY(!enabled);
        QVERIFY(!toggle->isChecked());
        QCOMPARE(UserSettings::instance()->autoStart(), false);
        QCOMPARE(StoreFixture::scalar("select autostart from settings"), rowBefore);
    }

    void pluginList()
    {
        QVERIFY(
            QDir().mkpath(m_tmp->path() + "/max2012/") && Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\14.0\\MAX-1:409/Installdir", m_tmp->path() + "/max2012/"));
        QVERIFY(QDir().mkpath(m_tmp->path() + "/max2016/"));
        QVERIFY(Registry::setValue("SOFTWARE\\Autodesk\\3dsMax\\18.0/Installdir", m_tmp->path() + "/max2016/"));
        // The variant for releases before 2013 is missing: 2012 stays without the plug-in.
        QVERIFY(QDir(programDir() + "/Morvex/Maxscript/MaxscriptD").removeRecursively());
        Settings page(nullptr, programDir());
        QList<QPair<QString, bool>> rows;
        int dialogs = 0;
        int rowHeight = 0;
        QString title;
        // The hook counts every modal dialog and answers anything that is not the list with -1;
        // for the list it copies each row's name and whether its installed button is enabled, then
        // closes through btnclose.
        ScopedModalAnswer answer([&](QDialog *dialog) {
            ++dialogs;
            auto *list = qobject_cast<PluginlistDialog *>(dialog);
            if (!list)
                return -1;
            auto *table = list->findChild<QTableWidget *>();
            for (int row = 0; row < table->rowCount(); ++row) {
                QWidget *item = table->cellWidget(row, 0);
                rows.append({item->findChild<QLabel *>("lblname")->text(),
                    item->findChild<QPushButton *>("btninstalled")->isEnabled()});
            }
            rowHeight = table->rowHeight(0);
            title = list->findChild<QLabel *>("lbltitle")->text();
            return ModalAnswer::click(dialog, "btnclose");
        });
        QSignalSpy shown(&page, &Settings::pluginCheckShown);
        child<QPushButton>(&page, "btnshowscript")->click();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 30000);
        // Exactly one dialog means no other notice appeared on the way.
        QCOMPARE(dialogs, 1);
        // Rows come in release order, and only 2016 has the plug-in because the older variant
        // folder was removed.
        const QList<QPair<QString, bool>> expected {{"Max 2012", false}, {"Max 2016", true}};
        QCOMPARE(rows, expected);
        QCOMPARE(rowHeight, PluginlistDialog::RowHeight);
        QCOMPARE(title, QStringLiteral("插件列表"));
    }

    // The rows lie on top of the dialog's card, where a user can see them.
    void pluginListRowsVisible()
    {
        PluginlistDialog list;
        // list lives on the stack, so deleting itself on close must be turned off.
        list.setAttribute(Qt::WA_DeleteOnClose, false);
        list.fill({{2016, "/opt/max2016/", "Max 2016", true}});
        list.show();
        auto *table = list.findChild<QTableWidget *>();
        // A point 40 pixels in and half a row down from the table's corner must hit a PluginItem
        // or one of its direct children rather than the card beneath; QTRY gives the layout time
        // to settle.
        const QPoint firstRow = table->geometry().topLeft() + QPoint(40, PluginlistDialog::RowHeight / 2);
        QTRY_VERIFY(list.childAt(firstRow)
            && (qobject_cast<PluginItem *>(list.childAt(firstRow))
                || qobject_cast<PluginItem *>(list.childAt(firstRow)->parentWidget())));
    }

    void accountBinding()
    {
        Settings page(nullptr, programDir());
        int shown = 0;
        // The hook binds the account, so after it returns the page re-reads the binding and btnqq
        // reports it.
        page.setAccountBindDialog([&](QWidget *) {
            ++shown;
            CUser::instance()->setQqopenid("qq-open");
        });
        QCOMPARE(child<QPushButton>(&page, "btnqq")->property("isbind").toBool(), false);
        child<QPushButton>(&page, "btnqq")->click();
        QCOMPARE(shown, 1);
        QCOMPARE(child<QPushButton>(&page, "btnqq")->property("isbind").toBool(), true);
    }

    void feedback()
    {
        Settings page(nullptr, programDir());
        QSignalSpy yjfk(&page, &Settings::showYjfk);
        // The feedback button only emits showYjfk; nothing goes to the service.
        child<QPushButton>(&page, "btnyjfk")->click();
        QCOMPARE(yjfk.count(), 1);
        QVERIFY(m_sim.requests("/v2.0/config/jobwarn").isEmpty());
    }

    void clearCacheAsksFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("requests");
        // Confirming emits one clear request; closing emits none.
        QTest::newRow("确定") << "btnyes" << 1;
        QTest::newRow("关闭") << "btnexit" << 0;
    }
    void clearCacheAsksFirst()
    {
        QFETCH(QString, button);
        QFETCH(int, requests);
        Settings page(nullptr, programDir());
        QSignalSpy clear(&page, &Settings::cacheClearRequested);
        QString text;
        ScopedModalAnswer answer([&](QDialog *dialog) {
            text = dialog->findChild<QLabel *>("lbltxt")->text();
            return ModalAnswer::click(dialog, qPrintable(button));
        });
        child<QPushButton>(&page, "btnclearcache")->click();
        // Exactly one question is asked, whichever button answers it.
        QCOMPARE(answer.seen(), 1);
        QCOMPARE(text, QStringLiteral("清空缓存将导致程序重新启动<br>确定要清空吗?"));
        QCOMPARE(clear.count(), requests);
        // The page itself never touches the database.
        QVERIFY(QFile::exists(databaseFilePath()));
    }

    // After the window is gone: the next start-up finds no database and
    // builds a fresh one with no tasks and the default settings.
    void clearLocalCache()
    {
        // A task row and a non-default result path are stored first, so their absence after
        // reopening shows the database is fresh.
        StoreFixture::run("insert into task (taskId, taskName, uid) values ('t1', 'scene', ?)", {m_uid});
        UserSettings::instance()->setResultPath("/somewhere/else");
        QVERIFY(saveSettings());
        // The clear closes the store's connection and removes the database file.
        QVERIFY(SettingsActions::clearLocalCache());
        QVERIFY(!QFile::exists(databaseFilePath()));
        QVERIFY(!StoreConnection::current().isOpen());

        // Opening again builds a new database, with no task rows and the default settings.
        QVERIFY(openDatabase());
        QCOMPARE(StoreFixture::scalar("select count(*) from task").toInt(), 0);
        QVERIFY(StoreFixture::scalar("select path from settings").toString() != QStringLiteral("/somewhere/else"));
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
