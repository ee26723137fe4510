#pragma once

// The user's settings row in render.db (table `settings`), loaded into and
// saved from UserSettings. Core cannot depend on the store, so these live
// here. The row's columns are the key names of UserSettings' table, plus
// `version` (the client version that wrote it).

// Fills UserSettings' resultPath, autoStart, notWarn and skin from the row
// (no save follows); no row (or a failed read) leaves them as they are. A
// stored result folder that is a Windows drive path (the template's
// "C:/澜绘结果") reads as the default result folder of this platform.
// Returns whether a row was read.
bool loadSettings();

// Replaces the row with UserSettings' values and CConfig's appVersion.
// Delete and insert run in one transaction, so a failing insert leaves the
// previous row in place. Returns whether the row was written.
bool saveSettings();

// From the first call on, every change of a UserSettings value is saved at
// once (saveSettings) while a database is open; a change made while none is
// open, or by loadSettings, writes nothing. openDatabase calls it; calling
// it again does nothing more.
void saveSettingsOnChange();
