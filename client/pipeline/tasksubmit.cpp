/*
 * Wraps the two service requests of a submission: asking for an order number and posting the job
 * request for an uploaded task. Each request is repeated up to Attempts times, but only while the
 * answer text is not a JSON object. A JSON answer is then judged once by the static helpers, which
 * check its errcode and copy its fields. submitJob stamps the task's submit time and sends the app
 * version, the CPU brand string and a platform name along with the task's fields. m_errcode keeps
 * the last service errcode, or -1 when no JSON answer came at all.
 */
#include "client/pipeline/tasksubmit.h"

#include "client/core/cconfig.h"
#include "client/core/jsonvalues.h"
#include "client/net/api/serviceapi.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

TaskSubmit::TaskSubmit(QObject *parent)
    : QObject(parent)
{
}

bool TaskSubmit::answerObject(const QString &text, QJsonObject *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // A null document (text that is not valid JSON) and a JSON array both fail here, so either one
    // is treated as no answer and the request is sent again.
    if (!doc.isObject())
        return false;
    *json = doc.object();
    return true;
}

bool TaskSubmit::takeOrderAnswer(const QJsonObject &json, QString *orderSn, QString *orderTime)
{
    // The outputs stay untouched on a refusal, so the caller's strings keep their earlier values.
    if (JsonValues::errcode(json) != 0)
        return false;
    *orderSn = JsonValues::text(json, "OrderSn");
    *orderTime = JsonValues::text(json, "OrderTime");
    // An empty or missing OrderSn counts as failure even with errcode 0; OrderTime may be empty.
    return !orderSn->isEmpty();
}

bool TaskSubmit::takeJobAnswer(const QJsonObject &json, CTask &task)
{
    // Stored before the check so errcode() also reports a refusal, not just success.
    m_errcode = JsonValues::errcode(json);
    if (m_errcode != 0)
        return false;
    task.status = CTask::AtService;
    task.progress = 0;
    // Emptied first, so after applyTaskDetail no job from before this answer remains beside the
    // answer's jobs.
    task.jobs.clear();
    task.applyTaskDetail(json);
    // A job that came without its own TaskId gets the task's id, which applyTaskDetail may just
    // have set.
    for (CJob &job : task.jobs) {
        if (job.TaskId.isEmpty())
            job.TaskId = task.taskId;
    }
    return true;
}

bool TaskSubmit::getOrderId(QString *orderSn, QString *orderTime)
{
    QJsonObject json;
    bool got = false;
    // Stops at the first JSON object, so a JSON refusal is never retried; at most 5 requests are
    // sent.
    for (int attempt = 0; attempt < Attempts && !got; ++attempt)
        got = answerObject(ServiceApi::orderId(), &json);
    return got && takeOrderAnswer(json, orderSn, orderTime);
}

bool TaskSubmit::submitJob(CTask &task)
{
    // Set before any request, so even a failed submission carries this time.
    task.submitTime = QDateTime::currentDateTime();
    const QString cpu = cpuType();
    const QString platform = currentPlatformName();
    QJsonObject json;
    bool got = false;
    for (int attempt = 0; attempt < Attempts && !got; ++attempt) {
        got = answerObject(ServiceApi::submitJob(task.requestFields(), CConfig::instance()->appVersion(), cpu, platform,
                                                 task.isRenderID),
                           &json);
    }
    if (!got) {
        // -1 separates "no JSON answer in all attempts" from any errcode the service itself sent.
        m_errcode = -1;
        return false;
    }
    return takeJobAnswer(json, task);
}

QString TaskSubmit::cpuType()
{
#if defined(__x86_64__) || defined(__i386__)
    // Leaf 0x80000000 reports the highest extended leaf; the brand string needs leaves 0x80000002
    // to 0x80000004.
    unsigned int top = __get_cpuid_max(0x80000000, nullptr);
    if (top < 0x80000004)
        return QString();
    // 3 leaves of 16 bytes fill 48 bytes; the 49th stays zero, so the string always ends.
    char brand[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
        unsigned int regs[4] = {};
        __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        // The four registers, in eax, ebx, ecx, edx order, hold 16 consecutive bytes of the brand
        // per leaf.
        memcpy(brand + leaf * 16, regs, 16);
    }
    return QString::fromLatin1(brand); // up to the first NUL
#else
    return QString();
#endif
}

QString TaskSubmit::platformName(int code)
{
    switch (code) {
    case 0x30: return QStringLiteral("windows xp");
    case 0x40: return QStringLiteral("windows 2003");
    case 0x80: return QStringLiteral("windows VISTA");
    case 0x90: return QStringLiteral("windows 7");
    case 0xa0: return QStringLiteral("windows 8");
    case 0xb0: return QStringLiteral("windows 8.1");
    case 0xc0: return QStringLiteral("windows 10");
    // Any other code, such as the 0 from currentPlatformName, gives the prefix plus the decimal
    // code, for example "未知系统:0".
    default: return QStringLiteral("未知系统:") + QString::number(code);
    }
}

QString TaskSubmit::currentPlatformName()
{
    // Not a Windows system: no Windows version code.
    return platformName(0);
}
