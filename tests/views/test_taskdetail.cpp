// The task detail page and its job cards over a real render.db in the
// test's private APPDATA: the page's texts, the card of each job status, the
// job menu by status and sharing, the job cancel request against a server on
// 127.0.0.1, the download hand-off and its errors, the folders and a refresh
// that brings fewer jobs.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/download/resultdownloadmanager.h"
#include "client/shell/custommenu.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/resultdownloads.h"
#include "client/views/jobcard.h"
#include "client/views/roundprogressbar.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/taskboard.h"
#include "client/views/taskdetail.h"
#include "client/download/sharepictures.h"
#include "client/views/taskname_column.h"
#include "tests/support/storefixture.h"
#include "tests/support/testserver.h"
#include "tests/views/dialogrecorder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QtTest>

using StoreFixture::scalar;

// Receives every URL that QDesktopServices would open for the file, http and https schemes
// (registered in initTestCase), so tests can check which folder or link was opened without
// launching anything.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Kept in the order the URLs were opened; init clears it before each test function and data
    // row.
    QList<QUrl> urls;
public slots:
    // Found by its name "open" through setUrlHandler, so it must stay a slot taking one const QUrl
    // reference.
    void open(const QUrl &url) { urls << url; }
};

// Stands in for the session's result downloads: records what it is asked to
// start and reports what the test makes it report.
class FakeDownloads : public ResultDownloads
{
    Q_OBJECT
public:
    // One copy of the task per start call, so a test can read which jobs carry downloadMark in
    // each hand-off.
    QList<CTask> given;
    // Returned by start as the hand-off's result; it defaults to true.
    bool accept = true;
    // Records the task first and then answers, so a task is recorded even when accept is false.
    bool start(const CTask &task) override
    {
        given << task;
        return accept;
    }
    // Only asked when nothing is left to fetch; that test uses the real one.
    QString taskFolder(const CTask &) const override { return QString(); }
    // Emits the same progress signal the real downloads emit; the tests read the card, page and
    // board right after this call, with no wait.
    void report(const CTask &task, const CJob &job) { emit updateJobStatus(task, job); }
    // Emits the download error with its code and real URL; downError checks the dialog, the log
    // line and the reset that follow.
    void fail(const CTask &task, const CJob &job, int code, const QString &url)
    {
        emit OnTaskDownError(task, job, code, url);
    }
};

namespace {

// The uid every test runs under; initTestCase sets it once.
const QString kUser = QStringLiteral("u1");

// Every job belongs to task T1; price 1234 and 61 elapsed minutes are shown as "12.34" and one
// hour one minute, as cardTexts checks.
CJob makeJob(const QString &jobId, int status, const QString &camera = QStringLiteral("Camera001"))
{
    CJob job;
    job.TaskId = QStringLiteral("T1");
    job.JobId = jobId;
    job.Camera = camera;
    job.Status = status;
    job.Frame = QStringLiteral("1,2,3");
    job.Price = 1234;
    job.ElapsedMinutes = 61;
    // A non-empty output, so the statuses that depend on it show their download entries; the tests
    // blank it to check the other case.
    job.OssOutput = QStringLiteral("https://api.test/v2.0/download/") + jobId;
    return job;
}

// Order O1 of task T1, finished by default, with a 1536-byte file that the page shows as "1.5KB".
CTask makeTask(const QList<CJob> &jobs = {}, int status = CTask::Finished)
{
    CTask t;
    t.orderSn = QStringLiteral("O1");
    t.taskId = QStringLiteral("T1");
    t.taskName = QStringLiteral("客厅.max");
    t.status = status;
    t.fileSize = QStringLiteral("1536");
    // Three frames by default, so the page's frame text is a range unless a test sets other
    // frames.
    t.frames = {1, 2, 3};
    t.cameras = QStringList {QStringLiteral("Camera001")};
    t.width = 800;
    t.height = 600;
    t.orderTime = QStringLiteral("2026-12-01 10:00:00");
    t.jobs = jobs;
    // Marks the given list as the task's jobs, even when it is empty.
    t.jobsLoaded = true;
    return t;
}

// Finds the label by object name and returns its text; the label must exist, because the pointer
// is used without a check.
QString text(const TaskDetail &page, const char *name)
{
    return page.findChild<QLabel *>(QLatin1String(name))->text();
}

// Checks each optional card widget by object name in a fixed order, which the expected lists in
// cardByStatus_data follow. It uses isHidden, not isVisible, because the card is never shown, and
// isVisible would be false for every widget of an unshown card.
QStringList shownOptional(JobCard &card)
{
    QStringList shown;
    for (const char *name : {"btnquery", "btnpreview", "lbltimeico", "lbltime", "lblrmb", "lblmoney", "btnjobdown",
             "btnjobfolder", "roundProgressBar"}) {
        if (!card.findChild<QWidget *>(QLatin1String(name))->isHidden())
            shown << QLatin1String(name);
    }
    return shown;
}

// The object names of the widgets in the job menu, in order; each action is expected to be a
// QWidgetAction.
QStringList menuEntries(TaskDetail &page)
{
    QStringList names;
    for (QAction *action : page.jobMenu()->actions())
        names << qobject_cast<QWidgetAction *>(action)->defaultWidget()->objectName();
    return names;
}

// Centre of the row's rect in the job list's own coordinates, used as the right-click point that
// selects that card.
QPoint cardPoint(TaskDetail &page, int row)
{
    return page.jobList()->visualItemRect(page.jobList()->item(row)).center();
}

} // namespace

