#pragma once

// The user's settings row in render.db (table `settings`), loaded into and
// saved from CConfig. Core cannot depend on the store, so these live here.

// Fills CConfig's resultPath, autoStart, notWarn and skin from the row; no
// row (or a failed read) leaves them as they are. A stored result folder that
// is a Windows drive path (the template's "C:/澜绘结果") reads as the default
// result folder of this platform. Returns whether a row was read.
bool loadSettings();

// Replaces the row with CConfig's resultPath, autoStart, appVersion, notWarn
// and skin. Delete and insert run in one transaction, so a failing insert
// leaves the previous row in place. Returns whether the row was written.
bool saveSettings();
