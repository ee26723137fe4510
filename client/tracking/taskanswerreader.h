#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Reads an answer of the task query as a stream of events (no JSON
// document of the whole answer) and hands each job group and each task to
// a sink as soon as it is complete, so a whole task list passes through as
// one record at a time. Each record is parsed from its own text and read by
// the same mapping as a parsed answer's (CJob::fromJson,
// CTask::fromServiceJson, CTaskSyncResult):
// a job group is (its "_id", its "jobs"), in the order of "jobsgrp"; tasks
// in the order of "tasks"; elements that are not objects are skipped. The
// answer's other members ("errcode", "syncid", ...) are kept in head().
//
// The sink sees records before the end of the answer is known: whatever it
// writes belongs in a transaction that is committed only when read()
// returned true and the head says the answer counts (errcode 0).
class TaskAnswerReader
{
public:
    class Sink
    {
    public:
        virtual ~Sink() = default;
        // False stops the reading (read() then returns false).
        virtual bool group(const QString &taskId, const QList<CJob> &jobs) = 0;
        virtual bool task(const CTask &task) = 0;
    };

    // Reads the UTF-8 text of an answer. True when it is one whole JSON
    // object, nothing but white space after it, and the sink took every
    // record; false for anything malformed or cut off.
    bool read(const QByteArray &answer, Sink &sink);

    // The answer's members other than "jobsgrp" and "tasks" arrays.
    const QJsonObject &head() const { return m_head; }
    // How many members the answer object had (all of them).
    int memberCount() const { return m_members; }
    // Why read() returned false (for the log).
    QString error() const { return m_error; }

private:
    QJsonObject m_head;
    int m_members = 0;
    QString m_error;
};