// One local server, its queue of answers and the URL catcher, shared by every test function and
// reset in init.
class TestTaskDetail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sizeText_data();
    void sizeText();
    void pageTexts_data();
    void pageTexts();
    void tabsFollowJobs();
    void pageFollowsItsRow();
    void slideInEndsWhereTheLayoutPutIt();
    void cardByStatus_data();
    void cardByStatus();
    void cardTexts();
    void ringFollowsDownloadPercent_data();
    void ringFollowsDownloadPercent();
    void menuByStatus_data();
    void menuByStatus();
    void cancelAnswers_data();
    void cancelAnswers();
    void downloadOneJobMarksOnlyIt();
    void progressReachesCard();
    void downError_data();
    void downError();
    void errorsOfListDownloadsAreNotShown();
    void refreshWithFewerJobs();
    void missingJobFileResetsJob();
    void shareFailureAndAddress();
    void requestsToOtherFeatures();
    void downloadWholeTask_data();
    void downloadWholeTask();
    void nothingToFetchKeepsResultFolder();

private:
    // Local server that serves each request the next answer queued in m_answers.
    TestServer m_server;
    QList<TestResponse> m_answers;
    UrlCatcher m_urls;
};

void TestTaskDetail::initTestCase()
{
    registerCoreMetaTypes();
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    CUser::instance()->setUid(kUser);
    // The server must be running before its base URL is read two lines below.
    QVERIFY(m_server.start());
    // Each request takes the next answer from the list, so a test queues its answers before it
    // acts.
    m_server.serveInOrder(&m_answers);
    CConfig::instance()->setApiBase(m_server.base());
    // This token appears in the query of the payment check request in downloadWholeTask.
    CConfig::instance()->setToken(QStringLiteral("secret-token"));
    // All three schemes go to the catcher, so folder opens and web downloads are recorded, not
    // performed.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

// Runs before every test function and every data row: a fresh store and empty server requests,
// answers and URLs keep the rows apart.
void TestTaskDetail::init()
{
    QVERIFY(StoreFixture::freshStore());
    m_server.clearRequests();
    m_answers.clear();
    m_urls.urls.clear();
}

// Units step by 1024 only above 1024 bytes: 1536 / 1024 = 1.5KB, 5767168 / 1048576 = 5.5MB,
// 3221225472 / 1073741824 = 3.0GB. Five TiB stays in GB as 5120.0GB, and an empty size reads 0B.
void TestTaskDetail::sizeText_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("1023") << "1023"
                          << "1023B";
    QTest::newRow("1024 stays bytes") << "1024"
                                      << "1024B";
    QTest::newRow("1536") << "1536"
                          << "1.5KB";
    QTest::newRow("MB") << "5767168"
                        << "5.5MB";
    QTest::newRow("GB") << "3221225472"
                        << "3.0GB";
    QTest::newRow("5 TB still GB") << "5497558138880"
                                   << "5120.0GB";
    QTest::newRow("empty") << ""
                           << "0B";
}

void TestTaskDetail::sizeText()
{
    QFETCH(QString, bytes);
    QFETCH(QString, shown);
    // Called on the class, with no page built.
    QCOMPARE(TaskDetail::sizeText(bytes), shown);
}

// A single frame is shown alone, several as first-last ("1,2,100" gives "1-100"), and a non-empty
// framesString wins over the list. Fifteen CJK characters fit while sixteen are cut after fifteen;
// the ASCII join is cut after 30 characters, as "Camera0001,Camera0002,Camera00" plus "..." shows.
void TestTaskDetail::pageTexts_data()
{
    QTest::addColumn<QList<int>>("frames");
    QTest::addColumn<QString>("framesString");
    QTest::addColumn<QStringList>("cameras");
    QTest::addColumn<QString>("lblframes");
    QTest::addColumn<QString>("lblcameras");
    // Fifteen copies of one CJK character, the longest camera name the page shows whole.
    const QString cjk15 = QString(15, QChar(0x666F));
    QTest::newRow("single frame") << QList<int> {5} << "" << QStringList {"Camera001"} << "5"
                                  << "Camera001";
    QTest::newRow("range") << QList<int> {1, 2, 100} << "" << QStringList {"a", "b"} << "1-100"
                           << "a,b";
    QTest::newRow("framesString wins") << QList<int> {1, 2} << "1,5,9" << QStringList {} << "1,5,9"
                                       << "";
    QTest::newRow("no frames") << QList<int> {} << "" << QStringList {cjk15} << "" << cjk15;
    QTest::newRow("16 CJK cut after 15") << QList<int> {1} << "" << QStringList {cjk15 + QChar(0x666F)} << "1"
                                         << cjk15 + "...";
    QTest::newRow("joined over 30") << QList<int> {1} << "" << QStringList {"Camera0001", "Camera0002", "Camera0003"}
                                    << "1"
                                    << "Camera0001,Camera0002,Camera00...";
}

void TestTaskDetail::pageTexts()
{
    QFETCH(QList<int>, frames);
    QFETCH(QString, framesString);
    QFETCH(QStringList, cameras);
    QFETCH(QString, lblframes);
    QFETCH(QString, lblcameras);
    CTask task = makeTask();
    task.frames = frames;
    task.framesString = framesString;
    task.cameras = cameras;
    // These two values pick the texts of the render-way and render-id labels checked below; the
    // other labels follow makeTask's defaults.
    task.useVrmap = QStringLiteral("2");
    task.isRenderID = 1;
    TaskBoard board;
    TaskDetail page(&board);
    page.setTask(task);
    QCOMPARE(text(page, "lblframes"), lblframes);
    QCOMPARE(text(page, "lblcameras"), lblcameras);
    QCOMPARE(text(page, "lblsize"), QStringLiteral("1.5KB"));
    QCOMPARE(text(page, "lblresolution"), QStringLiteral("800*600"));
    QCOMPARE(text(page, "lblrenderway"), QStringLiteral("先渲光子后渲图"));
    QCOMPARE(text(page, "lblrenderid"), QStringLiteral("渲染"));
    QCOMPARE(text(page, "lblao"), QStringLiteral("不渲染"));
    QCOMPARE(text(page, "lbltasktype"), QStringLiteral("Max文件"));
    QCOMPARE(text(page, "lblbillingmode"), QStringLiteral("按渲染时长"));
    auto *sn = page.findChild<QLabel *>("lblordersn");
    // The copy button sits 15 pixels right of the order number label's right edge, wherever the
    // label's width puts it.
    QCOMPARE(page.findChild<QPushButton *>("btncopy")->x(), sn->x() + sn->width() + 15);
}

