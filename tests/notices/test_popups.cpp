// The pop-up notices as a user sees them: the message dialog per message
// type, the notice dialog per form (icon, title, content, points), the
// shortening of names, mark-up from the network shown as text, the place
// they slide to, fading against the user's idle time, and the session's
// keeper: reuse and replacement, where clicks lead, and that every pop-up
// goes with its window.
#include "client/app/sessionnotices.h"
#include "client/app/sessionview.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/notices/notifydialog.h"
#include "client/notices/popupslide.h"
#include "client/notices/pushmessagedialog.h"
#include "client/shell/mainwindow.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/taskboard.h"
#include "client/views/tasklist.h"
#include "platform/idletime.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/storefixture.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

// Installed in initTestCase as the handler for http and https, so opening a link through
// QDesktopServices records the URL instead of launching a browser.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by name, since setUrlHandler is given the string "open"; it has to stay a slot with
    // this name.
    void open(const QUrl &url) { urls.append(url); }
};

class TestPopups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void messageTypes_data();
    void messageTypes();
    void messageElision_data();
    void messageElision();
    void markupShownAsText();
    void slidesToTheCorner();
    void draggedWithTheMouse();
    void noticeForms_data();
    void noticeForms();
    void noticeNameElision_data();
    void noticeNameElision();
    void reminderText_data();
    void reminderText();
    void fadesUnlessIdle_data();
    void fadesUnlessIdle();
    void clickEmitsTaskAndCloses();
    void privateMessagesReuseOneDialog();
    void closedReusedDialogStopsSliding();
    void promotionsOpenTwo();
    void unreadCountTitle();
    void newNoticeReplacesTheCurrent();
    void pushClickRouting_data();
    void pushClickRouting();
    void privateMessageOpensThePanel();
    void noticeClickOpensDetail_data();
    void noticeClickOpensDetail();
    void popupsGoWithTheirWindow();
    void windowSlotsRaiseNotices_data();
    void windowSlotsRaiseNotices();
    void modelNoticeClicks();
    void errorsOfOneTextDoNotStack();

private:
    // Look widgets up by object name; these names are the ones the dialogs give their widgets.
    static QLabel *label(QWidget *w, const char *name) { return w->findChild<QLabel *>(QLatin1String(name)); }
    static QPushButton *button(QWidget *w, const char *name) { return w->findChild<QPushButton *>(QLatin1String(name)); }
    CTask storedTask(const QString &taskId, int isPre);

    // Lives for the whole class because the URL handlers point at it. init clears its list.
    UrlCapture m_urls;
};

void TestPopups::initTestCase()
{
    // A fresh store so the tasks storedTask inserts start from nothing.
    QVERIFY(StoreFixture::freshStore());
    CUser::instance()->setUid(QStringLiteral("10001"));
    CUser::instance()->setNickname(QStringLiteral("小明"));
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

void TestPopups::init()
{
    m_urls.urls.clear();
    // Empty timings restore the defaults that fadesUnlessIdle overrides.
    NotifyDialog::setTimings({});
    // Slides take one step per millisecond so arrival checks finish quickly; tests that need a
    // slide still running raise this to 50.
    PushMessageDialog::setSlideInterval(1);
    // Idle time 0 counts the user as active, so notices fade unless a test sets a longer idle
    // time.
    IdleTime::setSource([] { return qint64(0); });
    // messageElision changes the nickname, so it is reset here.
    CUser::instance()->setNickname(QStringLiteral("小明"));
}

void TestPopups::cleanup()
{
    IdleTime::setSource({});
    // The list is copied first because deleting a widget changes the top-level list. Any message
    // or notice dialog left over is deleted so it cannot reach the next test.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (qobject_cast<NotifyDialog *>(w) || qobject_cast<PushMessageDialog *>(w))
            delete w;
    }
}

// Stores a finished task owned by the current user. Its order number is "SN" plus the id, and
// isPre marks it as a test render.
CTask TestPopups::storedTask(const QString &taskId, int isPre)
{
    CTask task;
    task.taskId = taskId;
    task.orderSn = QStringLiteral("SN") + taskId;
    task.taskName = QStringLiteral("场景") + taskId;
    task.status = CTask::Finished;
    task.isPre = isPre;
    task.uid = CUser::instance()->uid();
    CTaskDB().insertTask(task);
    return task;
}

// Each type's label, and whether the look button shows; it is hidden only for system messages,
// type 2.
void TestPopups::messageTypes_data()
{
    QTest::addColumn<int>("msgtype");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("look");
    QTest::newRow("1 promotion") << 1 << "优惠活动" << true;
    QTest::newRow("2 system") << 2 << "系统消息" << false;
    QTest::newRow("3 private") << 3 << "私信消息" << true;
}

