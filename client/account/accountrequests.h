#pragma once

#include <QJsonObject>
#include <QString>

#include <limits>

// The service requests behind the registration, phone binding and account
// binding forms, for their widgets, which never call the service
// themselves: each request's answer comes back read (its errcode and its
// JSON object), and the form decides what to show.
//
// Free functions, GUI thread. Each blocks in one request of at most 10 s
// (the forms' next step depends on the answer; CONTRIBUTING lists them):
// the calling form refuses a second request while one runs and re-checks
// that it is still there afterwards. A failed request, an empty answer or
// one that is not a JSON object has errcode NoErrcode.
namespace AccountRequests {

constexpr int NoErrcode = std::numeric_limits<int>::min();

struct Answer
{
    int errcode = NoErrcode; // NoErrcode also when the key is missing
    QJsonObject json;
};

// Reads a raw answer as above.
Answer read(const QString &answer);

// "isPhoneExist" of the answer: 0 new, 1 known.
Answer phoneExists(const QString &phone);
Answer requestAuthCode(const QString &phone, const QString &clientAddress);
// from: 0 WeChat, 1 QQ; openid: the unbound sign-in's thirdLoginId. The
// answers are login answers.
Answer registerWithPhone(
    const QString &phone, int from, const QString &openid, const QString &password, const QString &code);
Answer bindWithPhone(const QString &phone, int from, const QString &openid, const QString &password);
// Binds a WeChat/QQ account to the logged-in user.
Answer bindThirdLogin(int from, const QString &openid, const QString &uid);

// The base of the service's own sign-in and binding pages.
QString servicePageBase();

} // namespace AccountRequests
