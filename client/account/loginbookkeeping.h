#pragma once

#include "client/core/cloginresult.h"

#include <QJsonObject>
#include <QString>

#include <functional>

// What every way of logging in does with a successful login answer (the
// password login, the WeChat/QQ login and the binding login): the session
// in CConfig and the profile in CUser. GUI thread. complete() and
// refreshUserProfile() block in the user request's local event loop (the
// login dialog, the account panel); the forms that must not block fetch the
// user record on their runner and use begin()/finish() and
// applyUserProfile().
namespace LoginBookkeeping {

// In this order: token and serverTime of CConfig; the user record
// "<apiBase>/v2.0/user/<uid>" parsed into CUser (a failed request leaves the
// profile empty); the uid of CUser; serverSyncid of CConfig, localSyncid from
// the `user` table, and firstSync exactly when the local one is empty and the
// server's is not. Returns the user record as answered (empty when none).
QJsonObject complete(const CLoginResult &result);
// complete() in two halves, for a form that fetches the user record on a
// worker (AccountRequests::fetchUser) in between: begin() sets token and
// serverTime, finish() takes the user record's answer and does the rest.
void begin(const CLoginResult &result);
QJsonObject finish(const CLoginResult &result, const QString &userAnswer);

// Sends the password login, again while no answer came, at most `attempts`
// times; stops early once `stop` says so. Returns the last answer text
// (empty when none came).
QString requestLogin(const QString &username, const QString &password, int attempts,
                     const std::function<bool()> &stop = {});

// Parses a login answer text and runs complete() on it.
CLoginResult completeFromAnswer(const QString &answer);

// Asks for the logged-in user's record and parses it into CUser. Returns
// false, leaving CUser as it was, when the request fails or the answer is
// not the user record (not JSON, or an errcode other than 0).
bool refreshUserProfile();
// The same with the user record's answer fetched elsewhere.
bool applyUserProfile(const QString &userAnswer);

// Makes CUser a fresh, empty record: profile, uid, typed login data and the
// storage credentials.
void resetUser();

} // namespace LoginBookkeeping