void TestPopups::messageTypes()
{
    QFETCH(int, msgtype);
    QFETCH(QString, label);
    QFETCH(bool, look);
    // A dialog that showed a system message first: the look button follows
    // the type of the message shown now.
    auto *dialog = new PushMessageDialog;
    QScopedPointer<PushMessageDialog> owner(dialog);
    MessagePack msg;
    msg.msgtype = 2;
    dialog->showMessage(msg);
    msg.msgtype = msgtype;
    msg.title = QStringLiteral("标题");
    dialog->showMessage(msg);
    QCOMPARE(TestPopups::label(dialog, "lblmsgtype")->text(), label);
    QCOMPARE(button(dialog, "btnlook")->isVisible(), look);
    QCOMPARE(button(dialog, "btnlook")->text(), QStringLiteral("查看"));
    QCOMPARE(TestPopups::label(dialog, "lbltitle")->text(), QStringLiteral("标题"));
    // Fixed at 266 by 190 and kept on top.
    QCOMPARE(dialog->size(), QSize(266, 190));
    QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
}

// Widths count a CJK character as 2 and a Latin one as 1. A name keeps up to width 18 and a title
// up to 50; longer ones are cut to what fits and get "...". In the last row a + 8 CJK is 17 wide,
// and one more CJK would make 19. The title x + 24 CJK is 49, since a 25th would make 51.
void TestPopups::messageElision_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownTitle");
    const QString cjk25 = QString(25, QChar(0x6E32)); // 渲 x 25 = width 50
    // The name is wrapped in the greeting and the trailing comma; the title of exactly 50 passes
    // uncut.
    QTest::newRow("width 18 exactly") << "abcdefghijklmnopqr" << "亲爱的abcdefghijklmnopqr，" << cjk25 << cjk25;
    QTest::newRow("19 latin") << "abcdefghijklmnopqrs" << "亲爱的abcdefghijklmnopqr...，" << cjk25 + "a"
                              << cjk25 + "...";
    QTest::newRow("10 CJK") << "张三李四王五赵六钱孙" << "亲爱的张三李四王五赵六钱...，" << QString(51, 'x')
                            << QString(50, 'x') + "...";
    QTest::newRow("CJK across the limit") << "a张三李四王五赵六钱" << "亲爱的a张三李四王五赵六...，"
                                          << "x" + cjk25 << "x" + QString(24, QChar(0x6E32)) + "...";
}

void TestPopups::messageElision()
{
    QFETCH(QString, nickname);
    QFETCH(QString, shownName);
    QFETCH(QString, title);
    QFETCH(QString, shownTitle);
    CUser::instance()->setNickname(nickname);
    PushMessageDialog dialog;
    MessagePack msg;
    msg.msgtype = 1;
    msg.title = title;
    dialog.showMessage(msg);
    // lblname shows the nickname, cut as above.
    QCOMPARE(label(&dialog, "lblname")->text(), shownName);
    QCOMPARE(label(&dialog, "lbltitle")->text(), shownTitle);
}

void TestPopups::markupShownAsText()
{
    // Markup in the nickname, the title, the task name and the camera must appear as literal text.
    CUser::instance()->setNickname(QStringLiteral("<b>x</b>"));
    PushMessageDialog dialog;
    MessagePack msg;
    msg.msgtype = 2;
    msg.title = QStringLiteral("<img src=x>优惠");
    dialog.showMessage(msg);
    for (const char *name : {"lblname", "lbltitle"})
        QCOMPARE(label(&dialog, name)->textFormat(), Qt::PlainText);
    QCOMPARE(label(&dialog, "lbltitle")->text(), QStringLiteral("<img src=x>优惠"));

    // The job notice's title and content labels are plain text too.
    NotifyDialog *notice = new NotifyDialog;
    CTask task;
    task.taskName = QStringLiteral("<a href='x'>场景</a>");
    CJob job;
    job.Camera = QStringLiteral("<i>C</i>");
    notice->showJob(task, job, QStringLiteral("子任务渲染完成"));
    QCOMPARE(label(notice, "lblcontent")->textFormat(), Qt::PlainText);
    QCOMPARE(label(notice, "lbltitle")->textFormat(), Qt::PlainText);
    delete notice;
}

