#pragma once

#include <QString>

// The two texts the render progress dialog makes of the renderer's progress
// line: "当前任务:" with the line before its bracketed elapsed time, and the
// elapsed and estimated total time ("hh:mm:ss", "--:--:--" when not given).
// A pure function of the line; any thread.
struct VrayProgressText
{
    QString status;
    QString time;

    static VrayProgressText parse(const QString &processInfo);
};
