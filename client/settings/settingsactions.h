#pragma once

#include <QString>

// What the settings panel changes, without the panel: the result folder,
// start with the system, the render-progress reminders and the clearing of
// the local cache. GUI thread (the settings row goes through the default
// database connection); failures are logged by the store and reported by
// the return value.
namespace SettingsActions {

// Makes folder the result folder (the settings row follows on its own).
bool setResultPath(const QString &folder);

// Writes the start entry for programPath or removes it, then sets the
// autoStart setting. False, with the setting left as it was, when the
// entry could not be written or removed.
bool setAutoStart(bool enabled, const QString &programPath);

// Sends the reminder values to the service (a blocking request in a local
// event loop) and stores them in CUser once the service took them. False,
// with CUser unchanged, when there was no answer, it was not JSON or its
// errcode was not 0.
bool setJobWarn(int clientJobWarn, int weixinJobWarn, int jobWarnInterval);

// The reminder interval the panel offers for a stored one: 15, 30 and 45
// stay, anything else reads as 60.
int offeredInterval(int jobWarnInterval);

// Empties the local store and deletes render.db, so that the next pass of
// the login loop builds it afresh from the template. To be run after the
// main window and the session's workers are gone: they hold connections to
// the file. Returns whether the file is gone.
bool clearLocalCache();

} // namespace SettingsActions
