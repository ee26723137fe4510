// The account button and panel: name shortening, the balance in yuan, the
// round avatar, the sign-in texts and requests, and the midnight reset.
#include "client/account/circularavatar.h"
#include "client/core/displaytext.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/signin.h"
#include "client/account/userinfo.h"
#include "client/account/userprofiles.h"
#include "client/core/cconfig.h"
#include "client/core/cloginresult.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/resources/resources.h"
#include "client/shell/skin.h"
#include "client/store/database.h"
#include "client/store/db_upgrade.h"
#include "tests/support/simfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// Most tests call client code directly. signInTwiceAgainstService starts the simulator, and
// failedProfileRefreshKeepsProfile, the last slot, uses it and then stops it. QtTest runs slots in
// declaration order, so this pair must stay in this order.
class TestAccountPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shorten_data();
    void shorten();
    void namesInButtonAndPanel_data();
    void namesInButtonAndPanel();
    void balance_data();
    void balance();
    void panelValuesAndSignState();
    void avatarKeepsMaskShape();
    void signInTexts_data();
    void signInTexts();
    void signInTwiceAgainstService();
    void midnight_data();
    void midnight();
    void failedProfileRefreshKeepsProfile();

private:
    SimFixture m_sim;
};

void TestAccountPanel::initTestCase()
{
    initResources();
    // Widgets and Skin::picture below need the skin loaded first.
    Skin::ensureReady();
}

void TestAccountPanel::shorten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("shown");
    // Each of these characters counts 2: five make 10, which is more than 8, so four are kept (8)
    // and "..." is added. The ellipsis itself is not counted.
    QTest::newRow("five Chinese in 8") << QStringLiteral("一二三四五") << 8 << QStringLiteral("一二三四...");
    QTest::newRow("five Chinese in 10") << QStringLiteral("一二三四五") << 10 << QStringLiteral("一二三四五");
    QTest::newRow("Latin exact") << QStringLiteral("abcdefgh") << 8 << QStringLiteral("abcdefgh");
    QTest::newRow("Latin cut") << QStringLiteral("abcdefghi") << 8 << QStringLiteral("abcdefgh...");
    // abcdefg counts 7, and the wide character would make 9, so the text is cut after g.
    QTest::newRow("mixed, wide char does not fit") << QStringLiteral("abcdefg中") << 8 << QStringLiteral("abcdefg...");
    // U+9FA5 counts 2 and U+9FA6 counts 1, so both fit exactly in 3.
    QTest::newRow("range ends: U+9FA5 wide, U+9FA6 narrow") << QString(QChar(0x9FA5)) + QString(QChar(0x9FA6)) << 3 << QString(QChar(0x9FA5)) + QString(QChar(0x9FA6));
    QTest::newRow("fullwidth punctuation counts 1") << QStringLiteral("，，，，，，，，") << 8 << QStringLiteral("，，，，，，，，");
    QTest::newRow("empty") << QString() << 8 << QString();
}

void TestAccountPanel::shorten()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::shorten(text, width), shown);
}

void TestAccountPanel::namesInButtonAndPanel_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("panel");
    // The button cuts at width 8 and the panel at 10. Five wide characters (10) fit only the
    // panel; the eleven digits get 8 and 10 characters plus "...".
    QTest::newRow("five Chinese") << QStringLiteral("澜绘测试号") << QStringLiteral("澜绘测试...") << QStringLiteral("澜绘测试号");
    QTest::newRow("phone number") << QStringLiteral("13800138000") << QStringLiteral("13800138...") << QStringLiteral("1380013800...");
    // A nickname from the service is text, never mark-up.
    QTest::newRow("mark-up") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
}

void TestAccountPanel::namesInButtonAndPanel()
{
    QFETCH(QString, nickname);
    QFETCH(QString, button);
    QFETCH(QString, panel);
    UserProfiles profiles(nickname);
    QCOMPARE(profiles.findChild<QLabel *>(QStringLiteral("lblname"))->text(), button);
    QCOMPARE(profiles.findChild<QLabel *>(QStringLiteral("lblname"))->textFormat(), Qt::PlainText);
    // Laid out right to left: arrow right of the name, avatar 5 px left of it.
    auto *name = profiles.findChild<QLabel *>(QStringLiteral("lblname"));
    auto *photo = profiles.findChild<QPushButton *>(QStringLiteral("btnphoto"));
    // For example, with a name 60 px wide the widget is 29+60+22 = 111 px, the name starts at
    // 111-60-17 = 34 and the avatar at 34-29-5 = 0.
    QCOMPARE(profiles.width(), 29 + name->width() + 22);
    QCOMPARE(name->x(), profiles.width() - name->width() - 17);
    QCOMPARE(photo->x(), name->x() - 29 - 5);

    Userinfo info;
    // Arguments are nickname, balance, coupons and points, as panelValuesAndSignState shows.
    info.setInfo(nickname, 0, 0, 0);
    QCOMPARE(info.findChild<QPushButton *>(QStringLiteral("btnname"))->text(), panel);
}

