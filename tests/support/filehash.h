#pragma once

// The SHA-256 of a file as lower-case hex, read as a stream: how tests and
// benchmarks compare a downloaded or assembled file with the simulator's.

#include <QCryptographicHash>
#include <QFile>
#include <QString>

// Empty when the file cannot be read.
inline QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}
