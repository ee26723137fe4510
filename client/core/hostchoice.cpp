#include "client/core/hostchoice.h"

#include "client/core/jsonvalues.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace HostChoice {

QString firstAddress(const QString &answer)
{
    QString text = answer.trimmed();
    const int semicolon = text.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        text = text.left(semicolon).trimmed();
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text))
        return QString();
    // Qt also reads shortened forms ("127.1", "1"): an IPv4 answer is the
    // full dotted quad or nothing.
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !dottedQuad.match(text).hasMatch())
        return QString();
    // Addresses no server can have: connecting there would fail or reach
    // something else than the service.
    if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)
        || address.isMulticast() || address.isBroadcast())
        return QString();
    // A zone ("%eth0", even an empty one) names an interface of this
    // machine, and a base URL cannot carry it.
    if (text.contains(QLatin1Char('%')))
        return QString();
    // Qt reads an address with blanks inside ("81:db8:: 1") after squeezing
    // them, but a base URL with them is no URL.
    for (const QChar c : qAsConst(text)) {
        if (c.isSpace())
            return QString();
    }
    return text;
}

QString baseUrl(const QString &scheme, const QString &address, const QString &configuredHost)
{
    if (address.isEmpty())
        return scheme + QStringLiteral("://") + configuredHost;
    QString host = address;
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']'); // IPv6 literal
    return scheme + QStringLiteral("://") + host + Constants::hostPort(configuredHost);
}

Region regionForProvince(const QString &province)
{
    static const QStringList east = {
        QStringLiteral("上海"), QStringLiteral("江苏"), QStringLiteral("浙江"), QStringLiteral("安徽"),
        QStringLiteral("福建"), QStringLiteral("江西"), QStringLiteral("山东"), QStringLiteral("台湾"),
    };
    static const QStringList south = {
        QStringLiteral("广东"), QStringLiteral("广西"), QStringLiteral("海南"), QStringLiteral("香港"),
        QStringLiteral("澳门"), QStringLiteral("四川"), QStringLiteral("贵州"), QStringLiteral("云南"),
        QStringLiteral("重庆"), QStringLiteral("西藏"),
    };
    if (east.contains(province, Qt::CaseSensitive))
        return Region::East;
    if (south.contains(province, Qt::CaseSensitive))
        return Region::South;
    return Region::North;
}

Region regionForAnswer(const QString &answer)
{
    bool ok = false;
    const QJsonObject json = JsonValues::parseObject(answer, &ok);
    if (!ok || !json.contains(QLatin1String("ret")) || JsonValues::integer(json, "ret") != 1)
        return Region::North;
    const QString province = JsonValues::text(json, "province");
    if (province.isEmpty())
        return Region::North;
    return regionForProvince(province);
}

StorageRegion regionSettings(Region region)
{
    const Constants &c = Constants::get();
    switch (region) {
    case Region::East: return c.east;
    case Region::South: return c.south;
    case Region::North: break;
    }
    return c.north;
}

} // namespace HostChoice