void TestAccountPanel::balance_data()
{
    QTest::addColumn<double>("balance");
    QTest::addColumn<QString>("shown");
    // The balance is in hundredths and is shown with two decimals: 39404 gives 394.04, 5 gives
    // 0.05 and -250 gives -2.50.
    QTest::newRow("39404") << 39404.0 << QStringLiteral("394.04");
    QTest::newRow("5") << 5.0 << QStringLiteral("0.05");
    QTest::newRow("0") << 0.0 << QStringLiteral("0.00");
    QTest::newRow("100") << 100.0 << QStringLiteral("1.00");
    QTest::newRow("negative") << -250.0 << QStringLiteral("-2.50");
}

void TestAccountPanel::balance()
{
    QFETCH(double, balance);
    QFETCH(QString, shown);
    QCOMPARE(Userinfo::balanceText(balance), shown);
}

void TestAccountPanel::panelValuesAndSignState()
{
    Userinfo info;
    info.setInfo(QStringLiteral("演示用户"), 39404, 3, 120);
    QCOMPARE(info.findChild<QPushButton *>(QStringLiteral("btnmoney_num"))->text(), QStringLiteral("394.04"));
    QCOMPARE(info.findChild<QPushButton *>(QStringLiteral("btncoupon_num"))->text(), QStringLiteral("3"));
    QCOMPARE(info.findChild<QPushButton *>(QStringLiteral("btnjpoints_num"))->text(), QStringLiteral("120"));

    auto *sign = info.findChild<QPushButton *>(QStringLiteral("btnsign"));
    QSignalSpy clicks(&info, &Userinfo::OnSignClick);
    info.setSigned(false);
    QVERIFY(!sign->isChecked() && sign->isEnabled());
    sign->click();
    QCOMPARE(clicks.count(), 1);
    // A click alone does not mark it signed: only the answer does.
    QVERIFY(!sign->isChecked());
    // While a sign-in request is busy, the button cannot be clicked again.
    info.setSignBusy(true);
    QVERIFY(!sign->isEnabled());
    info.setSignBusy(false);
    QVERIFY(sign->isEnabled());
    info.setSigned(true);
    QVERIFY(sign->isChecked() && !sign->isEnabled());
    // Once signed, clearing busy does not re-enable the button; the signed state wins.
    info.setSignBusy(false);
    QVERIFY(!sign->isEnabled());
}

void TestAccountPanel::avatarKeepsMaskShape()
{
    QTemporaryDir dir;
    QImage red(60, 40, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString path = dir.path() + QStringLiteral("/a.png");
    QVERIFY(red.save(path));
    // A 60x40 red picture goes through the mask at 46x46. The corners are outside the mask and
    // fully clear, and the centre is opaque pure red.
    const QImage image = CircularAvatar::make(path, Skin::picture(QStringLiteral("userProfiles/zz2.png")), QSize(46, 46));
    QCOMPARE(image.size(), QSize(46, 46));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(45, 45)), 0);
    QVERIFY(qAlpha(image.pixel(23, 23)) > 200);
    QVERIFY(qRed(image.pixel(23, 23)) > 200);
    QCOMPARE(qGreen(image.pixel(23, 23)), 0);

    // A missing file still gives an image of the requested size, but nothing is drawn at the
    // centre.
    const QImage missing = CircularAvatar::make(dir.path() + QStringLiteral("/none.png"),
                                                Skin::picture(QStringLiteral("MainWindow/zz.png")), QSize(29, 28));
    QCOMPARE(missing.size(), QSize(29, 28));
    QCOMPARE(qAlpha(missing.pixel(14, 14)), 0);
}

void TestAccountPanel::signInTexts_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("markSigned");
    QTest::addColumn<int>("look");
    QTest::addColumn<QString>("text");
    // errcode 0 and -3 both mark the day as signed. look is 0 only on success, and -1 otherwise.
    QTest::newRow("signed") << QStringLiteral("{\"errcode\":0,\"isSpecial\":0,\"jpoint\":1}") << true << 0 << QStringLiteral("签到成功 积分+1");
    // A missing jpoint counts as 1 and a missing isSpecial as 0.
    QTest::newRow("defaults") << QStringLiteral("{\"errcode\":0}") << true << 0 << QStringLiteral("签到成功 积分+1");
    // Special answers use the consecutive-days wording, with their jpoint.
    QTest::newRow("special 7 days") << QStringLiteral("{\"errcode\":0,\"isSpecial\":1,\"jpoint\":10,\"consecutiveDays\":7}") << true << 0 << QStringLiteral("连续签到7天 积分+10");
    QTest::newRow("already") << QStringLiteral("{\"errcode\":-3}") << true << -1 << QStringLiteral("今天已经签过到了");
    QTest::newRow("refused") << QStringLiteral("{\"errcode\":40100}") << false << -1 << QStringLiteral("签到失败,请重试");
    QTest::newRow("no errcode") << QStringLiteral("{\"jpoint\":1}") << false << -1 << QStringLiteral("签到失败,请重试");
    QTest::newRow("not JSON") << QStringLiteral("<html>") << false << -1 << QStringLiteral("签到失败,请重试");
    QTest::newRow("no answer") << QString() << false << -1 << QStringLiteral("签到失败,请重试");
}