void TestPopups::slidesToTheCorner()
{
    // The corner is taken from the available area, so the checks hold whatever the screen size.
    const QRect area = PopupSlide::availableArea();
    PushMessageDialog dialog;
    MessagePack msg;
    msg.msgtype = 2;
    dialog.showMessage(msg);
    // Right edge minus the width of 266 minus a 16 margin. The dialog sits flush with the bottom:
    // an area 1080 high at y 0 gives a target y of 890.
    QCOMPARE(dialog.x(), area.x() + area.width() - 266 - 16);
    QVERIFY(dialog.y() >= area.y() + area.height() - 190); // starts below, goes up
    QCOMPARE(dialog.targetY(), area.y() + area.height() - 190);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.y(), area.y() + area.height() - 190, 20000);
    QVERIFY(!dialog.isSliding());

    auto *notice = new NotifyDialog;
    QPointer<NotifyDialog> guard(notice);
    notice->showStart(CTask(), QStringLiteral("开始渲染"));
    // The notice is 325 wide and 74 high and lands in the same corner with the same margin.
    QCOMPARE(notice->x(), area.x() + area.width() - 325 - 16);
    QTRY_COMPARE_WITH_TIMEOUT(notice->y(), area.y() + area.height() - 74, 20000);
    // Arrived: it stays (10 s) before anything else happens.
    QVERIFY(notice->isStaying());
    delete guard.data();
}

void TestPopups::draggedWithTheMouse()
{
    // A slower slide, so the dialog is still moving when pressed.
    PushMessageDialog::setSlideInterval(50);
    PushMessageDialog dialog;
    MessagePack msg;
    msg.msgtype = 1;
    dialog.showMessage(msg);
    QVERIFY(dialog.isSliding());
    const QPoint start = dialog.pos();
    // Offscreen there is no system move: the dialog follows the mouse itself.
    const QPoint grip(100, 60);
    // The grip is at local (100, 60); global positions are the dialog's start plus that grip.
    QMouseEvent press(QEvent::MouseButtonPress, grip, start + grip, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    QVERIFY(!dialog.isSliding()); // the user holds it: no more sliding
    QMouseEvent move(QEvent::MouseMove, grip, start + grip + QPoint(-40, -120), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, grip, start + grip + QPoint(-40, -120), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    // The dialog moves by exactly the mouse's delta of (-40, -120).
    QCOMPARE(dialog.pos(), start + QPoint(-40, -120));
}

void TestPopups::noticeForms_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QRect>("iconGeometry");
    QTest::addColumn<QRect>("titleGeometry");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("points");
    // The large icon is used for every form except reminder, which has a smaller warning icon.
    const QRect big(15, 15, 36, 36);
    // The content is the task or model name followed by the title. The job form puts the camera
    // between them and adds the points line built from jPoints 7.
    QTest::newRow("finished") << "finished" << "border-image: url(:/Resource/default/Notify/wc.png);" << big
                              << QRect(63, 17, 56, 16) << "渲染完成" << "场景A渲染完成" << QString();
    QTest::newRow("start") << "start" << "border-image: url(:/Resource/default/Notify/start.png);" << big
                           << QRect(63, 17, 56, 16) << "开始渲染" << "场景A开始渲染" << QString();
    QTest::newRow("model") << "model" << "border-image: url(:/Resource/default/Notify/wc.png);" << big
                           << QRect(63, 17, 56, 16) << "模型下载完成" << "模型M模型下载完成" << QString();
    QTest::newRow("finished, test render") << "finished" << "border-image: url(:/Resource/default/Notify/wc.png);"
                                           << big << QRect(63, 17, 56, 16) << "预渲染完成" << "场景A预渲染完成"
                                           << QString();
    QTest::newRow("job") << "job" << "border-image: url(:/Resource/default/Notify/wc.png);" << big
                         << QRect(63, 17, 120, 16) << "子任务渲染完成" << "场景ACam1子任务渲染完成" << "积分 + 7";
    // A reminder has a wide rich-text title holding the whole sentence, and no content or points.
    QTest::newRow("reminder") << "reminder" << "border-image: url(:/Resource/default/Dialog/warn.png);"
                              << QRect(15, 18, 26, 26) << QRect(51, 0, 250, 64)
                              << "<p style='line-height:22px;'>场景A的Cam1相机30分钟未渲染完成</p>" << QString()
                              << QString();
}

void TestPopups::noticeForms()
{
    QFETCH(QString, form);
    QFETCH(QString, icon);
    QFETCH(QRect, iconGeometry);
    QFETCH(QRect, titleGeometry);
    QFETCH(QString, title);
    QFETCH(QString, content);
    QFETCH(QString, points);
    // The skin name appears in the icon paths, so it is fixed to default.
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    CTask task;
    task.taskId = QStringLiteral("900");
    task.taskName = QStringLiteral("场景A");
    CJob job;
    job.Camera = QStringLiteral("Cam1");
    job.jPoints = 7;
    CModelDownTask model;
    model.taskName = QStringLiteral("模型M");
    model.taskId = QStringLiteral("901");
    model.orderSn = QStringLiteral("SN901");
    auto *notice = new NotifyDialog;
    // The guard is there because notices delete themselves on close, as fadesUnlessIdle shows.
    QPointer<NotifyDialog> guard(notice);
    if (form == QLatin1String("finished"))
        notice->showFinished(task, title);
    else if (form == QLatin1String("start"))
        notice->showStart(task, title);
    else if (form == QLatin1String("model"))
        notice->showModel(model, title);
    else if (form == QLatin1String("job"))
        notice->showJob(task, job, title);
    else
        notice->showReminder(task, QStringLiteral("Cam1"), 30);

    QCOMPARE(label(notice, "lblico")->styleSheet(), icon);
    QCOMPARE(label(notice, "lblico")->geometry(), iconGeometry);
    QLabel *titleLabel = label(notice, "lbltitle");
    // The measured width depends on the font in use, so both branches below can occur.
    const int advance = titleLabel->fontMetrics().horizontalAdvance(titleLabel->text());
    if (form != QLatin1String("reminder") && advance > titleGeometry.width()) {
        // Wider than its place: it keeps its line and may use the label's
        // full width rather than be cut.
        QCOMPARE(titleLabel->geometry().topLeft(), titleGeometry.topLeft());
        QCOMPARE(titleLabel->height(), 16);
        // 141 is the widest the title label may grow to.
        QVERIFY(titleLabel->width() >= advance && titleLabel->width() <= 141);
    } else {
        QCOMPARE(titleLabel->geometry(), titleGeometry);
    }
    QCOMPARE(label(notice, "lbltitle")->text(), title);
    QCOMPARE(label(notice, "lblcontent")->isVisible(), !content.isEmpty());
    if (!content.isEmpty())
        QCOMPARE(label(notice, "lblcontent")->text(), content);
    QCOMPARE(label(notice, "lblpoints")->isVisible(), !points.isEmpty());
    if (!points.isEmpty())
        QCOMPARE(label(notice, "lblpoints")->text(), points);
    // A model notice copies the model download task's id, order number and name into task(), which
    // its clicks then carry.
    if (form == QLatin1String("model")) {
        QCOMPARE(notice->task().taskId, QStringLiteral("901"));
        QCOMPARE(notice->task().orderSn, QStringLiteral("SN901"));
        QCOMPARE(notice->task().taskName, QStringLiteral("模型M"));
    }
    // Every form has the same 325 by 74 size and a translucent background.
    QCOMPARE(notice->size(), QSize(325, 74));
    QVERIFY(notice->testAttribute(Qt::WA_TranslucentBackground));
    delete guard.data();
}

// The notice name limit is width 20, with CJK counted as 2. Eleven CJK (22) are cut to ten (20).
// Nine CJK (18) plus "Cam12" keep "Ca" to reach 20, so the task name and camera are cut as one
// string.
void TestPopups::noticeNameElision_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("content");
    QTest::newRow("20 latin kept") << "abcdefghijklmnopqrst" << QString() << "abcdefghijklmnopqrst开始渲染";
    QTest::newRow("21 latin cut") << "abcdefghijklmnopqrstu" << QString() << "abcdefghijklmnopqrst...开始渲染";
    QTest::newRow("11 CJK cut to 10") << "一二三四五六七八九十百" << QString() << "一二三四五六七八九十...开始渲染";
    QTest::newRow("job: name and camera together") << "一二三四五六七八九" << "Cam12"
                                                   << "一二三四五六七八九Ca...开始渲染";
}

