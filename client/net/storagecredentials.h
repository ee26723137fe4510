#pragma once

// Fetches the temporary object-storage credentials of the logged-in user
// ("/v2.0/token?uid=") into CUser. Blocking (up to 5 attempts of 10 s while
// the answer is not JSON); callable from any thread.
// Returns false and changes nothing when no attempt gave JSON; returns false
// and clears only the security token when the service refuses (errcode not 0).
bool fetchStorageCredentials();

class QJsonObject;
class QString;

// Takes a token answer that is a JSON object (`answer` its text, for the
// log) into CUser, as fetchStorageCredentials does: true and the new
// credentials with errcode 0; false and only the security token cleared
// otherwise.
bool takeStorageCredentials(const QJsonObject &json, const QString &answer);