void TestAccountPanel::signInTexts()
{
    QFETCH(QString, answer);
    QFETCH(bool, markSigned);
    QFETCH(int, look);
    QFETCH(QString, text);
    const SignIn::Outcome outcome = SignIn::interpret(answer);
    QCOMPARE(outcome.signedNow, markSigned);
    QCOMPARE(outcome.look, look);
    QCOMPARE(outcome.text, text);
}

void TestAccountPanel::signInTwiceAgainstService()
{
    // The simulator stays running after this test; failedProfileRefreshKeepsProfile needs it.
    const QString failure = m_sim.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    HttpAccess http;
    http.addParam(QStringLiteral("username"), QStringLiteral("13800138000"));
    http.addParam(QStringLiteral("password"), QStringLiteral("render123"));
    const CLoginResult login = CLoginResult::fromJson(JsonValues::parseObject(http.post(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/unAuth/login"))));
    QCOMPARE(login.errcode, 0);
    CConfig::instance()->setToken(login.token);

    // A first sign-in succeeds with either wording, depending on the streak the service holds.
    const SignIn::Outcome first = SignIn::interpret(SignIn::request(login.uid));
    QCOMPARE(first.errcode, 0);
    QVERIFY(first.text.startsWith(QStringLiteral("签到成功 积分+")) || first.text.startsWith(QStringLiteral("连续签到")));
    const SignIn::Outcome second = SignIn::interpret(SignIn::request(login.uid));
    // The second request is refused as already done, but interpret still reports the day as
    // signed.
    QCOMPARE(second.errcode, -3);
    QCOMPARE(second.text, QStringLiteral("今天已经签过到了"));
    QVERIFY(second.signedNow);

    // Both requests reach the service, each as a form body "from=client&uid=" plus the uid.
    const QJsonArray posts = m_sim.requests(QStringLiteral("/v2.0/signin"));
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts.first().toObject().value(QLatin1String("body")).toString(),
             QStringLiteral("from=client&uid=") + login.uid);
}

void TestAccountPanel::midnight_data()
{
    // TZ is Asia/Shanghai (UTC+8) in every test run.
    QTest::addColumn<QString>("local");
    // Milliseconds until the next local midnight. At 23:59:30 that is 30000, and at 12:00 it is
    // 43200000. At exactly 00:00:00 it is a full day, 86400000, not 0.
    QTest::addColumn<qint64>("ms");
    QTest::newRow("23:59:30") << QStringLiteral("2024-03-10T23:59:30") << qint64(30000);
    QTest::newRow("00:00:00") << QStringLiteral("2024-03-10T00:00:00") << qint64(86400000);
    QTest::newRow("noon") << QStringLiteral("2024-03-10T12:00:00") << qint64(43200000);
}

void TestAccountPanel::midnight()
{
    QFETCH(QString, local);
    QFETCH(qint64, ms);
    // The strings have no offset, so they are read as local time; that is why the time zone
    // matters.
    const qint64 serverTime = QDateTime::fromString(local, Qt::ISODate).toSecsSinceEpoch();
    QCOMPARE(SignIn::msToNextMidnight(serverTime), ms);
}

void TestAccountPanel::failedProfileRefreshKeepsProfile()
{
    QVERIFY(!CConfig::instance()->apiBase().isEmpty());
    // The simulator's profile for uid 10001 has balance 39404, which the checks below rely on.
    CUser::instance()->setUid(QStringLiteral("10001"));
    QVERIFY(LoginBookkeeping::refreshUserProfile());
    QCOMPARE(CUser::instance()->balance(), 39404.0);
    // With this path answering 500, the refresh must report failure and leave the earlier profile
    // values in CUser.
    m_sim.fault({{QStringLiteral("path"), QStringLiteral("/v2.0/user/10001")}, {QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("oops")}});
    QVERIFY(!LoginBookkeeping::refreshUserProfile());
    QCOMPARE(CUser::instance()->balance(), 39404.0);
    QVERIFY(!CUser::instance()->nickname().isEmpty());
    // Clears the fault and stops the simulator that signInTwiceAgainstService started.
    m_sim.clearFaults();
    m_sim.stop();
}

QTEST_MAIN(TestAccountPanel)
#include "test_accountpanel.moc"
