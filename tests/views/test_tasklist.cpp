// The task list over a real render.db in the test's private APPDATA: paging,
// insert/replace/remove, rows painted as the row widget and the one live
// row over the row under the mouse, the context menu by status, delete and
// clear, the cancel request and the payment check against a server on
// 127.0.0.1, the result download hand-off, the folder button and the
// modal-dialog re-entrancy of the list's lock.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/shell/custommenu.h"
#include "client/download/resultdownloadmanager.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/resultdownloads.h"
#include "client/tracking/moneycheck.h"
#include "client/tracking/taskboard.h"
#include "client/views/tasklist.h"
#include "client/views/taskname_column.h"
#include "client/views/taskrowdelegate.h"
#include "tests/support/testserver.h"
#include "tests/support/storefixture.h"
#include "tests/views/dialogrecorder.h"

#include <QDesktopServices>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QWidgetAction>
#include <QtTest>

using StoreFixture::scalar;

// Catches what the launcher would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to QDesktopServices for a caught scheme, in order. init empties it before
    // each test.
    QList<QUrl> urls;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by name, so the name "open" and its const
    // QUrl & parameter must stay as they are.
    void open(const QUrl &url) { urls << url; }
};

// Stands in for the result download thread: reports the task downloaded.
// Stands in for the session's result downloads: each start reports, from
// another thread, one finished download of the task.
class FakeDownloads : public ResultDownloads
{
    Q_OBJECT
public:
    // Number of start calls. The payment tests expect 1 when the check passes and 0 otherwise.
    int created = 0;
    // The tasks as start received them, so a test can check their status and which jobs carry
    // downloadMark.
    QList<CTask> given;

    // Counts and records the task, then reports it from a new thread as Downloaded at 100 percent,
    // through updateJobStatus and then OnTaskDownCompleted, each with the task's first job (a
    // default CJob when it has none). Returns true on every call. Because the report comes from
    // another thread, receivers in the list get it queued.
    bool start(const CTask &task) override
    {
        ++created;
        given << task;
        // The lambda captures this, so the object must still exist when the thread runs. The test
        // that sees a start waits for the download notification before it ends.
        QThread *worker = QThread::create([this, task] {
            CTask done = task;
            done.status = CTask::Downloaded;
            done.progress = 100;
            emit updateJobStatus(done, done.jobs.value(0));
            emit OnTaskDownCompleted(done, done.jobs.value(0));
        });
        // The thread deletes itself when it finishes, so nothing here keeps or joins it.
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        worker->start();
        return true;
    }
    // Only asked when nothing is left to fetch; those tests use the real one.
    QString taskFolder(const CTask &) const override { return QString(); }
};

namespace {

// The list at the size of the main window's, shown, on a tab.
void showType(TaskList &list, int type)
{
    // At 600 high only about five rows of 111 fit, so a page of 20 leaves the scroll bar room to
    // move.
    list.resize(940, 600);
    list.show();
    // Switching after show lets the view lay its rows out in the shown widget.
    list.switchType(type);
}

// The uid every test runs as. init and insertAs put it back.
const QString kUser = QStringLiteral("u1");

// orderSn also sets the task id ("T" + orderSn), which is why requests name TC1, TP1 and TE1. The
// name plus "_" and the order number is also the result folder expected in
// nothingToDownloadMarksDownloaded. The other fields are the same for every task.
CTask makeTask(const QString &orderSn, int status, int isPre = 0)
{
    CTask t;
    t.orderSn = orderSn;
    t.taskId = QStringLiteral("T") + orderSn;
    t.taskName = QStringLiteral("场景 ") + orderSn;
    t.status = status;
    t.isPre = isPre;
    t.totalPrice = 250;
    t.totalTimes = 61;
    t.orderTime = QStringLiteral("2026-12-01 10:00:00");
    return t;
}

// Stores the task under another uid by switching the current user for the insert, then restores
// kUser so the list still shows only that user's tasks.
void insertAs(const QString &uid, const CTask &task)
{
    CUser::instance()->setUid(uid);
    QVERIFY(CTaskDB().insertTask(task));
    CUser::instance()->setUid(kUser);
}

// value() gives a default CTask for a row out of range, so a missing row compares as an empty
// order number instead of crashing.
QString orderAt(TaskList &list, int row)
{
    return list.tasks().value(row).orderSn;
}

// Names each menu entry by its button's object name. An action that is not a QWidgetAction shows
// as "?", so a comparison against it fails visibly.
QStringList menuEntries(TaskList &list)
{
    QStringList names;
    for (QAction *action : list.menu()->actions()) {
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        names << (widgetAction ? widgetAction->defaultWidget()->objectName() : QStringLiteral("?"));
    }
    return names;
}

// The view's own geometry for the row, in viewport coordinates. tab() is the model whose indexes
// the view shows.
QRect rowRect(TaskList &list, int row)
{
    return list.listView()->visualRect(list.tab()->index(row, 0));
}

QPoint rowPoint(TaskList &list, int row)
{
    return rowRect(list, row).center();
}

// The rows the view holds.
int viewRows(TaskList &list)
{
    // Counts the model's rows. Tests compare this with loadedCount so the list's task list and the
    // view stay in step.
    return list.listView()->model()->rowCount();
}

} // namespace

// Each private slot is one test, and each _data slot feeds rows to the test of the same name. The
// members keep a test server, the answers it will give and the URLs caught from the launcher for
// the whole run.
class TestTaskList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyListShowsNotice();
    void paging_data();
    void paging();
    void showTaskFollowsTheStore();
    void scrollingLoadsNextPages();
    void updateInsertsOrReplaces();
    void rowsPaintAsTheRowWidget_data();
    void rowsPaintAsTheRowWidget();
    void liveRowCoversOneRow();
    void removeTaskByOrder();
    void menuEntriesByStatus_data();
    void menuEntriesByStatus();
    void rightClickBelowLastRow();
    void deleteWritesDelFlag();
    void deleteRefusedWhileProcessing_data();
    void deleteRefusedWhileProcessing();
    void deleteKeepsRowsInStepForNextMenu();
    void queuedUpdateDuringDeleteConfirmation();
    void deleteOfTaskRemovedMeanwhile();
    void listClosedDuringQuestion();
    void clearFinished();
    void cancelRendering_data();
    void cancelRendering();
    void cancelIgnoresPressesWhileRequestRuns();
    void cancelRenderingOnlyWhenRunning();
    void cancelSubmission();
    void detailLoadsJobs();
    void payment_data();
    void payment();
    void downloadWithoutDownloaderStartsNothing();
    void nothingToDownloadMarksDownloaded();
    void rowDownloadButton();
    void folderOpensSavePath();
    void folderOfMissingResultsResets();
    void downloadErrorOffersWebDownload();

private:
    void fillFixture();
    void addJob(const QString &taskId, const QString &jobId, int status, const QString &path = QString());

    // Answers requests from m_answers front to back and records each request for the tests to
    // inspect.
    TestServer m_server;
    // Answers a test appends before it acts. The server reads this list through a pointer, so
    // appending later still takes effect.
    QList<TestResponse> m_answers;
    UrlCatcher m_urls;
    // Scratch result folder for the download and folder tests. It lives for the whole run.
    QTemporaryDir m_dir;
};