// With no jobs the page has one tab; once refreshTask brings a job, a jobs tab comes first and the
// job list holds one card.
void TestTaskDetail::tabsFollowJobs()
{
    TaskBoard board;
    TaskDetail page(&board);
    page.setTask(makeTask());
    QCOMPARE(page.tabWidget()->count(), 1);
    QCOMPARE(page.tabWidget()->tabText(0), QStringLiteral("任务详情"));
    page.refreshTask(makeTask({makeJob("J1", 2)}));
    QCOMPARE(page.tabWidget()->count(), 2);
    QCOMPARE(page.tabWidget()->tabText(0), QStringLiteral("子任务"));
    QCOMPARE(page.jobList()->count(), 1);
}

void TestTaskDetail::pageFollowsItsRow()
{
    // Builds a task with a distinct order and task id, so the board holds separate rows.
    const auto another = [](const char *orderSn) {
        CTask task = makeTask();
        task.orderSn = QLatin1String(orderSn);
        task.taskId = QStringLiteral("T") + task.orderSn;
        return task;
    };
    TaskBoard board;
    // O0 and O2 are on the board before the page opens; O9, added later, lands above O1.
    board.showTask(another("O0"));
    board.showTask(another("O2"));
    TaskDetail page(&board);
    // setTask also puts O1 on the board, since board.task finds it below.
    page.setTask(makeTask({makeJob("J1", 2)}));
    // A newer task above moves the page's row; the page follows its own.
    board.showTask(another("O9"));
    // The change reaches the page through the board, and the page keeps its one job although the
    // board's record is used.
    CTask changed = board.task(QStringLiteral("O1"));
    changed.status = CTask::Downloaded;
    board.showTask(changed);
    QCOMPARE(page.task().status, int(CTask::Downloaded));
    QCOMPARE(page.header()->task().status, int(CTask::Downloaded));
    QCOMPARE(page.task().jobs.size(), 1);
    // Other rows' changes, and another task's record handed to the page,
    // leave it as it is.
    CTask other = board.task(QStringLiteral("O2"));
    // A change of O2 on the board, and O2's record handed straight to the page, both leave the
    // page on O1 with its last status.
    other.status = CTask::Rendering;
    board.showTask(other);
    page.refreshTask(other);
    QCOMPARE(page.task().orderSn, QStringLiteral("O1"));
    QCOMPARE(page.task().status, int(CTask::Downloaded));
    // The row leaves the board and comes back: the page follows it again.
    board.removeTask(QStringLiteral("O1"));
    changed.status = CTask::Finished;
    board.showTask(changed);
    QCOMPARE(page.header()->task().status, int(CTask::Finished));
    changed.status = CTask::Downloading;
    page.refreshTask(changed);
    QCOMPARE(board.task(QStringLiteral("O1")).status, int(CTask::Downloading));
    QCOMPARE(page.header()->task().status, int(CTask::Downloading));
}

// The page slides in but must end where the layout put it, at the 7 and 11 margins; the test waits
// up to 5 s for that.
void TestTaskDetail::slideInEndsWhereTheLayoutPutIt()
{
    TaskBoard board;
    QWidget area;
    area.resize(960, 640);
    auto *layout = new QVBoxLayout(&area);
    layout->setContentsMargins(7, 11, 0, 0);
    auto *page = new TaskDetail(&board);
    layout->addWidget(page);
    page->setTask(makeTask({makeJob("J1", 2)}));
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTRY_COMPARE_WITH_TIMEOUT(page->pos(), QPoint(7, 11), 5000);
    // A further 600 ms shows that no late animation step moves the page off its place.
    QTest::qWait(600); // the animation has ended: it stays there
    QCOMPARE(page->pos(), QPoint(7, 11));
}

// tp lists the time and price widgets, shown for statuses 2, 4, 5 and 6. Status 4 offers a
// download only with an output, and unknown status 9 shows an empty label and no optional widget.
void TestTaskDetail::cardByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("shown");
    const QStringList tp {"lbltimeico", "lbltime", "lblrmb", "lblmoney"};
    QTest::newRow("0") << 0 << "x"
                       << "正在处理" << QStringList {};
    QTest::newRow("1") << 1 << "x"
                       << "渲染中" << QStringList {"btnpreview"};
    QTest::newRow("2") << 2 << "x"
                       << "渲染完成" << tp + QStringList {"btnjobdown"};
    QTest::newRow("3") << 3 << "x"
                       << "出错了" << QStringList {"btnquery"};
    QTest::newRow("4 with output") << 4 << "x"
                                   << "已取消" << tp + QStringList {"btnjobdown"};
    QTest::newRow("4 without output") << 4 << ""
                                      << "已取消" << tp;
    QTest::newRow("5") << 5 << "x"
                       << "已下载" << tp + QStringList {"btnjobfolder"};
    QTest::newRow("6") << 6 << "x"
                       << "正在下载" << tp + QStringList {"roundProgressBar"};
    QTest::newRow("unknown") << 9 << "x"
                             << "" << QStringList {};
}

