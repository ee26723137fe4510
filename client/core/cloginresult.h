#pragma once

#include <QJsonObject>
#include <QString>

// A parsed login answer (password, WeChat/QQ and binding logins).
struct CLoginResult
{
    // "errcode"; -1 when missing or not an integer, and also when the answer
    // says 0 without a token or uid.
    int errcode = -1;
    QString token;        // "token"
    QString uid;          // "uid"
    QString syncid;       // "syncid"
    qint64 currentTime = 0; // "currentTime", Unix seconds

    static CLoginResult fromJson(const QJsonObject &json);
    // errcode 0 with a token and a uid.
    bool succeeded() const { return errcode == 0 && !token.isEmpty() && !uid.isEmpty(); }
};
