/*
 * Builds the settings panel as two absolutely placed cards and fills them from UserSettings and
 * CUser. The six reminder controls share setclientjobwarn, which reads their whole state, and the
 * two binding buttons share showAccountBind. The other buttons reach their on_ slots through
 * connectSlotsByName, by object name. Changes go through SettingsActions and the view is re-read
 * afterwards. Handlers that run dialogs or requests check a QPointer afterwards, because the panel
 * can be deleted inside their nested event loops. The plug-in buttons set a flag and start
 * PluginCheck, and showPluginResult consumes those flags when the run finishes.
 */
#include "client/settings/settings.h"

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/settings/plugincheck.h"
#include "client/settings/pluginlistdialog.h"
#include "client/settings/settingsactions.h"
#include "client/shell/floatdialog.h"
#include "client/shell/formwidgets.h"
#include "client/shell/messagedialog.h"
#include "client/shell/modalseam.h"
#include "client/shell/skin.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QtDebug>

#include <algorithm>

namespace {

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    return FormWidgets::label(parent, name, text, geometry);
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    return FormWidgets::button(parent, name, text, geometry, false);
}

QFrame *card(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QLatin1String(name));
    // The "card" property lets the style sheet pick out both cards with one selector.
    f->setProperty("card", true);
    f->setGeometry(geometry);
    return f;
}

QWidget *area(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setGeometry(geometry);
    return w;
}

} // namespace

