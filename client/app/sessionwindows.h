#pragma once

struct LoginLoopSteps;

// The windows of a session that the login loop opens: the login dialogs,
// the plug-in installation and the main window, plus the start-up update
// check. Each is filled in by the subsystem that builds it; a step this
// build does not have yet stays empty and the loop falls back as documented
// (no WeChat/QQ dialog: back to the password login).
namespace SessionWindows {
void fill(LoginLoopSteps &steps);
// The start-up update check; returns when start-up should go on.
void runUpdateCheck();
} // namespace SessionWindows
