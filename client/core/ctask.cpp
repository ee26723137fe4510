/*
 * Converts render tasks to and from JSON. fromPluginJson and fromServiceJson fill a task from two
 * differently keyed sources, applyTaskDetail adds a detail answer's jobs, and requestFields turns
 * a task back into form fields. Lists travel as list text: listText writes it, and
 * stringListFromText and intListFromText read it back. The local array readers accept either a
 * real JSON array or such text. Scalar values go through the lenient JsonValues readers, so
 * missing or mistyped keys leave defaults.
 */
#include "client/core/ctask.h"

#include "client/core/jsonvalues.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A JSON array is read element by element, and non-string elements go through QVariant, so 3 gives
// "3". A string is parsed as list text and comes back here as an array, which ends the recursion.
// Any other value gives an empty list.
QStringList stringArray(const QJsonValue &v)
{
    QStringList out;
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            out.append(e.isString() ? e.toString() : e.toVariant().toString());
    } else if (v.isString()) {
        out = stringListFromText(v.toString());
    }
    return out;
}

// Works like stringArray but for integers: string elements go through QString::toInt, so "7" gives
// 7 and "x" gives 0.
QList<int> intArray(const QJsonValue &v)
{
    QList<int> out;
    if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            out.append(e.isString() ? e.toString().toInt() : e.toInt());
    } else if (v.isString()) {
        out = intListFromText(v.toString());
    }
    return out;
}