// Runs once. It sets the user, the skin and the API base so the list talks to the test server, and
// routes file, http and https opens into m_urls so no real launcher starts.
void TestTaskList::initTestCase()
{
    registerCoreMetaTypes();
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    CUser::instance()->setUid(kUser);
    QVERIFY(m_server.start());
    m_server.serveInOrder(&m_answers);
    // From here on every request the list makes goes to the test server, which the request targets
    // compared later depend on.
    CConfig::instance()->setApiBase(m_server.base());
    CConfig::instance()->setToken(QStringLiteral("secret-token"));
    // One catcher for three schemes lets folder opens (file) and web download links (http/https)
    // be checked in one list.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

// Runs before each test: an empty store, the default user, no pending cancellations, and no
// leftover requests, answers or caught URLs. Test order therefore does not matter.
void TestTaskList::init()
{
    QVERIFY(StoreFixture::freshStore());
    CUser::instance()->setUid(kUser);
    // The cancel-pending set lives in CConfig across tests. Clearing it keeps the pending checks
    // from seeing TC1 left pending by an earlier row.
    CConfig::instance()->setCancelPendingTasks({});
    m_server.clearRequests();
    m_answers.clear();
    m_urls.urls.clear();
}

void TestTaskList::cleanup()
{
}

// Fills the store for the paging and delete tests. For i = 34 the status is 34 % 7 - 2 = 4; for i
// = 38 it is 3 - 2 = 1. Statuses 2..4 fall on i % 7 in 4..6, which is 15 of the 38 tasks; the
// other 23 are -2..1.
void TestTaskList::fillFixture()
{
    // 38 visible ordinary tasks O001..O038 with statuses cycling -2..4.
    QList<CTask> tasks;
    // Zero-padded three-digit numbers O001..O038 sort as text in the order the expected pages use,
    // highest number first.
    for (int i = 1; i <= 38; ++i)
        tasks << makeTask(QStringLiteral("O%1").arg(i, 3, 10, QLatin1Char('0')), (i % 7) - 2);
    QVERIFY(CTaskDB().insertTasks(tasks));
    // Deleted rows in between, other users' rows that would sort first, and
    // test renders.
    for (const QString &sn : {QStringLiteral("O0155"), QStringLiteral("O0305"), QStringLiteral("O0385")}) {
        // Each deleted order number sorts between two visible ones (O0155 lies between O016 and
        // O015). A page that ignored DelFlag would therefore show it in the middle.
        CTask deleted = makeTask(sn, 2);
        deleted.DelFlag = 1;
        insertAs(kUser, deleted);
    }
    // O050..O054 belong to u2 and sort above O038. paging checks that no O05 row appears, and
    // clearFinished checks that all five survive.
    for (int i = 50; i < 55; ++i)
        insertAs(QStringLiteral("u2"), makeTask(QStringLiteral("O%1").arg(i, 3, 10, QLatin1Char('0')), 2));
    // O060..O063 are test renders (isPre 1) of the test user. Only type 4 shows them, from O063
    // down to O060.
    for (int i = 60; i < 64; ++i)
        insertAs(kUser, makeTask(QStringLiteral("O%1").arg(i, 3, 10, QLatin1Char('0')), 2, 1));
}

// Stores one job of the task. OssOutput names a zip after the job id. path is the local result,
// empty unless a test needs a file on disk.
void TestTaskList::addJob(const QString &taskId, const QString &jobId, int status, const QString &path)
{
    CJob job;
    job.TaskId = taskId;
    job.JobId = jobId;
    job.Camera = QStringLiteral("Camera001");
    job.Status = status;
    job.OssOutput = QStringLiteral("results/") + jobId + QStringLiteral(".zip");
    job.Path = path;
    QVERIFY(CTaskDB().insertJob(job));
}

// Before any switchType the type is -1. An empty store on type 3 shows only the no-task notice,
// and the first task added swaps the notice for the list.
void TestTaskList::emptyListShowsNotice()
{
    TaskBoard board;
    TaskList list(&board);
    QCOMPARE(list.type(), -1);
    list.switchType(3);
    auto *notask = list.findChild<QWidget *>("widget_notask");
    auto *left = list.findChild<QWidget *>("widget_left");
    QVERIFY(!notask->isHidden());
    QVERIFY(left->isHidden() && list.listView()->isHidden());
    // 342 x 265 is the notice label's fixed minimum size.
    QVERIFY(list.findChild<QLabel *>("lblnotask")->minimumSize() == QSize(342, 265));

    // updateTask on an empty list inserts the row and brings the list back without reloading from
    // the store.
    list.updateTask(makeTask(QStringLiteral("N1"), 0));
    QVERIFY(notask->isHidden());
    QVERIFY(!left->isHidden() && !list.listView()->isHidden());
    QCOMPARE(viewRows(list), 1);
    QCOMPARE(list.loadedCount(), 1);
}

// Each row gives a tab type and the start of its first page. Type 3 shows all ordinary tasks, 1
// those with status -2..1, 2 those with 2..4, and 4 only test renders.
void TestTaskList::paging_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("firstPage");
    // With status i % 7 - 2, O038, O037 and O036 have statuses 1, 0 and -1. They are in progress,
    // yet "all" lists them too.
    QTest::newRow("all") << 3 << QStringList{"O038", "O037", "O036"};
    // status = i % 7 - 2
    QTest::newRow("in progress") << 1 << QStringList{"O038", "O037", "O036", "O035", "O031", "O030"};
    // O034, O033 and O032 have statuses 4, 3 and 2. O031..O028 are in progress and skipped, and
    // O027 and O026 are 4 and 3 again.
    QTest::newRow("finished") << 2 << QStringList{"O034", "O033", "O032", "O027", "O026"};
    QTest::newRow("test renders") << 4 << QStringList{"O063", "O062", "O061", "O060"};
}

void TestTaskList::paging()
{
    QFETCH(int, type);
    QFETCH(QStringList, firstPage);
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(type);
    QCOMPARE(list.type(), type);
    // A first page holds at most 20 rows. Type 3 has 38 tasks and loads 20, type 2 has 15 and
    // loads all 15, and type 4 has 4.
    const int expected = qMin<int>(20, CTaskDB().countTasks(type));
    QCOMPARE(list.loadedCount(), expected);
    QCOMPARE(viewRows(list), expected);
    for (int i = 0; i < firstPage.size(); ++i)
        QCOMPARE(orderAt(list, i), firstPage.at(i));
    // Every loaded task must be visible, must not belong to u2, and must be a test render exactly
    // on type 4.
    for (const CTask &t : list.tasks()) {
        QVERIFY(t.DelFlag == 0);
        QVERIFY(!t.orderSn.startsWith(QLatin1String("O05")));
        QCOMPARE(t.isPre, type == 4 ? 1 : 0);
    }
    // Rows are painted from the task of their row, 896 x 111 each.
    QCOMPARE(list.rowLook(0)->task().orderSn, firstPage.first());
    // The delegate sizes every row 896 x 111. Later tests rely on the 111 when they compute row
    // tops.
    QCOMPARE(list.listView()->sizeHintForIndex(list.tab()->index(0, 0)), QSize(896, 111));
}

