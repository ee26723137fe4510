/*
 * Streams an answer of the task query through rapidjson's SAX reader and turns it into sink calls,
 * one per record. Handler is a state machine over the answer's upper levels: the root object, the
 * "tasks" array, the "jobsgrp" array, one group object and its "jobs" array. Every other member
 * value is assembled by ValueBuilder into a QJsonValue and stored in the head or the group head.
 * Objects directly inside "tasks" or "jobs" are not built from events: Handler only tracks their
 * nesting and, when the outermost one closes, reparses that slice of the input with QJsonDocument.
 * read() then checks, in order, sink failure, parse error, trailing bytes and whether the root
 * object closed.
 */
#include "client/tracking/taskanswerreader.h"

#include "client/core/jsonvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <vector>

namespace {

// Builds one JSON value (a record, a member of the answer) from events.
class ValueBuilder
{
public:
    // A stack of open objects and arrays. While it is empty no value is being built, so a scalar
    // arriving then is a whole value by itself.
    bool active() const { return !m_frames.empty(); }

    // A scalar: true when it completes the value (then in *done).
    bool scalar(const QJsonValue &v, QJsonValue *done)
    {
        if (m_frames.empty()) {
            *done = v;
            return true;
        }
        add(v);
        return false;
    }
    // Each container opened while building pushes a frame; the value is complete only when the
    // stack is empty again.
    void startObject() { m_frames.push_back(Frame{true, {}, {}, {}}); }
    void startArray() { m_frames.push_back(Frame{false, {}, {}, {}}); }
    // Sets the key under which the innermost object takes its next value. rapidjson reports keys
    // only inside objects, so an array frame's key is never set.
    void key(const QString &k) { m_frames.back().key = k; }
    // Closes the innermost object or array: true when that completes the value.
    bool end(QJsonValue *done)
    {
        // Callers call end() only while active(), so a frame is always there. The closed container
        // becomes either the finished value or a member of the frame below it.
        Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        const QJsonValue v = frame.isObject ? QJsonValue(frame.object) : QJsonValue(frame.array);
        if (m_frames.empty()) {
            *done = v;
            return true;
        }
        add(v);
        return false;
    }

private:
    // One open container: isObject chooses whether object or array is filled, and key is the last
    // key read for it.
    struct Frame
    {
        bool isObject;
        QJsonObject object;
        QJsonArray array;
        QString key;
    };
    // A repeated key replaces the earlier value, as QJsonObject::insert does.
    void add(const QJsonValue &v)
    {
        Frame &top = m_frames.back();
        if (top.isObject)
            top.object.insert(top.key, v);
        else
            top.array.append(v);
    }
    std::vector<Frame> m_frames;
};

// Receives rapidjson's SAX events. Returning false from any of them makes the reader stop with an
// error; sinkFailed() tells read() whether that came from the sink.
class Handler
{
public:
    // The stream is the reader's own, so Tell() gives the offset reached. The answer must outlive
    // the handler because records are sliced from it.
    Handler(const QByteArray &answer, const rapidjson::MemoryStream &stream, TaskAnswerReader::Sink &sink,
            QJsonObject &head, int &members)
        : m_answer(answer)
        , m_stream(stream)
        , m_sink(sink)
        , m_head(head)
        , m_members(members)
    {
    }

    bool sinkFailed() const { return m_sinkFailed; }
    bool finished() const { return m_state == State::Done; }

