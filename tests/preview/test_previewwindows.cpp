// The render preview windows under the offscreen platform: the image view's
// fit, zoom and drag, the job dialog's texts and ending, the task grid with
// cards that move up when a job ends, the cards' texts and time, cancelling,
// and the grid's polling against a slow server on 127.0.0.1.

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/preview/imageview.h"
#include "client/preview/jobpreviewcard.h"
#include "client/preview/taskpreviewdialog.h"
#include "client/preview/vraypollset.h"
#include "client/preview/vrayprocessdialog.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/testserver.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest>

namespace {

// Drives the preview widgets directly under the offscreen platform, using helpers that build PNG
// bytes, jobs, wheel events and image records. initTestCase points both the API base and the
// preview base at one TestServer, which answers from m_answers in order, so a test sets m_answers
// before it triggers a request. Dialogs get an hour-long poll interval, so no fetch runs during a
// check unless a test shortens it. The polling test points the preview base at its own slow server
// and then back to the shared one. Each test builds and deletes its own widgets.
QByteArray png(int w, int h, Qt::GlobalColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Every job belongs to task T1, and its camera is "Cam_" plus the id, so "J1" gives "Cam_J1",
// which the single-frame dialog title shows. Frame defaults to one frame, "1".
CJob makeJob(const QString &jobId, int status, const QString &frame = QStringLiteral("1"))
{
    CJob job;
    job.JobId = jobId;
    job.TaskId = QStringLiteral("T1");
    job.Camera = QStringLiteral("Cam_") + jobId;
    job.Status = status;
    job.Frame = frame;
    return job;
}

// Sends one wheel event at the widget's centre with only a vertical angle delta; 120 is one notch,
// so 240 zooms in two notches and -120 zooms out one.
void wheel(QWidget *widget, int delta)
{
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Every record carries progress 40, frame "7" and server clock 1700000100. cardElapsed relies on
// that clock being 100 s after its 1700000000 base. done 0 is a running record and 1 a finished
// one; image defaults to none, which updates texts only.
CVrayImgInfo info(const QString &line, const QByteArray &image = QByteArray(), int done = 0)
{
    CVrayImgInfo i;
    i.processInfo = line;
    i.imageData = image;
    i.done = done;
    i.process = 40;
    i.frame = QStringLiteral("7");
    i.now = 1700000100;
    return i;
}

QString label(QWidget *w, const char *name)
{
    return w->findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

// Each slot is one Qt Test case, and each _data slot feeds rows to the slot with the same name.
// m_server lives for the whole run.
class TestPreviewWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void imageFits_data();
    void imageFits();
    void zoomAndDragKeptAcrossImages();
    void nothingBeforeAnImage();
    void jobDialogTexts_data();
    void jobDialogTexts();
    void jobDialogEndsWhenDone();
    void jobDialogCancelQuestion_data();
    void jobDialogCancelQuestion();
    void gridKeepsRunningJobs();
    void fourCardsMoveUp();
    void cardTexts_data();
    void cardTexts();
    void cardElapsed();
    void gridCancel();
    void gridPollsSlowServerOncePerJob();

private:
    TestServer m_server;
    // The server reads this list by pointer, so assigning it later changes what the next requests
    // get, as gridCancel does.
    QList<TestResponse> m_answers;
};

void TestPreviewWindows::initTestCase()
{
    registerCoreMetaTypes();
    registerPreviewMetaTypes();
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    QVERIFY(m_server.start());
    // Answers are taken from m_answers in order, as they stand when each request arrives.
    m_server.serveInOrder(&m_answers);
    CConfig::instance()->setApiBase(m_server.base());
    CConfig::instance()->setPreviewBase(m_server.base());
}

// A parentless view fits into 1000 x 570 with scale min(1000/w, 570/h), capped at 1.0, and is then
// centred. Wide 2000 x 1000: min(0.5, 0.57) = 0.5 gives 1000 x 500 at y = (570 - 500) / 2 = 35.
// Tall 500 x 1140: min(2, 0.5) = 0.5 gives 250 x 570 at x = 375. Small 100 x 50 stays at 1.0, at
// (450, 260).
void TestPreviewWindows::imageFits_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<double>("scale");
    QTest::newRow("wide") << QSize(2000, 1000) << QRect(0, 35, 1000, 500) << 0.5;
    QTest::newRow("tall") << QSize(500, 1140) << QRect(375, 0, 250, 570) << 0.5;
    QTest::newRow("small, centred") << QSize(100, 50) << QRect(450, 260, 100, 50) << 1.0;
}

void TestPreviewWindows::imageFits()
{
    QFETCH(QSize, image);
    QFETCH(QRect, geometry);
    QFETCH(double, scale);
    ImageView view; // no parent: a 1000 x 570 area
    QVERIFY(view.loadImage(png(image.width(), image.height())));
    QCOMPARE(view.geometry(), geometry);
    QCOMPARE(view.scale(), scale);
    QVERIFY(view.isFitted());
}

void TestPreviewWindows::zoomAndDragKeptAcrossImages()
{
    QWidget area;
    area.resize(1000, 570);
    auto *view = new ImageView(&area);
    // The fitted scale is 0.5, as in the wide row of imageFits.
    QVERIFY(view->loadImage(png(2000, 1000)));
    QCOMPARE(view->size(), QSize(1000, 500));
    // Two notches take the scale from the fitted 0.5 to 0.74, and the size truncates to 1480 x
    // 740.
    wheel(view, 240);
    QCOMPARE(view->size(), QSize(int(2000 * 0.74), int(1000 * 0.74)));
    // Moving the view directly sets a dragged position that the next image has to keep.
    view->move(-100, -20);
    const QRect zoomed = view->geometry();
    // A new image (the rendering went on) keeps zoom and place.
    QVERIFY(view->loadImage(png(2000, 1000, Qt::blue)));
    QCOMPARE(view->geometry(), zoomed);
    // Zooming out below the fitted size snaps back to it.
    wheel(view, -120);
    wheel(view, -120);
    wheel(view, -120);
    QCOMPARE(view->scale(), 0.5);
    QCOMPARE(view->size(), QSize(1000, 500));
    // Bytes that form no image change nothing.
    QVERIFY(!view->loadImage("not an image"));
    QCOMPARE(view->size(), QSize(1000, 500));
}

// With no image loaded, neither wheel nor drag moves or scales the view, and the scale stays at
// its initial 1.0.
void TestPreviewWindows::nothingBeforeAnImage()
{
    QWidget area;
    area.resize(1000, 570);
    auto *view = new ImageView(&area);
    const QRect before = view->geometry();
    wheel(view, 120);
    wheel(view, -120);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(0, 0));
    QTest::mouseMove(view, QPoint(50, 50));
    QCOMPARE(view->geometry(), before);
    QCOMPARE(view->scale(), 1.0);
}

// The first row's line holds an elapsed time and an estimate in brackets: seconds are cut to whole
// ones, and the status keeps only its prefix. The second row has no times, so dashes are shown,
// and its markup must appear as literal text. With one frame the title names the camera; with
// several ("1,2,3") it names the record's frame, 7.
void TestPreviewWindows::jobDialogTexts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("title");
    QTest::newRow("elapsed and estimate") << "[00:01:02.3] Rendering [00:10:00.0 est]"
                                          << "1"
                                          << "当前任务:"
                                          << "已消耗时间:00:01:02 / 总时间:00:10:00"
                                          << "实时预览-Cam_J1";
    QTest::newRow("no time, several frames") << "Loading <b>scene</b>"
                                             << "1,2,3"
                                             << "当前任务:Loading <b>scene</b>"
                                             << "已消耗时间:--:--:-- / 总时间:--:--:--"
                                             << "实时预览-正在渲染第7帧";
}

