/*
 * Builds the frameless main window by hand and runs its window behaviour: a left tab strip, a
 * title bar with navigation, message, skin, settings and window buttons, a notice bar, and a
 * content frame that pages are added to. A FramelessHelper does the resizing, while the window's
 * own mouse handlers do moving, double-click maximise and dragging out of maximised. Four
 * ShadowForm windows around the frame follow each move and resize, and they are hidden when the
 * window is maximised, minimised or closed. Closing hides the window to the tray. Quitting,
 * logging out and changing skin all go through endSession with an exit code for the event loop.
 */
#include "client/shell/mainwindow.h"

#include "client/core/usersettings.h"
#include "client/core/constants.h"
#include "client/shell/framelesshelper.h"
#include "client/shell/mymenu.h"
#include "client/shell/radiobuttonex.h"
#include "client/shell/shadowform.h"
#include "client/shell/skin.h"
#include "client/shell/skinselect.h"
#include "client/shell/trayicon.h"
#include "platform/compositing.h"
#include "platform/singleinstance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopWidget>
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

// paintEvent picks the light or the dark fill by this test.
bool isDefaultSkin()
{
    return Skin::current() == QLatin1String("default");
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The form, frameless, deleted when it closes for good.
    buildForm();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The background is translucent, so paintEvent fills the whole rectangle itself.
    setAttribute(Qt::WA_TranslucentBackground);

    // Resizing by the border; the window moves itself (mouse events).
    m_frameless = new FramelessHelper(this);
    // Both values are static, so they apply to every FramelessHelper in the process. The helper's
    // move mode is off because mousePressEvent and mouseMoveEvent move the window.
    FramelessHelper::setTitleStripHeight(TitleHeight);
    FramelessHelper::setEdgeWidth(BorderWidth);
    m_frameless->setResizable(true);
    m_frameless->setMovable(false);
    m_frameless->setMoveOutline(false);
    m_frameless->setResizeOutline(false);
    m_frameless->attach(this);
    loadStyle();

    // The badge and the notice bar stay hidden until setMessagePointVisible or setNoticeBarVisible
    // shows them.
    m_msgPoint->hide();
    m_noticeBar->hide();

    m_tray = new TrayIcon(this);
    connect(m_tray, &TrayIcon::showRequested, this, &MainWindow::showMainForm);
    connect(m_tray, &TrayIcon::quitRequested, this, &MainWindow::quit);
    connect(m_tray, &TrayIcon::settingsRequested, this, &MainWindow::settingsClicked);
    connect(m_tray, &TrayIcon::activated, this, &MainWindow::on_activatedSysTrayIcon);
    m_tray->show();
    buildSkinMenu();

    // The model download badge and button stay off until model downloads
    // attach to them.
    m_modelNum->hide();
    m_btnDown->setEnabled(false);

    buildTabs();

    // Shadow windows; the second phase a moment later.
    for (int side = 0; side < 4; ++side) {
        auto *shadow = new ShadowForm(this);
        // Side indices 0 to 3 are left, top, right and bottom, in the order placeShadows lays them
        // out.
        shadow->setType(side);
        m_shadows.append(shadow);
    }
    // OnInitialize runs once; it places the shadows, shows them if the window is visible, and
    // opens tab 3.
    QTimer::singleShot(InitializeDelayMs, this, &MainWindow::OnInitialize);

    // The badge shakes when the cursor reaches the download button.
    m_btnDown->installEventFilter(this);
    m_btnDown->setAttribute(Qt::WA_Hover);

    // A second start of the program brings this window forward; the destructor removes the
    // handler.
    if (SingleInstance *instance = SingleInstance::current())
        instance->setActivationHandler(this, [this] { showMainForm(); });
}

MainWindow::~MainWindow()
{
    if (SingleInstance *instance = SingleInstance::current())
        instance->clearActivationHandler(this);
    // Deleted in the body, before the QObject base tears down the remaining children.
    qDeleteAll(m_shadows);
    m_shadows.clear();
    delete m_tray;
    m_tray = nullptr;
    delete m_skinMenu;
}

void MainWindow::buildTabs()
{
    // Tag, icon, label and y position of each tab. Tag i+1 is stored in m_tabs[i], which tabButton
    // relies on.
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
        // Each tab reloads its own style whenever ChangeSkin is emitted.
        connect(this, &MainWindow::ChangeSkin, tab, &RadioButtonEx::loadStyle);
        m_tabs[i] = tab;
    }
}

