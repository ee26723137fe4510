#pragma once

#include "client/core/lockedfield.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

// Temporary object-storage credentials; always read and written together.
struct StorageCredentials
{
    QString accessKeyId;
    QString keySecret;
    QString securityToken;
    QDateTime expire; // local time
};

// The logged-in user: profile from "/v2.0/user/<uid>", what was typed in the
// login dialog (memory only) and the temporary storage credentials. One per
// process, created on first use, alive until exit; each login overwrites it.
// Fields are read as copies under the object's lock.
class CUser
{
public:
    static CUser *instance();

    SKY_LOCKED_FIELD(QString, uid, setUid);
    SKY_LOCKED_FIELD(QString, username, setUsername);
    SKY_LOCKED_FIELD(QString, password, setPassword);
    SKY_LOCKED_FIELD(int, remember, setRemember) = 0;
    SKY_LOCKED_FIELD(int, autologin, setAutologin) = 0;
    SKY_LOCKED_FIELD(QString, nickname, setNickname);
    SKY_LOCKED_FIELD(QString, phone, setPhone);
    SKY_LOCKED_FIELD(int, status, setStatus) = 0;
    SKY_LOCKED_FIELD(QString, grade, setGrade);
    SKY_LOCKED_FIELD(double, balance, setBalance) = 0.0;
    SKY_LOCKED_FIELD(int, coupon, setCoupon) = 0;
    SKY_LOCKED_FIELD(QDateTime, lastLogin, setLastLogin);
    SKY_LOCKED_FIELD(QDateTime, regdate, setRegdate);
    SKY_LOCKED_FIELD(QString, email, setEmail);
    SKY_LOCKED_FIELD(int, emailPass, setEmailPass) = 0;
    SKY_LOCKED_FIELD(QString, thumb, setThumb);
    SKY_LOCKED_FIELD(QString, pcode, setPcode);
    SKY_LOCKED_FIELD(QString, wxopenid, setWxopenid);
    SKY_LOCKED_FIELD(QString, wxunionid, setWxunionid);
    SKY_LOCKED_FIELD(QString, qqopenid, setQqopenid);
    SKY_LOCKED_FIELD(int, isSignIn, setIsSignIn) = 0;
    SKY_LOCKED_FIELD(int, jPoints, setJPoints) = 0;
    SKY_LOCKED_FIELD(int, clientJobWarn, setClientJobWarn) = 0;
    SKY_LOCKED_FIELD(int, weixinJobWarn, setWeixinJobWarn) = 0;
    SKY_LOCKED_FIELD(int, jobWarnInterval, setJobWarnInterval) = 0;
    SKY_LOCKED_FIELD(int, stsRefreshMargin, setStsRefreshMargin) = 10;

public:
    CUser() = default;

    // Sets the profile fields from the user JSON by key; a missing key gives
    // the field's default. Does not touch uid, typed login data or credentials.
    void parseUserJson(const QJsonObject &json);

    StorageCredentials storageCredentials() const;
    void setStorageCredentials(const StorageCredentials &credentials);
    // Only the security token, as after a refused renewal.
    void clearSecurityToken();

private:
    mutable QMutex m_lock;
    StorageCredentials m_credentials;
};
