/*
 * Builds the column tables for tasks and jobs and the SQL text, bindings and row reading that are
 * generated from them. Each table entry pairs a column name and its use flags with a getter and a
 * setter. The column<M>() helper makes both from a pointer to member and picks the
 * toColumn/fromColumn overload by the field's type. insertStatement and updateStatement assemble
 * statement text from the flags, bindColumns fills the placeholders those same flags selected, and
 * readColumns applies the setters to a RecordRow; completeTaskFromRow then fills in what a row
 * does not carry.
 */
#include "client/store/recordcolumns.h"

#include "client/core/cuser.h"

#include <QStringList>

namespace {

// Splits a pointer-to-member type into its class and its field type, so column<&CTask::width>
// knows both the record it reads and which toColumn/fromColumn overload applies. Only the
// pointer-to-data-member form is specialised, so any other template argument fails to compile.
template <typename T>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*>
{
    using Record = R;
    using Type = T;
};

// Column value of a field.
QVariant toColumn(int v) { return v; }
QVariant toColumn(double v) { return v; }
QVariant toColumn(const QString &v) { return v; }
// A null date-time is stored as NULL, which reads back as "no date-time".
QVariant toColumn(const QDateTime &v) { return v.isValid() ? QVariant(v) : QVariant(QVariant::DateTime); }
// Lists are stored as one text through listText; the matching fromColumn overloads parse them back
// with stringListFromText or intListFromText.
QVariant toColumn(const QStringList &v) { return listText(v); }
QVariant toColumn(const QList<int> &v) { return listText(v); }

// Field value of a column; NULL (or a missing column) keeps the default.
void fromColumn(const QVariant &v, int &field) { if (!v.isNull()) field = v.toInt(); }
void fromColumn(const QVariant &v, double &field) { if (!v.isNull()) field = v.toDouble(); }
// No null check here: a NULL or missing column reads as an empty string.
void fromColumn(const QVariant &v, QString &field) { field = v.toString(); }
// Text that does not parse counts as no date-time.
void fromColumn(const QVariant &v, QDateTime &field)
{
    if (v.isNull())
        return;
    // Text that is not a date-time gives an invalid QDateTime, which is replaced by a default one
    // so that an unparsable value and NULL end up alike.
    const QDateTime dt = v.toDateTime();
    field = dt.isValid() ? dt : QDateTime();
}
void fromColumn(const QVariant &v, QStringList &field) { field = stringListFromText(v.toString()); }
void fromColumn(const QVariant &v, QList<int> &field) { field = intListFromText(v.toString()); }

// One getter per field: reads r.*M and converts it with the toColumn overload for the field's
// type. Its address goes into the column table.
template <auto M>
QVariant get(const typename MemberOf<decltype(M)>::Record &r)
{
    return toColumn(r.*M);
}

// One setter per field, the counterpart of get<M>: passes the field by reference to the fromColumn
// overload for its type.
template <auto M>
void set(typename MemberOf<decltype(M)>::Record &r, const QVariant &v)
{
    fromColumn(v, r.*M);
}

// get<M> and set<M> are plain functions without captures, so their addresses fit RecordColumn's
// function-pointer members.
template <auto M>
RecordColumn<typename MemberOf<decltype(M)>::Record> column(const char *name, unsigned use)
{
    return {name, use, &get<M>, &set<M>};
}

using T = TaskColumn;
using J = JobColumn;
// Read, Insert and Update have the same values in TaskColumn and JobColumn, since both come from
// RecordColumn's Use enum, so All and NoUpdate serve both tables.
constexpr unsigned All = T::Read | T::Insert | T::Update; // read, inserted, updated
// For key columns: written by the insert and matched in the update's where clause, but never
// rewritten by the update.
constexpr unsigned NoUpdate = T::Read | T::Insert;

} // namespace

