/*
 * Keeps one process-wide hook and runs a dialog either through exec() or through the hook,
 * deleting a delete-on-close dialog afterwards as exec() would.
 */
#include "client/shell/modalseam.h"

#include <QDialog>

namespace ModalSeam {
namespace {
Hook &hookRef()
{
    static Hook hook;
    return hook;
}
} // namespace

void setHook(Hook hook) { hookRef() = std::move(hook); }
void clearHook() { hookRef() = nullptr; }
bool hasHook() { return bool(hookRef()); }

int run(QDialog *dialog)
{
    if (!hookRef())
        return dialog->exec();
    const Hook hook = hookRef(); // the hook may replace itself
    const bool deleteOnClose = dialog->testAttribute(Qt::WA_DeleteOnClose);
    // Delete-on-close is turned off so a close inside the hook leaves the dialog alive until the
    // hook returns.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const int result = hook(dialog);
    if (deleteOnClose)
        delete dialog;
    return result;
}

} // namespace ModalSeam
