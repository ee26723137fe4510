#include "client/shell/mainwindow.h"

#include "client/account/loginbookkeeping.h"
#include "client/account/rememberedlogin.h"
#include "client/account/signin.h"
#include "client/account/userinfo.h"
#include "client/account/userprofiles.h"
#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/core/linksignature.h"
#include "client/net/httpaccess.h"
#include "client/net/refreshtokenthread.h"
#include "client/shell/floatdialog.h"
#include "client/shell/framelesshelper.h"
#include "client/shell/menuitem.h"
#include "client/shell/mymenu.h"
#include "client/shell/radiobuttonex.h"
#include "client/shell/shadowform.h"
#include "client/shell/skin.h"
#include "client/shell/skinselect.h"
#include "client/shell/sysmenuitem.h"
#include "client/store/ctaskdb.h"
#include "client/store/settingsstore.h"
#include "client/views/tasklist.h"
#include "platform/appdirs.h"
#include "platform/launcher.h"
#include "platform/singleinstance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDesktopWidget>
#include <QFile>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

constexpr int ShadowThickness = ShadowForm::Thickness;
constexpr int DaySeconds = 86400;

bool isDefaultSkin()
{
    return Skin::current() == QLatin1String("default");
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // 1. The form, frameless, deleted when it closes for good.
    buildForm();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);

    // 2. Resizing by the border; the window moves itself (mouse events).
    m_frameless = new FramelessHelper(this);
    FramelessHelper::setTitleStripHeight(TitleHeight);
    FramelessHelper::setEdgeWidth(BorderWidth);
    m_frameless->setResizable(true);
    m_frameless->setMovable(false);
    m_frameless->setMoveOutline(false);
    m_frameless->setResizeOutline(false);
    m_frameless->attach(this);
    loadStyle();

    // 3. A submission that was interrupted by the last exit cannot go on.
    m_msgPoint->hide();
    m_noticeBar->hide();
    CTaskDB().purgeInterruptedTasks();

    // 4. Account menu, tray, account button.
    buildAccountMenu();
    buildTray();
    m_tray->show();
    m_profiles = new UserProfiles(CUser::instance()->nickname(), m_profilesHolder);
    m_profilesHolder->setFixedWidth(qMax(50, m_profiles->width()));
    m_profiles->move(0, 13);
    connect(m_profiles, &UserProfiles::OnClick, this, &MainWindow::ShowuserProfiles);
    connect(this, &MainWindow::ChangeSkin, m_profiles, &UserProfiles::loadStyle);

    // 5. Server time and the daily sign-in reset; the skin menu.
    m_signReset = new QTimer(this);
    m_signReset->setSingleShot(true);
    connect(m_signReset, &QTimer::timeout, this, &MainWindow::ChangeSignStatus);
    requestServerTime();
    buildSkinMenu();

    // 6. The model download badge and button stay off until model downloads
    // exist (the model download manager enables them).
    m_modelNum->hide();
    m_btnDown->setEnabled(false);

    // 7. Content and tabs.
    createTaskList();
    const struct { int tag; const char *icon; const char *text; int y; } tabs[] = {
        {1, "MainWindow/ongoing.png", "进行中", 190},
        {2, "MainWindow/finish.png", "已完成", 300},
        {3, "MainWindow/all.png", "全部", 410},
    };
    for (int i = 0; i < 3; ++i) {
        auto *tab = new RadioButtonEx(m_left);
        tab->setTag(tabs[i].tag);
        tab->setIcon(Skin::picture(QLatin1String(tabs[i].icon)));
        tab->setText(QString::fromUtf8(tabs[i].text));
        tab->move(7, tabs[i].y);
        connect(tab, &RadioButtonEx::OnClick, this, &MainWindow::RadioChecked);
        connect(this, &MainWindow::ChangeSkin, tab, &RadioButtonEx::loadStyle);
        m_tabs[i] = tab;
    }

    // 8. Shadow windows; the second phase a moment later.
    for (int side = 0; side < 4; ++side) {
        auto *shadow = new ShadowForm(this);
        shadow->setType(side);
        m_shadows.append(shadow);
    }
    QTimer::singleShot(InitializeDelayMs, this, &MainWindow::OnInitialize);

    // 9-10. The plug-in channel and the push socket attach here once they
    // exist; this window does not listen or connect before then.

    // 11. The update check thread attaches here as well; the storage
    // credential refresher runs from the start.
    m_refreshToken = new RefreshTokenThread;
    m_refreshToken->start(QThread::InheritPriority);

    // 12. The badge shakes when the cursor reaches the download button.
    m_btnDown->installEventFilter(this);
    m_btnDown->setAttribute(Qt::WA_Hover);

    if (SingleInstance *instance = SingleInstance::current())
        instance->setActivationHandler(this, [this] { showMainForm(); });
}