// showTask acts by where the task sorts among the loaded rows. It replaces a listed task, inserts
// one among the loaded rows, leaves one below them to paging, appends one when all is loaded, and
// drops deleted or unnumbered ones.
void TestTaskList::showTaskFollowsTheStore()
{
    // "all" shows O038..O019 (20 rows), more pages behind.
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    QCOMPARE(list.loadedCount(), 20);

    // A changed listed task replaces its row.
    CTask changed = list.tasks().at(1);
    // Only progress differs, so the replaced row must keep its place at index 1.
    changed.progress = 42;
    list.showTask(changed);
    QCOMPARE(list.tasks().at(1).progress, 42);
    // A new task placed among the loaded rows goes to its place.
    CTask between = makeTask(QStringLiteral("O0365"), 1);
    QVERIFY(CTaskDB().insertTask(between));
    list.showTask(between);
    QCOMPARE(orderAt(list, 2), QStringLiteral("O0365"));
    QCOMPARE(list.loadedCount(), 21);
    // One beyond the loaded rows is left to paging, which brings it once.
    CTask early = makeTask(QStringLiteral("O0015"), 1);
    QVERIFY(CTaskDB().insertTask(early));
    list.showTask(early);
    QCOMPARE(list.loadedCount(), 21);
    QScrollBar *bar = list.listView()->verticalScrollBar();
    // Scrolls to the end until every stored task is loaded, at most five times. Each pass first
    // waits for the view to grow a scroll range. Type 3 now has 40 tasks: the 38, plus O0365 and
    // O0015.
    for (int i = 0; i < 5 && list.loadedCount() < CTaskDB().countTasks(3); ++i) {
        QTRY_VERIFY(bar->maximum() > bar->value());
        bar->setValue(bar->maximum());
    }
    QStringList orders;
    for (const CTask &t : list.tasks())
        orders << t.orderSn;
    // Exactly one O0015 shows that showTask did not add it and paging did not duplicate it.
    QCOMPARE(orders.count(QStringLiteral("O0015")), 1);
    QCOMPARE(orders.size(), CTaskDB().countTasks(3));
    // With every row loaded, a task at the end is appended.
    CTask first = makeTask(QStringLiteral("O000"), 2);
    QVERIFY(CTaskDB().insertTask(first));
    list.showTask(first);
    QCOMPARE(list.tasks().last().orderSn, QStringLiteral("O000"));
    // A deleted task and a record without an order number leave the list.
    changed.DelFlag = 1;
    list.showTask(changed);
    QVERIFY(orderAt(list, 1) != changed.orderSn);
    const int before = viewRows(list);
    // A default CTask has no order number and must change nothing.
    list.showTask(CTask());
    QCOMPARE(viewRows(list), before);

    // In "ongoing", a task that finished goes; a test render never comes.
    list.switchType(1);
    // Row 0 of type 1 is O038 (status 1). Turning it finished must drop it from the in-progress
    // tab.
    const CTask ongoing = list.tasks().at(0);
    CTask finished = ongoing;
    finished.status = CTask::Finished;
    list.showTask(finished);
    QVERIFY(orderAt(list, 0) != ongoing.orderSn);
    // A test render (isPre 1) must never appear on the in-progress tab, even when its status fits.
    CTask preview = makeTask(QStringLiteral("O099"), 1, 1);
    list.showTask(preview);
    QVERIFY(orderAt(list, 0) != QStringLiteral("O099"));
}

// Pages after the first hold 10 rows: 20 are loaded, then 30, then all 38. At the end another
// scroll loads nothing.
void TestTaskList::scrollingLoadsNextPages()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    QCOMPARE(list.loadedCount(), 20);
    QScrollBar *bar = list.listView()->verticalScrollBar();
    // The scroll bar only gets a range once the shown view has laid out its rows, so the test
    // waits for it.
    QTRY_VERIFY(bar->maximum() > 0);

    bar->setValue(bar->maximum());
    QCOMPARE(list.loadedCount(), 30);
    // Row 20 is the 21st task counting down from O038, so it is O018; row 29 is O009. The delegate
    // paints row 29 from that same task.
    QCOMPARE(orderAt(list, 20), QStringLiteral("O018"));
    QCOMPARE(orderAt(list, 29), QStringLiteral("O009"));
    QCOMPARE(list.rowLook(29)->task().orderSn, QStringLiteral("O009"));

    // Each new page grows the range, so the next jump to the maximum is a new scroll that loads
    // the next page.
    QTRY_VERIFY(bar->maximum() > bar->value());
    bar->setValue(bar->maximum());
    QCOMPARE(list.loadedCount(), 38);
    QCOMPARE(orderAt(list, 37), QStringLiteral("O001"));

    QTRY_VERIFY(bar->maximum() > bar->value());
    // With all 38 loaded, scrolling to the end must neither load nor duplicate rows.
    bar->setValue(bar->maximum());
    QCOMPARE(list.loadedCount(), 38);
    QCOMPARE(viewRows(list), 38);
}

// updateTask replaces a task it already lists, found by order number, and puts a new one in sorted
// place, here on top.
void TestTaskList::updateInsertsOrReplaces()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(3);
    QSignalSpy select(&list, &TaskList::TaskSelect);

    CTask changed = list.tasks().at(2);
    changed.status = CTask::Rendering;
    changed.taskName = QStringLiteral("改名");
    // A listed task is replaced in place, so both counts stay at 20.
    list.updateTask(changed);
    QCOMPARE(list.loadedCount(), 20);
    QCOMPARE(viewRows(list), 20);
    QCOMPARE(list.tasks().at(2).taskName, QStringLiteral("改名"));
    QCOMPARE(list.rowLook(2)->task().status, CTask::Rendering);
    // The Rendering status shows the render frame on the widget the row is painted from.
    QVERIFY(!list.rowLook(2)->findChild<QWidget *>("frame_render")->isHidden());

    // O999 sorts above O038, so it becomes row 0 and pushes the changed task from row 2 to row 3.
    list.updateTask(makeTask(QStringLiteral("O999"), -2));
    QCOMPARE(list.loadedCount(), 21);
    QCOMPARE(orderAt(list, 0), QStringLiteral("O999"));
    QCOMPARE(list.rowLook(0)->task().orderSn, QStringLiteral("O999"));
    QCOMPARE(orderAt(list, 3), changed.orderSn);
    // The next page still starts after what was loaded.
    list.updateTask(makeTask(QStringLiteral("O999"), -1));
    QCOMPARE(list.loadedCount(), 21);
    QCOMPARE(list.tasks().at(0).status, -1);
}

// Three statuses in each of two skins. One case makes the row current so the selected look is
// compared too.
void TestTaskList::rowsPaintAsTheRowWidget_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("current");
    for (const char *skin : {"default", "dark"}) {
        QTest::addRow("%s, packing", skin) << skin << int(CTask::Packing) << false;
        QTest::addRow("%s, finished, current", skin) << skin << int(CTask::Finished) << true;
        QTest::addRow("%s, downloading", skin) << skin << int(CTask::Downloading) << false;
    }
}

