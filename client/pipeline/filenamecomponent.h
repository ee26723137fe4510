#pragma once

#include <QString>

// A name that comes from the plug-in or the service and is used as one
// component of a local path (or as an archive entry name): path separators,
// the names "." and "..", characters Windows does not allow in file names
// and control characters all become "_", so the name can never point
// anywhere but into the folder it is placed in. Pure function, any thread.
QString fileNameComponent(const QString &name);
