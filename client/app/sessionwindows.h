#pragma once

class LoginReadiness;
struct LoginLoopSteps;

// The windows of a session that the login loop opens: the login dialogs,
// the plug-in installation and the main window. Each is filled in by the
// subsystem that builds it; a step this build does not have yet stays empty
// and the loop falls back as documented (no WeChat/QQ dialog: back to the
// password login).
//
// With a readiness, the login dialog shows before the store is open and the
// service hosts are known, and waits for them (see loginDialog).
namespace SessionWindows {
void fill(LoginLoopSteps &steps, LoginReadiness *readiness = nullptr);
} // namespace SessionWindows
