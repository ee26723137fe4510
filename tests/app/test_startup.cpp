// Start-up as the program runs it: the database failure path in process,
// and the real program against the simulator up to the login step.
#include "client/app/loginloop.h"
#include "client/app/startup.h"
#include "client/core/loghandler.h"
#include "client/resources/resources.h"
#include "tests/support/simfixture.h"
#include "tests/shell/modalanswer.h"

#include <QDir>
#include <QLabel>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void garbageDatabaseFailsWithDialogAndIsKept()
    {
        initResources();
        const QString dir = qEnvironmentVariable("APPDATA") + QStringLiteral("/Morvex/ZuravaDedede");
        QVERIFY(QDir().mkpath(dir));
        const QByteArray garbage = QByteArray("this is not a database\n").repeated(200);
        {
            QFile f(dir + QStringLiteral("/render.db"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        LogHandler::install();

        QString title, text;
        ScopedModalAnswer answer([&](QDialog *d) {
            title = d->windowTitle();
            if (auto *label = d->findChild<QLabel *>(QStringLiteral("lbltxt")))
                text = label->text();
            return ModalAnswer::click(d, "btnyes");
        });
        QCOMPARE(LoginLoop::run(Startup::loginSteps()), -1);
        QCOMPARE(answer.seen(), 1);
        QCOMPARE(title, QStringLiteral("系统提示"));
        QVERIFY2(text.startsWith(QStringLiteral("数据库打开失败:<br>")) && text.size() > 12, qPrintable(text));

        QFile f(dir + QStringLiteral("/render.db"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), garbage);
        QFile log(LogHandler::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("异常信息: open error")));
        qInstallMessageHandler(nullptr);
    }

    void programReachesTheLoginStep()
    {
        SimFixture sim;
        QVERIFY2(sim.start().isEmpty(), "servicesim");
        sim.control("POST", QStringLiteral("/geo"), {{"province", "广东"}});
        sim.clearRequests();

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SKYREND_CONFIG"), sim.dir() + QStringLiteral("/client.ini"));
        client.setProcessEnvironment(env);
        client.start(qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/skyrend"), QStringList());
        QVERIFY(client.waitForStarted(5000));
        // The login step opens render.db from the template; then the login
        // dialog (when built) waits for the user.
        const QString db = qEnvironmentVariable("APPDATA") + QStringLiteral("/Morvex/ZuravaDedede/render.db");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(db), 20000);
        // The lookups run side by side: wait for each of them.
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests(QStringLiteral("/geo")).isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!sim.requests(QStringLiteral("/v2.0/unAuth/appUpdate/qt")).isEmpty(), 5000);
        client.terminate();
        client.waitForFinished(5000);

        const QJsonArray resolver = sim.requests(QStringLiteral("/d"));
        QCOMPARE(resolver.size(), 2);
        const QJsonArray update = sim.requests(QStringLiteral("/v2.0/unAuth/appUpdate/qt"));
        QCOMPARE(update.size(), 1);
        const QJsonObject headers = update.at(0).toObject().value("headers").toObject();
        auto header = [&headers](const char *name) {
            for (auto it = headers.begin(); it != headers.end(); ++it)
                if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                    return it.value().toString();
            return QStringLiteral("<missing>");
        };
        QCOMPARE(header("appVer"), QStringLiteral("2.3.1"));
        QCOMPARE(header("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        // HTTP trims the trailing blank of "Bearer " (empty token before login).
        QCOMPARE(header("Authorization").trimmed(), QStringLiteral("Bearer"));
        QCOMPARE(sim.requests(QStringLiteral("/geo")).size(), 1);
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