// Compares the delegate's painting of a row with a TaskName_Column showing the same task and
// selection, grabbed on its own at the row's size.
void TestTaskList::rowsPaintAsTheRowWidget()
{
    QFETCH(QString, skin);
    QFETCH(int, status);
    QFETCH(bool, current);
    UserSettings::instance()->setSkin(skin);
    CTask task = makeTask(QStringLiteral("W1"), status);
    // A name too long for the row checks that the painted row and the widget elide it the same
    // way.
    task.taskName = QStringLiteral("客厅 a long scene name that does not fit into the row of the task list at all.max");
    task.progress = 40;
    task.ShareOk = 1;
    task.DownOk = 1;
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    list.updateTask(task);
    // Waits until the window is active before the current row is set and the row is grabbed.
    QVERIFY(QTest::qWaitForWindowActive(&list));
    // The view makes a row current once it has the focus.
    list.setCurrentRow(current ? 0 : -1);
    // Waits until the delegate has painted at least once, so the grab holds painted rows and not
    // an empty viewport.
    QTRY_VERIFY(list.delegate()->paints() > 0);
    const QRect rect = rowRect(list, 0);
    const QImage painted = list.listView()->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);

    TaskName_Column widget;
    widget.resize(rect.size());
    widget.setTask(list.tasks().at(0));
    // The widget is selected exactly when the list reports row 0 as current, so both sides show
    // the same state.
    widget.setSelected(list.currentRow() == 0);
    widget.refresh();
    const QImage alone = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The skin goes back to default before the comparison, so a failing compare does not leave the
    // dark skin for later tests.
    UserSettings::instance()->setSkin(QStringLiteral("default"));

    // The card and all on it, pixel for pixel (around the card lies what
    // is under the row).
    const QRect card = QRect(QPoint(0, 0), rect.size()).adjusted(18, 18, -18, -18);
    QCOMPARE(painted.copy(card), alone.copy(card));
}

// One TaskName_Column sits over the hovered row and moves from row to row. It is a real widget, so
// its buttons work.
void TestTaskList::liveRowCoversOneRow()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    showType(list, 2);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy detail(&list, &TaskList::ShowDetail);

    // hoverRow puts the live widget over row 1, as the mouse would, and returns it.
    TaskName_Column *live = list.hoverRow(1);
    QVERIFY(live->isVisible());
    QCOMPARE(live->geometry(), rowRect(list, 1));
    QCOMPARE(live->task().orderSn, orderAt(list, 1));
    // The delegate records which index the live widget covers, here row 1.
    QCOMPARE(list.delegate()->covered().row(), 1);
    // It follows its task, and its buttons act on it.
    CTask changed = list.tasks().at(1);
    changed.status = CTask::Downloading;
    changed.progress = 55;
    // An update of the covered task must reach the live widget too. A Downloading status shows its
    // round progress bar.
    list.updateTask(changed);
    QCOMPARE(live->task().progress, 55);
    QVERIFY(!live->findChild<QWidget *>("RoundProgressBar")->isHidden());
    live->findChild<QPushButton *>("btnenter")->click();
    QTRY_COMPARE(detail.size(), 1);
    QCOMPARE(detail.at(0).at(0).value<CTask>().orderSn, changed.orderSn);
    // The enter button emits ShowDetail with the task and 0.
    QCOMPARE(detail.at(0).at(1).toInt(), 0);
    // Moving on to another row leaves one live row.
    QCOMPARE(list.hoverRow(2), live);
    QCOMPARE(live->geometry(), rowRect(list, 2));
    QCOMPARE(list.findChildren<TaskName_Column *>().size(), 1);
}

// Removal goes by order number. Row 3 of "all" is O035, so O034 moves up into row 3, and an
// unknown order number changes nothing.
void TestTaskList::removeTaskByOrder()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(3);
    const CTask third = list.tasks().at(3);
    list.removeTask(third);
    QCOMPARE(list.loadedCount(), 19);
    QCOMPARE(viewRows(list), 19);
    QCOMPARE(orderAt(list, 3), QStringLiteral("O034"));
    QCOMPARE(list.rowLook(3)->task().orderSn, QStringLiteral("O034"));
    list.removeTask(makeTask(QStringLiteral("nope"), 0));
    QCOMPARE(list.loadedCount(), 19);
}

// Menu entries by status: -2 and -1 get details and cancel submission; 0 and 1 get details, jobs
// and cancel; 2..4 get details, jobs, delete and clear finished.
void TestTaskList::menuEntriesByStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("texts");
    const QStringList finished{"btntaskinfo", "btntaskjobs", "btndeltask", "btncleartask"};
    const QStringList finishedTexts{"任务详情", "查看子任务", "删除任务", "清空已完成"};
    const QStringList submitting{"btntaskinfo", "btncancelsubmit"};
    // The cancel-submission button shows the same text as delete. Only the object names tell them
    // apart.
    const QStringList submittingTexts{"任务详情", "删除任务"};
    const QStringList running{"btntaskinfo", "btntaskjobs", "btncancelalljob"};
    const QStringList runningTexts{"任务详情", "查看子任务", "取消任务"};
    QTest::newRow("-2") << -2 << submitting << submittingTexts;
    QTest::newRow("-1") << -1 << submitting << submittingTexts;
    QTest::newRow("0") << 0 << running << runningTexts;
    QTest::newRow("1") << 1 << running << runningTexts;
    QTest::newRow("2") << 2 << finished << finishedTexts;
    QTest::newRow("3") << 3 << finished << finishedTexts;
    QTest::newRow("4") << 4 << finished << finishedTexts;
}

void TestTaskList::menuEntriesByStatus()
{
    QFETCH(int, status);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, texts);
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    // B sorts above A, so row 0 is B with the status under test, and A below it is a finished row.
    list.updateTask(makeTask(QStringLiteral("A"), 2));
    list.updateTask(makeTask(QStringLiteral("B"), status));
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // A right click at the centre of row 0 records that index for the menu slots and fills the
    // menu for its task.
    list.listWidgetRightClicked(rowPoint(list, 0));
    QCOMPARE(list.menuIndex().row(), 0);
    QCOMPARE(menuEntries(list), entries);
    QCOMPARE(list.menu()->objectName(), QStringLiteral("RightMenu"));
    const QList<QAction *> actions = list.menu()->actions();
    for (int i = 0; i < actions.size(); ++i) {
        QWidget *button = qobject_cast<QWidgetAction *>(actions.at(i))->defaultWidget();
        QCOMPARE(static_cast<QPushButton *>(button)->text(), texts.at(i));
        // Every entry is 150 x 36. The alternate, first and last properties mark odd positions and
        // the two ends of the menu.
        QCOMPARE(button->size(), QSize(150, 36));
        QCOMPARE(button->property("alternate").toBool(), i % 2 == 1);
        QCOMPARE(button->property("first").toBool(), i == 0);
        QCOMPARE(button->property("last").toBool(), i == actions.size() - 1);
    }
    // Hides the menu the right click opened.
    list.menu()->hide();
}

void TestTaskList::rightClickBelowLastRow()
{
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    list.updateTask(makeTask(QStringLiteral("A"), 2));
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // With one row 111 high, y 500 lies below it, so no index is recorded and no menu opens.
    list.listWidgetRightClicked(QPoint(100, 500));
    QVERIFY(!list.menuIndex().isValid());
    QVERIFY(!list.menu()->isVisible());
    // The menu slots do nothing without a row.
    DialogRecorder dialogs;
    QSignalSpy detail(&list, &TaskList::ShowDetail);
    list.taskInfo();
    list.delTask();
    list.cancelAllJob();
    QCOMPARE(dialogs.count(), 0);
    QCOMPARE(detail.size(), 0);
}

