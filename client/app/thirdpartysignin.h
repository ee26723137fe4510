#pragma once

#include <QString>

class Settings;

// The WeChat/QQ steps of the login loop and the binding dialogs of the
// settings panel, wired from the account widgets. GUI thread only.
namespace ThirdPartySignIn {

// The sign-in window for kind 0 (WeChat) or 1 (QQ), run modally. Before it
// opens, the previous session's token and user are cleared, so nothing of
// the last user travels with the sign-in or the binding form. Returns 2
// (json is a login answer with a token and uid), 1 (json holds a
// "thirdLoginId") or 0 for everything else: closed, cancelled, or a page
// outcome that lacks what its code needs, or a browser module that does not
// load (BrowserParts).
int login(int kind, QString *json);

// The binding form for an unbound sign-in; true when it logged in.
bool bind(int kind, const QString &thirdLoginId);

// Lets the settings panel open the account binding dialog and the WeChat
// notice.
void attach(Settings *settings);

} // namespace ThirdPartySignIn
