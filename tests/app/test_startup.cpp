// Start-up as the program runs it: the database failure path and the end of
// the lookups in process, the login dialog showing before anything slow, and
// the real program against the simulator up to the login step.
#include "client/account/logindialog.h"
#include "client/app/loginloop.h"
#include "client/app/startup.h"
#include "client/app/startupupdate.h"
#include "client/app/storeopening.h"
#include "client/core/cconfig.h"
#include "client/core/hostchoice.h"
#include "client/core/loghandler.h"
#include "client/core/loginreadiness.h"
#include "client/net/startuplookups.h"
#include "client/resources/resources.h"
#include "platform/processstarter.h"
#include "platform/registry.h"
#include "tests/support/simfixture.h"
#include "tests/shell/modalanswer.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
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

        // The login dialog shows at once and the file is opened behind it;
        // the failure closes the dialog, then shows its own.
        LoginReadiness readiness;
        StoreOpening opening(&readiness);
        QString title, text;
        int loginResult = -2;
        ScopedModalAnswer answer([&](QDialog *d) {
            if (qobject_cast<loginDialog *>(d)) {
                loginResult = d->exec();
                return loginResult;
            }
            title = d->windowTitle();
            if (auto *label = d->findChild<QLabel *>(QStringLiteral("lbltxt")))
                text = label->text();
            return ModalAnswer::click(d, "btnyes");
        });
        QCOMPARE(LoginLoop::run(Startup::loginSteps(&readiness, &opening)), -1);
        QCOMPARE(answer.seen(), 2);
        QCOMPARE(loginResult, 0);
        QVERIFY(!readiness.storeOpen());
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

    // When the lookups behind the login dialog have answered: the update
    // step (its question in front of the dialog), then the region, and the
    // login may go ahead - or the updater takes over and the dialog closes.
    void lookupsEnd_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<bool>("writableFolder");
        QTest::addColumn<int>("exitCode"); // -1: start-up goes on
        QTest::addColumn<int>("loginResult"); // -1: the dialog stays
        QTest::addColumn<int>("questions");

        const QString offer
            = R"({"errcode":0,"updateinfo":{"version":"2.4.0","app":"https://localhost:1/release/2.4.0.zip"}})";
        QTest::newRow("no offer: the login goes ahead") << R"({"errcode":40010})" << true << -1 << -1 << 0;
        QTest::newRow("offer: the updater takes over") << offer << true << 0 << 0 << 0;
        QTest::newRow("offer, folder not writable: asked, then the login") << offer << false << -1 << -1 << 1;
    }
    void lookupsEnd()
    {
        QFETCH(QString, update);
        QFETCH(bool, writableFolder);
        QFETCH(int, exitCode);
        QFETCH(int, loginResult);
        QFETCH(int, questions);
        initResources();

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        {
            QFile updater(folder.filePath(QStringLiteral("update")));
            QVERIFY(updater.open(QIODevice::WriteOnly));
        }
        QStringList started;
        ProcessStarter::setHook([&started](ProcessStarter::Mode, const QString &program, const QStringList &) {
            started << program;
            return ProcessStarter::Result(0);
        });

        LoginReadiness readiness;
        readiness.setStoreOpen();
        QPointer<loginDialog> dialog = new loginDialog(nullptr, &readiness);
        int result = -1;
        connect(dialog, &QDialog::finished, dialog, [&result](int r) { result = r; });
        dialog->show();
        QWidget *questionParent = nullptr;
        ScopedModalAnswer answer([&](QDialog *d) {
            questionParent = d->parentWidget();
            return ModalAnswer::click(d, "btnexit");
        });

        StartupUpdate::Context context;
        context.folder = folder.path();
        context.executableName = QStringLiteral("skyrend");
        context.maxRunning = [] { return false; };
        context.installsInPlace = writableFolder;
        context.dialogParent = dialog;
        StartupLookups::Answers looked;
        looked.update = update;
        looked.updateAsked = true;
        looked.geo = QStringLiteral(R"({"ret":1,"province":"广东"})");
        CConfig::instance()->setStorageBucket(QStringLiteral("stale"));

        const std::optional<int> code = Startup::afterLookups(looked, &readiness, context);
        QCOMPARE(code.value_or(-1), exitCode);
        QCOMPARE(answer.seen(), questions);
        if (questions)
            QCOMPARE(questionParent, dialog.data());
        if (exitCode == 0) {
            QCOMPARE(started, QStringList{folder.filePath(QStringLiteral("update"))});
            QTRY_COMPARE(result, 0);
            QVERIFY(!readiness.ready());
            QCOMPARE(CConfig::instance()->storageBucket(), QStringLiteral("stale"));
        } else {
            QVERIFY(started.isEmpty());
            QVERIFY(readiness.ready());
            QCOMPARE(CConfig::instance()->storageBucket(),
                     HostChoice::regionSettings(HostChoice::Region::South).bucket);
            QCOMPARE(result, loginResult);
        }
        ProcessStarter::clearHook();
        Registry::remove(StartupUpdate::handOverKey());
        delete dialog.data();
    }

    // The program's login window is on the screen while the service has not
    // answered a single lookup: a service that accepts the connections and
    // never answers still holds every request when the window is painted.
    void windowShowsWhileTheServiceIsSilent()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        const QString host = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("client.ini"));
        {
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[service]\nresolverUrl=http://%1/d\ngeoUrl=http://%1/geo\napiHost=%1\n")
                           .arg(host)
                           .toUtf8());
        }

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SKYREND_CONFIG"), config);
        env.insert(QStringLiteral("SKYREND_EXPOSE_PROBE"), QStringLiteral("1"));
        client.setProcessEnvironment(env);
        client.start(qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/skyrend"), QStringList());
        QVERIFY(client.waitForStarted(5000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += client.readAllStandardOutput()).contains("exposed "), 20000);
        // The four lookups (two resolver requests, geolocation, update check)
        // are still waiting for their answers.
        int open = 0;
        for (QTcpSocket *socket : held)
            open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        QVERIFY2(open >= 1, qPrintable(QString::number(open)));
        client.terminate();
        client.waitForFinished(5000);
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
