// ASyncDownFile over a local server: every thread ends on its own and
// deletes itself, at most four transfer at once, the file is replaced only
// by a whole 200 answer, and the session's token never goes along.
#include "client/core/cconfig.h"
#include "client/download/asyncdownfile.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QtTest>

// Each test drives ASyncDownFile threads against the local TestServer and judges them only by what
// ends up on disk, by the server's request log and by ASyncDownFile::aliveCount().
class TestASyncDownFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The scratch folder comes from the environment, and the whole case fails when it is
        // unset, so no test writes to an unknown place.
        m_dir = qEnvironmentVariable("SKYREND_TEST_TMP");
        QVERIFY(!m_dir.isEmpty());
        QVERIFY(m_server.start());
        // The token is set before any download so that the header check at the end of
        // atMostFourAtOnce has something that could leak.
        CConfig::instance()->setToken(QStringLiteral("secret-token"));
    }

    void atMostFourAtOnce()
    {
        m_server.setHandler([](const TestRequest &r) {
            TestResponse answer;
            // The 600 ms delay keeps each answer open long enough for the nine downloads to
            // overlap, so the server's peak of open connections shows the
            // ASyncDownFile::MaxRunning limit rather than luck.
            answer.delayMs = 600;
            // The body echoes the request target, so each file can be matched to its own URL:
            // "/p3.png" must yield "picture /p3.png" in p3.tmp.
            answer.body = "picture " + r.target;
            return answer;
        });
        int finished = 0;
        for (int i = 0; i < 9; ++i) {
            auto *download = new ASyncDownFile(m_server.base() + QStringLiteral("/p%1.png").arg(i),
                                               m_dir + QStringLiteral("/p%1.tmp").arg(i));
            connect(download, &ASyncDownFile::downfinished, this, [&finished] { ++finished; });
            // Each thread deletes itself when it ends, and aliveCount() dropping to 0 below is how
            // the test sees that every object went away.
            connect(download, &QThread::finished, download, &QObject::deleteLater);
            download->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished, 9, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ASyncDownFile::aliveCount(), 0, 30000);
        QVERIFY2(m_server.maxOpenConnections() <= ASyncDownFile::MaxRunning,
                 qPrintable(QString::number(m_server.maxOpenConnections())));
        for (int i = 0; i < 9; ++i) {
            QFile file(m_dir + QStringLiteral("/p%1.tmp").arg(i));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("picture /p") + QByteArray::number(i) + ".png");
        }
        for (const TestRequest &r : m_server.requests())
            QVERIFY(!r.hasHeader("authorization"));
    }

    // One row is an outright 404 and the other is a 200 cut after 5 bytes, so both a refused
    // answer and an incomplete one must leave the old file untouched.
    void failedAnswerKeepsTheFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("truncate");
        QTest::newRow("404") << 404 << -1;
        QTest::newRow("cut short") << 200 << 5;
    }
    void failedAnswerKeepsTheFile()
    {
        QFETCH(int, status);
        QFETCH(int, truncate);
        m_server.setHandler([&](const TestRequest &) {
            TestResponse answer;
            answer.status = status;
            answer.body = "not the picture you wanted";
            answer.truncateAfter = truncate;
            return answer;
        });
        const QString path = m_dir + QStringLiteral("/kept.tmp");
        // Removing the file first and then writing "old" gives a known earlier content for the
        // final comparison.
        QFile::remove(path);
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        bool reported = false;
        auto *download = new ASyncDownFile(m_server.base() + QStringLiteral("/x.png"), path);
        connect(download, &ASyncDownFile::downfinished, this, [&reported] { reported = true; });
        connect(download, &QThread::finished, download, &QObject::deleteLater);
        download->start();
        // The test waits on aliveCount() rather than a signal, because a failed download is
        // expected never to emit downfinished.
        QTRY_COMPARE_WITH_TIMEOUT(ASyncDownFile::aliveCount(), 0, 30000);
        QVERIFY(!reported);
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old"));
    }

private:
    TestServer m_server;
    QString m_dir;
};

QTEST_GUILESS_MAIN(TestASyncDownFile)
#include "test_asyncdownfile.moc"
