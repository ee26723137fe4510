// The login loop's decisions: which dialog or window comes next for each
// dialog result and main-window exit code.
#include "client/app/loginloop.h"

#include <QtTest>

// Each test hands LoginLoop::run a LoginLoopSteps whose lambdas append a word to a trace and
// return scripted results. It then compares the exit code that run returns, and the trace joined
// with spaces, against the row's expectation.
class TestLoginLoop : public QObject
{
    Q_OBJECT
private slots:
    void decisions_data()
    {
        // Whether openDatabase succeeds; in the failing row the expected trace stops at report and
        // the run returns -1.
        QTest::addColumn<bool>("dbOpens");
        // Results handed out one per passwordLogin call. Per the rows, 0 ends the run, 1 goes on
        // to plugins and the main window, and 2 and 3 open the third-party dialog with kind 0 and
        // kind 1.
        QTest::addColumn<QList<int>>("loginResults");
        // Results of the third-party dialog, one per call: 0 returns to the login dialog, 1 asks
        // to bind the returned id, 2 completes the login, and any other value ends the run.
        QTest::addColumn<QList<int>>("thirdResults");
        // Answers of bindAccount, one per call: only 1 accepts; a refusal starts over from opening
        // the database.
        QTest::addColumn<QList<int>>("bindResults");
        // Main-window exit codes in order. kRebuildMainWindow runs the window again without a
        // login, kBackToLogin starts over from opening the database, and any other code ends the
        // run.
        QTest::addColumn<QList<int>>("windowCodes");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("trace");

        // Named locally so that the rows read as sequences of window codes.
        const int rebuild = LoginLoop::kRebuildMainWindow, back = LoginLoop::kBackToLogin;
        QTest::newRow("login, quit") << true << QList<int>{1} << QList<int>{} << QList<int>{} << QList<int>{0} << 0
                                     << "open upgrade login install main close";
        // Two rebuilds and then 0 give three main entries, between a single login and a single
        // close.
        QTest::newRow("skin change rebuilds the window without a login")
            << true << QList<int>{1} << QList<int>{} << QList<int>{} << QList<int>{rebuild, rebuild, 0} << 0
            << "open upgrade login install main main main close";
        QTest::newRow("log-out goes back to the login dialog")
            << true << QList<int>{1, 0} << QList<int>{} << QList<int>{} << QList<int>{back} << 0
            << "open upgrade login install main open upgrade login close";
        QTest::newRow("other window code ends") << true << QList<int>{1} << QList<int>{} << QList<int>{}
                                                << QList<int>{7} << 0 << "open upgrade login install main close";
        QTest::newRow("login dialog closed") << true << QList<int>{0} << QList<int>{} << QList<int>{} << QList<int>{}
                                             << 0 << "open upgrade login close";
        QTest::newRow("database fails") << false << QList<int>{} << QList<int>{} << QList<int>{} << QList<int>{} << -1
                                        << "open report";
        // Kind 0 closed with 0 restarts from opening the database, so open and upgrade repeat
        // before the second login; that login returns 0, which ends the run.
        QTest::newRow("WeChat dialog closed: login again")
            << true << QList<int>{2, 0} << QList<int>{0} << QList<int>{} << QList<int>{} << 0
            << "open upgrade login third0 open upgrade login close";
        QTest::newRow("QQ login completed") << true << QList<int>{3} << QList<int>{2} << QList<int>{} << QList<int>{0}
                                            << 0 << "open upgrade login third1 complete install main close";
        // The id in bind0:wx-42 is the thirdLoginId field of the JSON that the thirdPartyLogin
        // lambda writes, so the loop is expected to read the id from that JSON.
        QTest::newRow("WeChat not bound, binding accepted")
            << true << QList<int>{2} << QList<int>{1} << QList<int>{1} << QList<int>{0} << 0
            << "open upgrade login third0 bind0:wx-42 install main close";
        // A refused binding is not an end: the loop goes back to opening the database and the next
        // login.
        QTest::newRow("QQ not bound, binding refused")
            << true << QList<int>{3, 0} << QList<int>{1} << QList<int>{0} << QList<int>{} << 0
            << "open upgrade login third1 bind1:wx-42 open upgrade login close";
        QTest::newRow("third-party dialog unknown result ends")
            << true << QList<int>{2} << QList<int>{9} << QList<int>{} << QList<int>{} << 0
            << "open upgrade login third0 close";
    }
    void decisions()
    {
        QFETCH(bool, dbOpens);
        QFETCH(QList<int>, loginResults);
        QFETCH(QList<int>, thirdResults);
        QFETCH(QList<int>, bindResults);
        QFETCH(QList<int>, windowCodes);

        QStringList trace;
        LoginLoopSteps steps;
        // Sets the error text only on failure; reportDatabaseFailure then checks that this same
        // text reaches it.
        steps.openDatabase = [&](QString *error) {
            trace << "open";
            if (!dbOpens)
                *error = QStringLiteral("file is not a database");
            return dbOpens;
        };
        steps.upgradeDatabase = [&] { trace << "upgrade"; };
        steps.reportDatabaseFailure = [&](const QString &error) {
            // A failing QCOMPARE here returns only from the lambda, but it still marks the test
            // row as failed.
            QCOMPARE(error, QStringLiteral("file is not a database"));
            trace << "report";
        };
        // Once the list is exhausted this returns 0, so a row lists only the values that matter;
        // the first missing value ends that stage.
        steps.passwordLogin = [&] {
            trace << "login";
            return loginResults.isEmpty() ? 0 : loginResults.takeFirst();
        };
        steps.thirdPartyLogin = [&](int kind, QString *json) {
            trace << QStringLiteral("third%1").arg(kind);
            *json = QStringLiteral(R"({"thirdLoginId":"wx-42","errcode":0})");
            return thirdResults.isEmpty() ? 0 : thirdResults.takeFirst();
        };
        steps.bindAccount = [&](int kind, const QString &id) {
            trace << QStringLiteral("bind%1:%2").arg(kind).arg(id);
            // Refuses once the list is exhausted, so bindAccount needs no scripted value in rows
            // that never bind.
            return !bindResults.isEmpty() && bindResults.takeFirst() == 1;
        };
        steps.completeThirdPartyLogin = [&](const QString &) { trace << "complete"; };
        steps.installPlugins = [&] { trace << "install"; };
        steps.runMainWindow = [&] {
            trace << "main";
            // An exhausted list gives 0, an ordinary window exit.
            return windowCodes.isEmpty() ? 0 : windowCodes.takeFirst();
        };
        steps.closeDatabase = [&] { trace << "close"; };

        // QTEST compares against the named column of the current row, here exitCode and then
        // trace.
        QTEST(LoginLoop::run(steps), "exitCode");
        QTEST(trace.join(QLatin1Char(' ')), "trace");
    }