    // rapidjson's SAX interface.
    bool Null() { return value(QJsonValue(QJsonValue::Null)); }
    bool Bool(bool b) { return value(QJsonValue(b)); }
    bool Int(int i) { return value(QJsonValue(i)); }
    // Every unsigned 32-bit value fits qint64, so it stays exact.
    bool Uint(unsigned u) { return value(QJsonValue(qint64(u))); }
    bool Int64(int64_t i) { return value(QJsonValue(qint64(i))); }
    bool Uint64(uint64_t u) { return value(QJsonValue(double(u))); }
    bool Double(double d) { return value(QJsonValue(d)); }
    bool RawNumber(const char *, rapidjson::SizeType, bool) { return false; }
    bool String(const char *s, rapidjson::SizeType length, bool)
    {
        // Strings inside a record are skipped: the record is reparsed whole when it closes.
        return m_recordDepth > 0 || value(QJsonValue(QString::fromUtf8(s, int(length))));
    }
    bool Key(const char *s, rapidjson::SizeType length, bool)
    {
        if (m_recordDepth > 0)
            return true;
        const QString k = QString::fromUtf8(s, int(length));
        // Order matters: a key inside a value being built belongs to that value before the state
        // is looked at.
        if (m_builder.active()) {
            m_builder.key(k);
            return true;
        }
        if (m_state == State::InRoot) {
            // Every root key counts, repeats and "tasks" or "jobsgrp" included.
            ++m_members;
            m_key = k;
            return true;
        }
        if (m_state == State::InGroup) {
            m_groupKey = k;
            return true;
        }
        return false;
    }
    bool StartObject()
    {
        if (m_recordDepth > 0) {
            ++m_recordDepth;
            return true;
        }
        // Only objects directly in "tasks" or "jobs" become records. An object nested in another
        // kind of element of those arrays goes to the builder.
        if (!m_builder.active() && (m_state == State::InTasks || m_state == State::InJobs)) {
            // A record: read whole from its own text once it is complete.
            // The iterative reader reports a bracket before it takes it.
            m_recordDepth = 1;
            m_recordStart = m_stream.Tell();
            return true;
        }
        if (m_builder.active()) {
            m_builder.startObject();
            return true;
        }
        // The root object opens InRoot. In InGroups each element object starts a group with an
        // empty head and job list. An object as the value of a root or group member is built
        // whole.
        switch (m_state) {
        case State::Start:
            m_state = State::InRoot;
            return true;
        case State::InGroups:
            m_state = State::InGroup;
            m_groupHead = QJsonObject();
            m_jobs.clear();
            return true;
        case State::InRoot:
        case State::InTasks:
        case State::InGroup:
        case State::InJobs:
            m_builder.startObject();
            return true;
        case State::Done:
            break;
        }
        return false;
    }
    bool EndObject(rapidjson::SizeType)
    {
        // Counts down; when the record's outermost brace closes, record() parses it and hands it
        // on.
        if (m_recordDepth > 0)
            return --m_recordDepth > 0 || record();
        if (m_builder.active()) {
            QJsonValue done;
            // Only a close that completes the value delivers it. Closing an inner container just
            // returns to the frame below.
            return !m_builder.end(&done) || deliver(done);
        }
        // The reader stops after this because of kParseStopWhenDoneFlag.
        if (m_state == State::InRoot) {
            m_state = State::Done;
            return true;
        }
        if (m_state == State::InGroup) {
            m_state = State::InGroups;
            // The group is handed on with its "_id" read from the group head by JsonValues::text
            // and the jobs gathered, an empty list when "jobs" was missing.
            if (!m_sink.group(JsonValues::text(m_groupHead, "_id"), m_jobs))
                return sinkFailure();
            m_jobs.clear();
            return true;
        }
        return false;
    }
    bool StartArray()
    {
        if (m_recordDepth > 0) {
            ++m_recordDepth;
            return true;
        }
        if (m_builder.active()) {
            m_builder.startArray();
            return true;
        }
        // m_key is the last root key read, so only the value of "tasks" opens this state. An array
        // under any other key is built into the head, and a "tasks" that is no array lands in the
        // head too.
        if (m_state == State::InRoot && m_key == QLatin1String("tasks")) {
            m_state = State::InTasks;
            return true;
        }
        if (m_state == State::InRoot && m_key == QLatin1String("jobsgrp")) {
            m_state = State::InGroups;
            return true;
        }
        if (m_state == State::InGroup && m_groupKey == QLatin1String("jobs")) {
            m_state = State::InJobs;
            m_jobs.clear(); // a repeated "jobs" replaces the first, as in a parsed object
            return true;
        }
        // An array as the whole answer is rejected: it must be an object.
        if (m_state == State::Start || m_state == State::Done)
            return false;
        // Arrays that are elements of "tasks", "jobsgrp" or "jobs", or members of a group other
        // than "jobs", are built whole. deliver() then drops them or stores them in the group
        // head.
        m_builder.startArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        // A record's outermost bracket is a brace, so an array closing inside it never ends the
        // record.
        if (m_recordDepth > 0) {
            --m_recordDepth;
            return true;
        }
        if (m_builder.active()) {
            QJsonValue done;
            return !m_builder.end(&done) || deliver(done);
        }
        switch (m_state) {
        case State::InTasks:
        case State::InGroups:
            m_state = State::InRoot;
            return true;
        case State::InJobs:
            m_state = State::InGroup;
            return true;
        default:
            return false;
        }
    }

private:
    enum class State { Start, InRoot, InTasks, InGroups, InGroup, InJobs, Done };

