#include "client/update/clientupdate.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QUrl>

ClientUpdate::ClientUpdate(QObject *parent)
    : QObject(parent)
{ }

QString ClientUpdate::checkUrl()
{
    return ServiceApi::appUpdateUrl(CConfig::instance()->appVersion());
}

bool ClientUpdate::check()
{
    return applyAnswer(ServiceApi::appUpdate(CConfig::instance()->appVersion()));
}

bool ClientUpdate::applyAnswer(const QString &text)
{
    m_version.clear();
    m_app.clear();
    const QJsonObject answer = JsonValues::parseObject(text);
    if (JsonValues::errcode(answer) != 0)
        return false;
    const QJsonObject info = answer.value(QLatin1String("updateinfo")).toObject();
    const QString version = JsonValues::text(info, "version").trimmed();
    const QString app = JsonValues::text(info, "app").trimmed();
    // Anything less than a newer version with a web address is no offer: an
    // empty address would start the updater, which only restarts the client,
    // on every start; the running version would be offered for ever.
    const QUrl url(app, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (version.isEmpty() || version == CConfig::instance()->appVersion() || !url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    m_version = version;
    m_app = app;
    return true;
}