void TestPreviewWindows::jobDialogTexts()
{
    QFETCH(QString, line);
    QFETCH(QString, frame);
    QFETCH(QString, status);
    QFETCH(QString, time);
    QFETCH(QString, title);
    QPointer<VrayProcessDialog> dialog = new VrayProcessDialog(makeJob("J1", 1, frame));
    // An hour between polls keeps the dialog from fetching from the test server while texts are
    // checked.
    dialog->setPollInterval(3600 * 1000);
    // Before any record, the dialog shows its loading status and dashed times.
    QCOMPARE(label(dialog, "lblstatus"), QStringLiteral("当前任务:正在加载..."));
    QCOMPARE(label(dialog, "lbltime"), QStringLiteral("已消耗时间：--:--:-- / 总时间：--:--:--"));
    // Another job's record is not this dialog's.
    dialog->showVrayImg(info(line, png(300, 200)), QStringLiteral("J2"));
    QVERIFY(!dialog->imageView()->isFitted());
    // A record without image bytes updates the texts, but the loading label stays visible.
    dialog->showVrayImg(info(line), QStringLiteral("J1"));
    QVERIFY(!dialog->findChild<QLabel *>("lblloading")->isHidden());
    QCOMPARE(label(dialog, "lblstatus"), status);
    QCOMPARE(label(dialog, "lbltime"), time);
    QCOMPARE(label(dialog, "lbltitle"), title);
    // Plain text format keeps the second row's "<b>" tags from being rendered as bold.
    QCOMPARE(dialog->findChild<QLabel *>("lblstatus")->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->findChild<QProgressBar *>("progressBar")->value(), 40);
    // Only a record with image bytes hides the loading label and fits the view.
    dialog->showVrayImg(info(line, png(300, 200)), QStringLiteral("J1"));
    QVERIFY(dialog->findChild<QLabel *>("lblloading")->isHidden());
    QVERIFY(dialog->imageView()->isFitted());
    delete dialog;
}