void TestPopups::noticeNameElision()
{
    QFETCH(QString, name);
    QFETCH(QString, camera);
    QFETCH(QString, content);
    auto *notice = new NotifyDialog;
    QPointer<NotifyDialog> guard(notice);
    CTask task;
    task.taskName = name;
    if (camera.isEmpty()) {
        notice->showStart(task, QStringLiteral("开始渲染"));
    } else {
        CJob job;
        job.Camera = camera;
        notice->showJob(task, job, QStringLiteral("开始渲染"));
    }
    QCOMPARE(label(notice, "lblcontent")->text(), content);
    delete guard.data();
}

void TestPopups::reminderText_data()
{
    QTest::addColumn<QString>("taskName");
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("text");
    // Task name and camera go into a rich-text paragraph with the minutes.
    QTest::newRow("A Cam1 30") << "A" << "Cam1" << "<p style='line-height:22px;'>A的Cam1相机30分钟未渲染完成</p>";
    // Both names are HTML-escaped: <, >, & and " become entities, so they cannot add markup to the
    // rich text.
    QTest::newRow("names escaped") << "<b>T</b>&" << "C\"<"
                                   << "<p style='line-height:22px;'>&lt;b&gt;T&lt;/b&gt;&amp;的C&quot;&lt;相机30分钟未渲染完成</p>";
}

void TestPopups::reminderText()
{
    QFETCH(QString, taskName);
    QFETCH(QString, camera);
    QFETCH(QString, text);
    auto *notice = new NotifyDialog;
    QPointer<NotifyDialog> guard(notice);
    CTask task;
    task.taskName = taskName;
    notice->showReminder(task, camera, 30);
    QCOMPARE(label(notice, "lbltitle")->text(), text);
    // Rich text because of the paragraph, which is why the escaping above is needed.
    QCOMPARE(label(notice, "lbltitle")->textFormat(), Qt::RichText);
    QVERIFY(!label(notice, "lblcontent")->isVisible());
    delete guard.data();
}

