#pragma once

#include "client/core/cjob.h"
#include "client/core/ctask.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVector>

// The one table of the task and job columns: each column of `task` and
// `task_detail` is one line naming its record field and the statements it
// takes part in. The insert and update statements, the binding and the row
// reading of CTaskDB are generated from it, so a new column is one line
// here (and one in the template or an upgrade step). Store-internal.

// Reads the columns of the current row by name. A column an un-upgraded
// database lacks, or a NULL, gives the record's default.
class RecordRow
{
public:
    explicit RecordRow(const QSqlQuery &query) : m_query(query), m_record(query.record()) {}

    QVariant value(const char *name) const
    {
        const int index = m_record.indexOf(QLatin1String(name));
        return index < 0 ? QVariant() : m_query.value(index);
    }

private:
    const QSqlQuery &m_query;
    QSqlRecord m_record;
};

template <typename Record>
struct RecordColumn
{
    enum Use : unsigned {
        Read = 1,   // read back from a row
        Insert = 2, // written by the insert statement
        Update = 4, // set by the update statement
        Key = 8,    // names the row in the update statement's where clause
        Service = 16, // carried by the service's task object: the merge of a
                      // service task writes these and keeps the client's own
    };
    const char *name;
    unsigned use;
    QVariant (*get)(const Record &record);
    void (*set)(Record &record, const QVariant &value);
};

using TaskColumn = RecordColumn<CTask>;
using JobColumn = RecordColumn<CJob>;

const QVector<TaskColumn> &taskColumns();
const QVector<JobColumn> &jobColumns();

// "insert into <table>(a,b) values(:a,:b)" over the Insert columns.
template <typename Record>
QString insertStatement(const char *table, const QVector<RecordColumn<Record>> &columns);
// "update <table> set a=:a,... where k=:k and ..." over Update and Key.
template <typename Record>
QString updateStatement(const char *table, const QVector<RecordColumn<Record>> &columns, const QString &extraWhere = QString());
// Binds every column the statement names.
template <typename Record>
void bindColumns(QSqlQuery &query, const QVector<RecordColumn<Record>> &columns, const Record &record, unsigned use);
template <typename Record>
Record readColumns(const RecordRow &row, const QVector<RecordColumn<Record>> &columns);

// A date-time column's text as Qt's SQLite driver stores it
// (Qt::ISODateWithMs, UTF-8): local date-times of years 0 to 9999 without
// Qt's printf-based formatting (a first load writes tens of thousands of
// them), every other through QDateTime::toString. Empty for an invalid one.
QByteArray dateTimeText(const QDateTime &value);

// What is derived after a task row was read: the owner, finishTime falling
// back to submitTime, IsAnim.
void completeTaskFromRow(CTask &task);
