#pragma once

// Peak resident memory of a benchmark process, read from /proc (Linux):
// what the benchmarks print beside their throughput.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace PeakMemory {

// Peak resident memory of this process since the last reset, in MiB; -1
// when /proc cannot be read.
inline double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts a new peak from the current resident size.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace PeakMemory
