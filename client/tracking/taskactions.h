#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

// The state changes a user's action on a task makes to its record and at the
// service: preparing and ending a result download, the result folder that
// went missing, a cancelled rendering with its pending bookkeeping in
// CConfig. Stateless, engine side: the views decide what to show, these
// decide what changes; the caller (TaskUseCases) hands the changed record to
// the board, which stores it. Any thread; the service requests
// (cancelRendering, requestShareAddress) block in a local event loop and so
// run on workers (a RequestRunner on the GUI side).
namespace TaskActions {

// Whether a job's results are to be fetched: rendered, or fetched once
// whose file is gone.
bool needsFetch(const CJob &job);
// Loads the task's jobs and marks those to fetch: rendered, or fetched once
// whose file is gone. The copy becomes status 4 at progress 0. Returns
// whether any job is marked.
bool prepareDownload(CTask &task);
// A task with nothing left to fetch: status 3 with its result folder
// (ResultDownloads::taskFolder) as SavePath. An empty folder (none set)
// leaves SavePath as it was.
void finishWithoutDownload(CTask &task, const QString &folder);
// One job's download failed: the job goes back to rendered (cancelled when
// the report says so), the task to finished, so the download can be asked
// for again. Returns the jobs changed.
QList<CJob> recordDownloadFailure(CTask &task, const CJob &job);
// Whether the task's result folder is still there.
bool resultFolderPresent(const CTask &task);
// The results are gone: the task goes back to finished and its downloaded
// jobs to rendered without a path, so they can be fetched again. Loads the
// task's jobs first when it carries none. Returns the jobs changed.
QList<CJob> forgetDownloadedResults(CTask &task);

enum class CancelOutcome { Started, NetworkFailure, Refused };
// Asks the service to cancel the task's rendering. The task is marked as
// cancel-pending in CConfig first (its push updates are ignored meanwhile)
// and unmarked again when the cancellation did not start - unless an earlier
// request had started one. *code receives the service's code.
CancelOutcome cancelRendering(const CTask &task, int isCancelSave, int *code = nullptr);

// The result file of one job went missing: a downloaded task goes back to
// finished, and a downloaded job to rendered without a path. Returns whether
// the job changed.
bool forgetJobDownload(CTask &task, CJob &job);

enum class ShareOutcome { Address, Refused };
// Asks the service for the share address of a job's result.
ShareOutcome requestShareAddress(const QString &jobId, QString *address);

} // namespace TaskActions
