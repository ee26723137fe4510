// A blocking HttpAccess call whose local event loop is ended from outside
// (an application exit ends every nested loop) reports a failure instead of
// handing back an unfinished body.
#include "client/core/cconfig.h"
#include "client/net/httpaccess.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

class TestHttpAccessExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void exitEndsCall_data();
    void exitEndsCall();

private:
    TestServer m_server;
    QString m_dir;
};

void TestHttpAccessExit::initTestCase()
{
    m_dir = qEnvironmentVariable("SKYREND_TEST_TMP");
    QVERIFY(m_server.start());
}

void TestHttpAccessExit::init()
{
    // An application exit leaves a flag that makes every new event loop
    // return at once until the application's own loop has run again.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

void TestHttpAccessExit::exitEndsCall_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("partialBody"); // headers and some bytes arrive first
    QTest::newRow("get, no answer yet") << "get" << false;
    QTest::newRow("get, body half sent") << "get" << true;
    QTest::newRow("post, no answer yet") << "post" << false;
    QTest::newRow("downloadWithProgress, body half sent") << "download" << true;
}

void TestHttpAccessExit::exitEndsCall()
{
    QFETCH(QString, call);
    QFETCH(bool, partialBody);
    m_server.setHandler([partialBody](const TestRequest &) {
        TestResponse r{200, "{\"errcode\":0,\"partial", {}};
        r.hang = !partialBody;
        r.stallAfterHeaders = partialBody;
        return r;
    });
    const QString target = m_dir + QStringLiteral("/exit/file.json");
    QDir().mkpath(m_dir + QStringLiteral("/exit"));

    QTimer::singleShot(500, QCoreApplication::instance(), [] { QCoreApplication::exit(3); });
    HttpAccess http;
    QSignalSpy finished(&http, &HttpAccess::downfinished);
    QElapsedTimer clock;
    clock.start();
    if (call == QLatin1String("get")) {
        QCOMPARE(http.get(m_server.base() + QStringLiteral("/v2.0/x")), QString());
    } else if (call == QLatin1String("post")) {
        http.addParam(QStringLiteral("a"), 1);
        QCOMPARE(http.post(m_server.base() + QStringLiteral("/v2.0/x")), QString());
    } else {
        QVERIFY(!http.downloadWithProgress(m_server.base() + QStringLiteral("/file.json"), target));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(QDir(m_dir + QStringLiteral("/exit")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    m_server.releaseHanging();
}

QTEST_GUILESS_MAIN(TestHttpAccessExit)
#include "test_httpaccess_exit.moc"