// Built once on the first call (a function-local static, so its initialisation is thread-safe) and
// returned by reference. The entries' order is the column order of the generated insert statement.
const QVector<TaskColumn> &taskColumns()
{
    // id is Read only: it is never part of an insert or update, so its value comes only from
    // reading a row.
    static const QVector<TaskColumn> columns{
        column<&CTask::id>("id", T::Read),
        column<&CTask::width>("width", All | T::Service),
        column<&CTask::height>("height", All | T::Service),
        column<&CTask::cameras>("cameras", All | T::Service),
        column<&CTask::format>("format", All),
        column<&CTask::useVrmap>("useVrmap", All | T::Service),
        column<&CTask::vrHeight>("vrHeight", All),
        column<&CTask::vrWidth>("vrWidth", All),
        column<&CTask::vrMode>("vrMode", All),
        column<&CTask::vrMap>("vrMap", All),
        column<&CTask::vrlMap>("vrlMap", All),
        column<&CTask::maxVersion>("maxVersion", All),
        column<&CTask::vrayVersion>("vrayVersion", All),
        column<&CTask::taskName>("taskName", All | T::Service),
        column<&CTask::maxFileName>("maxFileName", All | T::Service),
        column<&CTask::frames>("frames", All | T::Service),
        column<&CTask::speed>("speed", All | T::Service),
        column<&CTask::allfile>("allfile", All),
        // A record always belongs to the logged-in user: the row's uid is
        // neither read nor taken from the record.
        {"uid", T::Insert | T::Key, [](const CTask &) { return QVariant(CUser::instance()->uid()); }, nullptr},
        column<&CTask::ossModelPath>("ossModelPath", All),
        column<&CTask::fileSize>("fileSize", All | T::Service),
        column<&CTask::orderSn>("orderSn", NoUpdate | T::Key),
        column<&CTask::status>("status", All | T::Service),
        column<&CTask::progress>("progress", All),
        column<&CTask::statusText>("statusText", All),
        // Kept as text in the table.
        {"showProgress", All, [](const CTask &t) { return QVariant(QString::number(t.showProgress)); },
         [](CTask &t, const QVariant &v) { t.showProgress = v.toString().toInt(); }},
        column<&CTask::totalTimes>("totalTimes", All | T::Service),
        column<&CTask::totalPrice>("totalPrice", All | T::Service),
        column<&CTask::finishTime>("finishTime", All | T::Service),
        column<&CTask::jobNum>("jobNum", All | T::Service),
        column<&CTask::taskId>("taskId", All | T::Service),
        column<&CTask::submitTime>("submitTime", All | T::Service),
        column<&CTask::SavePath>("SavePath", All),
        column<&CTask::orderTime>("orderTime", All | T::Service),
        column<&CTask::isPre>("isPre", All | T::Service),
        column<&CTask::preHeight>("preHeight", All | T::Service),
        column<&CTask::preWidth>("preWidth", All | T::Service),
        column<&CTask::HasFinish>("HasFinish", All | T::Service),
        column<&CTask::DelFlag>("DelFlag", All),
        column<&CTask::isRenderID>("isRenderID", All | T::Service),
        column<&CTask::isAO>("isAO", All | T::Service),
        column<&CTask::framesString>("framesString", All | T::Service),
        column<&CTask::ShareOk>("ShareOk", All | T::Service),
        column<&CTask::DownOk>("DownOk", All | T::Service),
        column<&CTask::ModelExist>("ModelExist", All | T::Service),
    };
    return columns;
}

// taskId and JobId together name a job row: an update matches both of them and rewrites neither.
const QVector<JobColumn> &jobColumns()
{
    static const QVector<JobColumn> columns{
        column<&CJob::TaskId>("taskId", NoUpdate | J::Key),
        column<&CJob::Camera>("Camera", All),
        column<&CJob::Cores>("Cores", All),
        column<&CJob::ElapsedMinutes>("ElapsedMinutes", All),
        column<&CJob::FinishTime>("FinishTime", All),
        column<&CJob::Frame>("Frame", All),
        column<&CJob::Height>("Height", All),
        column<&CJob::JobId>("JobId", NoUpdate | J::Key),
        column<&CJob::OssOutput>("OssOutput", All),
        column<&CJob::Price>("Price", All),
        column<&CJob::StartTime>("StartTime", All),
        column<&CJob::Status>("Status", All),
        column<&CJob::Width>("Width", All),
        column<&CJob::Path>("Path", All),
        column<&CJob::ShareOk>("ShareOk", All),
    };
    return columns;
}

// Example: for columns id (Read), width (All) and uid (Insert|Key) on table task this yields
// "insert into task(width,uid) values(:width,:uid)".
template <typename Record>
QString insertStatement(const char *table, const QVector<RecordColumn<Record>> &columns)
{
    QStringList names, values;
    for (const auto &c : columns) {
        if (!(c.use & RecordColumn<Record>::Insert))
            continue;
        names << QLatin1String(c.name);
        values << QLatin1Char(':') + QLatin1String(c.name);
    }
    return QStringLiteral("insert into %1(%2) values(%3)")
        .arg(QLatin1String(table), names.join(QLatin1Char(',')), values.join(QLatin1Char(',')));
}

