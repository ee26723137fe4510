#pragma once

// Test helpers for answering the client's modal dialogs (MessageDialog,
// FloatDialog and anything started through ModalSeam::run).
//
//   ScopedModalAnswer answer("btnyes");          // click a button by name
//   int r = MessageDialog::showMessage(...);     // r == 1, answer.seen() == 1
//
//   ScopedModalAnswer inspect([](QDialog *d) {   // look, then answer
//       return ModalAnswer::click(d, "btncancel");
//   });

#include "client/shell/modalseam.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

namespace ModalAnswer {

// Clicks the named button of the dialog and returns the dialog's result
// (0 when the button does not exist).
inline int click(QDialog *dialog, const char *objectName)
{
    auto *button = dialog->findChild<QAbstractButton *>(QLatin1String(objectName));
    if (!button)
        return -1;
    dialog->setResult(0);
    button->click();
    return dialog->result();
}

} // namespace ModalAnswer

// Installs a ModalSeam hook for its lifetime and counts the dialogs it saw.
class ScopedModalAnswer
{
public:
    explicit ScopedModalAnswer(std::function<int(QDialog *)> answer)
    {
        ModalSeam::setHook([this, answer](QDialog *d) {
            ++m_seen;
            m_lastTitle = d->windowTitle();
            return answer(d);
        });
    }
    explicit ScopedModalAnswer(const char *buttonName)
        : ScopedModalAnswer([name = QByteArray(buttonName)](QDialog *d) {
              return ModalAnswer::click(d, name.constData());
          })
    {
    }
    ~ScopedModalAnswer() { ModalSeam::clearHook(); }
    ScopedModalAnswer(const ScopedModalAnswer &) = delete;
    ScopedModalAnswer &operator=(const ScopedModalAnswer &) = delete;

    int seen() const { return m_seen; }
    QString lastTitle() const { return m_lastTitle; }

private:
    int m_seen = 0;
    QString m_lastTitle;
};
