#include "client/update/clientupdate.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"

#include <QUrl>

ClientUpdate::ClientUpdate(QObject *parent)
    : QObject(parent)
{
}

QString ClientUpdate::checkUrl()
{
    CConfig *config = CConfig::instance();
    return config->apiBase() + QStringLiteral("/v2.0/unAuth/appUpdate/qt?appVer=")
           + QString::fromLatin1(QUrl::toPercentEncoding(config->appVersion()));
}

bool ClientUpdate::check()
{
    HttpAccess http;
    return applyAnswer(http.get(checkUrl()));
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
