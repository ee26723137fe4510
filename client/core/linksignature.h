#pragma once

#include <QString>
#include <QUrl>

// MD5 (32 lowercase hex digits) of the Latin-1 bytes of "a|b|secret", with
// the link-signing secret from configuration. The web site checks it.
QString linkSignature(const QString &a, const QString &b);

// The signed link that opens a page of the web site already logged in as the
// current user; page is the site page to land on, e.g. "trade/recharge".
// now is the Unix time to sign (the current time in production). The result
// carries a signature: never log it.
QUrl webHandOverUrl(const QString &page, qint64 now);

// "client.html?uid=%1&t=%2&token=%3#/list" for the in-client message page.
QString messagePageQuery(qint64 now);