MainWindow::~MainWindow()
{
    if (SingleInstance *instance = SingleInstance::current())
        instance->clearActivationHandler(this);
    // The plug-in channel, the push socket, the pollers, the deleted-task
    // flag thread and the update check thread are stopped here, in this
    // order, once they are attached to the window.
    if (m_refreshToken) {
        m_refreshToken->stop();
        m_refreshToken->wait();
        delete m_refreshToken;
        m_refreshToken = nullptr;
    }
    qDeleteAll(m_shadows);
    m_shadows.clear();
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
        m_tray = nullptr;
    }
    delete m_trayMenu;
    delete m_accountMenu;
    delete m_skinMenu;
}

QPushButton *MainWindow::titleButton(QWidget *parent, const char *name, const QSize &size)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void MainWindow::buildForm()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QString::fromUtf8(SkyNames::windowTitle));
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    setMinimumSize(1038, 677);
    resize(1100, 700);

    m_central = new QWidget(this);
    m_central->setObjectName(QStringLiteral("centralwidget"));
    setCentralWidget(m_central);
    auto *outer = new QHBoxLayout(m_central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_left = new QFrame(m_central);
    m_left->setObjectName(QStringLiteral("frame_left"));
    m_left->setFixedWidth(90);
    m_left->setMinimumHeight(675);
    auto *logo = new QLabel(m_left);
    logo->setObjectName(QStringLiteral("lblleft"));
    logo->setGeometry(0, 0, 90, 119);
    outer->addWidget(m_left);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    outer->addLayout(right);

    m_top = new QWidget(m_central);
    m_top->setObjectName(QStringLiteral("widget_top"));
    m_top->setAttribute(Qt::WA_StyledBackground);
    m_top->setFixedHeight(TitleHeight);
    auto *topLayout = new QHBoxLayout(m_top);
    topLayout->setContentsMargins(10, 0, 10, 0);
    topLayout->setSpacing(10);

    auto *nav = new QWidget(m_top);
    nav->setObjectName(QStringLiteral("widget"));
    nav->setFixedSize(191, 40);
    auto *navLayout = new QHBoxLayout(nav);
    navLayout->setContentsMargins(0, 0, 0, 0);
    m_btnBack = titleButton(nav, "btnback", QSize(32, 24));
    m_btnGo = titleButton(nav, "btngo", QSize(32, 24));
    m_btnDel = titleButton(nav, "btndel", QSize(32, 24));
    navLayout->addWidget(m_btnBack);
    navLayout->addWidget(m_btnGo);
    navLayout->addWidget(m_btnDel);
    navLayout->addStretch();
    topLayout->addWidget(nav);

    auto *models = new QWidget(m_top);
    models->setObjectName(QStringLiteral("widget_4"));
    models->setFixedSize(42, 40);
    m_btnDown = titleButton(models, "btndown", QSize(32, 24));
    m_btnDown->move(0, 8);
    m_modelNum = new QLabel(models);
    m_modelNum->setObjectName(QStringLiteral("lblmodelnum"));
    m_modelNum->setGeometry(26, 2, 14, 14);
    topLayout->addWidget(models);
    topLayout->addStretch();

    m_profilesHolder = new QWidget(m_top);
    m_profilesHolder->setObjectName(QStringLiteral("userProfiles"));
    m_profilesHolder->setMinimumWidth(50);
    m_profilesHolder->setFixedHeight(TitleHeight);
    topLayout->addWidget(m_profilesHolder);

    m_widgetBtn = new QWidget(m_top);
    m_widgetBtn->setObjectName(QStringLiteral("widget_btn"));
    m_widgetBtn->setFixedSize(100, 32);
    auto *btnLayout = new QHBoxLayout(m_widgetBtn);
    btnLayout->setContentsMargins(0, 0, 0, 0);
    btnLayout->setSpacing(20);
    auto *msgHolder = new QWidget(m_widgetBtn);
    msgHolder->setObjectName(QStringLiteral("widget_5"));
    msgHolder->setFixedSize(26, 32);
    m_btnMsg = titleButton(msgHolder, "btnmsg", QSize(20, 20));
    m_btnMsg->setCheckable(true);
    m_btnMsg->move(0, 6);
    m_msgPoint = new QLabel(msgHolder);
    m_msgPoint->setObjectName(QStringLiteral("lblpoint"));
    m_msgPoint->setGeometry(18, 4, 8, 8);
    m_btnSkin = titleButton(m_widgetBtn, "btnskin", QSize(20, 20));
    m_btnSet = titleButton(m_widgetBtn, "btnset", QSize(20, 20));
    btnLayout->addWidget(msgHolder);
    btnLayout->addWidget(m_btnSkin);
    btnLayout->addWidget(m_btnSet);
    topLayout->addWidget(m_widgetBtn);

    auto *line = new QFrame(m_top);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 20);
    topLayout->addWidget(line);

    auto *windowButtons = new QWidget(m_top);
    windowButtons->setObjectName(QStringLiteral("widget_3"));
    auto *wbLayout = new QHBoxLayout(windowButtons);
    wbLayout->setContentsMargins(0, 0, 0, 0);
    wbLayout->setSpacing(12);
    auto *btnMin = titleButton(windowButtons, "btnmin", QSize(20, 20));
    m_btnMax = titleButton(windowButtons, "btnmax", QSize(20, 20));
    m_btnMax->setCheckable(true);
    auto *btnClose = titleButton(windowButtons, "btnclose", QSize(20, 20));
    wbLayout->addWidget(btnMin);
    wbLayout->addWidget(m_btnMax);
    wbLayout->addWidget(btnClose);
    topLayout->addWidget(windowButtons);
    right->addWidget(m_top);

    auto *below = new QFrame(m_central);
    below->setObjectName(QStringLiteral("frame"));
    auto *belowLayout = new QVBoxLayout(below);
    belowLayout->setContentsMargins(0, 0, 0, 0);
    belowLayout->setSpacing(0);
    m_noticeBar = new QFrame(below);
    m_noticeBar->setObjectName(QStringLiteral("frame_tx"));
    m_noticeBar->setFixedHeight(32);
    auto *noticeLayout = new QHBoxLayout(m_noticeBar);
    noticeLayout->setContentsMargins(16, 0, 12, 0);
    auto *notice = new QLabel(QStringLiteral("去设置里启用渲染进度时间提醒，客户端和微信可定时获取提醒推送哦"), m_noticeBar);
    notice->setObjectName(QStringLiteral("lbljdtx"));
    auto *notWarn = new QPushButton(QStringLiteral("不再提醒"), m_noticeBar);
    notWarn->setObjectName(QStringLiteral("btnnotwarn"));
    notWarn->setCursor(Qt::PointingHandCursor);
    auto *closeNotice = titleButton(m_noticeBar, "btnclosetx", QSize(14, 14));
    noticeLayout->addWidget(notice);
    noticeLayout->addStretch();
    noticeLayout->addWidget(notWarn);
    noticeLayout->addWidget(closeNotice);
    belowLayout->addWidget(m_noticeBar);
    m_content = new QFrame(below);
    m_content->setObjectName(QStringLiteral("frame_2"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    belowLayout->addWidget(m_content, 1);
    right->addWidget(below, 1);

    connect(btnClose, &QPushButton::clicked, this, &MainWindow::on_btnclose_clicked);
    connect(btnMin, &QPushButton::clicked, this, &MainWindow::on_btnmin_clicked);
    connect(m_btnMax, &QPushButton::clicked, this, &MainWindow::on_btnmax_clicked);
    connect(m_btnSkin, &QPushButton::clicked, this, &MainWindow::on_btnskin_clicked);
    connect(notWarn, &QPushButton::clicked, this, &MainWindow::on_btnnotwarn_clicked);
    connect(closeNotice, &QPushButton::clicked, this, &MainWindow::on_btnclosetx_clicked);
    connect(m_btnBack, &QPushButton::clicked, this, &MainWindow::on_btnback_clicked);
    connect(m_btnGo, &QPushButton::clicked, this, &MainWindow::on_btngo_clicked);
    // btnmsg (the message panel), btnset (the settings panel), btndel (the
    // task list) and btndown (the model download menu) are connected by
    // the parts that build those; until then they do nothing.
    m_btnDel->setEnabled(false);
    m_btnBack->setEnabled(false);
}

void MainWindow::buildTray()
{
    m_trayMenu = new QMenu;
    m_trayMenu->setObjectName(QStringLiteral("trayIconMenu"));
    m_trayMenu->setWindowFlags(m_trayMenu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    const struct { const char *title; const char *icon; void (MainWindow::*slot)(); } items[] = {
        {"进入主界面", "MainWindow/home.png", &MainWindow::showMainForm},
        {"设置", "MainWindow/setting.png", nullptr},
        {"退出", "MainWindow/quit.png", &MainWindow::quit},
    };
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            m_trayMenu->addSeparator();
        auto *item = new SysMenuitem;
        item->setFixedSize(186, 42);
        item->setTitle(QString::fromUtf8(items[i].title));
        item->setIcon(Skin::picture(QLatin1String(items[i].icon)));
        auto *action = new QWidgetAction(m_trayMenu);
        action->setDefaultWidget(item);
        m_trayMenu->addAction(action);
        connect(item, &SysMenuitem::OnClick, m_trayMenu, &QMenu::close);
        // "设置" opens the settings panel once it is attached to the window.
        if (items[i].slot)
            connect(item, &SysMenuitem::OnClick, this, items[i].slot);
    }
    m_trayMenu->adjustSize();
    QPainterPath path;
    path.addRoundedRect(QRectF(m_trayMenu->rect()), 5, 5);
    m_trayMenu->setMask(QRegion(path.toFillPolygon().toPolygon()));
    Skin::repolish(m_trayMenu);

    m_tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    m_tray->setToolTip(QString::fromUtf8(SkyNames::windowTitle));
    m_tray->setContextMenu(m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::on_activatedSysTrayIcon);
}

void MainWindow::buildAccountMenu()
{
    m_accountMenu = new MyMenu(this);
    m_accountMenu->setObjectName(QStringLiteral("userInfoMenu"));
    m_accountMenu->setWindowFlags(m_accountMenu->windowFlags() | Qt::NoDropShadowWindowHint);
    m_accountMenu->setBackground(Skin::picture(QStringLiteral("userProfiles/bg.png")));

    m_userinfo = new Userinfo;
    auto *panel = new QWidgetAction(m_accountMenu);
    panel->setDefaultWidget(m_userinfo);
    m_accountMenu->addAction(panel);
    connect(m_userinfo, &Userinfo::OnPhotoClick, this, &MainWindow::ucenter);
    connect(m_userinfo, &Userinfo::OnMoneyClick, this, &MainWindow::ucenter);
    connect(m_userinfo, &Userinfo::OnRechargeClick, this, &MainWindow::Recharge);
    connect(m_userinfo, &Userinfo::OnSignClick, this, &MainWindow::Sign);
    connect(m_userinfo, &Userinfo::OnJpointsClick, this, &MainWindow::Points);
    connect(m_userinfo, &Userinfo::OnCouponClick, this, &MainWindow::SpecialOffer);
    connect(this, &MainWindow::ChangeSkin, m_userinfo, &Userinfo::loadStyle);

    const struct { const char *title; const char *icon; void (MainWindow::*slot)(); } items[] = {
        {"领券中心", "userProfiles/coupon.png", &MainWindow::lingquan},
        {"修改密码", "userProfiles/modifyPassword.png", &MainWindow::modifyPassword},
        {"切换账号", "userProfiles/changeUser.png", &MainWindow::changeUser},
    };
    for (int i = 0; i < 3; ++i) {
        auto *item = new MenuItem;
        item->setCursor(Qt::PointingHandCursor);
        item->setTitle(QString::fromUtf8(items[i].title));
        item->setIcon(Skin::picture(QLatin1String(items[i].icon)));
        item->setLast(i == 2);
        auto *action = new QWidgetAction(m_accountMenu);
        action->setDefaultWidget(item);
        m_accountMenu->addAction(action);
        connect(item, &MenuItem::OnClick, m_accountMenu, &QMenu::close);
        connect(item, &MenuItem::OnClick, this, items[i].slot, Qt::QueuedConnection);
        connect(this, &MainWindow::ChangeSkin, item, &MenuItem::loadStyle);
    }
    fillAccountPanel();
}

void MainWindow::buildSkinMenu()
{
    m_skinMenu = new MyMenu(this);
    m_skinMenu->setObjectName(QStringLiteral("skinMenu"));
    m_skinMenu->setWindowFlags(m_skinMenu->windowFlags() | Qt::NoDropShadowWindowHint);
    m_skinMenu->setBackground(Skin::picture(QStringLiteral("SkinSelect/bg.png")));
    auto *select = new SkinSelect;
    select->setSkin(CConfig::instance()->skin());
    auto *action = new QWidgetAction(m_skinMenu);
    action->setDefaultWidget(select);
    m_skinMenu->addAction(action);
    // Queued: the window ends its session after the menu has closed.
    connect(select, &SkinSelect::changeskin, this, &MainWindow::changeskin, Qt::QueuedConnection);
    connect(select, &SkinSelect::changeskin, m_skinMenu, &QMenu::close);
}

void MainWindow::createTaskList()
{
    // The task list view (tags 1 ongoing, 2 finished, 3 all) in frame_2;
    // btndel deletes its selected task.
    auto *list = new TaskList(m_content);
    m_contentLayout->addWidget(list);
    connect(list, &TaskList::OnTaskDel, this, &MainWindow::OnTaskDel);
    connect(list, &TaskList::TaskSelect, this, &MainWindow::OnTaskSelect);
    connect(list, &TaskList::ShowDetail, this, &MainWindow::ShowDetail);
    connect(m_btnDel, &QPushButton::clicked, list, [list] {
        if (!list->isHidden())
            list->delTask();
    });
    m_taskList = list;
}

RadioButtonEx *MainWindow::tabButton(int tag) const
{
    return tag >= 1 && tag <= 3 ? m_tabs[tag - 1] : nullptr;
}

QList<QThread *> MainWindow::ownedThreads() const
{
    QList<QThread *> threads;
    if (m_refreshToken)
        threads.append(m_refreshToken);
    return threads;
}

int MainWindow::signResetIntervalMs() const
{
    return m_signReset && m_signReset->isActive() ? m_signReset->interval() : -1;
}

QString MainWindow::avatarFilePath(const QString &uid)
{
    const QByteArray md5 = QCryptographicHash::hash(uid.toLatin1(), QCryptographicHash::Md5).toHex();
    return AppDirs::appDataDir() + QLatin1Char('/') + QString::fromLatin1(md5);
}

void MainWindow::fillAccountPanel()
{
    CUser *user = CUser::instance();
    m_userinfo->setInfo(user->nickname(), user->balance(), user->coupon(), user->jPoints());
    m_userinfo->setSigned(user->isSignIn() == 1);
}

void MainWindow::loadStyle()
{
    Skin::apply(this, QStringLiteral("mainwindow"));
}

void MainWindow::requestServerTime()
{
    HttpAccess http;
    bool ok = false;
    const QJsonObject json = JsonValues::parseObject(http.get(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/currentTime")), &ok);
    if (ok && JsonValues::errcode(json) == 0)
        CConfig::instance()->setServerTime(JsonValues::integer64(json, "currentTime", CConfig::instance()->serverTime()));
    const qint64 serverTime = CConfig::instance()->serverTime();
    m_signReset->start(int(serverTime > 0 ? SignIn::msToNextMidnight(serverTime)
                                          : SignIn::msToNextMidnight(QDateTime::currentSecsSinceEpoch())));
}

void MainWindow::OnInitialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    // 1. The message panel is created here once it is attached.

    // 2. Shadows around the window.
    placeShadows();
    if (isVisible())
        setShadowsVisible(true);

    // 3. The first full synchronisation (firstSync) runs here with the task
    // synchronisation; until it is attached the flag stays set for it.

    // 4. Counters, then the "all" tab.
    refreshCounters();
    RadioChecked(3);

    // 5. The pollers start here once attached.

    // 6. The avatar: the cached picture now, a fresh one when it arrives.
    const QString uid = CUser::instance()->uid();
    const QString cached = avatarFilePath(uid);
    if (QFile::exists(cached)) {
        m_profiles->setAvatar(cached);
        m_userinfo->setAvatar(cached);
    }
    const QString thumb = CUser::instance()->thumb();
    if (!thumb.isEmpty() && !uid.isEmpty() && AppDirs::ensureAppDataDir()) {
        QPointer<MainWindow> self(this);
        HttpAccess http;
        const bool ok = http.download(Constants::get().staticBase + thumb + QStringLiteral("@!avatar_big"), cached);
        if (ok && self)
            loadPhoto();
    }
    // 7-11. The deleted-task reporter, the message pulls, a pending
    // submission, the model downloads and the release notes attach here.
}

void MainWindow::refreshCounters()
{
    const CTaskDB store;
    for (int tag = 1; tag <= 3; ++tag) {
        const int count = store.countTasks(tag);
        if (count >= 0)
            m_tabs[tag - 1]->setCount(count, m_currentTab != 3);
    }
}

void MainWindow::RadioChecked(int tag)
{
    // The message panel, the detail view and the settings panel close here
    // once they are attached.
    if (tag == m_currentTab)
        return;
    m_btnDel->setEnabled(false);
    m_currentTab = tag;
    if (tag < 1 || tag > 3)
        return;
    for (int i = 0; i < 3; ++i)
        m_tabs[i]->setChecked(i == tag - 1);
    m_taskList->switchType(tag);
    m_taskList->show();
    fadeInContent();
    m_btnBack->setEnabled(false);
    m_btnGo->setEnabled(true);
}

void MainWindow::fadeInContent()
{
    auto *effect = new QGraphicsOpacityEffect(m_content);
    m_content->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(300);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::Linear);
    connect(fade, &QPropertyAnimation::finished, m_content, [this] { m_content->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::on_btnback_clicked()
{
    m_taskList->show();
    m_btnBack->setEnabled(false);
    m_btnGo->setEnabled(true);
    fadeInContent();
}

void MainWindow::on_btngo_clicked()
{
    // Goes forward to the detail view left by on_btnback_clicked(); there is
    // none until the detail view is attached.
}

void MainWindow::OnTaskDel()
{
    refreshCounters();
}

void MainWindow::OnTaskSelect()
{
    m_btnDel->show();
    m_btnDel->setEnabled(true);
}

void MainWindow::ShowDetail(CTask task, int index)
{
    Q_UNUSED(task);
    Q_UNUSED(index);
    // The detail view is created into frame_2 here once it is attached; the
    // window comes to the front for it either way.
    showMainForm();
}

void MainWindow::placeShadows()
{
    if (m_shadows.size() != 4)
        return;
    const QRect f = frameGeometry();
    const int t = ShadowThickness;
    m_shadows[0]->setGeometry(f.x() - t, f.y(), t, f.height());
    m_shadows[1]->setGeometry(f.x() - t, f.y() - t + 1, f.width() + 2 * t, t);
    m_shadows[2]->setGeometry(f.x() + f.width(), f.y(), t, f.height());
    m_shadows[3]->setGeometry(f.x() - t, f.y() + f.height() - 1, f.width() + 2 * t, t);
}

void MainWindow::setShadowsVisible(bool visible)
{
    for (ShadowForm *shadow : qAsConst(m_shadows)) {
        if (visible && !isMaximized()) {
            shadow->show();
            shadow->update();
        } else {
            shadow->hide();
        }
    }
}

void MainWindow::showMainForm()
{
    if (isHidden() || isMinimized()) {
        if (isMinimized())
            showNormal();
        else
            show();
        placeShadows();
        setShadowsVisible(true);
    }
    raise();
    activateWindow();
}

void MainWindow::on_activatedSysTrayIcon(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showMainForm();
}

void MainWindow::on_btnclose_clicked()
{
    setShadowsVisible(false);
    hide();
}

void MainWindow::on_btnmin_clicked()
{
    setShadowsVisible(false);
    showMinimized();
}

void MainWindow::on_btnmax_clicked()
{
    if (isMaximized()) {
        showNormal();
        m_btnMax->setChecked(false);
        setShadowsVisible(true);
    } else {
        setShadowsVisible(false);
        showMaximized();
        m_btnMax->setChecked(true);
    }
}

void MainWindow::on_btnskin_clicked()
{
    const QPoint at(x() + m_top->x() + m_widgetBtn->x() + m_btnSkin->x() + m_btnSkin->width() - 1 - 26,
                    y() + m_widgetBtn->y() + m_btnSkin->y() + m_btnSkin->height() - 1 + 21);
    m_skinMenu->exec(at);
}

void MainWindow::on_btnnotwarn_clicked()
{
    CConfig::instance()->setNotWarn(true);
    saveSettings();
    m_noticeBar->hide();
}

void MainWindow::on_btnclosetx_clicked()
{
    m_noticeBar->hide();
}

void MainWindow::endSession(int code)
{
    emit sessionEnding(code);
    m_exiting = true;
    QCoreApplication::exit(code);
    close();
}

void MainWindow::quit()
{
    endSession(0);
}

void MainWindow::reboot()
{
    RememberedLogin::remove();
    qInfo("Performing application reboot..");
    endSession(-123456789);
    qInfo("..........");
}

void MainWindow::changeUser()
{
    reboot();
}

void MainWindow::changeskin(QString skin)
{
    if (skin == CConfig::instance()->skin())
        return;
    CConfig::instance()->setSkin(skin);
    saveSettings();
    m_currentTab = -1;
    endSession(-987654321);
}

void MainWindow::ShowuserProfiles()
{
    if (m_accountMenuBusy)
        return;
    m_accountMenuBusy = true;
    QPointer<MainWindow> self(this);
    // A failed request keeps the profile this session already has rather
    // than showing an empty balance.
    LoginBookkeeping::refreshUserProfile();
    if (!self)
        return;
    fillAccountPanel();
    const QPoint at(x() + m_top->x() + m_profilesHolder->x() + m_profilesHolder->width() - 1 - 99,
                    y() + m_profilesHolder->y() + m_profilesHolder->height() - 1 - 4);
    QTimer::singleShot(0, m_accountMenu, [menu = m_accountMenu, at] {
        auto *grow = new QPropertyAnimation(menu, "geometry", menu);
        grow->setDuration(100);
        grow->setStartValue(QRect(at, QSize(294, 0)));
        grow->setEndValue(QRect(at, QSize(294, 378)));
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    });
    m_accountMenu->exec(at);
    if (self)
        m_accountMenuBusy = false;
}

void MainWindow::openWebPage(const QString &page)
{
    Launcher::openUrl(webHandOverUrl(page, QDateTime::currentSecsSinceEpoch()));
}

void MainWindow::Recharge()
{
    openWebPage(QStringLiteral("trade/recharge"));
}

void MainWindow::SpecialOffer()
{
    openWebPage(QStringLiteral("coupons/mycoupons"));
}

void MainWindow::lingquan()
{
    openWebPage(QStringLiteral("coupons"));
}

void MainWindow::Points()
{
    openWebPage(QStringLiteral("point"));
}

void MainWindow::ucenter()
{
    openWebPage(QStringLiteral("account"));
}

void MainWindow::modifyPassword()
{
    const QString phone = QString::fromLatin1(QUrl::toPercentEncoding(CUser::instance()->phone()));
    Launcher::openUrl(QUrl(Constants::get().webBase + QStringLiteral("/updatePwd/index?phone=") + phone));
}

void MainWindow::Sign()
{
    if (m_signBusy)
        return;
    m_signBusy = true;
    m_userinfo->setSignBusy(true);
    QPointer<MainWindow> self(this);
    const QString answer = SignIn::request(CUser::instance()->uid());
    if (!self)
        return;
    const SignIn::Outcome outcome = SignIn::interpret(answer);
    if (!outcome.signedNow)
        qCritical().noquote() << QStringLiteral("签到失败：") + answer;
    CUser::instance()->setIsSignIn(outcome.signedNow ? 1 : CUser::instance()->isSignIn());
    m_userinfo->setSigned(outcome.signedNow || CUser::instance()->isSignIn() == 1);
    m_signBusy = false;
    m_userinfo->setSignBusy(false);
    FloatDialog::notify(this, outcome.look, outcome.text);
}

void MainWindow::ChangeSignStatus()
{
    CUser::instance()->setIsSignIn(0);
    m_userinfo->setSigned(false);
    m_signReset->start(DaySeconds * 1000);
}

void MainWindow::loadPhoto()
{
    const QString path = avatarFilePath(CUser::instance()->uid());
    m_profiles->setAvatar(path);
    m_userinfo->setAvatar(path);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const bool light = isDefaultSkin();
    painter.fillRect(rect(), light ? QColor(237, 240, 246) : QColor(20, 19, 39));
    const QPixmap bottom(Skin::picture(QStringLiteral("MainWindow/bg_bottom.png")));
    if (!bottom.isNull()) {
        const QSize half = bottom.size() / 2;
        painter.drawPixmap(QRect(QPoint(width() - half.width(), height() - half.height()), half), bottom);
    }
    for (ShadowForm *shadow : qAsConst(m_shadows)) {
        if (shadow->isVisible())
            shadow->update();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    setShadowsVisible(false);
    if (m_exiting) {
        event->accept();
        return;
    }
    // Closing keeps the session running in the tray.
    hide();
    event->ignore();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    placeShadows();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placeShadows();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->pos().y() >= 0 && event->pos().y() <= TitleHeight)
        m_dragging = true;
    m_dragOffset = event->globalPos() - pos();
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QMainWindow::mouseMoveEvent(event);
        return;
    }
    const QPoint travelled = event->globalPos() - pos() - m_dragOffset;
    if (travelled.manhattanLength() <= QApplication::startDragDistance() && !isMaximized())
        return;
    if (isMaximized()) {
        // Restore to the normal size at the top of the screen, aligned by
        // the third of the screen the cursor is in.
        const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
        showNormal();
        m_btnMax->setChecked(false);
        const int third = available.width() / 3;
        const int cx = event->globalPos().x() - available.x();
        int nx = available.x();
        if (cx >= 2 * third)
            nx = available.right() + 1 - width();
        else if (cx >= third)
            nx = available.x() + (available.width() - width()) / 2;
        move(nx, available.y());
        setShadowsVisible(true);
    } else {
        move(event->globalPos() - m_dragOffset);
    }
    m_dragOffset = event->globalPos() - pos();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->pos().y() >= 0 && event->pos().y() <= TitleHeight)
        on_btnmax_clicked();
    QMainWindow::mouseDoubleClickEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_btnDown && event->type() == QEvent::HoverEnter && !m_modelNum->isHidden()) {
        const QPoint home = m_modelNum->pos();
        auto *shake = new QPropertyAnimation(m_modelNum, "pos", m_modelNum);
        shake->setDuration(150);
        shake->setEasingCurve(QEasingCurve::OutBounce);
        const int offsets[] = {-4, 0, 4, 0, -4, 0};
        for (int i = 0; i < 6; ++i)
            shake->setKeyValueAt(i * 0.2, home + QPoint(offsets[i], 0));
        shake->start(QAbstractAnimation::DeleteWhenStopped);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