// setJob alone is not enough, so refresh runs before the widgets are read.
void TestTaskDetail::cardByStatus()
{
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QString, label);
    QFETCH(QStringList, shown);
    CJob job = makeJob("J1", status);
    job.OssOutput = output;
    JobCard card;
    card.setJob(job);
    card.refresh();
    QCOMPARE(card.findChild<QLabel *>("lblstatus")->text(), label);
    QCOMPARE(shownOptional(card), shown);
    // The dot and the left line both carry the raw status as a property.
    QCOMPARE(card.findChild<QLabel *>("lbldot")->property("status").toInt(), status);
    QCOMPARE(card.findChild<QLabel *>("lblleftline")->property("status").toInt(), status);
}

// Frames "1,2,3" read "1-3" with the full list as tool tip; the 33-character camera name is cut to
// 30 plus "..."; price 1234 reads 12.34; 61 minutes read one hour one minute.
void TestTaskDetail::cardTexts()
{
    JobCard card;
    card.setJob(makeJob("J1", 2, QStringLiteral("Camera_0123456789_0123456789_ABCD")));
    card.refresh();
    QCOMPARE(card.findChild<QLabel *>("lblframe")->text(), QStringLiteral("1-3帧"));
    QCOMPARE(card.findChild<QLabel *>("lblframe")->toolTip(), QStringLiteral("1,2,3"));
    QCOMPARE(card.findChild<QLabel *>("lblname")->text(), QStringLiteral("Camera_0123456789_0123456789_A..."));
    QCOMPARE(card.findChild<QLabel *>("lblmoney")->text(), QStringLiteral("12.34"));
    QCOMPARE(card.findChild<QLabel *>("lbltime")->text(), QStringLiteral("用时1小时1分钟"));
    // A single frame is shown as it is, with no range.
    QCOMPARE(JobCard::frameText(QStringLiteral("7")), QStringLiteral("7帧"));
    // Service text is shown as it is, never as mark-up.
    card.setJob(makeJob("J1", 2, QStringLiteral("<b>x</b>")));
    card.refresh();
    // A name holding tags stays plain text, so the label shows the tags as typed.
    QCOMPARE(card.findChild<QLabel *>("lblname")->textFormat(), Qt::PlainText);
}

// The ring clamps into 0..100: -1 shows 0 and 250 shows 100.
void TestTaskDetail::ringFollowsDownloadPercent_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<double>("shown");
    QTest::newRow("0") << 0 << 0.0;
    QTest::newRow("42") << 42 << 42.0;
    QTest::newRow("100") << 100 << 100.0;
    QTest::newRow("below 0") << -1 << 0.0;
    QTest::newRow("above 100") << 250 << 100.0;
}

// setStatus also changes the card's job status and shows the ring; Downloaded hides the ring and
// shows the folder button instead.
void TestTaskDetail::ringFollowsDownloadPercent()
{
    QFETCH(int, percent);
    QFETCH(double, shown);
    JobCard card;
    card.setJob(makeJob("J1", 2));
    card.refresh();
    card.setStatus(CJob::Downloading, percent);
    auto *ring = card.findChild<RoundProgressBar *>("roundProgressBar");
    QVERIFY(!ring->isHidden());
    QCOMPARE(ring->value(), shown);
    QCOMPARE(card.job().Status, int(CJob::Downloading));
    card.setStatus(CJob::Downloaded, 100);
    QVERIFY(ring->isHidden());
    QVERIFY(!card.findChild<QWidget *>("btnjobfolder")->isHidden());
}

// Only shareOk 1 adds the share entry; 0 and 2 do not. Statuses 0 and 1 offer cancel, 2 and 4 with
// output offer a download, 5 offers only sharing, and 3, 6 and 4 without output offer nothing.
void TestTaskDetail::menuByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("shareOk");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("0") << 0 << "x" << 1 << QStringList {"btncanceljob"};
    QTest::newRow("1") << 1 << "x" << 0 << QStringList {"btncanceljob"};
    QTest::newRow("2 share") << 2 << "x" << 1 << QStringList {"btndownjob", "btnsharejob"};
    QTest::newRow("2 no share") << 2 << "x" << 0 << QStringList {"btndownjob"};
    QTest::newRow("2 share 2") << 2 << "x" << 2 << QStringList {"btndownjob"};
    QTest::newRow("3 error") << 3 << "x" << 1 << QStringList {};
    QTest::newRow("4 output") << 4 << "x" << 1 << QStringList {"btndownjob", "btnsharejob"};
    QTest::newRow("4 no output") << 4 << "" << 1 << QStringList {};
    QTest::newRow("5 share") << 5 << "x" << 1 << QStringList {"btnsharejob"};
    QTest::newRow("5 share 2") << 5 << "x" << 2 << QStringList {"btnsharejob"};
    QTest::newRow("6 no share") << 6 << "x" << 0 << QStringList {};
}

// The page is shown so the list has real item rects for the right-click point.
void TestTaskDetail::menuByStatus()
{
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(int, shareOk);
    QFETCH(QStringList, entries);
    CJob job = makeJob("J1", status);
    job.OssOutput = output;
    CTask task = makeTask({job});
    task.ShareOk = shareOk;
    TaskBoard board;
    TaskDetail page(&board);
    page.resize(940, 600);
    page.setTask(task);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Cleared before each right click, so the entries counted are those this click added.
    page.jobMenu()->clear();
    page.tableWidgetRightClicked(cardPoint(page, 0));
    QCOMPARE(menuEntries(page), entries);
    if (!entries.isEmpty()) {
        auto *first = qobject_cast<QWidgetAction *>(page.jobMenu()->actions().first())->defaultWidget();
        auto *last = qobject_cast<QWidgetAction *>(page.jobMenu()->actions().last())->defaultWidget();
        // The first and last entry widgets are flagged; alternate is set on the last only when
        // there are exactly two entries.
        QVERIFY(first->property("first").toBool());
        QVERIFY(last->property("last").toBool());
        QCOMPARE(last->property("alternate").toBool(), entries.size() == 2);
        page.jobMenu()->hide();
    }
    // Below the last card: no job, no menu.
    page.jobMenu()->clear();
    // A point near the list's bottom edge lies below the only card, so no job is hit and no entry
    // is added.
    page.tableWidgetRightClicked(QPoint(5, page.jobList()->height() - 5));
    QVERIFY(page.jobMenu()->actions().isEmpty());
}

