/*
 * Builds a CJob from the service's JSON through the JsonValues readers, maps status codes to
 * display text, and marks a job as downloaded.
 */
#include "client/core/cjob.h"

#include "client/core/jsonvalues.h"

CJob CJob::fromJson(const QJsonObject &json)
{
    using namespace JsonValues;
    // Path, downloadPercent and downloadMark are not read from the JSON; they keep their defaults
    // (empty, 0, false).
    CJob j;
    j.Camera = text(json, "Camera");
    j.Cores = integer(json, "Cores");
    j.ElapsedMinutes = real(json, "ElapsedMinutes");
    j.FinishTime = localTime(json, "FinishTime");
    j.Frame = text(json, "Frame");
    j.Height = integer(json, "Height");
    j.JobId = text(json, "JobId");
    j.OssOutput = text(json, "OssOutput");
    j.Price = real(json, "Price");
    j.StartTime = localTime(json, "StartTime");
    j.Status = integer(json, "Status");
    j.Width = integer(json, "Width");
    j.jPoints = integer(json, "jPoints");
    j.TaskId = text(json, "TaskId");
    j.ShareOk = integer(json, "ShareOk");
    return j;
}

QString CJob::statusText(int status)
{
    switch (status) {
    case Processing: return QStringLiteral("正在处理");
    case Rendering: return QStringLiteral("渲染中");
    case Rendered: return QStringLiteral("渲染完成");
    case Failed: return QStringLiteral("出错了");
    case Cancelled: return QStringLiteral("已取消");
    case Downloaded: return QStringLiteral("已下载");
    case Downloading: return QStringLiteral("正在下载");
    // Any code outside 0 to 6 yields an empty string, so an unknown status shows no text.
    default: return QString();
    }
}

void CJob::markDownloaded()
{
    Status = Downloaded;
    downloadPercent = 100;
}