    // The program opens render.db behind the login dialog: the opening
    // starts before the dialog, and nothing after the dialog runs until it
    // has ended; a failed opening is reported once the dialog has closed.
    void openingBehindTheLoginDialog_data()
    {
        // One result per finishOpening call, in pass order. The rows supply exactly as many values
        // as the run consumes, because these lambdas call takeFirst without checking for an empty
        // list.
        QTest::addColumn<QList<bool>>("opens"); // per pass
        QTest::addColumn<QList<int>>("loginResults");
        QTest::addColumn<QList<int>>("windowCodes");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("trace");

        const int back = LoginLoop::kBackToLogin;
        QTest::newRow("login, quit") << QList<bool>{true} << QList<int>{1} << QList<int>{0} << 0
                                     << "begin login finish install main close";
        QTest::newRow("failed opening closed the dialog: reported, -1")
            << QList<bool>{false} << QList<int>{0} << QList<int>{} << -1 << "begin login finish report";
        // Login result 2 would open the third-party dialog, but the failed finish is reported and
        // the result is dropped.
        QTest::newRow("failure wins over a result") << QList<bool>{false} << QList<int>{2} << QList<int>{} << -1
                                                    << "begin login finish report";
        QTest::newRow("log-out opens again behind the next dialog")
            << QList<bool>{true, true} << QList<int>{1, 0} << QList<int>{back} << 0
            << "begin login finish install main begin login finish close";
        // The second pass after log-out fails to finish, so the run returns -1 even though the
        // first pass succeeded.
        QTest::newRow("second opening fails") << QList<bool>{true, false} << QList<int>{1, 0} << QList<int>{back} << -1
                                              << "begin login finish install main begin login finish report";
        // Result 2 opens the kind 0 dialog only after finish; the lambda below answers 2, so the
        // login completes.
        QTest::newRow("WeChat login completes after the opening")
            << QList<bool>{true} << QList<int>{2} << QList<int>{0} << 0
            << "begin login finish third0 complete install main close";
    }
    // Sets beginOpening and finishOpening as well as openDatabase. The expected traces contain
    // neither open nor upgrade, so with these steps set the loop is expected to begin the opening
    // before passwordLogin and to finish it right after.
    void openingBehindTheLoginDialog()
    {
        QFETCH(QList<bool>, opens);
        QFETCH(QList<int>, loginResults);
        QFETCH(QList<int>, windowCodes);

        QStringList trace;
        LoginLoopSteps steps;
        steps.openDatabase = [&](QString *) {
            trace << "open";
            return true;
        };
        steps.upgradeDatabase = [&] { trace << "upgrade"; };
        steps.beginOpening = [&] { trace << "begin"; };
        steps.finishOpening = [&](QString *error) {
            trace << "finish";
            // Each pass consumes one entry of opens.
            const bool opened = opens.takeFirst();
            if (!opened)
                *error = QStringLiteral("file is not a database");
            return opened;
        };
        steps.reportDatabaseFailure = [&](const QString &error) {
            QCOMPARE(error, QStringLiteral("file is not a database"));
            trace << "report";
        };
        steps.passwordLogin = [&] {
            trace << "login";
            return loginResults.takeFirst();
        };
        steps.thirdPartyLogin = [&](int kind, QString *) {
            trace << QStringLiteral("third%1").arg(kind);
            // Always 2 (complete), so this test never reaches binding.
            return 2;
        };
        steps.completeThirdPartyLogin = [&](const QString &) { trace << "complete"; };
        steps.installPlugins = [&] { trace << "install"; };
        steps.runMainWindow = [&] {
            trace << "main";
            return windowCodes.takeFirst();
        };
        steps.closeDatabase = [&] { trace << "close"; };

        QTEST(LoginLoop::run(steps), "exitCode");
        QTEST(trace.join(QLatin1Char(' ')), "trace");
    }

