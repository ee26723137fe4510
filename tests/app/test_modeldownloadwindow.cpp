// The scene package downloads in a session window against the simulator: a
// new window over the same render.db shows the stored downloads (percent,
// start button, badge, btndown) and resumes them to the archive; a row's
// delete during its download; clearing the package at the service (Yes, No,
// a refusal); the size texts of the rows.
#include "client/account/loginbookkeeping.h"
#include "client/app/modeldownloadwiring.h"
#include "client/app/session.h"
#include "client/app/sessionview.h"
#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/download/modeldownloads.h"
#include "client/net/api/serviceapi.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/store/ctaskdb.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "client/views/modelmenu.h"
#include "client/views/modelmenuitem.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/modeladd.h"
#include "tests/support/filehash.h"
#include "tests/support/simfixture.h"
#include "tests/support/storefixture.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Upper bound, in milliseconds, for the QTRY waits on throttled downloads and service answers. A
// megabyte at the throttled rates takes several seconds, well past QTRY's default five.
constexpr int Wait = 60000;

// Finds a header in a request the simulator recorded, comparing names without regard to case, so
// "Range" also matches "range". A request with no "headers" object, or without that header, gives
// an empty string, and an empty string fails any comparison against a real value.
QString header(const QJsonObject &request, const char *name)
{
    const QJsonObject headers = request.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

} // namespace

// All slots share one simulator, one database, one result directory and one logged-in user.
// Because init() clears faults and stored downloads before each slot, every test seeds its own
// task.
class TestModelDownloadWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void formatSize_data();
    void formatSize();
    void rowProgress();
    void newWindowResumes();
    void deleteRowDuringDownload();
    void skinChangeKeepsThePackageDownloading();
    void clearPackage_data();
    void clearPackage();

private:
    // Seeds one task at the simulator, gives it a model archive of the given size and stores the
    // task locally. It returns a default CTask with an empty taskId if the simulator created
    // nothing or the task is absent from its list.
    CTask seedTask(qint64 archiveSize);
    // A window as a session builds it, initialised.
    SessionView *openWindow();
    // The finished archive's path under the result directory is the task name, an underscore, the
    // order number and ".zip". A download in progress writes to the same path with "_tmp"
    // appended.
    QString packageOf(const CTask &task) const
    {
        return QDir(m_results.path()).filePath(task.taskName + "_" + task.orderSn + ".zip");
    }

    // Started once in initTestCase and stopped in cleanupTestCase; each slot changes it only
    // through control and fault calls.
    SimFixture m_sim;
    // Set as the result path, so each package and its _tmp file land here.
    QTemporaryDir m_results;
    // The uid of the logged-in user; seeded tasks belong to it and are listed by it.
    QString m_uid;
};

// Metatypes are registered before anything queues CTask or CModelDownTask through signals. The
// simulator must be running before login. The database is opened and upgraded before login's
// bookkeeping writes to it.
void TestModelDownloadWindow::initTestCase()
{
    initResources();
    qRegisterMetaType<CTask>("CTask");
    qRegisterMetaType<CModelDownTask>("CModelDownTask");
    const QString failure = m_sim.start();
    // An empty string from start() means the simulator is up; otherwise the string is the message
    // shown.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QString error;
    QVERIFY2(openDatabase(&error), qPrintable(error));
    DB_Upgrade::upgrade();
    const CLoginResult result = LoginBookkeeping::completeFromAnswer(
        ServiceApi::login(QStringLiteral("13800138000"), QStringLiteral("render123")));
    // errcode 0 is the only result under which the uid read next is used.
    QCOMPARE(result.errcode, 0);
    m_uid = CUser::instance()->uid();
    UserSettings::instance()->setResultPath(m_results.path());
}

void TestModelDownloadWindow::cleanupTestCase()
{
    m_sim.stop();
}

void TestModelDownloadWindow::init()
{
    // Without these resets, a throttle or canned answer from the previous slot would leak into
    // this one. Stored ModelDownTask rows would also reappear as restored downloads in the next
    // window.
    m_sim.clearFaults();
    StoreFixture::run(QStringLiteral("delete from ModelDownTask"));
    // Dialogs the window raises on its own (release notes, errors) are
    // closed at once.
    ModalSeam::setHook([](QDialog *d) {
        qInfo("dialog %s", qPrintable(d->objectName()));
        return 0;
    });
}