// The limit is 10000 ms of idle time. Below it the notice fades after its stay; at or above it the
// notice stays.
void TestPopups::fadesUnlessIdle_data()
{
    QTest::addColumn<qint64>("idle");
    QTest::addColumn<bool>("stays");
    QTest::newRow("typing") << qint64(200) << false;
    QTest::newRow("idle just under 10 s") << qint64(9999) << false;
    QTest::newRow("idle 10 s") << qint64(10000) << true;
    QTest::newRow("idle 11 s") << qint64(11000) << true;
}

void TestPopups::fadesUnlessIdle()
{
    QFETCH(qint64, idle);
    QFETCH(bool, stays);
    NotifyDialog::Timings t;
    // A 300 ms stay keeps the test short.
    t.stayMs = 300;
    NotifyDialog::setTimings(t);
    // The row's idle time is captured by value, so the source returns it on every query.
    IdleTime::setSource([idle] { return idle; });
    auto *notice = new NotifyDialog;
    QPointer<NotifyDialog> guard(notice);
    notice->showFinished(CTask(), QStringLiteral("渲染完成"));
    // Staying starts only once the slide has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(notice->isStaying(), 20000);
    if (stays) {
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isStaying(), 20000);
        // The stay has ended; a fade would be over within a few ticks.
        QTest::qWait(500);
        QVERIFY(guard);
        QVERIFY(guard->isVisible());
        QVERIFY(!guard->isFading());
        QCOMPARE(guard->windowOpacity(), 1.0);
        delete guard.data();
    } else {
        // Gone (deleted on close) once the opacity reached 0.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 20000);
    }
}

// A click inside the notice emits onClick with its task, then closes it. The notice deletes
// itself, so the guard goes null.
void TestPopups::clickEmitsTaskAndCloses()
{
    auto *notice = new NotifyDialog;
    QPointer<NotifyDialog> guard(notice);
    CTask task;
    task.taskId = QStringLiteral("77");
    notice->showStart(task, QStringLiteral("开始渲染"));
    QSignalSpy clicks(notice, &NotifyDialog::onClick);
    QTest::mouseClick(notice, Qt::LeftButton, {}, QPoint(150, 40));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.first().first().value<CTask>().taskId, QStringLiteral("77"));
    QTRY_VERIFY(guard.isNull());

    // The close button closes without a click on the notice.
    auto *other = new NotifyDialog;
    QPointer<NotifyDialog> otherGuard(other);
    other->showStart(task, QStringLiteral("开始渲染"));
    QSignalSpy none(other, &NotifyDialog::onClick);
    button(other, "btnclose")->click();
    QTRY_VERIFY(otherGuard.isNull());
    QCOMPARE(none.count(), 0);
}

void TestPopups::privateMessagesReuseOneDialog()
{
    // owner stands in for the window that parents the keeper.
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    MessagePack first;
    first.msgtype = 3;
    first.title = QStringLiteral("第一条");
    notices.ShowPushMessage(first);
    PushMessageDialog *dialog = notices.privateMessageDialog();
    QVERIFY(dialog);
    MessagePack second = first;
    second.title = QStringLiteral("第二条");
    notices.ShowPushMessage(second);
    // A second private message reuses the same dialog and replaces its title; no second dialog
    // appears.
    QCOMPARE(notices.privateMessageDialog(), dialog);
    QCOMPARE(notices.messageDialogs().size(), 1);
    QCOMPARE(label(dialog, "lbltitle")->text(), QStringLiteral("第二条"));
    // Closed, it stays for the next private message.
    dialog->close();
    // Lets the close finish before the dialog is reused.
    QTest::qWait(50);
    notices.ShowPushMessage(first);
    QCOMPARE(notices.privateMessageDialog(), dialog);
    QVERIFY(dialog->isVisible());
    // However often it was reused, one look is one panel opening.
    QSignalSpy panel(&notices, &SessionNotices::messagePanelRequested);
    button(dialog, "btnlook")->click();
    QCOMPARE(panel.count(), 1);
    QVERIFY(!dialog->isVisible());
}

void TestPopups::closedReusedDialogStopsSliding()
{
    // Slow enough that the slide is still running when the dialog is closed.
    PushMessageDialog::setSlideInterval(50);
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    MessagePack msg;
    msg.msgtype = 3;
    notices.ShowPushMessage(msg);
    PushMessageDialog *dialog = notices.privateMessageDialog();
    QVERIFY(dialog->isSliding());
    dialog->close();
    QVERIFY(!dialog->isSliding());
    const QPoint where = dialog->pos();
    QTest::qWait(300);
    // The position has not changed after 300 ms, so the slide timer is not left running on the
    // kept dialog.
    QCOMPARE(dialog->pos(), where);
}

