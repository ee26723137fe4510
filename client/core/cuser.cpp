/*
 * Implements the process-wide user object, its profile reader and its storage credentials. Every
 * member here takes m_lock, the mutex the SKY_LOCKED_FIELD accessors also use, so no single read
 * overlaps parseUserJson or a credential change.
 */
#include "client/core/cuser.h"

#include "client/core/jsonvalues.h"

CUser *CUser::instance()
{
    // Created once on the first call, even when threads race, and never deleted.
    static CUser *user = new CUser;
    return user;
}

void CUser::parseUserJson(const QJsonObject &json)
{
    using namespace JsonValues;
    // The lock is held for the whole update, so getters wait until every profile field is set.
    QMutexLocker locker(&m_lock);
    m_nickname = text(json, "nickname");
    m_phone = text(json, "phone");
    m_status = integer(json, "status");
    m_grade = text(json, "grade");
    m_balance = real(json, "balance");
    m_coupon = integer(json, "coupon");
    m_lastLogin = localTime(json, "lastLogin");
    m_regdate = localTime(json, "regdate");
    m_email = text(json, "email");
    m_emailPass = integer(json, "emailPass");
    m_thumb = text(json, "thumb");
    m_pcode = text(json, "pcode");
    m_wxopenid = text(json, "wxopenid");
    m_wxunionid = text(json, "wxunionid");
    m_qqopenid = text(json, "qqopenid");
    m_isSignIn = integer(json, "isSignIn");
    m_jPoints = integer(json, "jPoints");
    m_clientJobWarn = integer(json, "clientJobWarn");
    m_weixinJobWarn = integer(json, "weixinJobWarn");
    m_jobWarnInterval = integer(json, "jobWarnInterval");
}

StorageCredentials CUser::storageCredentials() const
{
    QMutexLocker locker(&m_lock);
    // The copy is taken under the lock, so all four parts come from the same update.
    return m_credentials;
}

void CUser::setStorageCredentials(const StorageCredentials &credentials)
{
    QMutexLocker locker(&m_lock);
    m_credentials = credentials;
}

void CUser::clearSecurityToken()
{
    QMutexLocker locker(&m_lock);
    // The key id, secret and expiry stay as they were.
    m_credentials.securityToken.clear();
}