// The Update and Key flags are tested separately, so a column with both would appear in the set
// list and in the where clause. extraWhere is appended verbatim as one more and-term; for the task
// table this gives "… where uid=:uid and orderSn=:orderSn and <extraWhere>".
template <typename Record>
QString updateStatement(const char *table, const QVector<RecordColumn<Record>> &columns, const QString &extraWhere)
{
    QStringList sets, keys;
    for (const auto &c : columns) {
        const QString pair = QLatin1String(c.name) + QStringLiteral("=:") + QLatin1String(c.name);
        if (c.use & RecordColumn<Record>::Update)
            sets << pair;
        if (c.use & RecordColumn<Record>::Key)
            keys << pair;
    }
    if (!extraWhere.isEmpty())
        keys << extraWhere;
    return QStringLiteral("update %1 set %2 where %3")
        .arg(QLatin1String(table), sets.join(QLatin1Char(',')), keys.join(QStringLiteral(" and ")));
}

// A column is bound when its flags share any bit with use. To bind exactly the placeholders of
// updateStatement, use must be Update|Key; for insertStatement, it must be Insert.
template <typename Record>
void bindColumns(QSqlQuery &query, const QVector<RecordColumn<Record>> &columns, const Record &record, unsigned use)
{
    for (const auto &c : columns) {
        if (c.use & use)
            query.bindValue(QLatin1Char(':') + QLatin1String(c.name), c.get(record));
    }
}

// Starts from a default-constructed record, so a column the row lacks, or a NULL in a number or
// date-time column, leaves the constructor's value in place.
template <typename Record>
Record readColumns(const RecordRow &row, const QVector<RecordColumn<Record>> &columns)
{
    Record record;
    for (const auto &c : columns) {
        // A column without a setter is skipped even if it carries Read.
        if ((c.use & RecordColumn<Record>::Read) && c.set)
            c.set(record, row.value(c.name));
    }
    return record;
}

// The owner is the logged-in user, the same value the uid column gets on insert. Example: a row
// with a NULL finishTime and a valid submitTime reads back with finishTime equal to submitTime.
// IsAnim is 0 for a frames list with one entry or none, and 1 for two or more.
void completeTaskFromRow(CTask &task)
{
    task.uid = CUser::instance()->uid();
    if (!task.finishTime.isValid())
        task.finishTime = task.submitTime;
    task.IsAnim = task.frames.size() > 1 ? 1 : 0;
}

// The template definitions exist only in this file, so these eight forms are the only ones other
// files can link against.
template QString insertStatement(const char *, const QVector<TaskColumn> &);
template QString insertStatement(const char *, const QVector<JobColumn> &);
template QString updateStatement(const char *, const QVector<TaskColumn> &, const QString &);
template QString updateStatement(const char *, const QVector<JobColumn> &, const QString &);
template void bindColumns(QSqlQuery &, const QVector<TaskColumn> &, const CTask &, unsigned);
template void bindColumns(QSqlQuery &, const QVector<JobColumn> &, const CJob &, unsigned);
template CTask readColumns(const RecordRow &, const QVector<TaskColumn> &);
template CJob readColumns(const RecordRow &, const QVector<JobColumn> &);

// Formats by hand only for local time in years 0 to 9999. UTC or offset times and other years go
// through toString.
QByteArray dateTimeText(const QDateTime &value)
{
    if (!value.isValid())
        return QByteArray();
    const QDate date = value.date();
    if (value.timeSpec() != Qt::LocalTime || date.year() < 0 || date.year() > 9999)
        return value.toString(Qt::ISODateWithMs).toUtf8();
    const QTime time = value.time();
    // The separators of this template stay as they are; put overwrites only the digit positions.
    char text[] = "0000-00-00T00:00:00.000";
    // Writes a number's digits right to left into a fixed width; zero padding comes from the
    // template. Example: put(20, 3, 45) writes '0', '4', '5' at positions 20 to 22, giving ".045".
    const auto put = [&text](int at, int digits, int number) {
        for (int i = at + digits - 1; i >= at; --i, number /= 10)
            text[i] = char('0' + number % 10);
    };
    put(0, 4, date.year());
    put(5, 2, date.month());
    put(8, 2, date.day());
    put(11, 2, time.hour());
    put(14, 2, time.minute());
    put(17, 2, time.second());
    put(20, 3, time.msec());
    // sizeof counts the terminating zero, hence the minus one: 23 characters.
    return QByteArray(text, int(sizeof text) - 1);
}
