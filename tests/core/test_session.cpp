// CConfig, CUser, CLoginResult, the link signature and the start-up choices.
#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/cloginresult.h"
#include "client/core/constants.h"
#include "client/core/cuser.h"
#include "client/core/hostchoice.h"
#include "client/core/jsonvalues.h"
#include "client/core/linksignature.h"
#include "platform/registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QThread>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {
// Same parsing as in the records tests: invalid text or a non-object gives an empty object.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Writes the run's config file, whose path comes from SKYREND_CONFIG, then reloads Constants so
// get() sees it. A failing QVERIFY here returns only from this helper, not from the calling test.
void writeConfig(const QByteArray &ini)
{
    QFile f(qEnvironmentVariable("SKYREND_CONFIG"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ini);
    f.close();
    Constants::reload();
}

// Registry key under which the installed version and display name are recorded; the trailing slash
// lets value names be appended directly.
const QString kUninstall = QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/Skyrend/");
} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    // Removing the run file and reloading puts Constants back on its other layers, so a file
    // written by one test never affects the next.
    void cleanup()
    {
        QFile::remove(qEnvironmentVariable("SKYREND_CONFIG"));
        Constants::reload();
    }

    // appVersion is compiled in; resetToDefaults comes first because UserSettings is a shared
    // instance that earlier tests may have changed.
    void configDefaults()
    {
        CConfig c;
        QCOMPARE(c.appVersion(), QStringLiteral("2.3.1"));
        QCOMPARE(c.activeUploads(), 0);
        // The user settings start from their table's defaults.
        UserSettings::instance()->resetToDefaults();
        QCOMPARE(UserSettings::instance()->skin(), QStringLiteral("default"));
        QCOMPARE(UserSettings::instance()->autoStart(), true);
        QCOMPARE(UserSettings::instance()->notWarn(), false);
        QCOMPARE(UserSettings::instance()->resultPath(), QDir::homePath() + QStringLiteral("/澜绘结果"));
        QVERIFY(c.token().isEmpty());
        QCOMPARE(c.firstSync(), false);
    }

    void newVersionFirstRun()
    {
        // Nothing recorded yet: first run of this version.
        Registry::remove(kUninstall + "DisplayVersion");
        // With no version recorded, newVersionFirstRun reports a first run; afterwards the
        // registry holds the current version and a display name built from it, so the next CConfig
        // finds it recorded.
        QVERIFY(CConfig().newVersionFirstRun());
        QCOMPARE(Registry::value(kUninstall + "DisplayVersion").toString(), QStringLiteral("2.3.1"));
        QCOMPARE(Registry::value(kUninstall + "DisplayName").toString(), QStringLiteral("澜绘 2.3.1"));
        // The next start of the same version is not.
        QVERIFY(!CConfig().newVersionFirstRun());
        // An older recorded version makes it a first run again.
        Registry::setValue(kUninstall + "DisplayVersion", QStringLiteral("2.2.0"));
        // A recorded 2.2.0, older than the current 2.3.1, makes it a first run again.
        QVERIFY(CConfig().newVersionFirstRun());
    }

    // The first CConfig() makes sure the current version is already recorded before the file is
    // edited by hand, so the second has nothing to change.
    void unchangedStartKeepsRegistryFile()
    {
        // A start of the version already recorded writes nothing: a comment
        // and an unknown key in the shared file survive byte for byte.
        CConfig();
        QFile file(Registry::path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The comment goes before the existing text and the unknown key after it, so both the head
        // and the tail of the file are checked.
        QByteArray text = "; shared with the updater\n" + file.readAll() + "Other\\Key=1\n";
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        CConfig();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), text);
    }

    void instanceCreatedOnceUnderConcurrentUse()
    {
        QVector<CConfig *> seen(8, nullptr);
        QVector<QThread *> threads;
        // Each thread writes only its own slot of seen, so the vector needs no lock; all eight
        // must hold the same pointer that a later call returns.
        for (int i = 0; i < seen.size(); ++i)
            threads.append(QThread::create([&seen, i] { seen[i] = CConfig::instance(); }));
        for (QThread *t : threads)
            t->start();
        for (QThread *t : threads) {
            t->wait();
            delete t;
        }
        for (CConfig *c : seen)
            QCOMPARE(c, CConfig::instance());
    }

    // Adding T1 twice keeps one entry, in first-added order; removing T1 leaves T2 pending.
    void cancelPendingList()
    {
        CConfig c;
        c.addCancelPending("T1");
        c.addCancelPending("T1");
        c.addCancelPending("T2");
        QCOMPARE(c.cancelPendingTasks(), (QStringList{"T1", "T2"}));
        c.removeCancelPending("T1");
        QVERIFY(!c.isCancelPending("T1"));
        QVERIFY(c.isCancelPending("T2"));
    }

    // CLoginResult sets errcode to -1 when it is missing, not read as an int, the JSON is not an
    // object, or it is 0 but token or uid is missing. The token is read whenever present, even
    // when the errcode is rejected.
    void loginResult_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("errcode");
        QTest::addColumn<QString>("token");
        QTest::addColumn<qlonglong>("time");
        QTest::newRow("full") << R"({"errcode":0,"token":"tk","uid":"7","syncid":"s1","currentTime":1481700000})"
                              << 0 << "tk" << 1481700000LL;
        QTest::newRow("errcode missing") << R"({"token":"tk"})" << -1 << "tk" << 0LL;
        QTest::newRow("error code") << R"({"errcode":40001})" << 40001 << "" << 0LL;
        QTest::newRow("not an object") << "[]" << -1 << "" << 0LL;
        QTest::newRow("0 without token") << R"({"errcode":0,"uid":"7"})" << -1 << "" << 0LL;
        QTest::newRow("0 without uid") << R"({"errcode":0,"token":"tk"})" << -1 << "tk" << 0LL;
        // 0.9 is not truncated to 0, and 2^32 is not wrapped to 0 by a 32-bit cast; both count as
        // missing.
        QTest::newRow("0.9 is no success") << R"({"errcode":0.9,"token":"tk","uid":"7"})" << -1 << "tk" << 0LL;
        QTest::newRow("2^32 does not wrap to 0")
            << R"({"errcode":4294967296,"token":"tk","uid":"7"})" << -1 << "tk" << 0LL;
        // An errcode given as the text "0" counts as success when token and uid are present.
        QTest::newRow("text 0 with session") << R"({"errcode":"0","token":"tk","uid":"7"})" << 0 << "tk" << 0LL;
    }
    void loginResult()
    {
        QFETCH(QString, json);
        const CLoginResult r = CLoginResult::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QTEST(r.errcode, "errcode");
        QTEST(r.token, "token");
        QTEST(static_cast<qlonglong>(r.currentTime), "time");
    }

    // strictInteger gives a value only for a number with no fraction within int range, or text
    // holding such an integer; errcode(json, missing, invalid) returns the second argument when
    // the key is absent and the third when it is present but not such an integer.
    void errcodeReading_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("integral"); // strictInteger() reads a value
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("errcode"); // errcode(json, -1, -2)
        QTest::newRow("0") << R"({"errcode":0})" << true << 0 << 0;
        QTest::newRow("text 0") << R"({"errcode":"0"})" << true << 0 << 0;
        // 0.0 is a whole number and is accepted, unlike 0.9.
        QTest::newRow("0.0") << R"({"errcode":0.0})" << true << 0 << 0;
        QTest::newRow("0.9") << R"({"errcode":0.9})" << false << 0 << -2;
        QTest::newRow("1e300") << R"({"errcode":1e300})" << false << 0 << -2;
        QTest::newRow("4294967296") << R"({"errcode":4294967296})" << false << 0 << -2;
        QTest::newRow("text 4294967296") << R"({"errcode":"4294967296"})" << false << 0 << -2;
        QTest::newRow("-1") << R"({"errcode":-1})" << true << -1 << -1;
        QTest::newRow("40001") << R"({"errcode":40001})" << true << 40001 << 40001;
        QTest::newRow("null") << R"({"errcode":null})" << false << 0 << -2;
        QTest::newRow("true") << R"({"errcode":true})" << false << 0 << -2;
        QTest::newRow("text 0.5") << R"({"errcode":"0.5"})" << false << 0 << -2;
        QTest::newRow("empty text") << R"({"errcode":""})" << false << 0 << -2;
        QTest::newRow("missing") << R"({"other":0})" << false << 0 << -1;
    }
    void errcodeReading()
    {
        QFETCH(QString, json);
        QFETCH(bool, integral);
        QFETCH(int, value);
        QFETCH(int, errcode);
        const QJsonObject o = obj(json.toUtf8().constData());
        const std::optional<int> read = JsonValues::strictInteger(o, "errcode");
        QCOMPARE(read.has_value(), integral);
        if (integral)
            QCOMPARE(*read, value);
        // For the out-of-range rows below, integer() must return its default 77 rather than a
        // wrapped number.
        QCOMPARE(JsonValues::errcode(o, -1, -2), errcode);
        // The default: anything that is not an integer counts as missing.
        QCOMPARE(JsonValues::errcode(o), errcode == -2 ? -1 : errcode);
        // The lenient reader never wraps a value into the int range.
        if (json.contains(QLatin1String("4294967296")) || json.contains(QLatin1String("1e300")))
            QCOMPARE(JsonValues::integer(o, "errcode", 77), 77);
    }

    // text() returns strings unchanged, whole numbers within 64 bits as digits, fractions in short
    // form, true as "1" and null as an empty string.
    void textReading_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << R"({"v":"T1"})" << "T1";
        // 20261214000001 is too big for 32 bits but fits 64, so it prints as digits, not in
        // exponent form.
        QTest::newRow("whole number") << R"({"v":20261214000001})" << "20261214000001";
        QTest::newRow("fraction") << R"({"v":12.5})" << "12.5";
        QTest::newRow("true") << R"({"v":true})" << "1";
        // Numbers beyond 64 bits are not cast to an integer (undefined
        // behaviour); they keep their floating-point form.
        QTest::newRow("1e22") << R"({"v":1e22})" << "1e+22";
        QTest::newRow("-1e300") << R"({"v":-1e300})" << "-1e+300";
        // 2^63 is one past the largest signed 64-bit value, so it takes the floating-point form
        // with six significant digits.
        QTest::newRow("2^63") << R"({"v":9223372036854775808})" << "9.22337e+18";
        QTest::newRow("null") << R"({"v":null})" << "";
    }
    void textReading()
    {
        QFETCH(QString, json);
        QTEST(JsonValues::text(obj(json.toUtf8().constData()), "v"), "text");
    }

    void userJson()
    {
        // "regdate" 03:04:05Z reads as 11:04:05 local; stsRefreshMargin 10 is not in the JSON and
        // comes from the default.
        CUser u;
        u.parseUserJson(obj(R"({"nickname":"小明","phone":"13800138000","balance":12.34,"coupon":2,
            "regdate":"2016-01-02T03:04:05Z","isSignIn":1,"jPoints":30,"thumb":"https:\/\/s\/a.png"})"));
        QCOMPARE(u.nickname(), QStringLiteral("小明"));
        QCOMPARE(u.balance(), 12.34);
        QCOMPARE(u.coupon(), 2);
        QCOMPARE(u.regdate(), QDateTime(QDate(2016, 1, 2), QTime(11, 4, 5), Qt::LocalTime));
        QCOMPARE(u.isSignIn(), 1);
        QCOMPARE(u.stsRefreshMargin(), 10);

        // A user JSON without "balance" leaves the default.
        u.parseUserJson(obj(R"({"nickname":"x"})"));
        // The second parse lacks "balance" and "regdate", and both go back to their defaults
        // instead of keeping 12.34 and the earlier date, so a parse does not merge into earlier
        // values.
        QCOMPARE(u.balance(), 0.0);
        QVERIFY(u.regdate().isNull());
    }

    void credentialsTogether()
    {
        // setStorageCredentials stores key id, secret, token and time together; clearSecurityToken
        // empties only the token, leaving the key id.
        CUser u;
        StorageCredentials c{"id", "secret", "sts", QDateTime::currentDateTime()};
        u.setStorageCredentials(c);
        QCOMPARE(u.storageCredentials().securityToken, QStringLiteral("sts"));
        u.clearSecurityToken();
        QVERIFY(u.storageCredentials().securityToken.isEmpty());
        QCOMPARE(u.storageCredentials().accessKeyId, QStringLiteral("id"));
    }

    // The same uid and timestamp always give the same 32 hex digit value, and the value depends on
    // linkSecret from the config, so a different secret gives a different signature.
    void signature()
    {
        QCOMPARE(linkSignature("10086", "1481700000"), QStringLiteral("d694055d7bbdeb3b4593e06d6d6644f5"));
        QCOMPARE(linkSignature("10086", "1481700000"), linkSignature("10086", "1481700000"));
        writeConfig("[security]\nlinkSecret=0123456789abcdef\n");
        QCOMPARE(linkSignature("10086", "1481700000"), QStringLiteral("1633599308545e7b8b6f9c636673775d"));
    }

    void handOverLink()
    {
        // Only [service] is written, so the link secret stays at its default and the token matches
        // the first signature checked above.
        writeConfig("[service]\nwebBase=https://www.example.test\n");
        CUser::instance()->setUid("10086");
        // webHandOverUrl puts the fixed client login path on webBase's host; "r" carries the
        // route, "timestamp" the time, and "token" the signature of uid and time.
        const QUrl url = webHandOverUrl("trade/recharge", 1481700000);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("www.example.test"));
        QCOMPARE(url.path(), QStringLiteral("/account/client_login.html"));
        const QUrlQuery q(url);
        QCOMPARE(q.queryItemValue("r", QUrl::FullyDecoded), QStringLiteral("trade/recharge"));
        QCOMPARE(q.queryItemValue("auth", QUrl::FullyDecoded), QStringLiteral("MTAwODZ8MTQ4MTcwMDAwMA=="));
        QCOMPARE(q.queryItemValue("timestamp"), QStringLiteral("1481700000"));
        QCOMPARE(q.queryItemValue("token"), QStringLiteral("d694055d7bbdeb3b4593e06d6d6644f5"));
        // messagePageQuery is a relative page with uid, time and the same signature, ending in the
        // fragment "#/list".
        QCOMPARE(messagePageQuery(1481700000),
                 QStringLiteral("client.html?uid=10086&t=1481700000&token=d694055d7bbdeb3b4593e06d6d6644f5#/list"));
    }

    // Reading before writeConfig gives the compiled port 9527. apiHost may carry a port:
    // apiHostName drops it and apiHostPort keeps it with its leading colon. "eastBucket" under
    // [regions] sets east.bucket.
    void configFileOverrides()
    {
        QCOMPARE(Constants::get().pushPort, 9527);
        writeConfig("[service]\napiHost=api.example.test:18443\npushPort=19527\n"
                    "[regions]\neastBucket=b-east\n[security]\nextraCaFile=/x/ca.pem\n");
        const Constants &c = Constants::get();
        QCOMPARE(c.apiHost, QStringLiteral("api.example.test:18443"));
        QCOMPARE(c.apiHostName(), QStringLiteral("api.example.test"));
        QCOMPARE(c.apiHostPort(), QStringLiteral(":18443"));
        QCOMPARE(c.pushPort, 19527);
        QCOMPARE(c.east.bucket, QStringLiteral("b-east"));
        QCOMPARE(c.extraCaFile, QStringLiteral("/x/ca.pem"));
        // Keys not in the file keep their compiled defaults.
        QVERIFY(!c.north.bucket.isEmpty());
    }

    // Compiled defaults, then the machine's file, then the run's file:
    // each layer overrides only the keys it names.
    void configLayers_data()
    {
        // Each row gives the machine file, the run file, and the apiHost, pushPort and download
        // page expected; an empty byte array means that file names no keys.
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("run");
        QTest::addColumn<QString>("apiHost");
        QTest::addColumn<int>("pushPort");
        QTest::addColumn<QString>("downloadPage");

        const QString builtIn = QStringLiteral("api.skyrend.example");
        const QString builtInPage = QStringLiteral("https://www.skyrend.example/download.html?version=2.4.0");
        QTest::newRow("built-in only") << QByteArray() << QByteArray() << builtIn << 9527 << builtInPage;
        QTest::newRow("machine file") << QByteArray("[service]\napiHost=api.corp.test\npushPort=10000\n")
                                      << QByteArray() << QStringLiteral("api.corp.test") << 10000 << builtInPage;
        // The run file's apiHost wins over the machine's, pushPort still comes from the machine
        // file since the run file does not name it, and the machine's webBase also moves the
        // download page.
        QTest::newRow("run file over machine file")
            << QByteArray("[service]\napiHost=api.corp.test\npushPort=10000\nwebBase=https://www.corp.test\n")
            << QByteArray("[service]\napiHost=127.0.0.1:18443\n") << QStringLiteral("127.0.0.1:18443") << 10000
            << QStringLiteral("https://www.corp.test/download.html?version=2.4.0");
        // A downloadPage that already has a query gets the version appended with "&" rather than
        // "?".
        QTest::newRow("run file alone") << QByteArray()
                                        << QByteArray("[service]\npushPort=19527\n"
                                                      "downloadPage=https://dl.example.test/get?os=linux\n")
                                        << builtIn << 19527
                                        << QStringLiteral("https://dl.example.test/get?os=linux&version=2.4.0");
    }

    void configLayers()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, run);
        QFETCH(QString, apiHost);
        QFETCH(int, pushPort);
        QFETCH(QString, downloadPage);
        // The machine file's default place is checked before it is pointed at a temporary file.
        QCOMPARE(Constants::systemConfigPath(), QStringLiteral("/etc/skyrend/client.ini"));

        QTemporaryDir dir;
        const QString machineFile = dir.filePath(QStringLiteral("client.ini"));
        // With no machine bytes the file is never created, so the path names a missing file and
        // that layer adds nothing.
        if (!machine.isEmpty()) {
            QFile f(machineFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(machine);
        }
        Constants::setSystemConfigPath(machineFile);
        if (run.isEmpty())
            QFile::remove(qEnvironmentVariable("SKYREND_CONFIG"));
        // For an empty run the file is first removed and then written empty, so it names no keys.
        writeConfig(run);
        const Constants &c = Constants::get();
        QCOMPARE(c.apiHost, apiHost);
        QCOMPARE(c.pushPort, pushPort);
        // The version is percent-encoded as a single value: "&" becomes %26, "=" %3D and "#" %23,
        // so it cannot add a query item or a fragment.
        QCOMPARE(c.downloadPageUrl(QStringLiteral("2.4.0")), downloadPage);
        // A version is one query value whatever it holds.
        QCOMPARE(c.downloadPageUrl(QStringLiteral("2.4&x=1#y")).section(QLatin1Char('?'), -1).split(QLatin1Char('&')).last(),
                 QStringLiteral("version=2.4%26x%3D1%23y"));
        // Restoring the default path keeps later tests from reading this row's temporary file,
        // which goes away with dir; reload drops this row's values.
        Constants::setSystemConfigPath(QString());
        Constants::reload();
    }

    void wxSignInKeys()
    {
        // The sign-in script URL is compiled in; both it and the app id can be replaced from
        // [service].
        QCOMPARE(Constants::get().wxLoginScriptUrl,
                 QStringLiteral("https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js"));
        QVERIFY(!Constants::get().wxAppId.isEmpty());
        writeConfig("[service]\nwxAppId=wx-test\nwxLoginScriptUrl=https://static.example.test/wx.js\n");
        QCOMPARE(Constants::get().wxAppId, QStringLiteral("wx-test"));
        QCOMPARE(Constants::get().wxLoginScriptUrl, QStringLiteral("https://static.example.test/wx.js"));
    }

    // firstAddress trims blanks, takes the first entry before ';', and returns it only when it is
    // a plain IPv4 dotted quad or IPv6 address naming a single host; anything else gives an empty
    // string.
    void resolverAnswer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("address");
        QTest::newRow("two addresses") << "10.10.10.123;10.10.10.124" << "10.10.10.123";
        QTest::newRow("one address") << "203.0.113.255" << "203.0.113.255";
        QTest::newRow("surrounding blanks") << " 127.0.0.1 \n" << "127.0.0.1";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("not an address") << "<html>error</html>" << "";
        // Only the first entry counts: a host name there makes the answer empty even though an
        // address follows.
        QTest::newRow("host name") << "evil.example.com;1.2.3.4" << "";
        QTest::newRow("IPv6") << "::1" << "::1";
        // Unspecified, multicast and broadcast addresses name no single host and are rejected.
        QTest::newRow("unspecified IPv4") << "0.0.0.0" << "";
        QTest::newRow("unspecified IPv6") << "::" << "";
        QTest::newRow("multicast") << "224.0.0.251" << "";
        QTest::newRow("IPv6 multicast") << "ff02::1" << "";
        QTest::newRow("broadcast") << "255.255.255.255" << "";
        // Only four dotted decimal parts count: "127.1", a bare number and a part above 255 are
        // all rejected.
        QTest::newRow("shortened IPv4") << "127.1" << "";
        QTest::newRow("a bare number") << "16909060" << "";
        QTest::newRow("out of range") << "300.1.1.1" << "";
        // A zone names an interface of this machine, and "https://[8::%]"
        // is no address at all.
        QTest::newRow("IPv6 with an empty zone") << "8::%" << "";
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << "";
        // Qt squeezes the blanks and reads an address; the URL made of it
        // would be no URL.
        QTest::newRow("IPv6 with blanks inside") << "81:db8::     1" << "";
    }
    void resolverAnswer()
    {
        QFETCH(QString, answer);
        QTEST(HostChoice::firstAddress(answer), "address");
    }

    void baseUrls()
    {
        // baseUrl joins scheme and address and takes the port, with its colon, from the configured
        // host, here ":18443".
        QCOMPARE(HostChoice::baseUrl("https", "10.0.0.1", "api.example.test:18443"),
                 QStringLiteral("https://10.0.0.1:18443"));
        // Without an address the configured host is used as written.
        QCOMPARE(HostChoice::baseUrl("https", "", "api.example.test"), QStringLiteral("https://api.example.test"));
        // An IPv6 address is put in brackets so its colons are not read as a port.
        QCOMPARE(HostChoice::baseUrl("http", "::1", "up.example.test:81"), QStringLiteral("http://[::1]:81"));
    }

    // regionForAnswer needs "ret" to be 1 and the province to match a listed name exactly; east
    // and south names map to their regions, anything else, failures included, to North.
    void province_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("region");
        const int north = int(HostChoice::Region::North), east = int(HostChoice::Region::East),
                  south = int(HostChoice::Region::South);
        const char *eastNames[] = {"上海", "江苏", "浙江", "安徽", "福建", "江西", "山东", "台湾"};
        const char *southNames[] = {"广东", "广西", "海南", "香港", "澳门", "四川", "贵州", "云南", "重庆", "西藏"};
        // Row names are built from the UTF-8 bytes of each name so every row has its own label.
        for (const char *p : eastNames)
            QTest::newRow((QByteArray("province ") + p).constData()) << QString::fromLatin1(R"({"ret":1,"province":"%1"})").arg(QString::fromUtf8(p)) << east;
        for (const char *p : southNames)
            QTest::newRow((QByteArray("province ") + p).constData()) << QString::fromLatin1(R"({"ret":1,"province":"%1"})").arg(QString::fromUtf8(p)) << south;
        QTest::newRow("province 北京") << R"({"ret":1,"province":"北京"})" << north;
        // Exact matching means a name with the suffix 省 is not found and falls back to North.
        QTest::newRow("suffixed name is not listed") << R"({"ret":1,"province":"广东省"})" << north;
        QTest::newRow("empty province") << R"({"ret":1,"province":""})" << north;
        QTest::newRow("ret not 1") << R"({"ret":0,"province":"广东"})" << north;
        QTest::newRow("ret missing") << R"({"province":"广东"})" << north;
        QTest::newRow("not JSON") << "timeout" << north;
    }
    void province()
    {
        QFETCH(QString, answer);
        QTEST(int(HostChoice::regionForAnswer(answer)), "region");
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