// Title-bar buttons never take focus, so a click leaves the keyboard focus where it was.
QPushButton *MainWindow::titleButton(QWidget *parent, const char *name, const QSize &size)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Puts the fixed 90 px left strip beside a column made of the title bar over the content. The
// title bar is one row with a stretch between the model button and the account area. Below it the
// notice bar sits over the content frame that pages are added to.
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
    // The same TitleHeight that the helper and the mouse handlers use as the title strip.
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
    // The badge overlaps the button's top-right corner, and eventFilter shakes it around this
    // position.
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
    // What these open belongs to the features; the assembly listens.
    connect(m_btnDel, &QPushButton::clicked, this, &MainWindow::deleteClicked);
    connect(m_btnMsg, &QPushButton::clicked, this, &MainWindow::messageClicked);
    connect(m_btnSet, &QPushButton::clicked, this, &MainWindow::settingsClicked);
    connect(m_btnDown, &QPushButton::clicked, this, &MainWindow::modelDownloadClicked);
    // RadioChecked and the setters enable these buttons later.
    m_btnDel->setEnabled(false);
    m_btnBack->setEnabled(false);
}

void MainWindow::buildSkinMenu()
{
    m_skinMenu = new MyMenu(this);
    m_skinMenu->setObjectName(QStringLiteral("skinMenu"));
    m_skinMenu->setWindowFlags(m_skinMenu->windowFlags() | Qt::NoDropShadowWindowHint);
    m_skinMenu->setBackground(Skin::picture(QStringLiteral("SkinSelect/bg.png")));
    auto *select = new SkinSelect;
    select->setSkin(UserSettings::instance()->skin());
    auto *action = new QWidgetAction(m_skinMenu);
    action->setDefaultWidget(select);
    m_skinMenu->addAction(action);
    // Queued: the window ends its session after the menu has closed.
    connect(select, &SkinSelect::changeskin, this, &MainWindow::changeskin, Qt::QueuedConnection);
    // The menu closes through a direct connection, before the queued changeskin runs.
    connect(select, &SkinSelect::changeskin, m_skinMenu, &QMenu::close);
}

void MainWindow::addPage(QWidget *page)
{
    // Pages start hidden until showPage. m_pages holds QPointers, so a page deleted elsewhere is
    // skipped later.
    page->setParent(m_content);
    m_contentLayout->addWidget(page);
    page->hide();
    m_pages.append(page);
}

void MainWindow::showPage(QWidget *page)
{
    // Hides every other live page and shows the given one; null shows none. The content frame then
    // fades in.
    for (const QPointer<QWidget> &other : qAsConst(m_pages)) {
        if (other && other != page)
            other->hide();
    }
    if (page)
        page->show();
    fadeInContent();
}

QWidget *MainWindow::currentPage() const
{
    // Returns the first non-hidden page in the order pages were added, or null.
    for (const QPointer<QWidget> &page : m_pages) {
        if (page && !page->isHidden())
            return page;
    }
    return nullptr;
}

void MainWindow::setAccountWidget(QWidget *widget)
{
    widget->setParent(m_profilesHolder);
    // The holder takes the widget's width but never goes below 50.
    m_profilesHolder->setFixedWidth(qMax(50, widget->width()));
    widget->move(0, 13);
    widget->show();
}

RadioButtonEx *MainWindow::tabButton(int tag) const
{
    // Tags 1 to 3 map to m_tabs[0] to m_tabs[2]; any other tag gives null.
    return tag >= 1 && tag <= 3 ? m_tabs[tag - 1] : nullptr;
}

void MainWindow::setTabCount(int tag, int count)
{
    if (RadioButtonEx *tab = tabButton(tag))
        tab->setCount(count, m_currentTab != 3);
}

void MainWindow::setDeleteEnabled(bool enabled)
{
    // Enabling also shows the button, while disabling only greys it out.
    if (enabled)
        m_btnDel->show();
    m_btnDel->setEnabled(enabled);
}

void MainWindow::setForwardEnabled(bool enabled)
{
    m_btnGo->setEnabled(enabled);
}

void MainWindow::setBackEnabled(bool enabled)
{
    m_btnBack->setEnabled(enabled);
}

void MainWindow::setMessagePointVisible(bool visible)
{
    m_msgPoint->setVisible(visible);
}

void MainWindow::setNoticeBarVisible(bool visible)
{
    m_noticeBar->setVisible(visible);
}