Settings::Settings(QWidget *parent, const QString &programDir)
    : QWidget(parent)
    , m_programDir(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir)
    , m_pluginCheck(new PluginCheck(m_programDir, this))
    , m_chooseFolder([](QWidget *parent, const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(
            parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    })
    , m_startProgram([](const QString &program) { return QProcess::startDetached(program, {}); })
{
    setObjectName(QStringLiteral("Settings"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    resize(1151, 621);
    buildForm();
    loadStyle();
    // The plug-in hint and all three of its states stay hidden until a check asks for them.
    m_scriptHint->hide();
    m_error->hide();
    m_install->hide();
    m_normal->hide();

    CConfig *config = CConfig::instance();
    showResultPath();
    m_btnautostart->setChecked(UserSettings::instance()->autoStart());
    // Relies on buildForm having created lblversion; findChild would otherwise return null.
    findChild<QLabel *>(QStringLiteral("lblversion"))->setText(QStringLiteral("当前版本v") + config->appVersion());

    showReminders();
    for (QAbstractButton *control :
        {static_cast<QAbstractButton *>(m_chkclient), static_cast<QAbstractButton *>(m_chkwx),
            static_cast<QAbstractButton *>(m_r15), static_cast<QAbstractButton *>(m_r30),
            static_cast<QAbstractButton *>(m_r45), static_cast<QAbstractButton *>(m_r60)})
        connect(control, &QAbstractButton::clicked, this, &Settings::setclientjobwarn);
    connect(m_btnwx, &QPushButton::clicked, this, &Settings::showAccountBind);
    connect(m_btnqq, &QPushButton::clicked, this, &Settings::showAccountBind);
    refreshBindings();

    connect(m_pluginCheck, &PluginCheck::finished, this, &Settings::showPluginResult);
    // Must follow buildForm, because slots are matched to existing children by name.
    // btnautostart's clicked(bool) matches on_btnautostart_clicked(bool).
    QMetaObject::connectSlotsByName(this);
}

Settings::~Settings() = default;

void Settings::buildForm()
{
    label(this, "lbltitle", QStringLiteral("设置"), QRect(30, 14, 200, 36));
    m_left = card(this, "frame_left", QRect(30, 56, 740, 545));
    QFrame *right = card(this, "frame_right", QRect(790, 56, 331, 545));

    // x positions of the heading column and the control column inside the left card.
    const int head = 30, content = 170;
    label(m_left, "lblaccount", QStringLiteral("账号绑定"), QRect(head, 24, 130, 42));
    m_btnwx = button(m_left, "btnwx", QString(), QRect(content, 24, 42, 42));
    m_btnwx->setToolTip(QStringLiteral("微信"));
    m_btnqq = button(m_left, "btnqq", QString(), QRect(content + 60, 24, 42, 42));
    m_btnqq->setToolTip(QStringLiteral("QQ"));

    label(m_left, "lblsavepath", QStringLiteral("默认下载路径"), QRect(head, 92, 130, 30));
    m_lblpath = label(m_left, "lblpath", QString(), QRect(content, 92, 420, 30));
    m_lblpath->setMaximumWidth(420);
    m_lblpath->setTextFormat(Qt::PlainText);
    button(m_left, "btnmodifypath", QStringLiteral("修改"), QRect(620, 92, 80, 30));

    label(m_left, "lblautostart", QStringLiteral("启动设置"), QRect(head, 148, 130, 30));
    m_btnautostart = button(m_left, "btnautostart", QString(), QRect(content, 153, 40, 20));
    m_btnautostart->setCheckable(true);
    label(m_left, "lblautostart2", QStringLiteral("开机自动启动"), QRect(content + 52, 148, 200, 30));

    label(m_left, "lbltx", QStringLiteral("渲染进度提醒"), QRect(head, 204, 130, 30));
    m_chkclient = new QCheckBox(QStringLiteral("启用客户端提醒"), m_left);
    m_chkclient->setObjectName(QStringLiteral("chkclient"));
    m_chkclient->setGeometry(content, 204, 160, 30);
    m_chkwx = new QCheckBox(QStringLiteral("启用微信推送提醒"), m_left);
    m_chkwx->setObjectName(QStringLiteral("chkwx"));
    m_chkwx->setGeometry(content + 180, 204, 180, 30);
    QWidget *intervals = area(m_left, "widget_interval", QRect(content, 240, 400, 30));
    int x = 0;
    // The four radios share one parent and are therefore mutually exclusive. They sit 95 px apart,
    // at x 0, 95, 190 and 285.
    for (auto [radio, name, text] :
        {std::make_tuple(&m_r15, "r_15", "15分钟"), std::make_tuple(&m_r30, "r_30", "30分钟"),
            std::make_tuple(&m_r45, "r_45", "45分钟"), std::make_tuple(&m_r60, "r_60", "60分钟")}) {
        *radio = new QRadioButton(QString::fromUtf8(text), intervals);
        (*radio)->setObjectName(QLatin1String(name));
        (*radio)->setGeometry(x, 0, 90, 30);
        x += 95;
    }

    label(m_left, "lblscript", QStringLiteral("插件设置"), QRect(head, 300, 130, 30));
    button(m_left, "btncheckscript", QStringLiteral("检测插件"), QRect(content, 300, 100, 30));
    button(m_left, "btnshowscript", QStringLiteral("插件列表"), QRect(content + 115, 300, 100, 30));
    // Three 540 by 36 areas stacked in the same place; showPluginResult shows at most one of them.
    m_scriptHint = area(m_left, "widget_scriptHint", QRect(content, 340, 540, 36));
    m_error = area(m_scriptHint, "widget_error", QRect(0, 0, 540, 36));
    // The text's width depends on the skin's font: laid out, not placed.
    auto *errorRow = new QHBoxLayout(m_error);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(8);
    auto *errorIcon = label(m_error, "lblErrorIco", QString(), QRect());
    errorIcon->setFixedSize(16, 16);
    errorRow->addWidget(errorIcon);
    errorRow->addWidget(
        label(m_error, "lblErrorTxt", QStringLiteral("未检测到3dmax安装路径，请安装后重新检测    "), QRect()));
    auto *manual = button(m_error, "btnManual", QStringLiteral("手动安装"), QRect());
    manual->setFixedSize(90, 30);
    errorRow->addWidget(manual);
    errorRow->addStretch(1);
    m_install = area(m_scriptHint, "widget_install", QRect(0, 0, 540, 36));
    label(m_install, "lblInstallIco", QString(), QRect(0, 10, 16, 16));
    label(m_install, "lblInstallTxt", QStringLiteral("插件全部安装"), QRect(24, 0, 300, 36));
    m_normal = area(m_scriptHint, "widget_normal", QRect(0, 0, 540, 36));
    label(m_normal, "lblNormalIco", QString(), QRect(0, 10, 16, 16));
    label(m_normal, "lblNormalTxt", QStringLiteral("插件全部正常"), QRect(24, 0, 300, 36));

    label(m_left, "lblcache", QStringLiteral("缓存设置"), QRect(head, 400, 130, 30));
    button(m_left, "btnclearcache", QStringLiteral("清空缓存"), QRect(content, 400, 100, 30));

    label(right, "lblskr", QStringLiteral("关于澜绘"), QRect(30, 24, 200, 42));
    label(right, "lblversion", QStringLiteral("当前版本v0.0.0"), QRect(30, 72, 271, 30));
    button(right, "btnyjfk", QStringLiteral("意见反馈"), QRect(30, 116, 100, 30));
    label(right, "lblgz", QStringLiteral("关注澜绘微信公众号"), QRect(30, 180, 271, 30));
    auto *qr = label(right, "lblqrcode", QString(), QRect(30, 218, 140, 140));
    qr->setScaledContents(true);
}

void Settings::loadStyle()
{
    Skin::apply(this, QStringLiteral("Settings"));
    findChild<QLabel *>(QStringLiteral("lblqrcode"))
        ->setPixmap(QPixmap(Skin::picture(QStringLiteral("settings/qrcode.png"))));
}

QString Settings::repairToolPath() const
{
    // The repair tool is plugfix plus the platform's executable suffix, in the program folder.
    return QDir(m_programDir).filePath(QStringLiteral("plugfix") + QLatin1String(SkyNames::exeSuffix));
}

void Settings::showResultPath()
{
    const QString path = UserSettings::instance()->resultPath();
    // The path is elided at the right to the smaller of 420 px and the left card's width less
    // PathMargin. The full path goes in the tooltip.
    const int width = qMin(m_lblpath->maximumWidth(), m_left->width() - PathMargin);
    m_lblpath->setText(m_lblpath->fontMetrics().elidedText(path, Qt::ElideRight, width));
    m_lblpath->setToolTip(path);
}

void Settings::refreshBindings()
{
    CUser *user = CUser::instance();
    m_btnwx->setProperty("isbind", !user->wxunionid().isEmpty());
    m_btnqq->setProperty("isbind", !user->qqopenid().isEmpty());
    // Repolishing makes the style sheet re-evaluate its isbind property selectors.
    Skin::repolish(m_btnwx);
    Skin::repolish(m_btnqq);
}

void Settings::showReminders()
{
    CUser *user = CUser::instance();
    m_chkclient->setChecked(user->clientJobWarn() == 1);
    m_chkwx->setChecked(user->weixinJobWarn() == 1);
    // The stored interval is mapped to an offered one; anything other than 15, 30 or 45 checks 60.
    switch (SettingsActions::offeredInterval(user->jobWarnInterval())) {
    case 15:
        m_r15->setChecked(true);
        break;
    case 30:
        m_r30->setChecked(true);
        break;
    case 45:
        m_r45->setChecked(true);
        break;
    default:
        m_r60->setChecked(true);
        break;
    }
}

void Settings::setclientjobwarn()
{
    if (sender() == m_chkwx && m_chkwx->isChecked() && CUser::instance()->wxunionid().isEmpty()) {
        // WeChat reminders need a bound WeChat account: without one the
        // box cannot stay checked, and nothing changed to send.
        if (m_wxDialog) {
            // The bind dialog may delete the panel while it runs, so refreshBindings runs only if
            // the panel still exists.
            QPointer<Settings> alive(this);
            m_wxDialog(this);
            if (!alive)
                return;
            refreshBindings();
        } else {
            // With no bind dialog provided, the check below finds no account and unchecks the box.
            qWarning().noquote() << QStringLiteral("微信绑定对话框尚未提供");
        }
        if (CUser::instance()->wxunionid().isEmpty()) {
            m_chkwx->setChecked(false);
            return;
        }
    }
    // 60 is the default, matching the radio that showReminders checks for unknown values.
    int interval = 60;
    if (m_r15->isChecked())
        interval = 15;
    else if (m_r30->isChecked())
        interval = 30;
    else if (m_r45->isChecked())
        interval = 45;
    QPointer<Settings> alive(this);
    const bool taken =
        SettingsActions::setJobWarn(m_chkclient->isChecked() ? 1 : 0, m_chkwx->isChecked() ? 1 : 0, interval);
    // The request runs a local event loop, during which the session may end.
    if (!alive || taken)
        return;
    // On failure the controls are re-read from CUser, so they show what is stored again.
    showReminders();
    FloatDialog::notify(window(), -1, QStringLiteral("设置失败，请重试"));
}

void Settings::on_btnmodifypath_clicked()
{
    // The dialog runs a nested event loop, during which the session may end.
    QPointer<Settings> alive(this);
    const QString folder = m_chooseFolder(this, QStringLiteral("请选择默认下载路径"), QDir::currentPath());
    if (!alive || folder.isEmpty())
        return;
    // The label is re-read from UserSettings, not set from the chosen folder.
    SettingsActions::setResultPath(folder);
    showResultPath();
}

void Settings::on_btnautostart_clicked(bool checked)
{
    // The toggle shows what is in effect: an entry that could not be
    // changed leaves it where it was.
    if (!SettingsActions::setAutoStart(checked, QCoreApplication::applicationFilePath()))
        m_btnautostart->setChecked(!checked);
}

void Settings::runPluginCheck()
{
    m_pluginCheck->start();
}

void Settings::on_btncheckscript_clicked()
{
    // The flags record which button asked. A press during a run only sets its flag, because
    // start() ignores it, and the running check then answers both requests.
    m_wantHint = true;
    runPluginCheck();
}

void Settings::on_btnshowscript_clicked()
{
    m_wantList = true;
    runPluginCheck();
}

// Empty installs shows the "not detected" error. Any installation lacking the plug-in shows the
// "install failed" error with the manual button. Only all installed shows widget_install;
// widget_normal is never shown here.
void Settings::showPluginResult(const QVector<MaxInstall> &installs)
{
    if (m_wantHint) {
        m_wantHint = false;
        m_scriptHint->show();
        m_error->hide();
        m_install->hide();
        m_normal->hide();
        // Every installation found must hold the plug-in; any other
        // outcome offers the repair tool.
        const bool allInstalled = !installs.isEmpty()
            && std::all_of(installs.begin(), installs.end(), [](const MaxInstall &i) { return i.installed; });
        findChild<QLabel *>(QStringLiteral("lblErrorTxt"))
            ->setText(installs.isEmpty() ? QStringLiteral("未检测到3dmax安装路径，请安装后重新检测    ")
                                         : QStringLiteral("部分3dmax插件安装失败，请手动安装    "));
        (allInstalled ? m_install : m_error)->show();
    }
    if (m_wantList) {
        m_wantList = false;
        // pluginCheckShown goes out before ModalSeam::run, so listeners hear it before the modal
        // list starts. The list deletes itself when closed.
        auto *dialog = new PluginlistDialog(this);
        dialog->fill(installs);
        emit pluginCheckShown();
        ModalSeam::run(dialog);
        return;
    }
    emit pluginCheckShown();
}

void Settings::on_btnManual_clicked()
{
    // A program that fails to start only produces a floating notice.
    if (!m_startProgram(repairToolPath()))
        FloatDialog::notify(window(), -1, QStringLiteral("修复工具启动失败"));
}

void Settings::showAccountBind(bool)
{
    // With no bind dialog provided, this only refreshes the binding icons.
    if (m_accountBindDialog) {
        QPointer<Settings> alive(this);
        m_accountBindDialog(this);
        if (!alive)
            return;
    }
    refreshBindings();
}

void Settings::on_btnclearcache_clicked()
{
    QPointer<Settings> alive(this);
    // The message contains a <br>, so it is given as rich text. Only a result of 1 from
    // showMessage, and only while the panel still exists, requests the cache clear.
    const int answer = MessageDialog::showMessage(this, QStringLiteral("提示"),
        QStringLiteral("清空缓存将导致程序重新启动<br>确定要清空吗?"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Yes);
    if (alive && answer == 1)
        emit cacheClearRequested();
}

void Settings::on_btnyjfk_clicked()
{
    emit showYjfk();
}

void Settings::resizeEvent(QResizeEvent *event)
{
    // The right card is kept 30 px from the right edge, and the left card fills up to a 20 px gap,
    // at least 600 by 545. At 1151 by 621: right x = 1151 - 30 - 331 = 790, left width = 790 - 20
    // - 30 = 740, and height = max(545, 621 - 56 - 20) = 545, the built layout.
    QWidget::resizeEvent(event);
    // The "about" card keeps its width; the settings card takes the rest.
    auto *right = findChild<QFrame *>(QStringLiteral("frame_right"));
    right->move(width() - 30 - right->width(), right->y());
    m_left->resize(qMax(600, right->x() - 20 - m_left->x()), qMax(545, height() - m_left->y() - 20));
    right->resize(right->width(), m_left->height());
    // The path is elided again for the new card width.
    showResultPath();
}

void Settings::closeEvent(QCloseEvent *event)
{
    // closed is emitted only when the close is accepted; with WA_DeleteOnClose the panel is
    // deleted afterwards.
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