// tick is the confirm dialog's check box, sent as IsCancelSave 0 when ticked and 1 otherwise.
// Answers 0 and 1 give the cancelling notice with errcode 0, while -6, a non-JSON body and other
// codes give their own notices with -1.
void TestTaskDetail::cancelAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QByteArray>("isCancelSave");
    QTest::addColumn<int>("look");
    QTest::addColumn<QString>("notice");
    QTest::newRow("0 keep pictures") << QByteArray(R"({"errcode":0})") << true << QByteArray("0") << 0 << "正在取消...";
    QTest::newRow("1 discard") << QByteArray(R"({"errcode":1})") << false << QByteArray("1") << 0 << "正在取消...";
    QTest::newRow("-6") << QByteArray(R"({"errcode":-6})") << false << QByteArray("1") << -1 << "任务正在取消，请稍候";
    QTest::newRow("not json") << QByteArray("<html>") << false << QByteArray("1") << -1 << "网络异常,请重试";
    QTest::newRow("40400") << QByteArray(R"({"errcode":40400})") << true << QByteArray("0") << -1
                           << "任务取消失败,错误代码:40400";
}

// The second job, "J&2", is the one cancelled, which checks that the job id is escaped in the form
// body.
void TestTaskDetail::cancelAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, tick);
    QFETCH(QByteArray, isCancelSave);
    QFETCH(int, look);
    QFETCH(QString, notice);
    TestResponse response;
    response.body = answer;
    m_answers << response;

    TaskBoard board;
    TaskDetail page(&board);
    page.resize(940, 600);
    page.setTask(makeTask({makeJob("J1", 2), makeJob("J&2", 1)}, CTask::Rendering));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    DialogRecorder dialogs;
    dialogs.plan("btnyes", tick);
    // Right-clicking the second card selects it, and cancel then acts on that job.
    page.tableWidgetRightClicked(cardPoint(page, 1));
    page.cancel();

    // The answer arrives later, as the notice.
    QTRY_COMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.seen().at(0).text, QStringLiteral("确定要取消当前任务吗?"));
    QVERIFY(dialogs.seen().at(0).hasCheckBox);
    QCOMPARE(dialogs.seen().at(0).buttons, (QStringList {"btnyes", "btnexit"}));
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().at(0).target, QByteArray("/v2.0/job/cancel"));
    // Form-encoded body: the "&" in the job id is sent as %26, so it cannot split the field.
    QCOMPARE(m_server.requests().at(0).body, QByteArray("IsCancelSave=") + isCancelSave + "&jobid=J%262");
    QCOMPARE(dialogs.last().kind, QStringLiteral("FloatDialog"));
    QCOMPARE(dialogs.last().text, notice);
    QCOMPARE(dialogs.last().errcode, look);

    // "关闭" sends nothing.
    dialogs.plan("btnexit");
    // Pressing the exit button ends the cancel before any request, so the server still holds one.
    page.cancel();
    QCOMPARE(m_server.requests().size(), 1);
}

// Only the clicked job is marked in the task handed to start, and the list selects its card.
void TestTaskDetail::downloadOneJobMarksOnlyIt()
{
    // Status 5 with a path that does not exist, so this job counts as not fetched yet.
    CJob gone = makeJob("J3", 5);
    gone.Path = QStringLiteral("/nonexistent/result");
    const CTask task = makeTask({makeJob("J1", 2), makeJob("J2", 2), gone, makeJob("J4", 3)});
    FakeDownloads downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);

    page.downClicked(task.jobs.at(1));
    QCOMPARE(downloads.given.size(), 1);
    QList<bool> marks;
    for (const CJob &job : downloads.given.at(0).jobs)
        marks << job.downloadMark;
    QCOMPARE(marks, (QList<bool> {false, true, false, false}));
    QCOMPARE(page.jobList()->currentRow(), 1);

    // A downloaded job whose file is gone is fetched again; an error not.
    page.downClicked(gone);
    QCOMPARE(downloads.given.size(), 2);
    // The job at index 2 is marked in the second hand-off, while the error job (status 3) starts
    // nothing.
    QVERIFY(downloads.given.at(1).jobs.at(2).downloadMark);
    page.downClicked(task.jobs.at(3));
    QCOMPARE(downloads.given.size(), 2);
}

// One report changes the board's O1 row once; the page reads it back, so J2's card shows 42
// percent and the downloading label while J1 keeps status 2.
void TestTaskDetail::progressReachesCard()
{
    const CTask task = makeTask({makeJob("J1", 2), makeJob("J2", 2)});
    FakeDownloads downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);
    QSignalSpy changed(&board, &TaskBoard::dataChanged); // the page follows the board's row

    CTask reported = task;
    reported.status = CTask::Downloading;
    CJob job = task.jobs.at(1);
    job.Status = CJob::Downloading;
    job.downloadPercent = 42;
    downloads.report(reported, job);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(page.task().status, int(CTask::Downloading));
    QCOMPARE(page.cardOf("J2")->job().downloadPercent, 42);
    QCOMPARE(page.cardOf("J2")->findChild<QLabel *>("lblstatus")->text(), QStringLiteral("正在下载"));
    QCOMPARE(page.cardOf("J1")->job().Status, 2);

    // Another task's progress is not this page's.
    CTask other = reported;
    // O2 is not on this board, so no row changes and the page keeps its state.
    other.orderSn = QStringLiteral("O2");
    downloads.report(other, job);
    QCOMPARE(changed.size(), 1);
}