QSystemTrayIcon *MainWindow::trayIcon() const
{
    return m_tray ? m_tray->icon() : nullptr;
}

void MainWindow::loadStyle()
{
    Skin::apply(this, QStringLiteral("mainwindow"));
}

void MainWindow::OnInitialize()
{
    // m_initialized turns every call after the first into a no-op.
    if (m_initialized)
        return;
    m_initialized = true;
    placeShadows();
    if (isVisible())
        setShadowsVisible(true);
    // The assembly has filled the counters by now; the "all" tab opens.
    RadioChecked(3);
    emit initialized();
}

void MainWindow::RadioChecked(int tag)
{
    // A repeated tag does nothing. Any other tag disables delete and becomes current, but only
    // tags 1 to 3 check their own tab, uncheck the rest, emit tabChosen, and reset back to
    // disabled and forward to enabled.
    if (tag == m_currentTab)
        return;
    m_btnDel->setEnabled(false);
    m_currentTab = tag;
    if (tag < 1 || tag > 3)
        return;
    for (int i = 0; i < 3; ++i)
        m_tabs[i]->setChecked(i == tag - 1);
    emit tabChosen(tag);
    m_btnBack->setEnabled(false);
    m_btnGo->setEnabled(true);
}

void MainWindow::fadeInContent()
{
    // Each call sets a fresh effect and fades it from 0 to 1 over 300 ms. On finishing, the effect
    // is removed so the frame paints without it, and the animation deletes itself.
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
    // Going back disables back and enables forward before the signal is sent.
    m_btnBack->setEnabled(false);
    m_btnGo->setEnabled(true);
    emit backClicked();
}

void MainWindow::on_btngo_clicked()
{
    emit forwardClicked();
}

void MainWindow::placeShadows()
{
    // Does nothing until all four shadows exist.
    if (m_shadows.size() != 4)
        return;
    const QRect f = frameGeometry();
    const int t = ShadowThickness;
    // Left and right span the frame's height; top and bottom span its width plus both thicknesses
    // and overlap the frame by one row. Example: if t were 10, a frame at (100,100) sized 1100x700
    // gives left (90,100,10,700), top (90,91,1120,10), right (1200,100,10,700) and bottom
    // (90,799,1120,10).
    m_shadows[0]->setGeometry(f.x() - t, f.y(), t, f.height());
    m_shadows[1]->setGeometry(f.x() - t, f.y() - t + 1, f.width() + 2 * t, t);
    m_shadows[2]->setGeometry(f.x() + f.width(), f.y(), t, f.height());
    m_shadows[3]->setGeometry(f.x() - t, f.y() + f.height() - 1, f.width() + 2 * t, t);
}

void MainWindow::setShadowsVisible(bool visible)
{
    // Without a compositing manager the shadow windows would be black bars.
    const bool drawable = !Compositing::translucencyShowsBlack();
    for (ShadowForm *shadow : qAsConst(m_shadows)) {
        // Shadows show only when asked for, drawable and not maximised; every other case hides
        // them.
        if (visible && drawable && !isMaximized()) {
            shadow->show();
            shadow->update();
        } else {
            shadow->hide();
        }
    }
}

void MainWindow::showMainForm()
{
    // Only a hidden or minimised window is shown again and gets its shadows back; a visible one is
    // just raised and activated.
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
    // Single and double clicks on the tray icon open the window; other activations are ignored.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showMainForm();
}

void MainWindow::on_btnclose_clicked()
{
    // Hides to the tray without closing, so the session keeps running.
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
    // Keeps the checkable button in step. Shadows are hidden before maximising and shown again
    // after restoring.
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
    // The menu opens 26 px left of and 21 px below the skin button's bottom-right corner. The
    // position is summed from the window's position and the offsets of the widgets that contain
    // the button.
    const QPoint at(x() + m_top->x() + m_widgetBtn->x() + m_btnSkin->x() + m_btnSkin->width() - 1 - 26,
                    y() + m_widgetBtn->y() + m_btnSkin->y() + m_btnSkin->height() - 1 + 21);
    m_skinMenu->exec(at);
}

void MainWindow::on_btnnotwarn_clicked()
{
    // Saved, so the choice outlasts this session.
    UserSettings::instance()->setNotWarn(true);
    m_noticeBar->hide();
}

void MainWindow::on_btnclosetx_clicked()
{
    m_noticeBar->hide();
}