CTask TestModelDownloadWindow::seedTask(qint64 archiveSize)
{
    // clearPackage relies on the seeded task coming back with ModelExist 1.
    const QJsonObject seed{{"uid", m_uid}, {"count", 1}, {"status", 2}, {"jobs", 1}, {"modelExist", 1}, {"name", "书房"}};
    const QJsonArray ids = m_sim.control("POST", "/tasks", seed).value("taskIds").toArray();
    if (ids.isEmpty())
        return CTask();
    const QString taskId = ids.first().toVariant().toString();
    // The archive size sets how long a throttled transfer lasts: at 150000 bytes per second,
    // 1048576 bytes take about seven seconds.
    m_sim.control("POST", "/models", {{"taskId", taskId}, {"size", archiveSize}});
    // The task is read back from the simulator rather than built by hand. That way the stored
    // CTask carries whatever fromServiceJson parses, including the orderSn that packageOf uses.
    for (const QJsonValue &t : m_sim.control("GET", "/tasks?uid=" + m_uid).value("tasks").toArray()) {
        if (t.toObject().value("TaskId").toVariant().toString() == taskId) {
            CTask task = CTask::fromServiceJson(t.toObject());
            task.uid = m_uid;
            CTaskDB().insertTask(task);
            // Returned as the store reads it back, so later comparisons use stored values.
            return CTaskDB().getTask(taskId);
        }
    }
    return CTask();
}

// Waits up to ten seconds for MainWindow::initialized. The view is returned either way, so a
// window that never initialises shows up in the caller's own checks.
SessionView *TestModelDownloadWindow::openWindow()
{
    auto *view = new SessionView(nullptr);
    QSignalSpy initialized(view->window(), &MainWindow::initialized);
    view->window()->show();
    if (!initialized.wait(10000))
        return view;
    return view;
}

// Each unit boundary is probed from one byte below. 1048575 bytes is 1023.99 KB and shows
// truncated as "1023 KB", while 1048576 shows as "1 MB". Negative values show as 0, and perSecond
// appends "/S".
void TestModelDownloadWindow::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("perSecond");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << true << "0 B/S";
    QTest::newRow("negative") << qint64(-5) << false << "0 B";
    QTest::newRow("1023") << qint64(1023) << false << "1023 B";
    QTest::newRow("1048575") << qint64(1048575) << true << "1023 KB/S";
    QTest::newRow("1048576") << qint64(1048576) << false << "1 MB";
    QTest::newRow("1073741823") << qint64(1073741823) << false << "1023 MB";
    QTest::newRow("1073741824") << qint64(1073741824) << true << "1 GB/S";
    // 5 × 1073741824 exceeds the int range; casting the first factor to qint64 keeps the product
    // 64-bit.
    QTest::newRow("5 GiB") << qint64(5) * 1073741824 << false << "5 GB";
}

void TestModelDownloadWindow::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, perSecond);
    QFETCH(QString, text);
    QCOMPARE(ModelMenuItem::formatSize(bytes, perSecond), text);
}

void TestModelDownloadWindow::rowProgress()
{
    // The row is built from a stored task, so the 40 must come from setTask alone, with no
    // download running.
    CModelDownTask task;
    task.taskName = QStringLiteral("大场景");
    task.percent = 40;
    task.state = CModelDownTask::RunState::Paused;
    ModelMenuItem row;
    row.setTask(task);
    auto *progress = row.findChild<QLabel *>("lblprogress");
    auto *bar = row.findChild<QProgressBar *>("progressBar");
    QCOMPARE(progress->text(), QStringLiteral("40%"));
    QCOMPARE(bar->value(), 40);
    // An unknown total changes nothing.
    row.DownloadProcess(500, 0);
    QCOMPARE(progress->text(), QStringLiteral("40%"));
    QCOMPARE(bar->value(), 40);
    // Past the bar's integer range: still the right percent.
    const qint64 gib = 1073741824;
    row.DownloadProcess(3 * gib, 4 * gib);
    QCOMPARE(progress->text(), QStringLiteral("75%"));
    QCOMPARE(bar->value(), 75);
    // A row opened on a running download: its first report is the
    // baseline, the speed comes from what arrived after it, not from
    // everything received so far.
    ModelMenuItem opened;
    opened.setTask(task);
    // The first report comes one interval after the row opened. Had the row measured from its
    // creation, 3 GiB would appear to arrive in one interval, a GB/S figure. The check below
    // accepts only B/S or KB/S, the rate of the 1024 bytes that followed.
    QTest::qWait(ModelMenuItem::SpeedIntervalMs + 50);
    opened.DownloadProcess(3 * gib, 4 * gib);
    QTest::qWait(ModelMenuItem::SpeedIntervalMs + 50);
    opened.DownloadProcess(3 * gib + 1024, 4 * gib);
    const QString speed = opened.findChild<QLabel *>("lblspeed")->text();
    QVERIFY2(speed.endsWith(" B/S") || speed.endsWith(" KB/S"), qPrintable(speed));
}