// Deleting is a soft delete. After a yes to the question the row leaves the list and the store's
// DelFlag turns to 1.
void TestTaskList::deleteWritesDelFlag()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    QSignalSpy deleted(&list, &TaskList::OnTaskDel);
    list.setCurrentRow(1);
    const QString order = orderAt(list, 1);
    const int before = list.loadedCount();

    // The recorder answers the next dialog with the named button, so no dialog waits for a user.
    DialogRecorder dialogs;
    dialogs.plan("btnexit"); // "关闭": nothing happens
    list.delTask2();
    QCOMPARE(dialogs.last().text, QStringLiteral("确定要删除当前任务吗?"));
    QCOMPARE(dialogs.last().buttons, (QStringList{"btnyes", "btnexit"}));
    QVERIFY(!dialogs.last().hasIcon);
    QCOMPARE(list.loadedCount(), before);

    // The second call answers yes, so the row goes and OnTaskDel fires once.
    dialogs.plan("btnyes");
    list.delTask2();
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(list.loadedCount(), before - 1);
    QVERIFY(orderAt(list, 1) != order);
    QCOMPARE(scalar("select DelFlag from task where orderSn=? and uid=?", {order, kUser}).toInt(), 1);
    // Four rows: the three deleted fixture rows and the one just deleted.
    QCOMPARE(scalar("select count(*) from task where DelFlag=1 and uid=?", {kUser}).toInt(), 4);
}

// Each processing status is tried on both paths. From the menu the notice has one button; from the
// row's delete button it has two.
void TestTaskList::deleteRefusedWhileProcessing_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fromButton");
    QTest::addColumn<QStringList>("buttons");
    for (int status : {-2, -1, 0, 1}) {
        QTest::addRow("menu, status %d", status) << status << false << QStringList{"btnok"};
        QTest::addRow("button, status %d", status) << status << true << QStringList{"btnok", "btncancel"};
    }
}

void TestTaskList::deleteRefusedWhileProcessing()
{
    QFETCH(int, status);
    QFETCH(bool, fromButton);
    QFETCH(QStringList, buttons);
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    list.updateTask(makeTask(QStringLiteral("A"), status));
    // The same task is stored, so a store row exists for the DelFlag check at the end.
    QVERIFY(CTaskDB().insertTask(list.tasks().at(0)));
    QSignalSpy deleted(&list, &TaskList::OnTaskDel);
    DialogRecorder dialogs;
    // delTask2 acts on the current row; delTask acts on the row the right click recorded.
    if (fromButton) {
        list.setCurrentRow(0);
        list.delTask2();
    } else {
        list.listWidgetRightClicked(rowPoint(list, 0));
        list.delTask();
    }
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("正在处理的任务不能删除"));
    QCOMPARE(dialogs.last().title, QStringLiteral("提示"));
    QVERIFY(dialogs.last().hasIcon);
    QCOMPARE(dialogs.last().buttons.size(), buttons.size());
    for (const QString &b : buttons)
        QVERIFY(dialogs.last().buttons.contains(b));
    QCOMPARE(list.loadedCount(), 1);
    QCOMPARE(deleted.size(), 0);
    QCOMPARE(scalar("select DelFlag from task where orderSn='A'").toInt(), 0);
}

// After a delete the view must show the remaining rows in their new places before the next right
// click. Otherwise that click would land on a row that is no longer there.
void TestTaskList::deleteKeepsRowsInStepForNextMenu()
{
    QList<CTask> five;
    // R5 first, down to R1, so row 2 holds R3.
    for (int i = 5; i >= 1; --i)
        five << makeTask(QStringLiteral("R%1").arg(i), 2);
    QVERIFY(CTaskDB().insertTasks(five));
    TaskBoard board;
    TaskList list(&board);
    // 800 high fits all five rows of 111, so every row's centre is on screen for the right clicks.
    list.resize(940, 800);
    list.show();
    list.switchType(2);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QCOMPARE(orderAt(list, 2), QStringLiteral("R3"));

    DialogRecorder dialogs;
    dialogs.plan("btnyes");
    list.listWidgetRightClicked(rowPoint(list, 2));
    list.delTask();
    QCOMPARE(list.loadedCount(), 4);
    // Once the view has laid out after the removal, row 2 starts at 2 * 111 = 222. The wait covers
    // a delayed layout.
    QTRY_COMPARE(rowRect(list, 2).top(), 2 * 111);

    QSignalSpy detail(&list, &TaskList::ShowDetail);
    list.listWidgetRightClicked(rowPoint(list, 2));
    list.taskInfo();
    QCOMPARE(detail.size(), 1);
    QCOMPARE(detail.at(0).at(0).value<CTask>().orderSn, QStringLiteral("R2"));
    // taskInfo emits 1 as the second argument, where the other detail paths emit 0. Row 2 now
    // holds R2.
    QCOMPARE(detail.at(0).at(1).toInt(), 1);
}

// On the finished tab, rows 0 and 2 are O034 and O032. After the queued changes O777 sorts on top,
// O034 is gone from view and O032 is the task deleted.
void TestTaskList::queuedUpdateDuringDeleteConfirmation()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    list.setCurrentRow(2);
    const QString target = orderAt(list, 2);
    const CTask above = list.tasks().at(0);

    // While the question is open, queued updates arrive (as they would from
    // the pollers): a new task on top and the removal of a row above. The
    // list must take them at once and then delete the task that was asked
    // about, not whatever now sits in its old row.
    DialogRecorder dialogs;
    // delivered proves the second queued call ran before delTask2 returned.
    bool delivered = false;
    // The third argument runs while the dialog is open. The false leaves the dialog's check box
    // unticked.
    dialogs.plan("btnyes", false, [&] {
        QMetaObject::invokeMethod(
            &list, [&] { list.updateTask(makeTask(QStringLiteral("O777"), 2)); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &list, [&] {
                list.removeTask(above);
                delivered = true;
            },
            Qt::QueuedConnection);
        // Delivers both queued calls here, inside the open dialog.
        QCoreApplication::processEvents();
    });
    list.delTask2();
    QVERIFY(delivered);
    QCOMPARE(orderAt(list, 0), QStringLiteral("O777"));
    for (const CTask &t : list.tasks())
        QVERIFY(t.orderSn != target && t.orderSn != above.orderSn);
    // The asked-about task is soft-deleted. The one only removed from view keeps DelFlag 0 in the
    // store.
    QCOMPARE(scalar("select DelFlag from task where orderSn=?", {target}).toInt(), 1);
    QCOMPARE(scalar("select DelFlag from task where orderSn=?", {above.orderSn}).toInt(), 0);
    // The list and the view still agree on the row count after both queued changes.
    QCOMPARE(list.loadedCount(), viewRows(list));
}

// If the task leaves the list while the question is open, a yes deletes nothing, and a second
// dialog reports the error.
void TestTaskList::deleteOfTaskRemovedMeanwhile()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    list.setCurrentRow(0);
    const CTask first = list.tasks().at(0);
    QSignalSpy deleted(&list, &TaskList::OnTaskDel);
    DialogRecorder dialogs;
    dialogs.plan("btnyes", false, [&] { list.removeTask(first); });
    list.delTask2();
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.last().text, QStringLiteral("删除任务异常,请重试"));
    QVERIFY(dialogs.last().buttons.contains("btnok") && dialogs.last().buttons.contains("btncancel"));
    QCOMPARE(deleted.size(), 0);
    QCOMPARE(scalar("select DelFlag from task where orderSn=?", {first.orderSn}).toInt(), 0);
}

// The list is destroyed from inside its own question. delTask2 must then show no further dialog
// and leave the store unchanged. The list lives on the heap with window as its parent, so deleting
// it also removes it from the window's children.
void TestTaskList::listClosedDuringQuestion()
{
    fillFixture();
    QWidget window;
    TaskBoard board;
    auto *list = new TaskList(&board, &window);
    list->switchType(2);
    list->setCurrentRow(0);
    const QString order = orderAt(*list, 0);
    DialogRecorder dialogs;
    dialogs.plan("btnyes", false, [&] { delete list; });
    list->delTask2();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(scalar("select DelFlag from task where orderSn=?", {order}).toInt(), 0);
}

