#pragma once

#include <QJsonObject>
#include <QString>

// A parsed login answer (password, WeChat/QQ and binding logins).
struct CLoginResult
{
    int errcode = -1;     // "errcode"; -1 when missing
    QString token;        // "token"
    QString uid;          // "uid"
    QString syncid;       // "syncid"
    qint64 currentTime = 0; // "currentTime", Unix seconds

    static CLoginResult fromJson(const QJsonObject &json);
};
