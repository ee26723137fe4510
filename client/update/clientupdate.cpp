#include "client/update/clientupdate.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"

#include <QUrl>

ClientUpdate::ClientUpdate(QObject *parent)
    : QObject(parent)
{
}

bool ClientUpdate::check()
{
    m_version.clear();
    m_app.clear();
    CConfig *config = CConfig::instance();
    const QString url = config->apiBase() + QStringLiteral("/v2.0/unAuth/appUpdate/qt?appVer=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(config->appVersion()));
    HttpAccess http;
    const QJsonObject answer = JsonValues::parseObject(http.get(url));
    if (JsonValues::errcode(answer) != 0)
        return false;
    const QJsonObject info = answer.value(QLatin1String("updateinfo")).toObject();
    m_version = JsonValues::text(info, "version");
    m_app = JsonValues::text(info, "app");
    return true;
}
