#include "client/update/clientupdate.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QUrl>

ClientUpdate::ClientUpdate(QObject *parent)
    : QObject(parent)
{
}

bool ClientUpdate::check()
{
    m_version.clear();
    m_app.clear();
    const QJsonObject answer = JsonValues::parseObject(ServiceApi::appUpdate(CConfig::instance()->appVersion()));
    if (JsonValues::errcode(answer) != 0)
        return false;
    const QJsonObject info = answer.value(QLatin1String("updateinfo")).toObject();
    m_version = JsonValues::text(info, "version");
    m_app = JsonValues::text(info, "app");
    return true;
}
