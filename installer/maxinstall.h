#pragma once

#include <QMetaType>
#include <QString>

// One 3ds Max installation the installer works on: its release year, its
// folder (always with a trailing separator), its display name and whether
// the plug-in is complete there. A plain value.
struct MaxInstall
{
    int year = 0;
    QString folder;
    QString name;
    bool installed = false;
};
Q_DECLARE_METATYPE(MaxInstall)
