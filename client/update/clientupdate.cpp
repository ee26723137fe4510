#include "client/update/clientupdate.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"


ClientUpdate::ClientUpdate(QObject *parent)
    : QObject(parent)
{
}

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
    m_version = JsonValues::text(info, "version");
    m_app = JsonValues::text(info, "app");
    return true;
}
