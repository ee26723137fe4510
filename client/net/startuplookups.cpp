#include "client/net/startuplookups.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/hostchoice.h"
#include "client/core/logtext.h"
#include "client/net/httpaccess.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <memory>

namespace StartupLookups {
namespace {

QString resolverAnswer(const QString &configuredHost)
{
    const QString name = Constants::hostName(configuredHost);
    HttpAccess http;
    return http.get(Constants::get().resolverUrl + QStringLiteral("?dn=")
                    + QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

// The usable address of an answer; an answer that names something else
// than a usable address is noted, and the host name is used.
QString addressOf(const QString &answer, const QString &configuredHost)
{
    const QString address = HostChoice::firstAddress(answer);
    if (address.isEmpty() && !answer.trimmed().isEmpty()) {
        qInfo("%s", qUtf8Printable(QStringLiteral("解析服务的答复不是可用的地址，改用主机名 %1：%2")
                                       .arg(Constants::hostName(configuredHost), LogText::quote(answer.trimmed(), 200))));
    }
    return address;
}

void applyApiAnswer(const QString &answer)
{
    const Constants &c = Constants::get();
    CConfig *config = CConfig::instance();
    const QString apiAddress = addressOf(answer, c.apiHost);
    config->setApiBase(HostChoice::baseUrl(QStringLiteral("https"), apiAddress, c.apiHost));
    // The preview host on the API address is the API's TLS port: https, like
    // every request that may carry the token.
    config->setPreviewBase(apiAddress.isEmpty() ? c.previewBase
                                                : HostChoice::baseUrl(QStringLiteral("https"), apiAddress, c.apiHost));
}

void applyUploadAnswer(const QString &answer)
{
    const Constants &c = Constants::get();
    const QString uploadAddress = addressOf(answer, c.uploadHost);
    CConfig::instance()->setUploadBase(HostChoice::baseUrl(QStringLiteral("http"), uploadAddress, c.uploadHost));
}

QString geoAnswer()
{
    HttpAccess http;
    return http.get(Constants::get().geoUrl);
}

// Runs work on a thread of its own and hands its answer to done() on the
// calling thread, through `context`.
void runAside(QObject *context, std::function<QString()> work, std::function<void(const QString &)> done)
{
    auto answer = std::make_shared<QString>();
    QThread *thread = QThread::create([work = std::move(work), answer] { *answer = work(); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, context, [answer, done = std::move(done)] { done(*answer); });
    thread->start();
}

} // namespace

void resolveServiceHosts()
{
    const Constants &c = Constants::get();
    applyApiAnswer(resolverAnswer(c.apiHost));
    applyUploadAnswer(resolverAnswer(c.uploadHost));
}

void applyRegion(const QString &geoAnswer)
{
    const StorageRegion region = HostChoice::regionSettings(HostChoice::regionForAnswer(geoAnswer));
    CConfig *config = CConfig::instance();
    config->setStorageEndpoint(QStringLiteral("http://") + region.endpoint);
    config->setStorageBucket(region.bucket);
    config->setStorageBucketHost(QStringLiteral("http://") + region.bucket + QLatin1Char('.') + region.endpoint);
}

void chooseStorageRegion()
{
    applyRegion(geoAnswer());
}

Answers lookUpConcurrently(const std::function<QString()> &updateUrl)
{
    const Constants &c = Constants::get();
    Answers answers;
    QEventLoop loop;
    int pending = 4;
    bool apiApplied = false;
    bool uploadArrived = false;
    QString uploadAnswer;
    auto finishOne = [&] {
        if (--pending == 0)
            loop.quit();
    };
    auto applyUploadInOrder = [&] {
        // The upload base follows the API base, as in the sequential order.
        if (apiApplied && uploadArrived) {
            applyUploadAnswer(uploadAnswer);
            finishOne();
        }
    };
    QObject context;

    // The update check starts at once, by the API host's name (its address
    // is not known yet; TLS checks that name either way), so a slow service
    // costs one time-out for all four lookups rather than two in a row.
    // Until the resolver answers, the API base is the host name (what an
    // unusable answer falls back to as well).
    CConfig::instance()->setApiBase(HostChoice::baseUrl(QStringLiteral("https"), QString(), c.apiHost));
    const QString url = updateUrl ? updateUrl() : QString();
    if (url.isEmpty()) {
        finishOne(); // no update check to wait for
    } else {
        runAside(&context, [url] { return HttpAccess().get(url); }, [&](const QString &update) {
            answers.update = update;
            answers.updateAsked = true;
            finishOne();
        });
    }
    runAside(&context, [host = c.apiHost] { return resolverAnswer(host); }, [&](const QString &answer) {
        applyApiAnswer(answer);
        apiApplied = true;
        applyUploadInOrder();
        finishOne(); // the API lookup itself
    });
    runAside(&context, [host = c.uploadHost] { return resolverAnswer(host); }, [&](const QString &answer) {
        uploadAnswer = answer;
        uploadArrived = true;
        applyUploadInOrder();
    });
    runAside(&context, [] { return geoAnswer(); }, [&](const QString &answer) {
        answers.geo = answer;
        finishOne();
    });
    loop.exec();
    return answers;
}

} // namespace StartupLookups