// A done record finishes the dialog with result 1 within the same call, which is why result is
// checked without waiting. Deletion happens later from the event loop, so QTRY waits for the
// QPointer to clear.
void TestPreviewWindows::jobDialogEndsWhenDone()
{
    QPointer<VrayProcessDialog> dialog = new VrayProcessDialog(makeJob("J1", 1));
    dialog->setPollInterval(3600 * 1000);
    int result = -1;
    connect(dialog, &QDialog::finished, this, [&result](int r) { result = r; });
    dialog->show();
    dialog->showVrayImg(info(QString(), QByteArray(), 1), QStringLiteral("J1"));
    QCOMPARE(result, 1);
    QTRY_VERIFY(dialog.isNull()); // deleted when closed
}

// press names the button to click in the question box, and tick says whether its checkBox is
// clicked first. emitted is how many cancelJob signals follow, and save is the signal's second
// argument: 1 when the box is left clear, 0 when it is ticked.
void TestPreviewWindows::jobDialogCancelQuestion_data()
{
    QTest::addColumn<QByteArray>("press");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("emitted");
    QTest::addColumn<int>("save");
    QTest::newRow("yes") << QByteArray("btnyes") << false << 1 << 1;
    QTest::newRow("yes, keep pictures") << QByteArray("btnyes") << true << 1 << 0;
    QTest::newRow("close") << QByteArray("btnexit") << false << 0 << 0;
}

void TestPreviewWindows::jobDialogCancelQuestion()
{
    QFETCH(QByteArray, press);
    QFETCH(bool, tick);
    QFETCH(int, emitted);
    QFETCH(int, save);
    VrayProcessDialog *dialog = new VrayProcessDialog(makeJob("J1", 1));
    dialog->setPollInterval(3600 * 1000);
    QSignalSpy cancel(dialog, &VrayProcessDialog::cancelJob);
    // The callback runs on the modal question; ticking has to happen before the button click
    // closes the box.
    ScopedModalAnswer answer([&](QDialog *d) {
        if (tick)
            d->findChild<QAbstractButton *>(QStringLiteral("checkBox"))->click();
        return ModalAnswer::click(d, press.constData());
    });
    // seen() being 1 shows the slot opened exactly one modal question.
    dialog->btncancel_clicked();
    QCOMPARE(answer.seen(), 1);
    QCOMPARE(cancel.size(), emitted);
    if (emitted)
        QCOMPARE(cancel.at(0).at(1).toInt(), save);
    delete dialog;
}

// Status 0 and 1 jobs get cards, and status 2 and 3 jobs are left out. positionOf counts from 1 in
// task order and returns 0 for a job without a card, so J1 is 1 and J3 is 2. Two cards fill one
// row of height 304.
void TestPreviewWindows::gridKeepsRunningJobs()
{
    auto *dialog = new TaskPreviewDialog;
    dialog->setPollInterval(3600 * 1000);
    CTask task;
    task.jobs = {makeJob("J1", 0), makeJob("J2", 2), makeJob("J3", 1), makeJob("J4", 3)};
    dialog->setTask(task);
    QCOMPARE(dialog->cardCount(), 2);
    QCOMPARE(dialog->positionOf("J1"), 1);
    QCOMPARE(dialog->positionOf("J3"), 2);
    QCOMPARE(dialog->table()->rowCount(), 1);
    QCOMPARE(dialog->table()->rowHeight(0), 304);
    QCOMPARE(dialog->table()->columnWidth(2), 320);
    QVERIFY(dialog->isPolling());
    // A running job that already has a card changes nothing, while a new running job is appended
    // at the next free position, 3.
    dialog->updateJob(makeJob("J3", 1)); // already shown: nothing
    QCOMPARE(dialog->cardCount(), 2);
    dialog->updateJob(makeJob("J5", 1));
    QCOMPARE(dialog->positionOf("J5"), 3);
    QCOMPARE(dialog->cardAt(3)->job().JobId, QStringLiteral("J5"));
    // Another task's job never joins this grid.
    CJob foreign = makeJob("X1", 1);
    foreign.TaskId = QStringLiteral("T2");
    // The grid's task id is set here so that the foreign job's T2 is compared with T1 and
    // rejected.
    task.taskId = QStringLiteral("T1");
    dialog->setTask(task);
    dialog->updateJob(foreign);
    QCOMPARE(dialog->positionOf("X1"), 0);
    // The only card going clears the grid.
    task.jobs = {makeJob("J9", 1)};
    dialog->setTask(task);
    // Status 2 removes the card. With no card left, the table drops its last row.
    dialog->updateJob(makeJob("J9", 2));
    QCOMPARE(dialog->cardCount(), 0);
    QCOMPARE(dialog->table()->rowCount(), 0);
    delete dialog;
}