// Clearing removes all finished tasks of the current user at once. It gives one OnTaskDel and an
// empty finished tab showing its notice, and in-progress tasks stay.
void TestTaskList::clearFinished()
{
    fillFixture();
    TaskBoard board;
    TaskList list(&board);
    showType(list, 2);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy deleted(&list, &TaskList::OnTaskDel);
    DialogRecorder dialogs;
    dialogs.plan("btnyes");
    list.listWidgetRightClicked(rowPoint(list, 0));
    list.clearTask();
    QCOMPARE(dialogs.last().text, QStringLiteral("确定要清空已完成任务吗?"));
    QCOMPARE(deleted.size(), 1);
    QCOMPARE(list.loadedCount(), 0);
    QVERIFY(!list.findChild<QWidget *>("widget_notask")->isHidden());
    QCOMPARE(CTaskDB().countTasks(2), 0);
    QVERIFY(CTaskDB().countTasks(1) > 0);
    // Other users' finished tasks stay.
    QCOMPARE(scalar("select count(*) from task where uid='u2' and DelFlag=0").toInt(), 5);
}

// Columns: the server's body, whether the check box is ticked, the expected IsCancelSave value,
// the errcode the notice carries, the notice text, and whether the task ends up pending
// cancellation.
void TestTaskList::cancelRendering_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QByteArray>("isCancelSave");
    QTest::addColumn<int>("look");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<bool>("pending");
    // A ticked box sends IsCancelSave=0 and an unticked one sends 1. Errcode 0 and errcode 1 both
    // count as accepted.
    QTest::newRow("0, keep pictures") << QByteArray(R"({"errcode":0})") << true << QByteArray("0") << 0
                                      << QStringLiteral("正在取消...") << true;
    QTest::newRow("0, discard") << QByteArray(R"({"errcode":0})") << false << QByteArray("1") << 0
                                << QStringLiteral("正在取消...") << true;
    QTest::newRow("1") << QByteArray(R"({"errcode":1})") << false << QByteArray("1") << 0
                       << QStringLiteral("正在取消...") << true;
    // A body that is not JSON shows a network notice with code -1 and marks nothing pending. A
    // service error such as 40020 puts its code in the text.
    QTest::newRow("not json") << QByteArray("<html>") << false << QByteArray("1") << -1
                              << QStringLiteral("网络异常,请重试") << false;
    QTest::newRow("40020") << QByteArray(R"({"errcode":40020})") << true << QByteArray("0") << -1
                           << QStringLiteral("任务取消失败,错误代码:40020") << false;
}

void TestTaskList::cancelRendering()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, tick);
    QFETCH(QByteArray, isCancelSave);
    QFETCH(int, look);
    QFETCH(QString, notice);
    QFETCH(bool, pending);
    TestResponse response;
    response.body = answer;
    m_answers << response;

    TaskBoard board;
    TaskList list(&board);
    showType(list, 1);
    // C1 has status 1, which the cancel entry accepts. Its task id TC1 is what the request body
    // and the pending set use.
    list.updateTask(makeTask(QStringLiteral("C1"), 1));
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    DialogRecorder dialogs;
    dialogs.plan("btnyes", tick);
    list.listWidgetRightClicked(rowPoint(list, 0));
    list.cancelAllJob();

    // The answer arrives later, as the notice.
    QTRY_COMPARE(dialogs.count(), 2);
    const SeenDialog question = dialogs.seen().at(0);
    QCOMPARE(question.text, QStringLiteral("确定要取消当前任务吗?"));
    QVERIFY(question.hasCheckBox);
    QCOMPARE(question.buttons, (QStringList{"btnyes", "btnexit"}));
    const QList<TestRequest> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).target, QByteArray("/v2.0/task/cancel"));
    // The body is form-encoded, with IsCancelSave first and the task id second.
    QCOMPARE(requests.at(0).body, QByteArray("IsCancelSave=") + isCancelSave + QByteArray("&taskid=TC1"));
    QCOMPARE(dialogs.last().kind, QStringLiteral("FloatDialog"));
    QCOMPARE(dialogs.last().text, notice);
    QCOMPARE(dialogs.last().errcode, look);
    QCOMPARE(CConfig::instance()->isCancelPending(QStringLiteral("TC1")), pending);

    // A failed second request leaves a cancellation that an earlier request
    // started in place.
    if (pending) {
        m_answers.clear();
        // Replaces the queued answer so the repeat gets a body that is not JSON.
        m_answers << TestResponse{200, "<html>", {}, false, false};
        dialogs.plan("btnyes");
        const int before = dialogs.count();
        list.cancelAllJob();
        // Two new dialogs appear: the question again and the network notice.
        QTRY_COMPARE(dialogs.count(), before + 2);
        QCOMPARE(dialogs.last().text, QStringLiteral("网络异常,请重试"));
        QVERIFY(CConfig::instance()->isCancelPending(QStringLiteral("TC1")));
    }
}

// A second press while a cancel request is in flight is dropped: no question and no second
// request.
void TestTaskList::cancelIgnoresPressesWhileRequestRuns()
{
    // The service does not answer the first request (until its time limit).
    m_answers << TestResponse{200, QByteArray(), {}, true, false};
    TaskBoard board;
    TaskList list(&board);
    showType(list, 1);
    list.updateTask(makeTask(QStringLiteral("C1"), 1));
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    DialogRecorder dialogs;
    dialogs.plan("btnyes");
    list.listWidgetRightClicked(rowPoint(list, 0));
    list.cancelAllJob();
    QCOMPARE(dialogs.count(), 1); // the question; the request runs
    list.cancelAllJob();          // a second press while it runs
    QCOMPARE(dialogs.count(), 1);
    // Waits up to 30 seconds for the request's time limit to end it, which shows the network
    // notice.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.count(), 2, 30000);
    // Only the first press reached the server.
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("网络异常,请重试"));
}

// The cancel slot checks the status the task has when the slot runs, not when the menu opened.
void TestTaskList::cancelRenderingOnlyWhenRunning()
{
    TaskBoard board;
    TaskList list(&board);
    showType(list, 3);
    list.updateTask(makeTask(QStringLiteral("C1"), 1));
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.listWidgetRightClicked(rowPoint(list, 0));
    // The task finished while the menu was open.
    CTask finished = makeTask(QStringLiteral("C1"), 2);
    list.updateTask(finished);
    DialogRecorder dialogs;
    list.cancelAllJob();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("只有正在处理和渲染的任务<br>可以取消渲染"));
    QCOMPARE(dialogs.last().buttons, QStringList{"btnok"});
    QCOMPARE(m_server.requests().size(), 0);

    // A closed question sends nothing.
    list.updateTask(makeTask(QStringLiteral("C1"), 0));
    dialogs.plan("btnexit");
    list.cancelAllJob();
    QCOMPARE(m_server.requests().size(), 0);
    QVERIFY(!CConfig::instance()->isCancelPending(QStringLiteral("TC1")));
}