// Code -4 offers recharge; other codes offer help when realUrl is empty, or a web download that
// opens realUrl. A file: URL is not opened even when its button is pressed, so opened stays 0.
void TestTaskDetail::downError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("realUrl");
    QTest::addColumn<QByteArray>("press");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("opened");
    QTest::newRow("-4 arrears") << -4 << "https://cdn.test/r.zip" << QByteArray("btncancel") << "任务欠费请充值"
                                << QStringList {"btncz", "btncancel"} << 0;
    QTest::newRow("empty realUrl") << 403 << "" << QByteArray("btncancel") << "下载异常,请重试"
                                   << QStringList {"btnhelp", "btncancel"} << 0;
    QTest::newRow("realUrl web download") << 403 << "https://cdn.test/r.zip" << QByteArray("btndown")
                                          << "下载异常,请重试" << QStringList {"btndown", "btncancel"} << 1;
    QTest::newRow("file realUrl not opened") << 404 << "file:///etc/passwd" << QByteArray("btndown")
                                             << "下载异常,请重试" << QStringList {"btndown", "btncancel"} << 0;
}

// The task and jobs are stored, so the reset after the error can be checked in task_detail.
void TestTaskDetail::downError()
{
    QFETCH(int, code);
    QFETCH(QString, realUrl);
    QFETCH(QByteArray, press);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);
    QFETCH(int, opened);
    CTask task = makeTask({makeJob("J1", 2), makeJob("J2", 2)});
    QVERIFY(CTaskDB().insertTask(task));
    for (const CJob &job : task.jobs)
        QVERIFY(CTaskDB().insertJob(job));
    FakeDownloads downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);
    // The download starts from the page itself; errorsOfListDownloadsAreNotShown shows that errors
    // of downloads it did not start raise no dialog.
    page.downClicked(task.jobs.at(1));
    QCOMPARE(downloads.given.size(), 1);

    CJob failed = task.jobs.at(1);
    failed.Status = CJob::Downloading;
    failed.downloadPercent = 30;
    CTask reported = task;
    reported.status = CTask::Downloading;
    downloads.report(reported, failed);
    // The card is downloading (status 6) before the error arrives, so the reset below is visible.
    QCOMPARE(page.cardOf("J2")->job().Status, 6);

    DialogRecorder dialogs;
    dialogs.plan(press);
    // Collects the critical log lines, one of which must name the task, the job and the code.
    StoreFixture::CriticalCapture critical;
    QSignalSpy changed(&board, &TaskBoard::dataChanged); // the page follows the board's row
    downloads.fail(reported, failed, code, realUrl);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, text);
    QCOMPARE(dialogs.last().title, QString());
    QVERIFY(dialogs.last().hasIcon);
    QCOMPARE(dialogs.last().buttons.size(), buttons.size());
    for (const QString &b : buttons)
        QVERIFY2(dialogs.last().buttons.contains(b), qPrintable(b));
    QCOMPARE(m_urls.urls.size(), opened);
    QVERIFY(critical.messages().contains(QStringLiteral("job[T1:J2] downError:%1").arg(code)));
    // After the error, the job goes back to rendered with zero percent, the task to status 2, the
    // board row changes once, and the store holds status 2.
    QCOMPARE(page.cardOf("J2")->job().Status, 2);
    QCOMPARE(page.cardOf("J2")->job().downloadPercent, 0);
    QCOMPARE(page.task().status, 2);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(scalar("select Status from task_detail where JobId='J2'").toInt(), 2);
}

// A failure for a download the page never started shows no dialog and leaves the card as it was.
void TestTaskDetail::errorsOfListDownloadsAreNotShown()
{
    const CTask task = makeTask({makeJob("J1", 2)});
    FakeDownloads downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);
    DialogRecorder dialogs;
    downloads.fail(task, task.jobs.at(0), 403, QString());
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(page.cardOf("J1")->job().Status, 2);
}

// Cards are matched by job id, not by position: after the refresh, J1 and J3 take their new
// statuses while J2's card keeps status 1.
void TestTaskDetail::refreshWithFewerJobs()
{
    TaskBoard board;
    TaskDetail page(&board);
    page.setTask(makeTask({makeJob("J1", 1), makeJob("J2", 1), makeJob("J3", 1)}, CTask::Rendering));
    QCOMPARE(page.jobList()->count(), 3);
    QCOMPARE(page.loadedJobs(), 3);
    // No card is selected until something selects one.
    QCOMPARE(page.jobList()->currentRow(), -1);
    // J2 gone and the rest reordered: each card still shows its own job.
    page.refreshTask(makeTask({makeJob("J3", 2), makeJob("J1", 5)}, CTask::Rendering));
    QCOMPARE(page.cardOf("J1")->job().Status, 5);
    QCOMPARE(page.cardOf("J3")->job().Status, 2);
    QCOMPARE(page.cardOf("J2")->job().Status, 1);
    // The menu of a card beyond the task's jobs offers nothing.
    page.resize(940, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.jobMenu()->clear();
    // The third card's job is not in the refreshed task, so its menu stays empty.
    page.tableWidgetRightClicked(cardPoint(page, 2));
    QVERIFY(page.jobMenu()->actions().isEmpty());
}

void TestTaskDetail::missingJobFileResetsJob()
{
    CJob done = makeJob("J1", 5);
    done.Path = QStringLiteral("/nonexistent/J1");
    CTask task = makeTask({done}, CTask::Downloaded);
    QVERIFY(CTaskDB().insertTask(task));
    QVERIFY(CTaskDB().insertJob(done));
    // Sets the stored row's status and path directly, so the reset below has a status and a path
    // to clear.
    QVERIFY(StoreFixture::run("update task_detail set Status=5, Path=? where JobId='J1'", {done.Path}).isActive());
    UserSettings::instance()->setResultPath(QStringLiteral("/tmp/results"));
    TaskBoard board;
    TaskDetail page(&board);
    page.setTask(task);
    QSignalSpy changed(&board, &TaskBoard::dataChanged); // the page follows the board's row
    // The file is missing, so the job returns to status 2 with its stored path cleared, the task
    // to 2 both in memory and in the store, and the result root opens instead.
    page.jobfolderClicked(done);
    QCOMPARE(page.cardOf("J1")->job().Status, 2);
    QCOMPARE(page.task().status, 2);
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(), 2);
    QCOMPARE(scalar("select Path from task_detail where JobId='J1'").toString(), QString());
    QCOMPARE(scalar("select status from task where orderSn='O1'").toInt(), 2);
    QCOMPARE(m_urls.urls, QList<QUrl> {QUrl::fromLocalFile(QStringLiteral("/tmp/results"))});
    QCOMPARE(changed.size(), 1);
}

