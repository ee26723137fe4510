// The window's share entry: the task's jobs come from the store, the
// selection is titled after the task, and only an accepted selection opens
// the card with the first ticked job.
#include "client/app/sharewiring.h"
#include "client/core/cconfig.h"
#include "client/store/ctaskdb.h"
#include "client/tracking/taskboard.h"
#include "client/views/jobselect.h"
#include "client/views/selectsharejob.h"
#include "client/views/sharejob.h"
#include "tests/shell/modalanswer.h"
#include "tests/support/storefixture.h"
#include "tests/support/testserver.h"

#include <QPushButton>
#include <QtTest>

class TestShareWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerCoreMetaTypes();
        QVERIFY(StoreFixture::freshStore());
        QVERIFY(m_server.start());
        CConfig::instance()->setApiBase(m_server.base());
        // Requests whose target starts with the share-address path get errcode 0 and an address;
        // every other request gets errcode 40400, so any other call the wiring makes comes back as
        // an error.
        m_server.setHandler([](const TestRequest &r) {
            TestResponse answer;
            answer.body = r.target.startsWith("/v2.0/job/shareAddress")
                              ? QByteArray("{\"errcode\":0,\"shareAddress\":\"https://share.test/s?k=1\"}")
                              : QByteArray("{\"errcode\":40400}");
            return answer;
        });
        m_task.uid = QStringLiteral("u1");
        m_task.orderSn = QStringLiteral("SW1");
        m_task.taskId = QStringLiteral("7001");
        m_task.taskName = QStringLiteral("书房");
        m_task.status = 2;
        QVERIFY(CTaskDB().insertTask(m_task));
        QList<CJob> jobs;
        // Four jobs, J0 to J3, under the task: J1 gets Status 1 and the rest Status 2. The cell
        // count checked later expects all four in the selection.
        for (int i = 0; i < 4; ++i) {
            CJob j;
            j.JobId = QStringLiteral("J%1").arg(i);
            j.TaskId = m_task.taskId;
            j.Status = i == 1 ? 1 : 2;
            jobs << j;
        }
        QVERIFY(CTaskDB().insertJobs(jobs));
    }

    void acceptedSelectionOpensTheCard_data()
    {
        QTest::addColumn<bool>("share");
        QTest::newRow("shared") << true;
        QTest::newRow("closed") << false;
    }
    void acceptedSelectionOpensTheCard()
    {
        QFETCH(bool, share);
        QWidget window;
        QStringList seen;
        QString title;
        QStringList cardJobs;
        int cells = 0;
        // Each modal dialog is answered here, and its objectName is appended to seen in the order
        // the dialogs open. The "closed" row returns 0 from the selection at once, so no card may
        // follow.
        ScopedModalAnswer answer([&](QDialog *d) {
            seen << d->objectName();
            if (auto *select = qobject_cast<SelectShareJob *>(d)) {
                title = select->windowTitle();
                cells = select->cellCount();
                if (!share)
                    return 0;
                // Cell 3 is ticked before cell 2; the card's image path must then end in s_J3, the
                // job of the cell ticked first, not the lower-numbered one.
                select->cell(3)->imageButton()->click();
                select->cell(2)->imageButton()->click();
                ModalAnswer::click(d, "btnshare");
                // The share address arrives later; the dialog then accepts.
                if (!QTest::qWaitFor([d] { return d->result() == QDialog::Accepted; }, 30000))
                    qWarning("the selection was not accepted");
                // The dialog's own result is handed back, so the wiring sees Accepted only if the
                // share-address answer arrived within the wait.
                return d->result();
            }
            if (auto *card = qobject_cast<ShareJob *>(d))
                cardJobs << card->imagePath();
            return 0;
        });
        CTask bare = m_task; // without its jobs, as the list hands it on
        TaskBoard board;
        // The task passed on has no jobs loaded, so the four cells can only come from the store
        // filled in initTestCase.
        ShareWiring::ShowShareWx(&window, &board, bare);
        QCOMPARE(title, QStringLiteral("微信分享-书房"));
        QCOMPARE(cells, 4);
        // When shared, the card must open exactly once, right after the selection.
        if (share) {
            QCOMPARE(seen, (QStringList{"SelectShareJob", "ShareJob"}));
            QCOMPARE(cardJobs.size(), 1);
            QVERIFY(cardJobs.first().endsWith(QLatin1String("/s_J3.tmp")));
        } else {
            QCOMPARE(seen, QStringList{"SelectShareJob"});
        }
    }

private:
    TestServer m_server;
    CTask m_task;
};

QTEST_MAIN(TestShareWiring)
#include "test_sharewiring.moc"
