// The render progress fetch against the service simulator: its records
// follow the simulated clock from the job's start, the image grows with the
// progress, the job ends with done "1"; both requests carry the token, on
// the preview server and on the API server alike, and need it.

#include "client/core/cconfig.h"
#include "client/preview/getvrayprocess.h"
#include "tests/support/simfixture.h"

#include <QImage>
#include <QSignalSpy>
#include <QtTest>

class TestPreviewSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordFollowsTheClock();
    void knobsSteerTheRecord();
    void bothRequestsCarryTheToken_data();
    void bothRequestsCarryTheToken();
    void noTokenNoPreview();

private:
    // Runs one fetch and reports through emitted whether exactly one getVaryImg signal came; the
    // spy is read as soon as fetch returns, so the signal has to come before it returns. Without
    // it, a default record is returned.
    CVrayImgInfo fetch(bool *emitted);
    // Started once in initTestCase and shared by every test; each test clears its preview settings
    // with DELETE /preview at the end.
    SimFixture m_sim;
    QString m_jobId;
    QString m_token;
};

void TestPreviewSim::initTestCase()
{
    // Registered before any signal carrying CVrayImgInfo is spied on and read back with value<>().
    registerPreviewMetaTypes();
    const QString error = m_sim.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString uid = m_sim.account(QStringLiteral("13900000001"), QStringLiteral("pw123456"));
    m_token = SimFixture::login(QStringLiteral("13900000001"), QStringLiteral("pw123456"));
    QVERIFY(!m_token.isEmpty());
    // Stored in CConfig, so every GetVrayProcess built later sends this user's token.
    CConfig::instance()->setToken(m_token);
    // With the clock frozen, time moves only through "advance", so later.now equals first.now plus
    // exactly 21600.
    m_sim.control("POST", QStringLiteral("/clock"), {{"freeze", true}});
    m_sim.control("POST", QStringLiteral("/render"), {{"enabled", false}});
    // One task with one job for this user; its JobId is kept for all tests below.
    m_sim.control("POST", QStringLiteral("/tasks"), {{"uid", uid}, {"count", 1}, {"status", 1}, {"jobs", 1}});
    const QJsonArray tasks = m_sim.control("GET", QStringLiteral("/tasks?uid=") + uid).value("tasks").toArray();
    QVERIFY(!tasks.isEmpty());
    const QJsonObject task = tasks.at(0).toObject();
    m_jobId = task.value("jobs").toArray().at(0).toObject().value("JobId").toString();
    QVERIFY(!m_jobId.isEmpty());
}

CVrayImgInfo TestPreviewSim::fetch(bool *emitted)
{
    GetVrayProcess fetcher;
    QSignalSpy spy(&fetcher, &GetVrayProcess::getVaryImg);
    fetcher.fetch(m_jobId);
    *emitted = spy.size() == 1;
    return *emitted ? spy.at(0).at(0).value<CVrayImgInfo>() : CVrayImgInfo();
}

void TestPreviewSim::recordFollowsTheClock()
{
    // Far from done: a day of rendering.
    m_sim.control("POST", QStringLiteral("/preview/") + m_jobId, {{"duration", 86400}});
    bool emitted = false;
    const CVrayImgInfo first = fetch(&emitted);
    QVERIFY(emitted);
    QCOMPARE(first.done, 0);
    QVERIFY(first.processInfo.contains(QLatin1String(" est]")));
    QVERIFY(first.now > 0);
    QVERIFY(!first.imageData.isEmpty());
    QVERIFY(!QImage::fromData(first.imageData).isNull());

    m_sim.control("POST", QStringLiteral("/clock"), {{"advance", 21600}}); // a quarter of the day
    const CVrayImgInfo later = fetch(&emitted);
    QVERIFY(emitted);
    QCOMPARE(later.now, first.now + 21600);
    // 21600 seconds is a quarter of the 86400-second duration, so the progress grows by 25.
    QCOMPARE(later.process, first.process + 25);
    // The image and the line both change with the progress, not only the numbers.
    QVERIFY(later.imageData != first.imageData);
    QVERIFY(later.processInfo != first.processInfo);

    // Past its duration the job's preview is done: no line, no image.
    m_sim.control("POST", QStringLiteral("/preview/") + m_jobId, {{"duration", 60}});
    const CVrayImgInfo done = fetch(&emitted);
    QVERIFY(emitted);
    QCOMPARE(done.done, 1);
    QVERIFY(done.processInfo.isEmpty());
    QVERIFY(done.imageData.isEmpty());
    m_sim.control("DELETE", QStringLiteral("/preview"));
}

