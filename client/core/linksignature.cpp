/*
 * Builds signed links to the web site. linkSignature hashes two values with the configured secret,
 * and both link builders sign the current uid together with the given time.
 */
#include "client/core/linksignature.h"

#include "client/core/constants.h"
#include "client/core/cuser.h"

#include <QCryptographicHash>

QString linkSignature(const QString &a, const QString &b)
{
    const QString text = a + QLatin1Char('|') + b + QLatin1Char('|') + Constants::get().linkSecret;
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QUrl webHandOverUrl(const QString &page, qint64 now)
{
    const QString uid = CUser::instance()->uid();
    const QString t = QString::number(now);
    // auth is the Base64 of "uid|t"; t also travels in clear, and the token signs uid and t.
    const QString auth = QString::fromLatin1((uid + QLatin1Char('|') + t).toLatin1().toBase64());
    const QString token = linkSignature(uid, t);
    // Every value is percent-encoded: the page comes from the caller and
    // Base64 carries "+", "/" and "=".
    auto enc = [](const QString &v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    // The template takes page, auth, time and token in that order. In StrictMode a malformed
    // result gives an invalid QUrl instead of being repaired.
    const QString url = Constants::get().clientLoginPageUrl().arg(enc(page), enc(auth), t, token);
    return QUrl(url, QUrl::StrictMode);
}

QString messagePageQuery(qint64 now)
{
    const QString uid = CUser::instance()->uid();
    const QString t = QString::number(now);
    // Only uid needs percent-encoding: t is decimal digits and the signature is hex.
    return QStringLiteral("client.html?uid=%1&t=%2&token=%3#/list")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(uid)), t, linkSignature(uid, t));
}