void TestModelDownloadWindow::newWindowResumes()
{
    const CTask task = seedTask(1024 * 1024);
    QVERIFY(!task.taskId.isEmpty());
    // At 150000 bytes per second, 300000 bytes arrive after about two seconds, so the pause lands
    // well before the 1048576-byte end.
    m_sim.control("POST", "/models/" + task.taskId + "/fault", {{"bytesPerSecond", 150000}});
    QString tmp = packageOf(task) + "_tmp";
    {
        // The first window's download, left paused.
        ModelDownloads first;
        QCOMPARE(ModelAdd::addAndWait(first, task), ModelDownloads::AddResult::Started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 300000, Wait);
        first.pause(task.taskId);
    }
    const qint64 partial = QFileInfo(tmp).size();
    const int percent = StoreFixture::scalar("select percent from ModelDownTask").toInt();
    QVERIFY(percent > 0);
    // The throttle is lifted so the resume runs at full speed. The request log is cleared so the
    // only archive request counted later is the new window's.
    m_sim.control("DELETE", "/models/" + task.taskId + "/fault");
    m_sim.clearRequests();

    SessionView *view = openWindow();
    QPointer<MainWindow> window = view->window();
    auto *down = window->findChild<QPushButton *>("btndown");
    auto *badge = window->findChild<QLabel *>("lblmodelnum");
    QTRY_VERIFY_WITH_TIMEOUT(down->isEnabled(), 10000);
    QCOMPARE(badge->text(), QStringLiteral("1"));
    QVERIFY(badge->isVisible());
    // Nothing starts by itself.
    QTest::qWait(300);
    QCOMPARE(m_sim.requests("/models/" + task.taskId + ".zip").size(), 0);

    down->click();
    ModelDownloadWiring *wiring = view->modelDownloads();
    QTRY_VERIFY_WITH_TIMEOUT(wiring->menu()->isVisible(), 5000);
    QCOMPARE(wiring->rows().size(), 1);
    ModelMenuItem *row = wiring->rows().first();
    QCOMPARE(row->findChild<QLabel *>("lblprogress")->text(), QStringLiteral("%1%").arg(percent));
    QCOMPARE(row->findChild<QLabel *>("lblmodelname")->text(), task.taskName);
    QVERIFY(row->findChild<QPushButton *>("btnstart")->isVisible());
    QVERIFY(!row->findChild<QPushButton *>("btnpause")->isVisible());
    QVERIFY(!row->findChild<QLabel *>("line_bottom")->isVisible());

    QStringList notices;
    connect(view, &SessionView::noticeRaised, this, [&notices](const QString &kind, const QString &text) {
        notices << kind + ":" + text;
    });
    row->findChild<QPushButton *>("btnstart")->click();
    // Checked straight after the click with no wait: the row switches to its pause button at once.
    QVERIFY(row->findChild<QPushButton *>("btnpause")->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), Wait);
    QCOMPARE(notices, QStringList{"modelFinished:模型下载完成"});
    const QJsonArray requests = m_sim.requests("/models/" + task.taskId + ".zip");
    QCOMPARE(requests.size(), 1);
    // The open-ended range starts at exactly the partial size, so the _tmp file is continued
    // rather than restarted. The hash comparison then shows the joined file is complete.
    QCOMPARE(header(requests.first().toObject(), "Range"), QStringLiteral("bytes=%1-").arg(partial));
    QCOMPARE(sha256Of(packageOf(task)), m_sim.control("GET", "/models/" + task.taskId).value("sha256").toString());
    // Once the download finishes, its stored row is gone, which leaves the button with nothing to
    // list and hides the badge.
    QVERIFY(!down->isEnabled());
    QVERIFY(!badge->isVisible());
    QCOMPARE(StoreFixture::scalar("select count(*) from ModelDownTask").toInt(), 0);
    // If the window is already gone, the QPointer is null, and deleting null does nothing.
    delete window.data();
}

