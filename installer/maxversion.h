#pragma once

#include <QString>
#include <QVector>

// One 3ds Max release the installer looks for: its display name, release
// year, internal version number and the two install keys under the machine
// part of the registry (English-language first, then Chinese-language; the
// same key twice for the releases that have only one). A plain value.
struct MaxVersion
{
    QString name;
    int year = 0;
    QString version;
    QString englishKey;
    QString chineseKey;

    // The sixteen known releases, in the order they are scanned and listed.
    static const QVector<MaxVersion> &table();
};
