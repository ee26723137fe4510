// The one way programs are started: real starts report the exit code, a
// crash or a missing program as none; a detached program outlives the call;
// a hook sees every start instead.
#include "platform/processstarter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestProcessStarter : public QObject
{
    Q_OBJECT
private slots:
    void execute_data()
    {
        QTest::addColumn<QString>("script");
        // value_or(-1) maps an empty Result onto this -1.
        QTest::addColumn<int>("expected"); // -1: no value
        QTest::newRow("exit 0") << "exit 0" << 0;
        QTest::newRow("exit 3") << "exit 3" << 3;
        // The shell kills itself with signal 9, so no exit code exists.
        QTest::newRow("crash") << "kill -9 $$" << -1;
        // With an empty script no file is written, so the program path does not exist.
        QTest::newRow("missing program") << "" << -1;
    }

    void execute()
    {
        QFETCH(QString, script);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("prog"));
        if (!script.isEmpty()) {
            QFile f(program);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A sh script written with owner read, write and execute only.
            f.write("#!/bin/sh\n" + script.toUtf8() + "\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The argument contains a space, so it must arrive as a single argument.
        const ProcessStarter::Result result = ProcessStarter::execute(program, {QStringLiteral("a b")});
        QCOMPARE(result.value_or(-1), expected);
    }

    void detachedOutlivesTheCall()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("prog"));
        QFile f(program);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // After 0.3 s the script writes its first argument and its working folder to a temporary
        // file, then moves it into place, so "out" only ever appears complete.
        f.write("#!/bin/sh\nsleep 0.3\nd=$(dirname \"$0\")\nprintf '%s|%s' \"$1\" \"$(pwd)\" > \"$d/out.tmp\" && mv "
                "\"$d/out.tmp\" "
                "\"$d/out\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QElapsedTimer timer;
        timer.start();
        // A detached start reports 0 on success.
        QCOMPARE(ProcessStarter::startDetached(program, {QStringLiteral("x y")}).value_or(-1), 0);
        // Checked straight after the call: "out" cannot exist yet unless the call waited for the
        // script.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out"))));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("out"))), 20000);
        QFile out(dir.filePath(QStringLiteral("out")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        // The working folder must be the one holding the program, and "x y" must stay a single
        // argument.
        QCOMPARE(QString::fromUtf8(out.readAll()), QStringLiteral("x y|") + dir.path());
        // A missing program yields an empty Result.
        QVERIFY(!ProcessStarter::startDetached(dir.filePath(QStringLiteral("missing")), {}));
    }

    void hookSeesEveryStart()
    {
        QStringList seen;
        // The hook gets the mode, program and arguments, and its Result is returned in place of a
        // real start; both paths below do not exist, so nothing could start anyway.
        ProcessStarter::setHook([&seen](ProcessStarter::Mode mode, const QString &program, const QStringList &args) {
            seen << QStringLiteral("%1 %2 %3")
                        .arg(mode == ProcessStarter::Mode::Wait ? "wait" : "detached", program, args.join(','));
            return ProcessStarter::Result(7);
        });
        QCOMPARE(ProcessStarter::execute(QStringLiteral("/nonexistent/a"), {QStringLiteral("1")}).value_or(-1), 7);
        QCOMPARE(ProcessStarter::startDetached(QStringLiteral("/nonexistent/b"), {}).value_or(-1), 7);
        ProcessStarter::clearHook();
        // Empty arguments join to an empty string, hence the trailing space.
        QCOMPARE(
            seen, QStringList({QStringLiteral("wait /nonexistent/a 1"), QStringLiteral("detached /nonexistent/b ")}));
        // Once the hook is cleared, real starts resume and the missing program fails.
        QVERIFY(!ProcessStarter::execute(QStringLiteral("/nonexistent/a"), {}));
    }
};

QTEST_GUILESS_MAIN(TestProcessStarter)
#include "test_processstarter.moc"