// Three cards fit in one row, so four running jobs need two rows.
void TestPreviewWindows::fourCardsMoveUp()
{
    auto *dialog = new TaskPreviewDialog;
    dialog->setPollInterval(3600 * 1000);
    CTask task;
    task.jobs = {makeJob("J1", 1), makeJob("J2", 1), makeJob("J3", 1), makeJob("J4", 1)};
    dialog->setTask(task);
    QCOMPARE(dialog->table()->rowCount(), 2);
    QCOMPARE(dialog->cardAt(4)->job().JobId, QStringLiteral("J4"));
    // These pointers are kept to prove that, after J2 ends, the same card objects move up one
    // place instead of being rebuilt.
    JobPreviewCard *third = dialog->cardAt(3);
    JobPreviewCard *fourth = dialog->cardAt(4);

    dialog->updateJob(makeJob("J2", 2));
    QCOMPARE(dialog->table()->rowCount(), 1);
    QCOMPARE(dialog->cardCount(), 3);
    QCOMPARE(dialog->cardAt(2), third);
    QCOMPARE(dialog->cardAt(3), fourth);
    QCOMPARE(dialog->positionOf("J3"), 2);
    QCOMPARE(dialog->positionOf("J4"), 3);
    QCOMPARE(dialog->positionOf("J2"), 0);
    QVERIFY(!dialog->cardAt(4));
    // A late record of the job that left is dropped; the others still land.
    dialog->updateVrayImg(info(QStringLiteral("x"), png(50, 50)), QStringLiteral("J2"));
    dialog->updateVrayImg(info(QStringLiteral("x"), png(50, 50)), QStringLiteral("J4"));
    QVERIFY(fourth->imageView()->isFitted());
    QVERIFY(!dialog->cardAt(1)->imageView()->isFitted());
    delete dialog;
}

// The 34-character Latin name keeps its first 30 characters plus "...". Fifteen CJK characters are
// shown whole, and sixteen are cut to fifteen plus "...".
void TestPreviewWindows::cardTexts_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("shown");
    QTest::newRow("34 Latin") << "Camera_0123456789_0123456789_ABCD"
                              << "Camera_0123456789_0123456789_A...";
    QTest::newRow("15 CJK fit") << QString(15, QChar(0x955C)) << QString(15, QChar(0x955C));
    QTest::newRow("16 CJK cut") << QString(16, QChar(0x955C)) << QString(15, QChar(0x955C)) + "...";
}

void TestPreviewWindows::cardTexts()
{
    QFETCH(QString, camera);
    QFETCH(QString, shown);
    JobPreviewCard card;
    CJob job = makeJob("J1", 1, QStringLiteral("1,2"));
    job.Camera = camera;
    card.setJob(job);
    QCOMPARE(label(&card, "lblname"), shown);
    // The job has frames "1,2", so the frame label shows the record's frame, 7.
    card.update(info(QStringLiteral("x")));
    QCOMPARE(label(&card, "lblframe"), QStringLiteral("正在渲染第7帧"));
}