    // A session spans the windows of one login: a skin change keeps it,
    // a log-out ends it before the next login.
    void sessionSpansSkinRebuilds()
    {
        // Only the first two logins are taken: window code 0 after the second login ends the run
        // before the third value is used.
        QStringList trace;
        QList<int> logins{1, 1, 0};
        QList<int> codes{LoginLoop::kRebuildMainWindow, LoginLoop::kBackToLogin, 0};
        LoginLoopSteps steps;
        // Only the traced steps are set. The run must still return 0, so the loop is expected to
        // pass over the unset steps.
        steps.openDatabase = [](QString *) { return true; };
        steps.passwordLogin = [&] { return logins.takeFirst(); };
        steps.beginSession = [&] { trace << "begin"; };
        steps.runMainWindow = [&] {
            trace << "main";
            return codes.takeFirst();
        };
        steps.endSession = [&] { trace << "end"; };
        QCOMPARE(LoginLoop::run(steps), 0);
        // The first login gives one begin, then the rebuild and kBackToLogin windows give main
        // main and end. The second login gives begin, then window code 0 gives main and end.
        QCOMPARE(trace.join(QLatin1Char(' ')), QStringLiteral("begin main main end begin main end"));
    }
};

// No widgets are needed, because every step is a lambda.
QTEST_GUILESS_MAIN(TestLoginLoop)
#include "test_loginloop.moc"