void TestModelDownloadWindow::deleteRowDuringDownload()
{
    const CTask task = seedTask(2 * 1024 * 1024);
    // At 100000 bytes per second the 2 MiB archive needs about 21 seconds, so it is still
    // downloading when the row is deleted.
    m_sim.control("POST", "/models/" + task.taskId + "/fault", {{"bytesPerSecond", 100000}});
    SessionView *view = openWindow();
    QPointer<MainWindow> window = view->window();
    ModelDownloadWiring *wiring = view->modelDownloads();
    wiring->DownModel(task);
    const QString tmp = packageOf(task) + "_tmp";
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 0, Wait);
    wiring->showModelDownMenu();
    QTRY_VERIFY_WITH_TIMEOUT(wiring->menu()->isVisible(), 5000);
    QPointer<ModelMenuItem> row = wiring->rows().first();
    QVERIFY(row->findChild<QPushButton *>("btnpause")->isVisible());
    row->findChild<QPushButton *>("btndel")->click();
    QVERIFY(!wiring->menu()->isVisible());
    // The menu closes within the click, but the row object only goes away later, hence the QTRY on
    // the QPointer.
    QTRY_VERIFY_WITH_TIMEOUT(row.isNull(), 5000);
    QVERIFY(!QFile::exists(tmp));
    QCOMPARE(wiring->downloads()->count(), 0);
    QCOMPARE(StoreFixture::scalar("select count(*) from ModelDownTask").toInt(), 0);
    QVERIFY(!window->findChild<QPushButton *>("btndown")->isEnabled());
    QVERIFY(!window->findChild<QLabel *>("lblmodelnum")->isVisible());
    // Checked again after 300 ms, so a transfer still writing after the delete would have
    // recreated the _tmp file by now.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(tmp));
    delete window.data();
}

void TestModelDownloadWindow::skinChangeKeepsThePackageDownloading()
{
    const CTask task = seedTask(1024 * 1024);
    QVERIFY(!task.taskId.isEmpty());
    m_sim.control("POST", "/models/" + task.taskId + "/fault", {{"bytesPerSecond", 150000}});
    const QString tmp = packageOf(task) + "_tmp";
    // The session owns the downloads and outlives both windows; each SessionView built on it sees
    // the same running download.
    auto session = std::make_unique<Session>();
    SessionView *first = new SessionView(session.get());
    QSignalSpy initialized(first->window(), &MainWindow::initialized);
    first->window()->show();
    QVERIFY(initialized.wait(10000));
    first->modelDownloads()->DownModel(task);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(tmp).size() > 100000, Wait);
    // A skin change: the window goes, the session builds the next one.
    delete first->window();
    QVERIFY(QFile::exists(tmp));
    SessionView *second = new SessionView(session.get());
    QStringList notices;
    connect(second, &SessionView::noticeRaised, this,
            [&notices](const QString &kind, const QString &text) { notices << kind + ":" + text; });
    QSignalSpy initializedAgain(second->window(), &MainWindow::initialized);
    second->window()->show();
    QVERIFY(initializedAgain.wait(10000));
    // The running download is the new window's, once, not restored again.
    QCOMPARE(second->window()->findChild<QLabel *>("lblmodelnum")->text(), QStringLiteral("1"));
    QVERIFY(second->window()->findChild<QPushButton *>("btndown")->isEnabled());
    // One download, not two: the second window took the running one and did not also restore its
    // stored row.
    QCOMPARE(session->modelDownloads()->count(), 1);
    m_sim.control("DELETE", "/models/" + task.taskId + "/fault");
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), Wait);
    QCOMPARE(notices, QStringList{"modelFinished:模型下载完成"});
    // One request: the download never started again from a restore.
    QCOMPARE(m_sim.requests("/models/" + task.taskId + ".zip").size(), 1);
    QCOMPARE(sha256Of(packageOf(task)), m_sim.control("GET", "/models/" + task.taskId).value("sha256").toString());
    delete second->window();
    session.reset();
}

