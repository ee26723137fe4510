#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// One answer of the task query or the change query, parsed: the errcode,
// the job groups ("jobsgrp", one per task id, in order), the tasks
// ("tasks", in order) and the change query's "syncid". Missing arrays are
// empty lists; elements that are not objects are skipped (they would
// otherwise become blank rows). A plain value, built and used on one worker thread.
struct CTaskSyncResult
{
    using Group = QPair<QString, QList<CJob>>;

    int errcode = -1;
    QList<Group> groups;
    QList<CTask> tasks;
    bool hasSyncid = false;
    QString syncid;

    static CTaskSyncResult fromJson(const QJsonObject &json);
};
