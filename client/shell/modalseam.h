#pragma once

#include <QtGlobal>

#include <functional>

class QDialog;

// Runs the client's modal dialogs (MessageDialog, FloatDialog and any dialog
// started through run()). Production code always gets QDialog::exec(). A
// test installs a hook that is called with the built dialog instead of the
// modal run; its return value is the result code the caller sees (click a
// button of the dialog and return dialog->result(), or return a code). A
// dialog with delete-on-close is deleted after the hook, as exec() would.
// GUI thread only.
namespace ModalSeam {

using Hook = std::function<int(QDialog *dialog)>;

void setHook(Hook hook);
void clearHook();
bool hasHook();

// exec() or the hook; returns the result code.
int run(QDialog *dialog);

} // namespace ModalSeam
