/*
 * Turns one task or change query answer into a CTaskSyncResult by walking the "jobsgrp" and
 * "tasks" arrays in order. Each group becomes a pair of its "_id" and the jobs parsed from it, and
 * each task is parsed in its service form.
 */
#include "client/tracking/ctasksyncresult.h"

#include "client/core/jsonvalues.h"

#include <QJsonArray>

CTaskSyncResult CTaskSyncResult::fromJson(const QJsonObject &json)
{
    CTaskSyncResult result;
    result.errcode = JsonValues::errcode(json);
    // Presence is kept apart from the value, because sync() compares or stores the id only when
    // the key was there.
    result.hasSyncid = json.contains(QLatin1String("syncid"));
    result.syncid = JsonValues::text(json, "syncid");

    const QJsonArray groups = json.value(QLatin1String("jobsgrp")).toArray();
    result.groups.reserve(groups.size());
    for (const QJsonValue &value : groups) {
        if (!value.isObject())
            continue;
        const QJsonObject group = value.toObject();
        // A job with an empty TaskId takes this id when the merge writes it.
        const QString taskId = JsonValues::text(group, "_id");
        QList<CJob> jobs;
        const QJsonArray jobArray = group.value(QLatin1String("jobs")).toArray();
        jobs.reserve(jobArray.size());
        for (const QJsonValue &job : jobArray) {
            if (job.isObject())
                jobs.append(CJob::fromJson(job.toObject()));
        }
        result.groups.append(Group(taskId, jobs));
    }

    const QJsonArray tasks = json.value(QLatin1String("tasks")).toArray();
    result.tasks.reserve(tasks.size());
    for (const QJsonValue &task : tasks) {
        if (task.isObject())
            result.tasks.append(CTask::fromServiceJson(task.toObject()));
    }
    return result;
}