// Three answers in turn: a failure, a success that opens the share card, and an address too long
// for a QR code.
void TestTaskDetail::shareFailureAndAddress()
{
    CTask task = makeTask({makeJob("J1", 5)});
    task.ShareOk = 1;
    TaskBoard board;
    TaskDetail page(&board);
    page.resize(940, 600);
    page.setTask(task);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QSignalSpy ready(&page, &TaskDetail::shareAddressReady);
    DialogRecorder dialogs;

    // errcode comes as the JSON string "0", not a number; the page treats it as a failure, shows
    // the retry notice and emits no address.
    m_answers << TestResponse {200, R"({"errcode":"0","shareAddress":"https://s.test/x"})", {}, false, false};
    page.tableWidgetRightClicked(cardPoint(page, 0));
    page.share();
    QTRY_COMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("分享失败，请重试"));
    QCOMPARE(m_server.requests().at(0).target, QByteArray("/v2.0/job/shareAddress"));
    QCOMPARE(m_server.requests().at(0).body, QByteArray("jobid=J1"));
    QCOMPARE(ready.size(), 0);

    m_answers.clear();
    m_answers << TestResponse {200, R"({"errcode":0,"shareAddress":"https://s.test/x"})", {}, false, false};
    dialogs.clear();
    page.share();
    // The share card opens over the QR code written for the task.
    QTRY_COMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().kind, QStringLiteral("ShareJob"));
    QCOMPARE(ready.size(), 1);
    // The third signal argument is the address from the answer.
    QCOMPARE(ready.at(0).at(2).toString(), QStringLiteral("https://s.test/x"));
    // A successful share writes the task's QR image, 120 by 120 pixels, named after the task id.
    QCOMPARE(QImage(SharePictures::qrCodeFile(task.taskId)).size(), QSize(120, 120));

    // An address no QR code can hold: no card, the user is told.
    QFile::remove(SharePictures::qrCodeFile(task.taskId));
    m_answers.clear();
    // An address of over 1300 characters: no image is written, no share card opens, and the notice
    // carries an icon.
    m_answers << TestResponse {200, QByteArray(R"({"errcode":0,"shareAddress":"https://s.test/)") + QByteArray(1300, 'x') + "\"}",
                               {}, false, false};
    dialogs.clear();
    page.share();
    QTRY_COMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("生成分享二维码失败，请重试"));
    QVERIFY(dialogs.last().hasIcon);
    QVERIFY(!QFile::exists(SharePictures::qrCodeFile(task.taskId)));
}

// Each request leaves the page as a signal for another part to handle: vray progress, error help,
// model download and model delete.
void TestTaskDetail::requestsToOtherFeatures()
{
    TaskBoard board;
    TaskDetail page(&board);
    page.setTask(makeTask({makeJob("J1", 3), makeJob("J2", 1)}, CTask::Rendering));
    QSignalSpy vray(&page, &TaskDetail::vrayProcessRequested);
    QSignalSpy help(&page, &TaskDetail::errorHelpRequested);
    QSignalSpy downModel(&page, &TaskDetail::DownModelClick);
    QSignalSpy delModel(&page, &TaskDetail::DelModelClick);
    DialogRecorder dialogs;

    // The request names the job and also selects its card.
    page.viewVrayProcess(page.task().jobs.at(1));
    QCOMPARE(vray.size(), 1);
    QCOMPARE(vray.at(0).at(0).value<CJob>().JobId, QStringLiteral("J2"));
    QCOMPARE(page.jobList()->currentRow(), 1);
    // Preview end code 0 shows nothing; code 1 shows the wait notice with errcode 0.
    page.renderPreviewEnded(0);
    QCOMPARE(dialogs.count(), 0);
    page.renderPreviewEnded(1);
    QCOMPARE(dialogs.last().text, QStringLiteral("请等待渲染完成..."));
    QCOMPARE(dialogs.last().errcode, 0);

    // The card's "帮助" reaches the page through a queued connection.
    page.cardOf("J1")->findChild<QPushButton *>("btnquery")->click();
    // The connection is queued, so the signal arrives only once the event loop runs, hence the
    // wait.
    QTRY_COMPARE(help.size(), 1);

    page.downmodel();
    page.delmodel();
    QCOMPARE(downModel.size(), 1);
    QCOMPARE(delModel.size(), 1);
    QCOMPARE(delModel.at(0).at(0).value<CTask>().orderSn, QStringLiteral("O1"));

    // Puts the order number on the clipboard and shows a notice.
    page.on_btncopy_clicked();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("O1"));
    QCOMPARE(dialogs.last().text, QStringLiteral("订单号已复制到剪贴板"));
}

