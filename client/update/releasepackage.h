#pragma once

#include <QString>
#include <QStringList>

class CZip;

// A release package and its patcher, the same for the client's start-up and
// the updater: the file and folder names, refilling "mx_update" from a
// package, the publisher's signature on the patcher, and how the patcher is
// called. Blocking (disk work); stateless.
//
// Failures return false with a Chinese reason in `error`; they are not
// logged here (the updater has no log of its own).
namespace ReleasePackage {

// "Update.rar" (a zip archive despite its name).
QString packageFileName();
// "mx_update".
QString unpackFolderName();
// "patch" and the platform's program suffix, at the top of the folder.
QString patcherName();

// Makes `folder` hold exactly the package's entries: the package is
// unpacked into a fresh sibling folder, which then replaces `folder` by
// rename, so nothing an earlier run left behind (an older patcher) survives
// and a failed unpacking leaves `folder` as it was. Entries that are
// absolute, climb out or are links fail before anything of them is written.
// The patcher comes out without execute permission; only verifyPatcher()
// grants it. zip, when given, reports the unpacking's progress.
bool refill(const QString &packagePath, const QString &folder, CZip *zip, QString *error);

// The patcher at the top of `folder`, when it is a plain file carrying a
// valid publisher signature ("<patcher>.sig", key from [security]
// publisherPublicKey); it then gets owner execute permission. Empty
// otherwise, with the reason in error.
QString verifyPatcher(const QString &folder, QString *error);

// Whether a release can be installed into the program folder `folder` in
// place: the user may write there (a build tree, a per-user install). A
// package manager's folder is not writable by the user: the client then
// neither downloads nor unpacks anything there and points the user at the
// download page instead.
bool installsInPlace(const QString &folder);

// The patcher's arguments: the client's executable file name and the
// client's folder with a trailing "/".
QStringList patcherArguments(const QString &executableName, const QString &clientFolder);

} // namespace ReleasePackage