// Cancelling a submission asks first, then emits OnTaskCancelSubmit with the task. It is accepted
// for S2 (status -1) and refused with a notice for S1 (status 0).
void TestTaskList::cancelSubmission()
{
    TaskBoard board;
    TaskList list(&board);
    showType(list, 1);
    // S2 sorts above S1, so row 0 is S2 and row 1 is S1.
    list.updateTask(makeTask(QStringLiteral("S1"), 0));
    list.updateTask(makeTask(QStringLiteral("S2"), -1));
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy cancel(&list, &TaskList::OnTaskCancelSubmit);
    DialogRecorder dialogs;
    dialogs.plan("btnyes");
    list.listWidgetRightClicked(rowPoint(list, 0));
    list.cancelSubmitTask();
    QCOMPARE(dialogs.last().text, QStringLiteral("确定要取消提交当前任务吗?"));
    QCOMPARE(cancel.size(), 1);
    QCOMPARE(cancel.at(0).at(0).value<CTask>().orderSn, QStringLiteral("S2"));

    list.listWidgetRightClicked(rowPoint(list, 1));
    list.cancelSubmitTask();
    QCOMPARE(dialogs.last().text, QStringLiteral("只有正在压缩和上传的任务<br>才可以取消提交"));
    // The refusal emits nothing, so the count stays at 1.
    QCOMPARE(cancel.size(), 1);
}

// Each detail path loads the task's two jobs from the store before emitting ShowDetail with 0.
void TestTaskList::detailLoadsJobs()
{
    CTask task = makeTask(QStringLiteral("D1"), 2);
    QVERIFY(CTaskDB().insertTask(task));
    addJob(task.taskId, QStringLiteral("J1"), 2);
    addJob(task.taskId, QStringLiteral("J2"), 5);
    TaskBoard board;
    TaskList list(&board);
    showType(list, 2);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QSignalSpy detail(&list, &TaskList::ShowDetail);

    list.listWidgetRightClicked(rowPoint(list, 0));
    list.taskJobs();
    list.doubleClicked(list.listView()->model()->index(0, 0));
    list.enterCliecked(QStringLiteral("D1"));
    // Row 5 does not exist with only one task, so this double click emits nothing, leaving three
    // emissions.
    list.doubleClicked(list.listView()->model()->index(5, 0));
    QCOMPARE(detail.size(), 3);
    for (const QList<QVariant> &args : detail) {
        const CTask shown = args.at(0).value<CTask>();
        QCOMPARE(shown.jobs.size(), 2);
        QVERIFY(shown.jobsLoaded);
        QCOMPARE(args.at(1).toInt(), 0);
    }
}

// Errcode -1 means nothing is owed and the download starts. 0 means the task owes money and offers
// a recharge button. An empty body, a JSON without errcode and any other code each give their own
// notice.
void TestTaskList::payment_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("started");
    QTest::newRow("-1 paid") << QByteArray(R"({"errcode":-1})") << QString() << QStringList() << true;
    QTest::newRow("0 owes") << QByteArray(R"({"errcode":0,"message":"x"})") << QStringLiteral("任务欠费请充值")
                            << QStringList{"btncz", "btncancel"} << false;
    QTest::newRow("empty") << QByteArray() << QStringLiteral("网络异常:服务器返回空")
                           << QStringList{"btnok", "btncancel"} << false;
    QTest::newRow("{}") << QByteArray("{}") << QStringLiteral("网络异常:服务器返回异常")
                        << QStringList{"btnok", "btncancel"} << false;
    QTest::newRow("other code") << QByteArray(R"({"errcode":40400})") << QStringLiteral("查询异常,异常代码:40400")
                                << QStringList{"btnok", "btncancel"} << false;
}

void TestTaskList::payment()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, notice);
    QFETCH(QStringList, buttons);
    QFETCH(bool, started);
    TestResponse response;
    response.body = answer;
    m_answers << response;
    CTask task = makeTask(QStringLiteral("P1"), 2);
    QVERIFY(CTaskDB().insertTask(task));
    addJob(task.taskId, QStringLiteral("J1"), 2);
    // J1 (status 2) has results to fetch, so it gets the download mark.
    addJob(task.taskId, QStringLiteral("J2"), 3); // failed: nothing to fetch
    FakeDownloads downloads;
    TaskBoard board;
    TaskList list(&board);
    // Gives the list the fake downloader. Without one, downClicked starts nothing, as the next
    // test shows.
    list.setResultDownloads(&downloads);
    list.switchType(2);
    QSignalSpy notify(&list, &TaskList::OnTaskDownNotify);
    QSignalSpy select(&list, &TaskList::TaskSelect);
    DialogRecorder dialogs;
    // Starts the payment check for row 0. The row is selected (TaskSelect) and one request goes to
    // the service.
    list.downClicked(list.tasks().at(0));
    // The payment check's answer has been dealt with once its checker is gone.
    QTRY_VERIFY(list.findChildren<MoneyCheck *>().isEmpty());
    QCOMPARE(select.size(), 1);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().at(0).target,
             QByteArray("/v2.0/task/IsOwnMoney?taskid=TP1&access_token=secret-token"));
    if (notice.isEmpty()) {
        QCOMPARE(dialogs.count(), 0);
    } else {
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.last().text, notice);
        QCOMPARE(dialogs.last().title, QString());
        QVERIFY(dialogs.last().hasIcon);
        QCOMPARE(dialogs.last().buttons.size(), buttons.size());
        for (const QString &b : buttons)
            QVERIFY(dialogs.last().buttons.contains(b));
    }
    // Only a paid task reaches start.
    QCOMPARE(downloads.created, started ? 1 : 0);
    if (!started) {
        QCOMPARE(list.tasks().at(0).status, 2);
        return;
    }
    const CTask given = downloads.given.at(0);
    // The list sets Downloading before handing the task over, with its jobs loaded and marked.
    QCOMPARE(given.status, CTask::Downloading);
    QCOMPARE(given.jobs.size(), 2);
    QVERIFY(given.jobs.at(0).downloadMark);
    QVERIFY(!given.jobs.at(1).downloadMark);
    // The thread's report reaches the row (through the board) and its end
    // the main window, once.
    QTRY_COMPARE(notify.size(), 1);
    QCOMPARE(list.tasks().at(0).status, CTask::Downloaded);
    QCOMPARE(list.rowLook(0)->task().status, CTask::Downloaded);
}

// A paid task with no downloader set stays at status 2 in the list and the store. Nothing is
// announced, and a critical log line records it.
void TestTaskList::downloadWithoutDownloaderStartsNothing()
{
    m_answers << TestResponse{200, R"({"errcode":-1})", {}, false, false};
    CTask task = makeTask(QStringLiteral("P1"), 2);
    QVERIFY(CTaskDB().insertTask(task));
    addJob(task.taskId, QStringLiteral("J1"), 2);
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    QSignalSpy notify(&list, &TaskList::OnTaskDownNotify);
    StoreFixture::CriticalCapture critical;
    list.downClicked(list.tasks().at(0));
    QTRY_VERIFY(list.findChildren<MoneyCheck *>().isEmpty());
    QCOMPARE(notify.size(), 0);
    QCOMPARE(list.tasks().at(0).status, 2);
    QCOMPARE(scalar("select status from task where orderSn='P1'").toInt(), 2);
    QVERIFY(critical.messages().join(' ').contains(QStringLiteral("结果下载未启动")));
}

