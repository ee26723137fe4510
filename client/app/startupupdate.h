#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The update step of start-up, after the service hosts are known and before
// the storage region is chosen: when the service offers a newer release,
// hands over to the pre-downloaded release's patcher or to the updater
// `update`, both started detached (a waiting client would hold the
// single-instance lock the next client needs). Runs on the main thread
// while the login dialog is shown, before anyone can log in; its questions
// go in front of that dialog, through the modal seam, and program starts
// through ProcessStarter.
//
// A program folder the user cannot write (an installed package) takes no
// release in place: when a newer release is offered, the user is asked
// whether to open the download page of the new package instead, nothing is
// written into the folder and start-up goes on.
//
// An update loop cannot trap the client: the version handed over for is
// recorded first, and a start offered that same version again skips the
// hand-over once. A program that cannot be started is logged and start-up
// goes on.
namespace StartupUpdate {

struct Context
{
    QString folder; // the client's folder (Update.rar, mx_update, update)
    QString executableName; // the running program's file name
    std::function<bool()> maxRunning; // whether 3ds Max runs
    bool installsInPlace = true; // whether a release can replace the folder's files
    QWidget *dialogParent = nullptr; // the window its questions go in front of
};

// The running program's folder and file name, whether that folder is
// writable, and the process check for "3dsmax.exe".
Context defaultContext();

// answer is the update check's answer text, fetched with the other
// start-up lookups. Returns the exit code when the client is to end now
// (handed over, or the user must close 3ds Max first), none to go on.
std::optional<int> run(const QString &answer, const Context &context = defaultContext());

// The registry value that marks the version handed over for.
QString handOverKey();

// The question asked instead of a hand-over where the folder takes no
// release: "V" + the offered version is filled in.
QString downloadPageQuestion(const QString &version);

} // namespace StartupUpdate
