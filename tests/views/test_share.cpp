// Sharing: the selection's cells by job status and their ticks, the share
// request for two jobs, the QR code as a phone's scanner reads it, the
// card's picture (from the temporary folder without a request, else from
// the picture host without the session's token), and dialogs that close
// while their pictures are still on the way.
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/download/asyncdownfile.h"
#include "client/download/sharepictures.h"
#include "client/net/httpaccess.h"
#include "client/views/jobselect.h"
#include "client/views/qrcodeimage.h"
#include "client/views/selectsharejob.h"
#include "client/views/sharejob.h"
#include "tests/support/simfixture.h"
#include "tests/views/dialogrecorder.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Builds a job in the fixed task "900" whose camera name repeats the id, so cells and requests can
// be matched to the job by id alone; status and output are the only fields a test varies.
CJob job(const QString &id, int status, const QString &output = QString())
{
    CJob j;
    j.JobId = id;
    j.TaskId = QStringLiteral("900");
    j.Camera = QStringLiteral("Camera ") + id;
    j.Status = status;
    j.OssOutput = output;
    return j;
}

// What a phone reads from the card: the code on the card's white ground.
QString scan(const QString &path)
{
    // A file that cannot be loaded yields a marker text, so the failed comparison shows why
    // instead of an empty string.
    const QImage code(path);
    if (code.isNull())
        return QStringLiteral("<no image>");
    // The code is drawn at (20,20) on a white image 40 pixels larger, leaving 20 white pixels on
    // every side; a 120×120 code becomes 160×160.
    QImage ground(code.width() + 40, code.height() + 40, QImage::Format_RGB32);
    ground.fill(Qt::white);
    QPainter(&ground).drawImage(20, 20, code);
    // The framed copy goes beside the original, so the file under test is left as the code wrote
    // it.
    const QString framed = path + QStringLiteral(".framed.png");
    ground.save(framed, "PNG");
    QProcess zbar;
    // Without --nodbus zbarimg fails on the missing session bus.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--nodbus"), QStringLiteral("-q"), QStringLiteral("--raw"), framed});
    // After 30 seconds the scan gives up with a marker instead of blocking the whole run.
    if (!zbar.waitForFinished(30000))
        return QStringLiteral("<zbarimg hung>");
    // With --raw only the decoded text is printed; trimming drops the line break so the result
    // compares directly with the encoded text.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

void writePicture(const QString &path, QColor colour)
{
    // Each picture is a plain 320×240 field of one colour, enough to count as a cached picture
    // without any request.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(colour);
    QVERIFY(picture.save(path, "PNG"));
}

} // namespace

