#include "client/net/startuplookups.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/hostchoice.h"
#include "client/core/logtext.h"
#include "client/core/requestrunner.h"
#include "client/net/httpaccess.h"

#include <QEventLoop>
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

QString geoAnswer()
{
    HttpAccess http;
    return http.get(Constants::get().geoUrl);
}

} // namespace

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

void lookUpBehind(
    RequestRunner *runner, const std::function<QString()> &updateUrl, std::function<void(const Answers &)> done)
{
    const Constants &c = Constants::get();
    // What the four lookups have brought so far; the callbacks run on the
    // runner's thread, one at a time.
    struct Progress
    {
        Answers answers;
        int pending = 4;
        bool apiApplied = false;
        bool uploadArrived = false;
        QString uploadAnswer;
        std::function<void(const Answers &)> done;

        void finishOne()
        {
            if (--pending == 0)
                done(answers);
        }
        void applyUploadInOrder()
        {
            // The upload base follows the API base, as in the sequential order.
            if (apiApplied && uploadArrived) {
                applyUploadAnswer(uploadAnswer);
                finishOne();
            }
        }
    };
    auto progress = std::make_shared<Progress>();
    progress->done = std::move(done);

    // The update check starts at once, by the API host's name (its address
    // is not known yet; TLS checks that name either way), so a slow service
    // costs one time-out for all four lookups rather than two in a row.
    // Until the resolver answers, the API base is the host name (what an
    // unusable answer falls back to as well).
    CConfig::instance()->setApiBase(HostChoice::baseUrl(QStringLiteral("https"), QString(), c.apiHost));
    const QString url = updateUrl ? updateUrl() : QString();
    if (url.isEmpty()) {
        --progress->pending; // no update check to wait for
    } else {
        runner->run([url] { return HttpAccess().get(url); }, [progress](const QString &update) {
            progress->answers.update = update;
            progress->answers.updateAsked = true;
            progress->finishOne();
        });
    }
    runner->run([host = c.apiHost] { return resolverAnswer(host); }, [progress](const QString &answer) {
        applyApiAnswer(answer);
        progress->apiApplied = true;
        progress->applyUploadInOrder();
        progress->finishOne(); // the API lookup itself
    });
    runner->run([host = c.uploadHost] { return resolverAnswer(host); }, [progress](const QString &answer) {
        progress->uploadAnswer = answer;
        progress->uploadArrived = true;
        progress->applyUploadInOrder();
    });
    runner->run([] { return geoAnswer(); }, [progress](const QString &answer) {
        progress->answers.geo = answer;
        progress->finishOne();
    });
}

Answers lookUpConcurrently(const std::function<QString()> &updateUrl)
{
    Answers answers;
    QEventLoop loop;
    RequestRunner runner;
    lookUpBehind(&runner, updateUrl, [&](const Answers &looked) {
        answers = looked;
        loop.quit();
    });
    loop.exec();
    return answers;
}

} // namespace StartupLookups