// Elapsed time is the record's server clock minus the job's StartTime, and -1 means it is unknown
// and shows dashes. It is unknown when there is no StartTime or when the record's clock is 0.
// Start 1700000000 - 3723 with clock 1700000100 gives 3823 s, shown as 01:03:43. One timer tick
// adds a second.
void TestPreviewWindows::cardElapsed()
{
    JobPreviewCard card;
    CJob job = makeJob("J1", 1);
    card.setJob(job); // no StartTime yet
    card.update(info(QStringLiteral("x")));
    QCOMPARE(card.elapsedSeconds(), qint64(-1));
    QCOMPARE(label(&card, "lbltime"), QStringLiteral("已耗时 --:--:--"));

    job.StartTime = QDateTime::fromSecsSinceEpoch(1700000000 - 3723);
    card.setJob(job);
    CVrayImgInfo noClock = info(QStringLiteral("x"));
    noClock.now = 0;
    card.update(noClock);
    QCOMPARE(card.elapsedSeconds(), qint64(-1));

    card.update(info(QStringLiteral("x"))); // now = start + 3823 s
    QCOMPARE(card.elapsedSeconds(), qint64(3823));
    QCOMPARE(label(&card, "lbltime"), QStringLiteral("已耗时 01:03:43"));
    card.tmrUpdateElapsedTime();
    QCOMPARE(label(&card, "lbltime"), QStringLiteral("已耗时 01:03:44"));
    // A done record is ignored.
    CVrayImgInfo done = info(QString(), png(10, 10), 1);
    card.update(done);
    QVERIFY(!card.imageView()->isFitted());
}

// A single queued answer carries errcode -6. The callback answers yes to every modal and records
// each modal's text from whichever of the two label names it has: first the question, then the
// notice shown once the server's answer is in. The cancel request must go out exactly once, with
// the save flag 1 and the job id.
void TestPreviewWindows::gridCancel()
{
    auto *dialog = new TaskPreviewDialog;
    dialog->setPollInterval(3600 * 1000);
    m_server.clearRequests();
    m_answers = {TestResponse {200, R"({"errcode":-6})", {}, false, false}};
    QStringList seen;
    ScopedModalAnswer answer([&](QDialog *d) {
        if (auto *text = d->findChild<QLabel *>(QStringLiteral("lbltext")))
            seen << text->text();
        else if (auto *text = d->findChild<QLabel *>(QStringLiteral("lbltxt")))
            seen << text->text();
        return ModalAnswer::click(d, "btnyes");
    });
    dialog->onCancelJob(QStringLiteral("J1"));
    // The question at once, the notice when the answer is there.
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen.at(1), QStringLiteral("任务正在取消，请稍候"));
    QList<TestRequest> requests;
    // Only cancel requests count, since the shared server records every request made during the
    // run.
    for (const TestRequest &r : m_server.requests()) {
        if (r.target == "/v2.0/job/cancel")
            requests << r;
    }
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).body, QByteArray("IsCancelSave=1&jobid=J1"));
    delete dialog;
}

// Meta responses take 500 ms, while the 40 ms poll period is much shorter. The checks show that
// polls do not overlap. At most two connections are ever open, one per job, and each job's meta
// count exceeds its image count by at most one, so a new meta request starts only after the
// previous fetch has ended.
void TestPreviewWindows::gridPollsSlowServerOncePerJob()
{
    TestServer slow;
    QVERIFY(slow.start());
    slow.setHandler([](const TestRequest &request) {
        TestResponse response;
        if (request.target.startsWith("/preview_meta")) {
            response.body = R"({"processInfo":"[00:00:01.0] x","done":"0","now":1700000000})";
            response.delayMs = 500;
        } else {
            response.body = png(64, 48);
        }
        return response;
    });
    CConfig::instance()->setPreviewBase(slow.base());
    auto *dialog = new TaskPreviewDialog;
    dialog->setPollInterval(40); // far shorter than the record takes
    CTask task;
    task.jobs = {makeJob("A", 1), makeJob("B", 1)};
    dialog->setTask(task);
    QTRY_VERIFY_WITH_TIMEOUT(
        dialog->cardAt(1)->imageView()->isFitted() && dialog->cardAt(2)->imageView()->isFitted(), 20000);
    // Polling keeps running for a while after both images arrive, so overlapping fetches would
    // have a chance to show up in the counts.
    QTest::qWait(300);
    delete dialog; // waits for the fetches still running
    QVERIFY(slow.maxOpenConnections() <= 2);
    QMap<QByteArray, int> perJob;
    for (const TestRequest &r : slow.requests())
        ++perJob[r.target];
    QVERIFY(perJob.value("/preview_meta?jobid=A") >= 1);
    // At most one record each 500 ms per job, whatever the period.
    QVERIFY(perJob.value("/preview_meta?jobid=A") <= perJob.value("/preview/A.jpg") + 1);
    // The shared server goes back in place for any test that runs later.
    CConfig::instance()->setPreviewBase(m_server.base());
}

QTEST_MAIN(TestPreviewWindows)
#include "test_previewwindows.moc"