void TestPreviewSim::knobsSteerTheRecord()
{
    const QString path = QStringLiteral("/preview/") + m_jobId;
    // Here processInfo is given to the simulator directly, and the fetched record must carry it
    // unchanged.
    m_sim.control("POST", path, {{"duration", 86400}, {"processInfo", "[00:01:02.3] x [00:10:00.0 est]"}});
    bool emitted = false;
    QCOMPARE(fetch(&emitted).processInfo, QStringLiteral("[00:01:02.3] x [00:10:00.0 est]"));
    QVERIFY(emitted);
    // An empty line with done "0" leaves nothing to report, so no signal comes.
    m_sim.control("POST", path, {{"processInfo", ""}, {"done", "0"}});
    fetch(&emitted);
    QVERIFY(!emitted); // nothing to say yet
    // An empty answer from the server gives no signal either, even though a line is set.
    m_sim.control("POST", path, {{"processInfo", "x"}, {"emptyAnswer", true}});
    fetch(&emitted);
    QVERIFY(!emitted);
    m_sim.control("DELETE", QStringLiteral("/preview"));
}

void TestPreviewSim::bothRequestsCarryTheToken_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("preview server") << "preview";
    QTest::newRow("API server (resolved preview base)") << "api";
}

void TestPreviewSim::bothRequestsCarryTheToken()
{
    QFETCH(QString, server);
    m_sim.control("POST", QStringLiteral("/preview/") + m_jobId, {{"duration", 86400}});
    const QString before = CConfig::instance()->previewBase();
    if (server == QLatin1String("preview"))
        CConfig::instance()->setPreviewBase(QStringLiteral("https://localhost:%1").arg(m_sim.port("preview")));
    m_sim.clearRequests();
    bool emitted = false;
    QVERIFY(!fetch(&emitted).imageData.isEmpty());
    // Exactly one metadata request and one image request per fetch, and each must carry the token.
    const QJsonArray meta = m_sim.requests(QStringLiteral("/preview_meta"));
    const QJsonArray image = m_sim.requests(QStringLiteral("/preview/") + m_jobId + QStringLiteral(".jpg"));
    QCOMPARE(meta.size(), 1);
    QCOMPARE(image.size(), 1);
    for (const QJsonArray &list : {meta, image}) {
        const QJsonObject request = list.at(0).toObject();
        QCOMPARE(request.value("server").toString(), server);
        const QJsonObject headers = request.value("headers").toObject();
        QString authorization;
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // The header name is matched without regard to case, since a request may send it in
            // any capitalisation.
            if (it.key().compare(QLatin1String("authorization"), Qt::CaseInsensitive) == 0)
                authorization = it.value().toString();
        }
        QCOMPARE(authorization, QStringLiteral("Bearer ") + m_token);
    }
    // The base is put back so later tests use the resolved base again.
    CConfig::instance()->setPreviewBase(before);
    m_sim.control("DELETE", QStringLiteral("/preview"));
}

void TestPreviewSim::noTokenNoPreview()
{
    // The simulator's preview routes need the token: without one (or with
    // another user's) there is neither record nor image.
    m_sim.control("POST", QStringLiteral("/preview/") + m_jobId, {{"duration", 86400}});
    m_sim.account(QStringLiteral("13900000002"), QStringLiteral("pw123456"));
    const QString other = SimFixture::login(QStringLiteral("13900000002"), QStringLiteral("pw123456"));
    QVERIFY(!other.isEmpty());
    // Both an empty token and another user's token must get nothing, neither record nor image.
    for (const QString &token : {QString(), other}) {
        CConfig::instance()->setToken(token);
        // The cached image file is removed so a leftover from an earlier fetch cannot be emitted
        // as if fetched.
        QFile::remove(GetVrayProcess::imagePath(m_jobId));
        bool emitted = false;
        fetch(&emitted);
        QVERIFY(!emitted);
    }
    // The right token is restored before the direct downloads, so the first download failing shows
    // that downloads do not send it unless asked.
    CConfig::instance()->setToken(m_token);
    HttpAccess http;
    const QString image = QDir::temp().filePath(QStringLiteral("preview-no-token.png"));
    QVERIFY(!http.download(CConfig::instance()->previewBase() + QStringLiteral("/preview/") + m_jobId
                               + QStringLiteral(".jpg"),
                           image));
    // With downloads told to send the token, the same URL succeeds.
    http.setDownloadsSendToken(true);
    QVERIFY(http.download(CConfig::instance()->previewBase() + QStringLiteral("/preview/") + m_jobId
                              + QStringLiteral(".jpg"),
                          image));
    QFile::remove(image);
    m_sim.control("DELETE", QStringLiteral("/preview"));
}

QTEST_GUILESS_MAIN(TestPreviewSim)
#include "test_preview_sim.moc"