// The payment check's errcode -1 means paid: fetchable jobs start, while a job in error only
// leaves the task at status 3, which is also stored. Code 0 asks for a recharge, an empty body is
// a network notice, and other codes show their number with a help button.
void TestTaskDetail::downloadWholeTask_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("jobStatus");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("taskStatus");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("button");
    QTest::newRow("paid") << QByteArray(R"({"errcode":-1})") << 2 << 1 << 4 << ""
                          << "";
    QTest::newRow("paid, nothing to fetch") << QByteArray(R"({"errcode":-1})") << 3 << 0 << 3 << ""
                                            << "";
    QTest::newRow("owes") << QByteArray(R"({"errcode":0,"message":"m","url":"u"})") << 2 << 0 << 2 << "任务欠费请充值"
                          << "btncz";
    QTest::newRow("empty answer") << QByteArray() << 2 << 0 << 2 << "网络异常:服务器返回空"
                                  << "btnhelp";
    QTest::newRow("other code") << QByteArray(R"({"errcode":40400})") << 2 << 0 << 2 << "未知异常,异常代码:40400"
                                << "btnhelp";
}

// Each row queues one answer, for the payment check request sent by downTaskClicked.
void TestTaskDetail::downloadWholeTask()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, jobStatus);
    QFETCH(int, started);
    QFETCH(int, taskStatus);
    QFETCH(QString, notice);
    QFETCH(QString, button);
    TestResponse response;
    response.body = answer;
    m_answers << response;
    CTask task = makeTask({makeJob("J1", jobStatus)});
    QVERIFY(CTaskDB().insertTask(task));
    QVERIFY(CTaskDB().insertJob(task.jobs.at(0)));
    FakeDownloads downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);
    DialogRecorder dialogs;
    page.downTaskClicked();
    // The payment check's answer has been dealt with once its checker is gone.
    QTRY_VERIFY(page.findChildren<MoneyCheck *>().isEmpty());
    QCOMPARE(downloads.given.size(), started);
    if (started)
        QVERIFY(downloads.given.at(0).jobs.at(0).downloadMark);
    QCOMPARE(page.task().status, taskStatus);
    QCOMPARE(page.header()->task().status, taskStatus);
    // The check goes out as a GET with the task id and the access token in its query.
    QCOMPARE(m_server.requests().at(0).target, QByteArray("/v2.0/task/IsOwnMoney?taskid=T1&access_token=secret-token"));
    // The store is checked only for the row where nothing is left to fetch, the case that writes
    // status 3.
    if (taskStatus == 3)
        QCOMPARE(scalar("select status from task where orderSn='O1'").toInt(), 3);
    if (notice.isEmpty()) {
        QCOMPARE(dialogs.count(), 0);
        return;
    }
    QCOMPARE(dialogs.last().text, notice);
    QVERIFY(dialogs.last().buttons.contains(button));
    QVERIFY(dialogs.last().buttons.contains("btncancel"));
}


// Uses the real download manager, so the result folder is computed rather than taken from the
// fake's empty answer.
void TestTaskDetail::nothingToFetchKeepsResultFolder()
{
    // Every job is fetched already (J1, into the task's folder) or failed
    // at the service (J2): the task becomes downloaded with that folder, and
    // the folder button opens it instead of finding no results.
    m_answers << TestResponse {200, R"({"errcode":-1})", {}, false, false};
    QTemporaryDir root;
    QVERIFY(root.isValid());
    UserSettings::instance()->setResultPath(root.path());
    // The task's folder is its name, an underscore and its order number, placed under the result
    // path.
    const QString folder = root.filePath(QStringLiteral("客厅.max_O1"));
    QVERIFY(QDir().mkpath(folder));
    CJob fetched = makeJob("J1", 5);
    fetched.Path = QDir(folder).filePath(QStringLiteral("J1.png"));
    // An empty file, so J1's recorded path exists and counts as fetched already.
    QFile file(fetched.Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CTask task = makeTask({fetched, makeJob("J2", 3)});
    QVERIFY(CTaskDB().insertTask(task));
    for (const CJob &job : qAsConst(task.jobs))
        QVERIFY(CTaskDB().insertJob(job));
    ResultDownloadManager downloads;
    TaskBoard board;
    TaskDetail page(&board);
    page.setResultDownloads(&downloads);
    page.setTask(task);
    QSignalSpy changed(&board, &TaskBoard::dataChanged); // the page follows the board's row
    page.downTaskClicked();
    QTRY_VERIFY(page.findChildren<MoneyCheck *>().isEmpty());
    // Nothing was left to fetch, so no download is running.
    QCOMPARE(downloads.runningCount(), 0);
    QCOMPARE(page.task().status, CTask::Downloaded);
    QCOMPARE(page.task().SavePath, folder);
    QCOMPARE(changed.size(), 1);
    // The folder reaches the board and the store as well as the page.
    QCOMPARE(board.task(QStringLiteral("O1")).SavePath, folder);
    QCOMPARE(scalar("select status from task where orderSn='O1'").toInt(), CTask::Downloaded);
    QCOMPARE(scalar("select SavePath from task where orderSn='O1'").toString(), folder);

    // Opens the saved folder and leaves the task downloaded, in memory and in the store.
    page.folderClicked();
    QCOMPARE(m_urls.urls, QList<QUrl> {QUrl::fromLocalFile(folder)});
    QCOMPARE(page.task().status, CTask::Downloaded);
    QCOMPARE(scalar("select status from task where orderSn='O1'").toInt(), CTask::Downloaded);
}

// QTEST_MAIN builds the application object the widgets need and runs every private slot, with each
// data row, in declaration order.
QTEST_MAIN(TestTaskDetail)
#include "test_taskdetail.moc"