// Each promotion gets a dialog of its own. None of them is the private-message dialog, and a
// closed one is deleted.
void TestPopups::promotionsOpenTwo()
{
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    MessagePack msg;
    msg.msgtype = 1;
    msg.title = QStringLiteral("优惠一");
    notices.ShowPushMessage(msg);
    msg.title = QStringLiteral("优惠二");
    notices.ShowPushMessage(msg);
    const QList<PushMessageDialog *> open = notices.messageDialogs();
    QCOMPARE(open.size(), 2);
    QVERIFY(open[0] != open[1]);
    QVERIFY(!notices.privateMessageDialog());
    // A closed one goes away for good.
    QPointer<PushMessageDialog> first(open[0]);
    first->close();
    QTRY_VERIFY(first.isNull());
}

void TestPopups::unreadCountTitle()
{
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    // The unread count goes to the private-message dialog as a type 3 message with no link and
    // linktype 0.
    notices.HandleUnReadMsg(3);
    PushMessageDialog *dialog = notices.privateMessageDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->message().title, QStringLiteral("您有3条未读私信消息，详情请点击查看按钮"));
    QCOMPARE(dialog->message().msgtype, 3);
    QCOMPARE(dialog->message().linktype, 0);
    QVERIFY(dialog->message().link.isEmpty());
    QCOMPARE(label(dialog, "lblmsgtype")->text(), QStringLiteral("私信消息"));
}

// Only one task notice exists at a time. A new one takes over as current, the earlier one is
// deleted and one notice stays visible.
void TestPopups::newNoticeReplacesTheCurrent()
{
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    CTask task;
    task.taskName = QStringLiteral("A");
    notices.startNotice(task);
    QPointer<NotifyDialog> first(notices.currentNotice());
    QVERIFY(first);
    notices.finishedNotice(task);
    QPointer<NotifyDialog> second(notices.currentNotice());
    QVERIFY(second && second != first);
    QTRY_VERIFY(first.isNull());
    QVERIFY(second->isVisible());
    int shown = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        shown += qobject_cast<NotifyDialog *>(w) && w->isVisible() ? 1 : 0;
    QCOMPARE(shown, 1);
}

// With linktype 0 only http and https links are opened. Any other linktype hands the page name
// over through the client login page, carried whole in its r parameter. Other schemes, empty links
// or pages, and msgtype 0 open nothing.
void TestPopups::pushClickRouting_data()
{
    QTest::addColumn<int>("msgtype");
    QTest::addColumn<int>("linktype");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened"); // "" nothing; "handover:<page>"; else the URL
    QTest::newRow("linktype 0 opens the link") << 1 << 0 << "https://example.test/a?b=1" << "https://example.test/a?b=1";
    QTest::newRow("system, http") << 2 << 0 << "http://example.test/n" << "http://example.test/n";
    QTest::newRow("linktype 1 hands over") << 1 << 1 << "coupons" << "handover:coupons";
    // & and # in the page name are kept inside the r value instead of starting a new parameter or
    // a fragment.
    QTest::newRow("page name stays one value") << 2 << 3 << "a&r=evil#x" << "handover:a&r=evil#x";
    QTest::newRow("javascript: nothing") << 1 << 0 << "javascript:alert(1)" << QString();
    QTest::newRow("file: nothing") << 2 << 0 << "file:///etc/passwd" << QString();
    QTest::newRow("empty nothing") << 1 << 0 << QString() << QString();
    QTest::newRow("empty page nothing") << 1 << 1 << QString() << QString();
    QTest::newRow("msgtype 0 nothing") << 0 << 0 << "https://example.test/" << QString();
}

void TestPopups::pushClickRouting()
{
    QFETCH(int, msgtype);
    QFETCH(int, linktype);
    QFETCH(QString, link);
    QFETCH(QString, opened);
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    MessagePack msg;
    msg.msgtype = msgtype;
    msg.linktype = linktype;
    msg.link = link;
    // Through the dialog's look button, as the user does it.
    notices.ShowPushMessage(msg);
    QList<PushMessageDialog *> open = notices.messageDialogs();
    QCOMPARE(open.size(), 1);
    // The system dialog hides its look button, so its slot is called directly.
    if (msgtype == 2)
        open.first()->onbtnlookClick(); // no button for system messages; the slot still routes
    else
        button(open.first(), "btnlook")->click();
    if (opened.isEmpty()) {
        QVERIFY(m_urls.urls.isEmpty());
        return;
    }
    QCOMPARE(m_urls.urls.size(), 1);
    const QUrl url = m_urls.urls.first();
    if (opened.startsWith(QLatin1String("handover:"))) {
        QVERIFY2(url.path().endsWith(QLatin1String("/account/client_login.html")), qPrintable(url.toString()));
        // mid(9) drops the nine-character "handover:" prefix.
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("r")), opened.mid(9));
    } else {
        QCOMPARE(url, QUrl(opened));
    }
}

