/*
 * Builds each service address from CConfig's API or preview base plus a fixed path,
 * percent-encodes every caller value placed in a path or query, and runs the request through a
 * short-lived HttpAccess. Form fields go through addParam, which HttpAccess keeps in a QMap and
 * writes out, sorted by name, as a percent-encoded body for POST. The Request wrapper creates one
 * HttpAccess per call and hands it to deleteLater when the call returns; UnAuthRequest also
 * switches the token off.
 */
#include "client/net/api/serviceapi.h"

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/net/httpaccess.h"

#include <QUrl>

namespace ServiceApi {
namespace {

QString encoded(const QString &value)
{
    // toPercentEncoding escapes every byte except letters, digits and -._~, so a value can add
    // neither a path segment nor a query parameter: a/b&c becomes a%2Fb%26c.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString api(const QString &path)
{
    // apiBase() is read on every call, so a base changed in CConfig applies from the next request
    // on; path supplies the leading slash.
    return CConfig::instance()->apiBase() + path;
}

// Released with deleteLater: a reply of the nested event loop may still
// reach the object while the call unwinds.
struct Request
{
    HttpAccess *http = new HttpAccess;
    ~Request() { http->deleteLater(); }
    HttpAccess *operator->() const { return http; }
};

QString get(const QString &url, CallSite site)
{
    // The temporary Request lives until the end of the full expression, so its HttpAccess goes to
    // deleteLater only after get() has returned the text.
    return Request()->get(url, site);
}

} // namespace

QString login(const QString &username, const QString &password, CallSite site)
{
    Request http;
    http->addParam(QStringLiteral("username"), username);
    http->addParam(QStringLiteral("password"), password);
    return http->post(api(QStringLiteral("/v2.0/unAuth/login")), site);
}

QString fetchUser(const QString &uid, CallSite site)
{
    // The uid comes from the network; it only ever names one path segment.
    return get(api(QStringLiteral("/v2.0/user/") + encoded(uid)), site);
}

QString signIn(const QString &uid, CallSite site)
{
    Request http;
    http->addParam(QStringLiteral("uid"), uid);
    http->addParam(QStringLiteral("from"), QStringLiteral("client"));
    return http->post(api(QStringLiteral("/v2.0/signin")), site);
}

QString serverTime(CallSite site)
{
    return get(api(QStringLiteral("/v2.0/currentTime")), site);
}

QString isPaid(const QString &taskId, CallSite site)
{
    // Both values are percent-encoded so that neither can add parameters of
    // its own; HttpAccess keeps the token out of its log lines.
    return get(api(QStringLiteral("/v2.0/task/IsOwnMoney?taskid=") + encoded(taskId) + QStringLiteral("&access_token=")
        + encoded(CConfig::instance()->token())), site);
}

QString money(const QString &uid, CallSite site)
{
    return get(api(QStringLiteral("/v2.0/money/") + encoded(uid)), site);
}

namespace {

// Shared by cancelTask and cancelJob, which differ only in path and id field name. IsCancelSave is
// stored as a QVariant int, which formBody writes as decimal text.
QString cancel(const QString &path, const QString &idField, const QString &id, int isCancelSave, CallSite site)
{
    // The ids travel in the form body, which HttpAccess percent-encodes.
    Request http;
    http->addParam(idField, id);
    http->addParam(QStringLiteral("IsCancelSave"), isCancelSave);
    return http->post(api(path), site);
}

} // namespace

QString cancelTask(const QString &taskId, int isCancelSave, CallSite site)
{
    return cancel(QStringLiteral("/v2.0/task/cancel"), QStringLiteral("taskid"), taskId, isCancelSave, site);
}

QString cancelJob(const QString &jobId, int isCancelSave, CallSite site)
{
    return cancel(QStringLiteral("/v2.0/job/cancel"), QStringLiteral("jobid"), jobId, isCancelSave, site);
}

QString appUpdateUrl(const QString &appVersion)
{
    return api(QStringLiteral("/v2.0/unAuth/appUpdate/qt?appVer=") + encoded(appVersion));
}

QString appUpdate(const QString &appVersion, CallSite site)
{
    return get(appUpdateUrl(appVersion), site);
}

QString orderId(CallSite site)
{
    return get(api(QStringLiteral("/v2.0/task/OrderId")), site);
}

QString submitJob(const QList<std::pair<QString, QVariant>> &fields, const QString &appVersion, const QString &cpuType,
    const QString &platForm, int isRenderID, CallSite site)
{
    Request http;
    // Fields pass through the QMap, so a name given twice keeps its last value, and the body is
    // ordered by name whatever order the list has. isRenderID is a number and needs no encoding.
    for (const auto &field : fields)
        http->addParam(field.first, field.second);
    // Joined, not filled in with arg(): an encoded value holds "%" itself.
    return http->post(api(QStringLiteral("/v2.0/job?appVer=") + encoded(appVersion) + QStringLiteral("&cpuType=")
        + encoded(cpuType) + QStringLiteral("&platForm=") + encoded(platForm) + QStringLiteral("&isRenderID=")
        + QString::number(isRenderID)), site);
}

QString shareAddress(const QString &jobId, CallSite site)
{
    Request http;
    http->addParam(QStringLiteral("jobid"), jobId);
    return http->post(api(QStringLiteral("/v2.0/job/shareAddress")), site);
}

namespace {

QString preview(const QString &path)
{
    return CConfig::instance()->previewBase() + path;
}

} // namespace

QString previewMeta(const QString &jobId, CallSite site)
{
    return get(preview(QStringLiteral("/preview_meta?jobid=") + encoded(jobId)), site);
}

bool previewImage(const QString &jobId, const QString &path, CallSite site)
{
    Request http;
    // blockingDownload uses a configured limit as given and treats a negative one as none, so the
    // picture bound is set here explicitly.
    http->setBodyLimit(HttpAccess::PictureBodyLimit);
    http->setTimeLimit(HttpAccess::RequestLimitMs);
    // Both preview requests carry the token; the record's GET does anyway.
    http->setDownloadsSendToken(true);
    // jobId is encoded before ".jpg" is appended, so the name stays one path segment.
    return http->download(preview(QStringLiteral("/preview/") + encoded(jobId) + QStringLiteral(".jpg")), path, site);
}

QString jobWarn(const QString &uid, int clientJobWarn, int weixinJobWarn, int jobWarnInterval, CallSite site)
{
    Request http;
    // For a GET, HttpAccess sends each addParam field as a request header, so uid goes as a header
    // and, encoded, in the query; the three integers need no encoding.
    http->addParam(QStringLiteral("uid"), uid);
    return http->get(api(QStringLiteral("/v2.0/config/jobwarn?uid=%1&clientjobwarn=%2&weixinjobwarn=%3&jobwarninterval=%4")
                             .arg(encoded(uid), QString::number(clientJobWarn), QString::number(weixinJobWarn),
                                  QString::number(jobWarnInterval))), site);
}

QString avatarUrl(const QString &thumb)
{
    // thumb is joined as given. The @!avatar_big suffix also marks the address as a preview for
    // downloadWithProgress, which then skips its status log line.
    return Constants::get().staticBase + thumb + QStringLiteral("@!avatar_big");
}

QString resultAddress(const QString &address, CallSite site)
{
    // The address is used whole, without encoding. perform() refuses anything but http or https
    // with a host, and isServiceUrl decides whether the token goes along.
    return get(address, site);
}

QString offlineMessages(const QString &uid, CallSite site)
{
    return get(api(QStringLiteral("/v2.0/sync/offline?uid=") + encoded(uid)), site);
}

QString unreadMessages(const QString &uid, CallSite site)
{
    return get(api(QStringLiteral("/v2.0/sync/unread?uid=") + encoded(uid)), site);
}

QString servicePageBase()
{
    const Constants &c = Constants::get();
    return QStringLiteral("https://") + c.apiHostName() + c.apiHostPort();
}

namespace {

// The requests made before anyone is logged in: no session token may go
// along, whatever CConfig still holds.
struct UnAuthRequest : Request
{
    // With the token switched off, perform() never reads CConfig's token and sends no
    // Authorization header to any host.
    UnAuthRequest() { http->setSendsToken(false); }
};

} // namespace

QString phoneExists(const QString &phone, CallSite site)
{
    return UnAuthRequest()->get(api(QStringLiteral("/v2.0/unAuth/phone/isExist?phone=") + encoded(phone)), site);
}

QString requestAuthCode(const QString &phone, const QString &ip, CallSite site)
{
    UnAuthRequest http;
    http->addParam(QStringLiteral("from"), QStringLiteral("register"));
    http->addParam(QStringLiteral("ip"), ip);
    http->addParam(QStringLiteral("phone"), phone);
    return http->post(api(QStringLiteral("/v2.0/unAuth/authCode")), site);
}

QString bindWithPhone(const QString &phone, int from, const QString &openid, const QString &password, CallSite site)
{
    UnAuthRequest http;
    http->addParam(QStringLiteral("from"), QString::number(from));
    http->addParam(QStringLiteral("openid"), openid);
    http->addParam(QStringLiteral("password"), password);
    http->addParam(QStringLiteral("phone"), phone);
    return http->post(api(QStringLiteral("/v2.0/unAuth/bindWithPhone")), site);
}

QString registerWithPhone(const QString &phone, int from, const QString &openid, const QString &password,
    const QString &authCode, CallSite site)
{
    UnAuthRequest http;
    http->addParam(QStringLiteral("authcode"), authCode);
    http->addParam(QStringLiteral("from"), QString::number(from));
    http->addParam(QStringLiteral("openid"), openid);
    http->addParam(QStringLiteral("password"), password);
    http->addParam(QStringLiteral("phone"), phone);
    return http->post(api(QStringLiteral("/v2.0/unAuth/register")), site);
}

QString bindThirdLogin(int from, const QString &openid, const QString &uid, CallSite site)
{
    // Unlike the unAuth calls, this one uses Request, so the logged-in user's token goes along.
    Request http;
    http->addParam(QStringLiteral("from"), QString::number(from));
    http->addParam(QStringLiteral("openid"), openid);
    http->addParam(QStringLiteral("uid"), uid);
    return http->post(api(QStringLiteral("/v2.0/bindWithPhone")), site);
}

QString previewPic(const QString &jobId, CallSite site)
{
    return get(api(QStringLiteral("/v2.0/job/previewPic?jobid=") + encoded(jobId)), site);
}

QString modelAddress(const QString &taskId, CallSite site)
{
    // taskId is encoded into a single path segment, as uid is in fetchUser and money.
    return get(api(QStringLiteral("/v2.0/task/model/") + encoded(taskId)), site);
}

QString deleteModel(const QString &taskId, CallSite site)
{
    Request http;
    http->addParam(QStringLiteral("taskid"), taskId);
    return http->post(api(QStringLiteral("/v2.0/task/model/delete")), site);
}

} // namespace ServiceApi