void TestTaskList::nothingToDownloadMarksDownloaded()
{
    // J1 was fetched before into the task's folder, J2 failed at the
    // service: the download ends at once, and the row's folder button then
    // opens that folder instead of finding no results.
    m_answers << TestResponse{200, R"({"errcode":-1})", {}, false, false};
    QVERIFY(m_dir.isValid());
    UserSettings::instance()->setResultPath(m_dir.path());
    // The expected folder is the result path joined with the task name, an underscore and the
    // order number.
    const QString folder = m_dir.filePath(QStringLiteral("场景 P2_P2"));
    QVERIFY(QDir().mkpath(folder));
    const QString have = QDir(folder).filePath(QStringLiteral("J1.png"));
    QFile file(have);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CTask task = makeTask(QStringLiteral("P2"), 2);
    QVERIFY(CTaskDB().insertTask(task));
    // J1 (status 5) has a file that exists and J2 (status 3) failed, so nothing is left to fetch.
    addJob(task.taskId, QStringLiteral("J1"), 5, have);
    addJob(task.taskId, QStringLiteral("J2"), 3);
    // The real manager runs no download here (runningCount 0), yet the task is reported
    // downloaded.
    ResultDownloadManager downloads;
    TaskBoard board;
    TaskList list(&board);
    list.setResultDownloads(&downloads);
    list.switchType(2);
    QSignalSpy notify(&list, &TaskList::OnTaskDownNotify);
    list.downClicked(list.tasks().at(0));
    QTRY_VERIFY(list.findChildren<MoneyCheck *>().isEmpty());
    QCOMPARE(downloads.runningCount(), 0);
    QCOMPARE(notify.size(), 1);
    QCOMPARE(notify.at(0).at(0).value<CTask>().status, CTask::Downloaded);
    QCOMPARE(notify.at(0).at(0).value<CTask>().SavePath, folder);
    QCOMPARE(list.tasks().at(0).status, CTask::Downloaded);
    QCOMPARE(list.tasks().at(0).SavePath, folder);
    // The folder button shows once the task has a save path.
    QVERIFY(!list.rowLook(0)->findChild<QWidget *>("btnfolder")->isHidden());
    QCOMPARE(scalar("select status from task where orderSn='P2'").toInt(), CTask::Downloaded);
    QCOMPARE(scalar("select SavePath from task where orderSn='P2'").toString(), folder);

    // Opens the saved folder as a file URL, and the status stays Downloaded in the list and the
    // store.
    list.folderClicked(list.tasks().at(0));
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QCOMPARE(list.tasks().at(0).status, CTask::Downloaded);
    QCOMPARE(scalar("select status from task where orderSn='P2'").toInt(), CTask::Downloaded);
}

// With errcode 0, the live row's download button runs the same payment check and shows the notice
// that the task owes money.
void TestTaskList::rowDownloadButton()
{
    m_answers << TestResponse{200, R"({"errcode":0})", {}, false, false};
    CTask task = makeTask(QStringLiteral("P3"), 2);
    QVERIFY(CTaskDB().insertTask(task));
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    DialogRecorder dialogs;
    // The buttons work on the live row the mouse puts over a row.
    list.hoverRow(0)->findChild<QPushButton *>("btndown")->click();
    QTRY_COMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.last().text, QStringLiteral("任务欠费请充值"));
}

// An existing SavePath is opened as a file URL, and the status (3) stays.
void TestTaskList::folderOpensSavePath()
{
    CTask task = makeTask(QStringLiteral("F1"), 3);
    task.SavePath = m_dir.path();
    QVERIFY(CTaskDB().insertTask(task));
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    list.folderClicked(list.tasks().at(0));
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
    QCOMPARE(list.tasks().at(0).status, 3);
}

// When the saved results are gone, the folder button opens the result root instead and resets the
// task to status 2. J1 goes back to 2 with no path, J2 keeps its 3, the finish frame shows and the
// folder button hides.
void TestTaskList::folderOfMissingResultsResets()
{
    UserSettings::instance()->setResultPath(m_dir.path());
    CTask task = makeTask(QStringLiteral("F2"), 3);
    // Neither this folder nor J1's file is ever created, so both are absent.
    task.SavePath = m_dir.filePath(QStringLiteral("gone"));
    QVERIFY(CTaskDB().insertTask(task));
    addJob(task.taskId, QStringLiteral("J1"), 5, m_dir.filePath(QStringLiteral("gone/J1.png")));
    addJob(task.taskId, QStringLiteral("J2"), 3);
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    list.folderClicked(list.tasks().at(0));
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
    QCOMPARE(scalar("select status from task where orderSn='F2'").toInt(), 2);
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(), 2);
    QCOMPARE(scalar("select Path from task_detail where JobId='J1'").toString(), QString());
    QCOMPARE(scalar("select Status from task_detail where JobId='J2'").toInt(), 3);
    QCOMPARE(list.tasks().at(0).status, 2);
    QVERIFY(!list.rowLook(0)->findChild<QWidget *>("frame_finish")->isHidden());
    QVERIFY(list.rowLook(0)->findChild<QWidget *>("btnfolder")->isHidden());
}

// A job download error shows a dialog naming the camera and the code, logs it, and resets the job
// and the task to status 2. Choosing "btndown" opens the link in the browser.
void TestTaskList::downloadErrorOffersWebDownload()
{
    CTask task = makeTask(QStringLiteral("E1"), 4);
    QVERIFY(CTaskDB().insertTask(task));
    addJob(task.taskId, QStringLiteral("J1"), 6);
    TaskBoard board;
    TaskList list(&board);
    list.switchType(2);
    CTask shown = list.tasks().at(0);
    CTaskDB().loadJobs(shown);
    const CJob job = shown.jobs.at(0);

    DialogRecorder dialogs;
    dialogs.plan("btndown");
    StoreFixture::CriticalCapture critical;
    // With 403 and a URL, the dialog offers the web download and help.
    list.downloadError(shown, job, 403, QStringLiteral("https://cdn.test/r.zip"));
    QCOMPARE(dialogs.last().text, QStringLiteral("子任务[镜头:Camera001]下载失败:403"));
    QCOMPARE(dialogs.last().buttons.size(), 2);
    QVERIFY(dialogs.last().buttons.contains("btndown") && dialogs.last().buttons.contains("btnhelp"));
    QCOMPARE(m_urls.urls, QList<QUrl>{QUrl(QStringLiteral("https://cdn.test/r.zip"))});
    QVERIFY(critical.messages().contains(QStringLiteral("job[TE1:J1] downError:403")));
    QCOMPARE(scalar("select Status from task_detail where JobId='J1'").toInt(), 2);
    QCOMPARE(scalar("select status from task where orderSn='E1'").toInt(), 2);
    QCOMPARE(list.tasks().at(0).status, 2);

    // Without an address only the help and cancel answers are offered, and
    // a link that is not http(s) is never opened.
    dialogs.plan("btncancel");
    // Without a URL, the web download button is not offered.
    list.downloadError(shown, job, 404, QString());
    QVERIFY(dialogs.last().buttons.contains("btnhelp") && dialogs.last().buttons.contains("btncancel"));
    dialogs.plan("btndown");
    // Choosing the web download with a file: link opens nothing, so m_urls still holds only the
    // first URL.
    list.downloadError(shown, job, 404, QStringLiteral("file:///etc/passwd"));
    QCOMPARE(m_urls.urls.size(), 1);
}

// Creates the QApplication the widgets need and runs every private slot as a test, with init and
// cleanup around each one.
QTEST_MAIN(TestTaskList)
#include "test_tasklist.moc"