void MainWindow::endSession(ExitCode code)
{
    // The order matters. Listeners hear sessionEnding first. m_exiting makes closeEvent accept
    // instead of hiding. exit() sets the code the event loop returns, and close() then shuts the
    // window, which WA_DeleteOnClose deletes.
    emit sessionEnding(int(code));
    m_exiting = true;
    QCoreApplication::exit(int(code));
    close();
}

void MainWindow::quit()
{
    // m_leaveQuestion, when set, can refuse the exit; false keeps the session running.
    if (m_leaveQuestion && !m_leaveQuestion())
        return;
    endSession(ExitCode::Quit);
}

void MainWindow::reboot()
{
    // loggingOut is emitted before the session ends with BackToLogin.
    emit loggingOut();
    qInfo("Performing application reboot..");
    endSession(ExitCode::BackToLogin);
    qInfo("..........");
}

void MainWindow::contactUs()
{
    emit contactUsRequested();
}

void MainWindow::changeUser()
{
    if (m_leaveQuestion && !m_leaveQuestion())
        return;
    reboot();
}

void MainWindow::changeskin(QString skin)
{
    // Picking the skin already stored does nothing. Otherwise the new skin is saved and the
    // session ends with RebuildForSkin.
    if (skin == UserSettings::instance()->skin())
        return;
    UserSettings::instance()->setSkin(skin);
    m_currentTab = -1;
    endSession(ExitCode::RebuildForSkin);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const bool light = isDefaultSkin();
    // Fills the whole translucent window light or dark by skin, then draws the bottom picture at
    // half size in the bottom-right corner. Example: a 400x200 picture in a 1100x700 window lands
    // at (900,600), sized 200x100.
    painter.fillRect(rect(), light ? QColor(237, 240, 246) : QColor(20, 19, 39));
    const QPixmap bottom(Skin::picture(QStringLiteral("MainWindow/bg_bottom.png")));
    if (!bottom.isNull()) {
        const QSize half = bottom.size() / 2;
        painter.drawPixmap(QRect(QPoint(width() - half.width(), height() - half.height()), half), bottom);
    }
    // Visible shadows repaint along with the window.
    for (ShadowForm *shadow : qAsConst(m_shadows)) {
        if (shadow->isVisible())
            shadow->update();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Shadows hide whether or not the close goes through; only a close after endSession is
    // accepted.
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
    // Shadows follow every move and resize.
    placeShadows();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placeShadows();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    // A press in rows 0 to TitleHeight (both included) starts a drag. The offset is recorded for
    // every press.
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
    // For a normal window, moves under the drag distance are ignored so a click does not nudge it.
    // A maximised window reacts to any move.
    if (travelled.manhattanLength() <= QApplication::startDragDistance() && !isMaximized())
        return;
    if (isMaximized()) {
        // Restore to the normal size at the top of the screen, aligned by
        // the third of the screen the cursor is in.
        const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
        showNormal();
        m_btnMax->setChecked(false);
        // Example: an available width of 1920 starting at x=0 gives thirds of 640. For a 1100 px
        // wide window, a cursor at 1500 puts it at 1920-1100=820, a cursor at 700 centres it at
        // 410, and a cursor below 640 puts it at 0.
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
    // The offset is recomputed after each move, so after a restore the drag continues from the new
    // position.
    m_dragOffset = event->globalPos() - pos();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click in the title strip toggles maximise, the same as the button.
    if (event->pos().y() >= 0 && event->pos().y() <= TitleHeight)
        on_btnmax_clicked();
    QMainWindow::mouseDoubleClickEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only a hover entering the download button while the badge is shown starts a shake; that
    // event is consumed.
    if (watched == m_btnDown && event->type() == QEvent::HoverEnter && !m_modelNum->isHidden()) {
        const QPoint home = m_modelNum->pos();
        auto *shake = new QPropertyAnimation(m_modelNum, "pos", m_modelNum);
        shake->setDuration(150);
        shake->setEasingCurve(QEasingCurve::OutBounce);
        // Keys at 0, 0.2 and on up to 1.0 take the badge 4 px left, back, 4 px right, back, left
        // and home again over 150 ms.
        const int offsets[] = {-4, 0, 4, 0, -4, 0};
        for (int i = 0; i < 6; ++i)
            shake->setKeyValueAt(i * 0.2, home + QPoint(offsets[i], 0));
        shake->start(QAbstractAnimation::DeleteWhenStopped);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}
