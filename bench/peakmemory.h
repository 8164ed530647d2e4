#pragma once
// The process's peak resident memory, for benchmarks that compare it.

#include <QByteArray>
#include <QFile>

namespace quarvo::bench {

// VmHWM in KiB; -1 when it cannot be read.
inline long peakKiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace quarvo::bench