void TestPopups::privateMessageOpensThePanel()
{
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    bool panelOpen = false;
    // The probe tells the keeper whether the message panel is already open.
    notices.setMessagePanelProbe([&panelOpen] { return panelOpen; });
    QSignalSpy panel(&notices, &SessionNotices::messagePanelRequested);
    MessagePack msg;
    msg.msgtype = 3;
    msg.link = QStringLiteral("https://example.test/");
    // A private message asks for the panel and opens no URL, even with a link set.
    notices.onPushMsgClicked(msg);
    QCOMPARE(panel.count(), 1);
    QVERIFY(m_urls.urls.isEmpty());
    panelOpen = true;
    // With the panel already open, a click asks for nothing more.
    notices.onPushMsgClicked(msg);
    QCOMPARE(panel.count(), 1);
    QSignalSpy raise(&notices, &SessionNotices::messagePanelRaiseRequested);
    // Raising is requested only through this call, and here the panel counts as open.
    notices.raiseMessagePanelIfOpen();
    QCOMPARE(raise.count(), 1);
}

// A click on a finished notice switches tab 1 to tab 2, leaves tab 3 and requests the detail. For
// a test-render task it does neither.
void TestPopups::noticeClickOpensDetail_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("isPre");
    QTest::addColumn<int>("tabAfter");
    QTest::addColumn<bool>("opens");
    QTest::newRow("ongoing tab goes to finished") << 1 << 0 << 2 << true;
    QTest::newRow("all tab stays") << 3 << 0 << 3 << true;
    QTest::newRow("preview task: nothing") << 1 << 1 << 1 << false;
}

void TestPopups::noticeClickOpensDetail()
{
    QFETCH(int, tab);
    QFETCH(int, isPre);
    QFETCH(int, tabAfter);
    QFETCH(bool, opens);
    // The ids are built from the row, e.g. "510", "530" and "511", so the rows never store the
    // same task twice.
    const QString id = QStringLiteral("5%1%2").arg(tab).arg(isPre);
    const CTask task = storedTask(id, isPre);
    MainWindow window;
    TaskBoard board;
    TaskList list(&board);
    window.RadioChecked(tab);
    // Here the keeper gets a window and a task list, which the tab switch and the detail request
    // need.
    SessionNotices notices(&window, &list, &window);
    QSignalSpy detail(&notices, &SessionNotices::detailRequested);
    notices.finishedNotice(task);
    QPointer<NotifyDialog> notice(notices.currentNotice());
    QTest::mouseClick(notice, Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(window.currentTab(), tabAfter);
    QCOMPARE(detail.count(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(detail.first().at(0).value<CTask>().orderSn, task.orderSn);
        // The detail request carries the task and 0.
        QCOMPARE(detail.first().at(1).toInt(), 0);
    }
    QTRY_VERIFY(notice.isNull());
}

void TestPopups::popupsGoWithTheirWindow()
{
    // owner stands in for the window; deleting it must take the keeper and every pop-up it made.
    auto *owner = new QObject;
    auto *notices = new SessionNotices(nullptr, nullptr, owner);
    MessagePack msg;
    msg.msgtype = 3;
    notices->ShowPushMessage(msg);
    msg.msgtype = 1;
    notices->ShowPushMessage(msg);
    notices->startNotice(CTask());
    // QPointers go null on deletion, so they can check the three pop-ups: the private dialog, the
    // promotion and the task notice.
    QList<QPointer<QWidget>> popups{notices->currentNotice()};
    for (PushMessageDialog *d : notices->messageDialogs())
        popups << d;
    QCOMPARE(popups.size(), 3);
    // The window (and with it the keeper) goes, as at a skin change.
    delete owner;
    for (const QPointer<QWidget> &p : popups)
        QVERIFY(p.isNull());
    // Nothing of them is left running.
    QTest::qWait(100);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<NotifyDialog *>(w) && !qobject_cast<PushMessageDialog *>(w));
}

// loop raises a notice only for status 2 with HasFinish 1, and isPre picks the test-render title.
// job raises one for job status 2, download for status 3. Rows with an empty title must raise
// none.
void TestPopups::windowSlotsRaiseNotices_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("hasFinish");
    QTest::addColumn<int>("isPre");
    QTest::addColumn<QString>("title"); // empty: no notice
    QTest::newRow("loop: finished") << "loop" << 2 << 1 << 0 << "渲染完成";
    QTest::newRow("loop: test render finished") << "loop" << 2 << 1 << 1 << "预渲染完成";
    QTest::newRow("loop: finished, HasFinish 0") << "loop" << 2 << 0 << 0 << QString();
    QTest::newRow("loop: rendering") << "loop" << 1 << 1 << 0 << QString();
    QTest::newRow("start") << "start" << 1 << 1 << 0 << "开始渲染";
    QTest::newRow("job rendered") << "job" << 2 << 1 << 0 << "子任务渲染完成";
    QTest::newRow("job rendering") << "job" << 1 << 1 << 0 << QString();
    QTest::newRow("download done") << "download" << 3 << 1 << 0 << "下载完成";
    QTest::newRow("download running") << "download" << 4 << 1 << 0 << QString();
}