void TestModelDownloadWindow::clearPackage_data()
{
    QTest::addColumn<QString>("button");
    // A non-empty value is served with status 200 in place of the real answer to the delete
    // request.
    QTest::addColumn<QString>("canned"); // refusal of the service, when not empty
    QTest::addColumn<int>("modelExist"); // afterwards, in the store
    QTest::newRow("yes") << "btnyes" << QString() << 0;
    QTest::newRow("no") << "btnexit" << QString() << 1;
    QTest::newRow("refused") << "btnyes" << R"({"errcode":50000,"message":"x"})" << 1;
    // A body that is not JSON is expected to end like a refusal: the error dialog appears and
    // ModelExist stays 1.
    QTest::newRow("not JSON") << "btnyes" << "oops" << 1;
}

void TestModelDownloadWindow::clearPackage()
{
    QFETCH(QString, button);
    QFETCH(QString, canned);
    QFETCH(int, modelExist);
    const CTask task = seedTask(1000);
    QCOMPARE(task.ModelExist, 1);
    if (!canned.isEmpty())
        m_sim.fault({{"server", "api"}, {"path", "/v2.0/task/model/delete"}, {"status", 200}, {"body", canned}});
    m_sim.clearRequests();
    SessionView *view = openWindow();
    QPointer<MainWindow> window = view->window();
    QStringList dialogs;
    ScopedModalAnswer answer([&dialogs, button](QDialog *d) {
        // FloatDialog keeps its text in "lbltext", while other dialogs use "lbltxt". A missing
        // label is recorded as empty text.
        auto *text = d->findChild<QLabel *>(d->objectName() == "FloatDialog" ? "lbltext" : "lbltxt");
        dialogs << d->objectName() + ":" + (text ? text->text() : QString());
        // Only the first MessageDialog, the confirmation, gets the row's button. The later success
        // or error dialog is recorded and answered with 0.
        if (d->objectName() == "MessageDialog" && dialogs.size() == 1)
            return ModalAnswer::click(d, button.toLatin1().constData());
        return 0;
    });
    QSignalSpy cleared(view->modelDownloads(), &ModelDownloadWiring::packageCleared);
    view->modelDownloads()->DelModel(task);
    QCOMPARE(dialogs.value(0), QStringLiteral("MessageDialog:清除后云端将不再存储源文件\n确定清除?"));
    if (button == "btnexit") {
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(m_sim.requests("/v2.0/task/model/delete").size(), 0);
    } else {
        // The request runs off the GUI thread: the slot has returned before
        // the answer, and a second click meanwhile asks nothing.
        QCOMPARE(dialogs.size(), 1);
        view->modelDownloads()->DelModel(task);
        QCOMPARE(dialogs.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.size(), 2, Wait);
        const QJsonArray requests = m_sim.requests("/v2.0/task/model/delete");
        QCOMPARE(requests.size(), 1);
        // The request body is form-encoded, with only the task id.
        QCOMPARE(requests.first().toObject().value("body").toString(), "taskid=" + task.taskId);
        QCOMPARE(cleared.size(), canned.isEmpty() ? 1 : 0);
        QCOMPARE(dialogs.at(1), canned.isEmpty() ? QStringLiteral("FloatDialog:清除模型文件成功")
                                                 : QStringLiteral("MessageDialog:删除模型异常"));
    }
    // ModelExist drops to 0 only when the service accepted the request. Answering No, a refusal or
    // a non-JSON body all leave it at 1.
    QCOMPARE(CTaskDB().getTask(task.taskId).ModelExist, modelExist);
    if (modelExist == 0) {
        // The service dropped it too: asking for the address now fails.
        ModelDownloads downloads;
        // A fresh ModelDownloads asking for the cleared package's address gets AddressError rather
        // than starting.
        QCOMPARE(ModelAdd::addAndWait(downloads, task), ModelDownloads::AddResult::AddressError);
    }
    delete window.data();
}

QTEST_MAIN(TestModelDownloadWindow)
#include "test_modeldownloadwindow.moc"