QString arrayText(const QJsonArray &array)
{
    // Indented output puts each element on its own line after four spaces, so removing the line
    // feeds turns ["a","b"] into "[    "a",    "b"]".
    QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

QString listText(const QStringList &list)
{
    return arrayText(QJsonArray::fromStringList(list));
}

QString listText(const QList<int> &list)
{
    QJsonArray array;
    for (int n : list)
        array.append(n);
    return arrayText(array);
}

QStringList stringListFromText(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Broken JSON, an object, a bare value or empty text all give an empty list.
    return doc.isArray() ? stringArray(doc.array()) : QStringList();
}

QList<int> intListFromText(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isArray() ? intArray(doc.array()) : QList<int>();
}

CTask CTask::fromPluginJson(const QJsonObject &json)
{
    using namespace JsonValues;
    CTask t;
    t.width = integer(json, "width");
    t.height = integer(json, "height");
    t.cameras = stringArray(json.value(QLatin1String("cameras")));
    t.format = text(json, "format");
    t.useVrmap = text(json, "useVrmap");
    t.vrHeight = text(json, "vrHeight");
    t.vrWidth = text(json, "vrWidth");
    t.vrMode = text(json, "vrMode");
    t.vrMap = text(json, "vrMap");
    t.vrlMap = text(json, "vrlMap");
    t.maxVersion = text(json, "maxVersion");
    t.vrayVersion = text(json, "vrayVersion");
    t.taskName = text(json, "taskName");
    // Both characters go, so "a\r\nb" becomes "ab".
    t.taskName.remove(QLatin1Char('\n'));
    t.taskName.remove(QLatin1Char('\r'));
    t.maxFileName = text(json, "maxFileName");
    t.frames = intArray(json.value(QLatin1String("frames")));
    t.speed = integer(json, "speed");
    // The two lists are joined as they are; a name present in both appears twice.
    t.allfile = stringArray(json.value(QLatin1String("allfile")))
                + stringArray(json.value(QLatin1String("allarrfile")));
    t.preHeight = integer(json, "preHeight");
    t.preWidth = integer(json, "preWidth");
    t.isPre = integer(json, "isPre");
    t.isRenderID = integer(json, "isRenderID");
    t.isAO = integer(json, "isAO");
    t.gamma = real(json, "gamma");
    t.framesString = text(json, "framesString");
    t.isSaveModel = integer(json, "isSaveModel");
    // ModelExist is not read from this message and copies isSaveModel.
    t.ModelExist = t.isSaveModel;
    // frames [0] gives 0, [0,1] gives 1, and an empty list gives 0.
    t.IsAnim = t.frames.size() > 1 ? 1 : 0;
    return t;
}

// Keys are capitalized here, except "framesString". Format, the vr settings, gamma, allfile and
// isSaveModel are not read and keep their defaults.
CTask CTask::fromServiceJson(const QJsonObject &json)
{
    using namespace JsonValues;
    CTask t;
    t.width = integer(json, "Width");
    t.height = integer(json, "Height");
    t.cameras = stringArray(json.value(QLatin1String("Cameras")));
    t.useVrmap = text(json, "UseVrmap");
    t.taskName = text(json, "TaskName");
    t.maxFileName = text(json, "MaxFileName");
    t.frames = intArray(json.value(QLatin1String("Frames")));
    t.speed = integer(json, "Speed");
    t.fileSize = text(json, "FileSize");
    t.orderSn = text(json, "OrderSn");
    t.status = integer(json, "Status");
    t.totalTimes = real(json, "TotalTimes");
    t.totalPrice = real(json, "TotalPrice");
    t.finishTime = localTime(json, "FinishTime");
    t.jobNum = integer(json, "JobNum");
    t.finishNum = integer(json, "FinishNum");
    t.submitTime = localTime(json, "SubmitTime");
    t.orderTime = text(json, "OrderTime");
    t.taskId = text(json, "TaskId");
    t.AppVer = text(json, "AppVer");
    t.preHeight = integer(json, "PreHeight");
    t.preWidth = integer(json, "PreWidth");
    t.isPre = integer(json, "IsPre");
    // A missing key gives 1 for HasFinish and DownOk, the same as the struct's initial values.
    t.HasFinish = integer(json, "HasFinish", 1);
    t.isRenderID = integer(json, "IsRenderID");
    t.isAO = integer(json, "IsAO");
    t.IsAnim = integer(json, "IsAnim");
    t.framesString = text(json, "framesString");
    t.ShareOk = integer(json, "ShareOk");
    t.DownOk = integer(json, "DownOk", 1);
    t.ModelExist = integer(json, "ModelExist");
    return t;
}

// Jobs are appended, not replaced, so applying the same answer twice doubles the list. A missing
// "jobs" adds nothing but still sets jobsLoaded, and a missing "taskid" empties taskId.
void CTask::applyTaskDetail(const QJsonObject &json)
{
    taskId = JsonValues::text(json, "taskid");
    const QJsonArray array = json.value(QLatin1String("jobs")).toArray();
    for (const QJsonValue &v : array)
        jobs.append(CJob::fromJson(v.toObject()));
    jobsLoaded = true;
}

// Only cameras and frames become list text, e.g. frames [1,2] as "[    1,    2]". Service-only
// fields such as status and prices are not sent. uid and ossModelPath are sent, though neither
// reader sets them.
QList<std::pair<QString, QVariant>> CTask::requestFields() const
{
    return {
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("cameras"), listText(cameras)},
        {QStringLiteral("format"), format},
        {QStringLiteral("useVrmap"), useVrmap},
        {QStringLiteral("vrHeight"), vrHeight},
        {QStringLiteral("vrWidth"), vrWidth},
        {QStringLiteral("vrMode"), vrMode},
        {QStringLiteral("vrMap"), vrMap},
        {QStringLiteral("vrlMap"), vrlMap},
        {QStringLiteral("maxVersion"), maxVersion},
        {QStringLiteral("vrayVersion"), vrayVersion},
        {QStringLiteral("taskName"), taskName},
        {QStringLiteral("maxFileName"), maxFileName},
        {QStringLiteral("frames"), listText(frames)},
        {QStringLiteral("speed"), speed},
        {QStringLiteral("uid"), uid},
        {QStringLiteral("ossModelPath"), ossModelPath},
        {QStringLiteral("fileSize"), fileSize},
        {QStringLiteral("orderSn"), orderSn},
        {QStringLiteral("orderTime"), orderTime},
        {QStringLiteral("preHeight"), preHeight},
        {QStringLiteral("preWidth"), preWidth},
        {QStringLiteral("isPre"), isPre},
        {QStringLiteral("isRenderID"), isRenderID},
        {QStringLiteral("isAO"), isAO},
        {QStringLiteral("gamma"), gamma},
        {QStringLiteral("framesString"), framesString},
        {QStringLiteral("isSaveModel"), isSaveModel},
    };
}

// The list types need their own registration, under the exact names used in queued connections.
void registerCoreMetaTypes()
{
    qRegisterMetaType<CTask>("CTask");
    qRegisterMetaType<CJob>("CJob");
    qRegisterMetaType<QList<CTask>>("QList<CTask>");
    qRegisterMetaType<QList<CJob>>("QList<CJob>");
}
