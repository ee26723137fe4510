/*
 * Wires the share flow and the upload retry question to a session window. ShowShareWx runs two
 * modal dialogs in turn through ModalSeam: the job selection, then the share card for the chosen
 * jobs. The task list and detail connections only pass their task into it, and the retry question
 * is a callback handed to the pipeline.
 */
#include "client/app/sharewiring.h"

#include "client/pipeline/submissionpipeline.h"
#include "client/shell/messagedialog.h"
#include "client/shell/modalseam.h"
#include "client/tracking/taskboard.h"
#include "client/views/selectsharejob.h"
#include "client/views/sharejob.h"
#include "client/views/taskdetail.h"
#include "client/views/tasklist.h"

#include <QPointer>
#include <QWidget>

namespace ShareWiring {

void ShowShareWx(QWidget *window, TaskBoard *board, CTask task)
{
    // A guard so that the card is built only if the window still exists after the selection's
    // modal run.
    const QPointer<QWidget> owner(window);
    auto *select = new SelectShareJob(window);
    select->setWindowTitle(QStringLiteral("微信分享-") + task.taskName);
    if (board)
        task = board->withJobs(task);
    select->setTask(task);
    const QPointer<SelectShareJob> alive(select);
    const int result = ModalSeam::run(select);
    // The selection can be destroyed during its modal run; its job ids are then unreadable, so
    // nothing more happens.
    if (!alive)
        return;
    // The ids are read before the selection is deleted; it has no delete-on-close and is freed
    // here.
    const QStringList jobIds = select->jobIds();
    delete select;
    if (result != QDialog::Accepted || !owner)
        return;
    auto *card = new ShareJob(owner);
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->setTask(task);
    card->setJobIds(jobIds);
    ModalSeam::run(card);
}

void attachTaskList(TaskList *list, TaskBoard *board, QWidget *window)
{
    // A weak pointer: once the board is gone, ShowShareWx gets null and shares the task without
    // loading its jobs.
    const QPointer<TaskBoard> tasks(board);
    QObject::connect(list, &TaskList::ShareWxClick, window,
                     [window, tasks](const CTask &task) { ShowShareWx(window, tasks, task); });
}

void attachDetail(TaskDetail *detail, TaskBoard *board, QWidget *window)
{
    const QPointer<TaskBoard> tasks(board);
    QObject::connect(detail, &TaskDetail::ShareWxClick, window,
                     [window, tasks](const CTask &task) { ShowShareWx(window, tasks, task); });
}

void attachRetryQuestion(SubmissionPipeline *pipeline, QWidget *window)
{
    const QPointer<QWidget> owner(window);
    pipeline->setRetryQuestion([owner](const CTask &, const QString &text) {
        if (!owner)
            return false;
        // Only a return of 1 counts as yes; any other value declines the retry.
        return MessageDialog::showMessage(owner, QString(), text, QMessageBox::Yes | QMessageBox::No,
                                          QMessageBox::Yes) == 1;
    });
}

} // namespace ShareWiring
