// Service requests off the GUI thread: RequestRunner runs them on workers and
// hands the answers back, its stop interrupts a request the server holds and
// drops the answer; HttpAccess refuses a blocking call on the GUI thread from
// the pipeline, tracking and download code and names the caller.
#include "client/core/requestrunner.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <QGuiApplication>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <atomic>

class TestRequestRunner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // The server reads m_answers through this pointer, so tests fill the list after start and
        // init() empties it.
        m_server.serveInOrder(&m_answers);
    }
    void init()
    {
        m_answers.clear();
        m_server.clearRequests();
    }

    void answerComesBackOnTheOwnersThread()
    {
        m_answers << TestResponse{200, "answer", {}, false, false};
        RequestRunner runner;
        QThread *worker = nullptr;
        QThread *answeredOn = nullptr;
        QString answer;
        const QString url = m_server.base() + QStringLiteral("/ask");
        // run() takes work that returns a QString and a callback for the result; the asserts below
        // expect the work off the main thread and the callback on it.
        runner.run(
            [url, &worker] {
                worker = QThread::currentThread();
                return HttpAccess().get(url);
            },
            [&](const QString &text) {
                answer = text;
                answeredOn = QThread::currentThread();
            });
        QTRY_COMPARE(answer, QStringLiteral("answer"));
        QVERIFY(worker && worker != qApp->thread());
        QCOMPARE(answeredOn, qApp->thread());
        // The runner's count drops back to 0 once the answer has been handed over.
        QTRY_COMPARE(runner.running(), 0);
    }

    void stopInterruptsAHeldRequestAndDropsItsAnswer()
    {
        m_answers << TestResponse{200, QByteArray(), {}, true, false}; // held
        RequestRunner runner;
        std::atomic_bool interrupted{false};
        bool answered = false;
        const QString url = m_server.base() + QStringLiteral("/held");
        runner.run(
            [url, &interrupted] {
                HttpAccess http;
                const QString text = http.get(url);
                // Interrupted means an empty answer together with an error, which tells a stopped
                // request apart from a normal empty one.
                interrupted = text.isEmpty() && !http.lastError().isEmpty();
                return text;
            },
            [&answered](const QString &) { answered = true; });
        QTRY_COMPARE(m_server.requests().size(), 1);
        // stop() blocks until the worker has ended, so the atomic flag can be read without
        // waiting.
        runner.stop(); // returns once the worker has ended
        QVERIFY(interrupted);
        QCOMPARE(runner.running(), 0);
        // The held request is released and queued events are processed, yet the callback must not
        // run; the answer from before stop() is dropped.
        m_server.releaseHanging();
        QCoreApplication::processEvents();
        QVERIFY(!answered);

        // The runner takes new work afterwards.
        m_answers.clear();
        m_answers << TestResponse{200, "again", {}, false, false};
        QString again;
        // The same runner accepts and completes new work after stop().
        runner.run([url] { return HttpAccess().get(url); }, [&again](const QString &text) { again = text; });
        QTRY_COMPARE(again, QStringLiteral("again"));
    }

    void guiThreadRule_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("onWorker");
        QTest::addColumn<bool>("blocks");
        // GUI-thread calls from pipeline, tracking and download paths block, including paths with
        // Windows backslashes; calls from the login dialog, or from a worker thread, do not.
        QTest::newRow("pipeline") << "/src/client/pipeline/tasksubmit.cpp" << false << true;
        QTest::newRow("tracking") << "/src/client/tracking/moneycheck.cpp" << false << true;
        QTest::newRow("download") << "/src/client/download/modeldownloads.cpp" << false << true;
        QTest::newRow("backslashes") << "C:\\src\\client\\tracking\\ctaskaction.cpp" << false << true;
        QTest::newRow("login dialog") << "/src/client/account/logindialog.cpp" << false << false;
        QTest::newRow("pipeline on a worker") << "/src/client/pipeline/tasksubmit.cpp" << true << false;
    }
    void guiThreadRule()
    {
        QFETCH(QString, file);
        QFETCH(bool, onWorker);
        QFETCH(bool, blocks);
        const QByteArray path = file.toUtf8();
        // The path bytes live in path for the whole test, so the CallSite's pointer stays valid.
        const CallSite site{path.constData(), 7, "caller"};
        // result starts as the opposite of the expected value, so a check that never ran fails the
        // comparison.
        bool result = !blocks;
        if (onWorker) {
            QThread *worker = QThread::create([&] { result = HttpAccess::blocksGuiThread(site); });
            worker->start();
            QVERIFY(worker->wait(10000));
            delete worker;
        } else {
            result = HttpAccess::blocksGuiThread(site);
        }
        QCOMPARE(result, blocks);
    }

    void checkStopsABlockingCallAndNamesTheCaller()
    {
        // Run in a child: the check ends the program.
        if (qEnvironmentVariableIsSet("REQUESTRUNNER_CHILD")) {
            HttpAccess::setGuiThreadCheck(true);
            HttpAccess().get(m_server.base() + QStringLiteral("/never"),
                             CallSite{"/src/client/pipeline/submissionpipeline.cpp", 123, "submitJobs"});
            QFAIL("the blocking call went through");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REQUESTRUNNER_CHILD"), QStringLiteral("1"));
        // The check ends the child mid-run on purpose: what it holds then
        // (the widget platform's start-up allocations) is no leak.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // detect_leaks=0 is appended to any existing ASAN_OPTIONS, separated by ':'.
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        // The child runs only this test function, with the child variable set.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("checkStopsABlockingCallAndNamesTheCaller")});
        QVERIFY(child.waitForFinished(60000));
        // Either a crash or a non-zero exit code counts as the check having ended the child.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        const QString output = QString::fromUtf8(child.readAllStandardError() + child.readAllStandardOutput());
        // The output must name the CallSite's file and line, and its function name.
        QVERIFY2(output.contains(QStringLiteral("client/pipeline/submissionpipeline.cpp:123")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("submitJobs")), qPrintable(output));
        // Nothing went out.
        QCOMPARE(m_server.requests().size(), 0);
    }

private:
    TestServer m_server;
    QList<TestResponse> m_answers;
};

// Unlike the other files' GUI-less mains, QTEST_MAIN gives this run a GUI application, whose main
// thread is the GUI thread the rule checks.
QTEST_MAIN(TestRequestRunner)
#include "test_requestrunner.moc"
