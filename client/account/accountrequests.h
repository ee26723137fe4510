#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <limits>

class RequestRunner;

// The service requests behind the registration, phone binding and account
// binding forms, for their widgets, which never call the service
// themselves: each request's answer comes back read (its errcode and its
// JSON object), and the form decides what to show.
//
// Free functions. The forms use the asynchronous forms: the request runs on
// a worker of the form's own RequestRunner and `done` is called on the
// form's (GUI) thread with the answer - never after the runner stopped or
// went with its form, and no event loop runs inside the form's slot
// meanwhile. The blocking forms are for workers. A failed request, an empty
// answer or one that is not a JSON object has errcode NoErrcode.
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

// The asynchronous forms of the requests above, and the user record's raw
// answer (LoginBookkeeping reads it).
using Done = std::function<void(const Answer &answer)>;
void phoneExists(RequestRunner *runner, const QString &phone, Done done);
void requestAuthCode(RequestRunner *runner, const QString &phone, const QString &clientAddress, Done done);
void registerWithPhone(RequestRunner *runner, const QString &phone, int from, const QString &openid,
                       const QString &password, const QString &code, Done done);
void bindWithPhone(RequestRunner *runner, const QString &phone, int from, const QString &openid,
                   const QString &password, Done done);
void bindThirdLogin(RequestRunner *runner, int from, const QString &openid, const QString &uid, Done done);
void fetchUser(RequestRunner *runner, const QString &uid, std::function<void(const QString &answer)> done);

// The base of the service's own sign-in and binding pages.
QString servicePageBase();

} // namespace AccountRequests
