#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "client/net/callsite.h"

#include <utility>

// Every REST endpoint of the service that the client calls, one typed
// function each, so that no widget builds a "/v2.0/..." address and every
// value placed in a path or query is percent-encoded in one place.
//
// Each call is one blocking request through HttpAccess (its local event loop
// keeps the calling thread's events flowing, its limits apply) against the
// API base of CConfig, with the session's token where the service wants it.
// The answer text is returned as received; an empty text means no usable
// answer (HttpAccess has logged why). Callers interpret the answer with the
// rules of their own feature. Usable from any thread; each call takes its
// caller's place (filled in by default) for HttpAccess's GUI-thread check.
namespace ServiceApi {

// POST /v2.0/unAuth/login with username and password.
QString login(const QString &username, const QString &password, CallSite site = CallSite::here());
// GET /v2.0/user/<uid>.
QString fetchUser(const QString &uid, CallSite site = CallSite::here());
// POST /v2.0/signin with uid and from=client.
QString signIn(const QString &uid, CallSite site = CallSite::here());
// GET /v2.0/currentTime.
QString serverTime(CallSite site = CallSite::here());
// GET /v2.0/task/IsOwnMoney?taskid=&access_token= (the service reads the
// token from the query on this one).
QString isPaid(const QString &taskId, CallSite site = CallSite::here());
// GET /v2.0/money/<uid>.
QString money(const QString &uid, CallSite site = CallSite::here());
// POST /v2.0/task/cancel with taskid and IsCancelSave.
QString cancelTask(const QString &taskId, int isCancelSave, CallSite site = CallSite::here());
// POST /v2.0/job/cancel with jobid and IsCancelSave.
QString cancelJob(const QString &jobId, int isCancelSave, CallSite site = CallSite::here());
// GET /v2.0/unAuth/appUpdate/qt?appVer=.
QString appUpdate(const QString &appVersion, CallSite site = CallSite::here());
QString appUpdateUrl(const QString &appVersion);

// GET /v2.0/task/OrderId.
QString orderId(CallSite site = CallSite::here());
// POST /v2.0/job?appVer=&cpuType=&platForm=&isRenderID= with the job form
// fields (sent in ascending order of their names).
QString submitJob(const QList<std::pair<QString, QVariant>> &fields, const QString &appVersion, const QString &cpuType,
    const QString &platForm, int isRenderID, CallSite site = CallSite::here());

// POST /v2.0/job/shareAddress with jobid.
QString shareAddress(const QString &jobId, CallSite site = CallSite::here());

// GET <previewBase>/preview_meta?jobid=: the render progress record of a job.
QString previewMeta(const QString &jobId, CallSite site = CallSite::here());
// Downloads <previewBase>/preview/<jobId>.jpg into path (replaced only when
// the whole picture arrived; at most a picture's size, within a time limit).
bool previewImage(const QString &jobId, const QString &path, CallSite site = CallSite::here());

// GET /v2.0/config/jobwarn with uid, clientjobwarn, weixinjobwarn and
// jobwarninterval in the query and uid also as a header: the user's
// render-progress reminders.
QString jobWarn(const QString &uid, int clientJobWarn, int weixinJobWarn, int jobWarnInterval, CallSite site = CallSite::here());

// GET of a job's result address: its OssOutput moved to the current API
// base and ending in /v2.0/download/realurl/<jobId>. The address comes
// from the service as a whole; HttpAccess sends the token only when it
// names the service's own host over https.
QString resultAddress(const QString &address, CallSite site = CallSite::here());

// The address of a user's avatar picture on the static host.
QString avatarUrl(const QString &thumb);

// GET /v2.0/sync/offline?uid=: the push messages queued while the user
// was offline (a JSON array of Base64 texts; the service hands them out once).
QString offlineMessages(const QString &uid, CallSite site = CallSite::here());
// GET /v2.0/sync/unread?uid=: the number of unread private messages.
QString unreadMessages(const QString &uid, CallSite site = CallSite::here());
// The WeChat and QQ sign-in. Pages shown in the sign-in window and
// addresses handed to the third party name the API host (with its port),
// never the resolved address in the API base: the certificate names the
// host. "https://<apiHost>" with no trailing slash.
QString servicePageBase();
// GET /v2.0/unAuth/phone/isExist?phone=, without the session's token.
QString phoneExists(const QString &phone, CallSite site = CallSite::here());
// POST /v2.0/unAuth/authCode with from=register, ip and phone.
QString requestAuthCode(const QString &phone, const QString &ip, CallSite site = CallSite::here());
// POST /v2.0/unAuth/bindWithPhone with from (0 WeChat, 1 QQ), openid,
// password and phone: binds the outside account to an existing one.
QString bindWithPhone(const QString &phone, int from, const QString &openid, const QString &password, CallSite site = CallSite::here());
// POST /v2.0/unAuth/register with authcode, from, openid, password and
// phone: a new account for the phone, bound to the outside account.
QString registerWithPhone(const QString &phone, int from, const QString &openid, const QString &password,
    const QString &authCode, CallSite site = CallSite::here());
// POST /v2.0/bindWithPhone with from, openid and uid, with the session's
// token: binds an outside account to the logged-in user.
QString bindThirdLogin(int from, const QString &openid, const QString &uid, CallSite site = CallSite::here());
// GET /v2.0/job/previewPic?jobid=: the address of a job's picture for
// sharing.
QString previewPic(const QString &jobId, CallSite site = CallSite::here());
// GET /v2.0/task/model/<taskId>: the address of a task's stored scene
// package ("modelPath").
QString modelAddress(const QString &taskId, CallSite site = CallSite::here());
// POST /v2.0/task/model/delete with taskid: the service drops the package.
QString deleteModel(const QString &taskId, CallSite site = CallSite::here());

} // namespace ServiceApi
