#pragma once

struct LoginLoopSteps;

// The windows of a session that the login loop opens: the login dialogs,
// the plug-in installation and the main window. Each is filled in by the
// subsystem that builds it; a step this build does not have yet stays empty
// and the loop falls back as documented (no WeChat/QQ dialog: back to the
// password login).
namespace SessionWindows {
void fill(LoginLoopSteps &steps);
} // namespace SessionWindows