class TestShare : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: the simulator, the account, the login and the session singletons stay shared by
    // every test.
    void initTestCase()
    {
        registerCoreMetaTypes();
        const QString failure = m_sim.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString uid = m_sim.account(QStringLiteral("13900000016"), QStringLiteral("pw123456"),
                                          QStringLiteral("分享测试用户名字很长很长很长"), 100);
        // The token is kept because pictureWithoutToken checks that it reaches the service and
        // nothing else.
        m_token = SimFixture::login(QStringLiteral("13900000016"), QStringLiteral("pw123456"));
        QVERIFY(!m_token.isEmpty());
        CConfig::instance()->setToken(m_token);
        CUser::instance()->setUid(uid);
        CUser::instance()->setNickname(QStringLiteral("分享测试用户名字很长很长很长"));
        // The simulator is asked for one task of four jobs with status 2 and shareOk set, for this
        // account only.
        m_sim.control("POST", QStringLiteral("/render"), {{"enabled", false}});
        m_sim.control("POST", QStringLiteral("/tasks"), {{"uid", uid}, {"count", 1}, {"status", 2}, {"jobs", 4}, {"shareOk", 1}});
        const QJsonArray tasks = m_sim.control("GET", QStringLiteral("/tasks?uid=") + uid).value("tasks").toArray();
        QCOMPARE(tasks.size(), 1);
        const QJsonObject task = tasks.first().toObject();
        m_task.taskId = task.value("TaskId").toString();
        // The task name is set here rather than taken from the service, so the card's shortened
        // name can be checked exactly.
        m_task.taskName = QStringLiteral("客厅效果图最终版本第二稿修改");
        for (const QJsonValue &j : task.value("jobs").toArray())
            m_task.jobs << job(j.toObject().value("JobId").toString(), 2);
        QCOMPARE(m_task.jobs.size(), 4);
    }
    void init()
    {
        // Request logs and faults are emptied so each test counts only its own traffic; cached
        // pictures are deleted so every test starts with nothing on disk.
        m_sim.clearRequests();
        m_sim.clearFaults();
        for (const CJob &j : qAsConst(m_task.jobs))
            QFile::remove(SharePictures::pictureFile(j.JobId));
    }
    void cleanupTestCase()
    {
        // Download threads may outlive the test that started them; the simulator stops only once
        // all of them have ended, waiting up to 60 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ASyncDownFile::aliveCount(), 0, 60000);
        m_sim.stop();
    }

    // Seven jobs in three columns give 3 + 3 + 1 cells, so the last row holds one cell, the
    // seventh job with id 106, in column 0.
    void sevenJobsFillThreeRows()
    {
        CTask task;
        for (int i = 0; i < 7; ++i)
            task.jobs << job(QString::number(100 + i), 0);
        SelectShareJob dialog;
        dialog.setTask(task);
        QTableWidget *table = dialog.table();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        for (int row = 0; row < 3; ++row) {
            int cells = 0;
            for (int column = 0; column < 3; ++column)
                cells += table->cellWidget(row, column) ? 1 : 0;
            QCOMPARE(cells, row < 2 ? 3 : 1);
            QCOMPARE(table->rowHeight(row), 154);
        }
        QCOMPARE(qobject_cast<JobSelect *>(table->cellWidget(2, 0))->job().JobId, QStringLiteral("106"));
    }

    // Each status is paired with the mask text its cell must show; an empty mask means the cell
    // can be shared.
    void cellByStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("mask"); // empty: shareable
        QTest::newRow("0 waiting") << 0 << QString() << QStringLiteral("正在处理");
        QTest::newRow("1 rendering") << 1 << QString() << QStringLiteral("正在渲染");
        QTest::newRow("2 rendered") << 2 << QString() << QString();
        QTest::newRow("3 failed") << 3 << QString() << QStringLiteral("渲染失败");
        QTest::newRow("4 cancelled, no output") << 4 << QString() << QStringLiteral("任务已取消");
        // A cancelled job still counts as shareable when it has an output address.
        QTest::newRow("4 cancelled with output") << 4 << QStringLiteral("https://x/y.zip") << QString();
        QTest::newRow("5 downloading") << 5 << QString() << QString();
        QTest::newRow("6 downloaded") << 6 << QString() << QString();
    }
    void cellByStatus()
    {
        QFETCH(int, status);
        QFETCH(QString, output);
        QFETCH(QString, mask);
        JobSelect cell;
        cell.setJob(job(QStringLiteral("77"), status, output));
        QCOMPARE(cell.isShareable(), mask.isEmpty());
        QCOMPARE(cell.imageButton()->isEnabled(), mask.isEmpty());
        QCOMPARE(cell.checkBox()->isHidden(), !mask.isEmpty());
        QCOMPARE(cell.mask()->isHidden(), mask.isEmpty());
        if (!mask.isEmpty())
            QCOMPARE(cell.mask()->text(), mask);
        else
            QCOMPARE(cell.imagePath(), AppDirsPath() + QStringLiteral("/s_77.tmp"));
    }

    // The image button and the check box toggle the same selection, and the selection keeps click
    // order: cell 2, then cell 0, gives ids "3" and "1".
    void tickAndUntick()
    {
        CTask task;
        task.jobs << job(QStringLiteral("1"), 2) << job(QStringLiteral("2"), 2) << job(QStringLiteral("3"), 2);
        SelectShareJob dialog;
        dialog.setTask(task);
        dialog.cell(2)->imageButton()->click();
        dialog.cell(0)->checkBox()->click();
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("已选择2张"));
        QCOMPARE(dialog.jobIds(), (QStringList{"3", "1"}));
        QVERIFY(dialog.cell(2)->checkBox()->isChecked() && dialog.cell(0)->imageButton()->isChecked());
        dialog.cell(2)->checkBox()->click();
        dialog.cell(0)->imageButton()->click();
        QCOMPARE(dialog.countLabel()->text(), QStringLiteral("已选择0张"));
        QVERIFY(dialog.jobIds().isEmpty());
        QVERIFY(!dialog.cell(2)->imageButton()->isChecked());

        // The recorder is created only now, so it sees just the dialog from sharing with nothing
        // selected; with no answer planned it closes that dialog with result 0.
        DialogRecorder dialogs;
        dialog.shareButton()->click();
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.last().text, QStringLiteral("请先选择要分享的任务"));
        QVERIFY(!dialogs.last().hasIcon);
        QCOMPARE(dialog.result(), 0);
        // The empty selection is refused before any share request is sent.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job/shareAddress")).size(), 0);
    }

    void twoJobsInOneRequest()
    {
        // The QR file is removed first, so the scan below reads the one this share writes.
        QFile::remove(SharePictures::qrCodeFile(m_task.taskId));
        SelectShareJob dialog;
        dialog.setTask(m_task);
        dialog.cell(1)->imageButton()->click();
        dialog.cell(3)->imageButton()->click();
        DialogRecorder dialogs;
        dialog.shareButton()->click();
        // The address arrives later; no second request meanwhile.
        QVERIFY(!dialog.shareButton()->isEnabled());
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialogs.count(), 0);
        const QString ids = m_task.jobs.at(1).JobId + QLatin1Char(',') + m_task.jobs.at(3).JobId;
        QCOMPARE(dialog.jobIds().join(QLatin1Char(',')), ids);

        const QJsonArray requests = m_sim.requests(QStringLiteral("/v2.0/job/shareAddress"));
        QCOMPARE(requests.size(), 1);
        const QUrlQuery form(requests.first().toObject().value("body").toString());
        // The form carries exactly one field, jobid, holding both ids joined by a comma.
        QCOMPARE(form.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(form.queryItemValue(QStringLiteral("jobid"), QUrl::FullyDecoded), ids);
        // The QR code holds the share page's address.
        const QString scanned = scan(SharePictures::qrCodeFile(m_task.taskId));
        // Only the prefix is compared, because the value after k= is not known to the test.
        QVERIFY2(scanned.startsWith(QStringLiteral("https://localhost:%1/share/?jobs=%2&k=").arg(m_sim.port("static")).arg(ids)),
                 qPrintable(scanned));
    }

    void refusedShare()
    {
        CTask task = m_task;
        // The service knows no job 999999, so it refuses the share; the failure dialog has an
        // icon, and the selection dialog stays open with result 0.
        task.jobs = {job(QStringLiteral("999999"), 2)}; // no such job at the service
        SelectShareJob dialog;
        dialog.setTask(task);
        dialog.cell(0)->imageButton()->click();
        DialogRecorder dialogs;
        dialog.shareButton()->click();
        QTRY_COMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.last().text, QStringLiteral("分享失败，请重试"));
        QVERIFY(dialogs.last().hasIcon);
        QCOMPARE(dialog.result(), 0);
    }

    void qrCodeScans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("share page") << QStringLiteral("https://share.example.test/s/?jobs=101,102&k=Ab3dE6gH");
        QTest::newRow("Chinese") << QStringLiteral("https://share.example.test/效果图/客厅?名=张三");
        QTest::newRow("one character") << QStringLiteral("x");
        // The prefix is 27 characters, so 93 more letters make 120.
        QTest::newRow("120 characters") << QStringLiteral("https://share.example.test/") + QString(93, QLatin1Char('a'));
    }
    void qrCodeScans()
    {
        QFETCH(QString, text);
        const QString path = m_dir.filePath(QStringLiteral("code.png"));
        QVERIFY(QrCodeImage::writeQrCode(text, path));
        const QImage image(path);
        // The image is 120×120 whatever the length of the text.
        QCOMPARE(image.size(), QSize(120, 120));
        QCOMPARE(scan(path), text);
    }

    void qrCodeFailures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("over 1273 bytes") << QString(1274, QLatin1Char('a'));
        QTest::newRow("more modules than pixels") << QString(700, QLatin1Char('a'));
    }
    void qrCodeFailures()
    {
        QFETCH(QString, text);
        const QString path = m_dir.filePath(QStringLiteral("failed.png"));
        // Any leftover file is removed first, so the check below proves a failed write leaves no
        // file behind.
        QFile::remove(path);
        QVERIFY(!QrCodeImage::writeQrCode(text, path));
        QVERIFY(!QFile::exists(path));
    }

    // The picture for the first job is on disk before the card exists, so both the card and the
    // cell must show it at once.
    void cachedPictureNeedsNoRequest()
    {
        const QString first = m_task.jobs.at(0).JobId;
        writePicture(SharePictures::pictureFile(first), Qt::darkCyan);
        ShareJob card;
        card.setTask(m_task);
        card.setJobIds({first, m_task.jobs.at(1).JobId});
        QVERIFY(card.hasPicture());
        JobSelect cell;
        cell.setJob(m_task.jobs.at(0));
        QVERIFY(cell.hasPicture());
        QVERIFY(!cell.needsPicture());
        // The 200 ms wait leaves time for any request to reach the simulator before both logs are
        // counted.
        QTest::qWait(200);
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job/previewPic")).size(), 0);
        QCOMPARE(m_sim.control("GET", QStringLiteral("/requests?server=static")).value("requests").toArray().size(), 0);
        // Names shortened to the card's width.
        QCOMPARE(card.taskNameLabel()->text(), QStringLiteral("客厅效果图最终版本第..."));
        QCOMPARE(card.userNameLabel()->text(), QStringLiteral("分享测试用户名字很长..."));
    }

    // Job 2 has no cached picture, so the card first asks the service for the picture's address,
    // then fetches the picture itself.
    void pictureWithoutToken()
    {
        const QString first = m_task.jobs.at(2).JobId;
        ShareJob card;
        card.setTask(m_task);
        card.setJobIds({first});
        QTRY_VERIFY_WITH_TIMEOUT(card.hasPicture(), 30000);
        QVERIFY(QFile::exists(SharePictures::pictureFile(first)));
        // The address came from the service with the token ...
        const QJsonArray asked = m_sim.requests(QStringLiteral("/v2.0/job/previewPic"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().toObject().value("query").toString(), QStringLiteral("jobid=") + first);
        QCOMPARE(asked.first().toObject().value("headers").toObject().value("Authorization").toString(),
                 QStringLiteral("Bearer ") + m_token);
        // ... the picture from its host without it, in the share style.
        const QJsonArray pictures = m_sim.control("GET", QStringLiteral("/requests?server=static")).value("requests").toArray();
        QCOMPARE(pictures.size(), 1);
        const QJsonObject picture = pictures.first().toObject();
        QCOMPARE(picture.value("path").toString(), QStringLiteral("/static/share/%1.png").arg(first));
        QCOMPARE(picture.value("query").toString(), QStringLiteral("x-oss-process=style/client_share"));
        // Header names are compared ignoring case, so a lower-case authorization header also fails
        // the test.
        for (const QString &name : picture.value("headers").toObject().keys())
            QVERIFY2(name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0, "token sent to the picture host");
    }

    void selectionFetchesOneAfterAnotherAndStopsWhenClosed()
    {
        // Every picture address takes a while; the dialog closes during the
        // first one.
        m_sim.fault({{"path", "/v2.0/job/previewPic"}, {"delayMs", 1500}});
        // The dialog is created on the heap so it can be deleted only after the late answer has
        // been counted.
        auto *dialog = new SelectShareJob;
        dialog->setTask(m_task);
        int answers = 0;
        for (int i = 0; i < m_task.jobs.size(); ++i)
            connect(dialog->cell(i), &JobSelect::pictureAddressAnswered, this, [&answers] { ++answers; });
        // Showing the dialog is enough to start the first address request; nothing else calls for
        // it.
        dialog->show();
        // The user closes it while the service holds the first request.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.requests(QStringLiteral("/v2.0/job/previewPic")).size(), 1, 30000);
        dialog->reject();
        QVERIFY(dialog->isHidden());
        // The first answer still comes, and no next request follows it.
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 30000);
        // Queued work that the answer set off runs here, while the dialog still exists; a next
        // request started from it would show up in the final count.
        QCoreApplication::processEvents();
        delete dialog;
        QTRY_COMPARE_WITH_TIMEOUT(ASyncDownFile::aliveCount(), 0, 60000);
        // Exactly one address request, so the fetching stopped with the closed dialog.
        QCOMPARE(m_sim.requests(QStringLiteral("/v2.0/job/previewPic")).size(), 1);
    }

    void closingWhilePicturesArrive()
    {
        // The pictures are slow: the selection and the card close first.
        m_sim.fault({{"server", "static"}, {"prefix", "/static/share/"}, {"delayMs", 2000}});
        {
            SelectShareJob dialog;
            dialog.setTask(m_task);
            int asked = 0, answers = 0;
            // Only cells that report needing a picture count towards the answers awaited.
            for (int i = 0; i < m_task.jobs.size(); ++i) {
                asked += dialog.cell(i)->needsPicture() ? 1 : 0;
                connect(dialog.cell(i), &JobSelect::pictureAddressAnswered, this, [&answers] { ++answers; });
            }
            dialog.fetchPictures();
            // Every address is there, one after another; the pictures are not.
            QTRY_COMPARE_WITH_TIMEOUT(answers, asked, 30000);
            // At least one download is still running when the dialog goes out of scope.
            QVERIFY(ASyncDownFile::aliveCount() > 0);
        }
        {
            ShareJob card;
            card.setTask(m_task);
            card.setJobIds({m_task.jobs.at(0).JobId});
            // The picture for job 0 is still being fetched, so the new card has none yet.
            QVERIFY(!card.hasPicture());
        }
        QTRY_COMPARE_WITH_TIMEOUT(ASyncDownFile::aliveCount(), 0, 60000);
        // The threads ended on their own and wrote their files.
        for (const CJob &j : qAsConst(m_task.jobs))
            QVERIFY(QFile::exists(SharePictures::pictureFile(j.JobId)));
    }

private:
    // The picture folder is taken from the path of a picture file for a made-up id.
    static QString AppDirsPath() { return QFileInfo(SharePictures::pictureFile(QStringLiteral("x"))).absolutePath(); }

    SimFixture m_sim;
    // The QR tests write their images into this folder.
    QTemporaryDir m_dir;
    // The one task the simulator made in initTestCase, holding four jobs with status 2.
    CTask m_task;
    QString m_token;
};

QTEST_MAIN(TestShare)
#include "test_share.moc"