    bool value(const QJsonValue &v)
    {
        if (m_recordDepth > 0)
            return true;
        // A scalar as the whole answer, or one after the root closed, stops the reading.
        if (m_state == State::Start || m_state == State::Done)
            return false; // the answer is not an object
        QJsonValue done;
        // The scalar either joins the value being built or is complete on its own and delivered.
        return !m_builder.scalar(v, &done) || deliver(done);
    }

    // A value completed where the current state puts it.
    bool deliver(const QJsonValue &v)
    {
        switch (m_state) {
        case State::InRoot:
            // A repeated root key replaces the earlier value.
            m_head.insert(m_key, v);
            return true;
        case State::InTasks:
            if (v.isObject() && !m_sink.task(CTask::fromServiceJson(v.toObject())))
                return sinkFailure();
            return true;
        case State::InGroup:
            // Example: in {"jobs":[{...}],"jobs":5} the group is handed on with no jobs, as the
            // last "jobs" wins.
            if (m_groupKey == QLatin1String("jobs"))
                m_jobs.clear(); // "jobs" that is not an array: none
            m_groupHead.insert(m_groupKey, v);
            return true;
        case State::InJobs:
            if (v.isObject())
                m_jobs.append(CJob::fromJson(v.toObject()));
            return true;
        case State::InGroups: // not an object: skipped
            return true;
        case State::Start:
        case State::Done:
            break;
        }
        return false;
    }

    // The record whose text ends here: parsed on its own (the parser and
    // mapping of small answers, so a record reads exactly as there) and
    // handed on.
    bool record()
    {
        // Example: a record whose "{" was at offset 120 and whose "}" sits at Tell() 180 is the 61
        // bytes from 120 to 180. fromRawData does not copy, which holds only while the answer is
        // alive.
        const size_t end = m_stream.Tell() + 1; // the closing bracket not yet taken
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(
            QByteArray::fromRawData(m_answer.constData() + m_recordStart, int(end - m_recordStart)), &error);
        // A slice that fails to parse, or is no object, stops the reader. read() then reports
        // rapidjson's termination error rather than a sink failure.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return false;
        if (m_state == State::InTasks) {
            if (!m_sink.task(CTask::fromServiceJson(doc.object())))
                return sinkFailure();
        } else {
            m_jobs.append(CJob::fromJson(doc.object()));
        }
        return true;
    }

    bool sinkFailure()
    {
        // Flags the stop so read() reports the sink rather than the error the reader returns.
        m_sinkFailed = true;
        return false;
    }

    const QByteArray &m_answer;
    const rapidjson::MemoryStream &m_stream;
    TaskAnswerReader::Sink &m_sink;
    // m_head and m_members refer to the reader's own fields, so they stay filled after the handler
    // is gone.
    QJsonObject &m_head;
    int &m_members;
    State m_state = State::Start;
    ValueBuilder m_builder;
    QString m_key;
    QString m_groupKey;
    QJsonObject m_groupHead;
    QList<CJob> m_jobs;
    bool m_sinkFailed = false;
    int m_recordDepth = 0; // inside a record: its nesting depth
    // Byte offset of the current record's opening brace within the answer.
    size_t m_recordStart = 0;
};

} // namespace

bool TaskAnswerReader::read(const QByteArray &answer, Sink &sink)
{
    // Reset first so values from an earlier call never mix with this one.
    m_head = QJsonObject();
    m_members = 0;
    m_error.clear();
    rapidjson::MemoryStream stream(answer.constData(), size_t(answer.size()));
    Handler handler(answer, stream, sink, m_head, m_members);
    rapidjson::Reader reader;
    // Iterative: a deeply nested answer cannot exhaust the stack. Strings
    // must be valid UTF-8, as for the parser of small answers.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag
                               | rapidjson::kParseFullPrecisionFlag | rapidjson::kParseStopWhenDoneFlag;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, handler);
    // Checked before the parse error, because a sink that refuses also leaves the parse ending in
    // error.
    if (handler.sinkFailed()) {
        m_error = QStringLiteral("写入中止");
        return false;
    }
    if (result.IsError()) {
        m_error = QStringLiteral("%1 (偏移 %2)")
                      .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                      .arg(qulonglong(result.Offset()));
        return false;
    }
    // Only white space may follow the object (a NUL byte included: the
    // stream reads it as its end).
    for (qsizetype i = qsizetype(stream.Tell()); i < answer.size(); ++i) {
        const char c = answer.at(int(i));
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            m_error = QStringLiteral("应答对象之后还有内容 (偏移 %1)").arg(i);
            return false;
        }
    }
    // A true result also requires that the root object closed.
    if (!handler.finished()) {
        m_error = QStringLiteral("应答不完整");
        return false;
    }
    return true;
}