void TestPopups::windowSlotsRaiseNotices()
{
    QFETCH(QString, slot);
    QFETCH(int, status);
    QFETCH(int, hasFinish);
    QFETCH(int, isPre);
    QFETCH(QString, title);
    // The view is built with its own main window, which owns it and is deleted at the end.
    auto *view = new SessionView(nullptr);
    QPointer<MainWindow> window(view->window());
    CTask task;
    task.taskId = QStringLiteral("7100");
    task.orderSn = QStringLiteral("SN7100");
    task.taskName = QStringLiteral("窗口任务");
    // For the job slot the task keeps status 1 and the row's status goes to the job instead.
    task.status = slot == QLatin1String("job") ? 1 : status;
    task.HasFinish = hasFinish;
    task.isPre = isPre;
    if (slot == QLatin1String("loop")) {
        view->taskLoopRefresh(task);
    } else if (slot == QLatin1String("start")) {
        view->taskStart(task);
    } else if (slot == QLatin1String("job")) {
        CJob job;
        job.TaskId = task.taskId;
        job.Camera = QStringLiteral("C1");
        job.Status = status;
        job.jPoints = 3;
        view->jobStatusChange(task, job);
    } else {
        // The task list's signal is emitted directly, as a finished download would emit it.
        emit view->taskList()->OnTaskDownNotify(task);
    }
    NotifyDialog *notice = view->notices()->currentNotice();
    if (title.isEmpty()) {
        QVERIFY(!notice);
    } else {
        QVERIFY(notice);
        QCOMPARE(label(notice, "lbltitle")->text(), title);
        QCOMPARE(notice->task().orderSn, task.orderSn);
        // Only a job notice shows its points line.
        QCOMPARE(label(notice, "lblpoints")->isVisible(), slot == QLatin1String("job"));
    }
    delete window.data();
}

void TestPopups::modelNoticeClicks()
{
    QObject owner;
    SessionNotices notices(nullptr, nullptr, &owner);
    QSignalSpy folder(&notices, &SessionNotices::modelFolderRequested);
    QSignalSpy detail(&notices, &SessionNotices::detailRequested);
    CModelDownTask model;
    model.taskId = QStringLiteral("880");
    model.orderSn = QStringLiteral("SN880");
    model.taskName = QStringLiteral("模型");
    // Clicking a finished model notice asks for the model's folder, carrying the model task's id.
    notices.modelFinishedNotice(model);
    QTest::mouseClick(notices.currentNotice(), Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(folder.count(), 1);
    QCOMPARE(folder.first().first().value<CTask>().taskId, QStringLiteral("880"));
    // A failed download's notice only closes.
    notices.modelErrorNotice(model);
    QPointer<NotifyDialog> failed(notices.currentNotice());
    QCOMPARE(label(failed, "lbltitle")->text(), QStringLiteral("模型下载失败"));
    QTest::mouseClick(failed, Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(folder.count(), 1);
    QCOMPARE(detail.count(), 0);
    QTRY_VERIFY(failed.isNull());
}

void TestPopups::errorsOfOneTextDoNotStack()
{
    auto *view = new SessionView(nullptr);
    QPointer<MainWindow> window(view->window());
    int inner = 0;
    // Each modal dialog is answered at once with 0 and counted. On the first one only, the same
    // text and another text are raised while it is still open.
    ScopedModalAnswer answer([view, &inner](QDialog *) {
        // While the first is open, the same text again and another text.
        if (inner++ == 0) {
            view->ShowErrorMessage(QStringLiteral("同一个错误"));
            view->ShowErrorMessage(QStringLiteral("另一个错误"));
        }
        return 0;
    });
    view->ShowErrorMessage(QStringLiteral("同一个错误"));
    // Two dialogs: the repeat of the open text is not shown, the other text is.
    QCOMPARE(answer.seen(), 2);
    // Once answered, the same text may be shown again.
    view->ShowErrorMessage(QStringLiteral("同一个错误"));
    // Once the first is answered, the same text shows again.
    QCOMPARE(answer.seen(), 3);
    delete window.data();
}

// QTEST_MAIN provides the QApplication the widgets need.
QTEST_MAIN(TestPopups)
#include "test_popups.moc"
