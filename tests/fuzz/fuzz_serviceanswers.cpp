// The service's answers that become records, each through the code its
// request runs on the answer's text: the storage credentials
// (takeStorageCredentials, as fetchStorageCredentials), the order number
// (TaskSubmit::takeOrderAnswer, as getOrderId) and the job request's task
// detail (TaskSubmit::takeJobAnswer, as submitJob). The text is the body as
// HttpAccess hands it on (read as UTF-8).
//
// The input: byte 0 picks the answer, byte 1 is not read (it chose the
// HTTP status when a server answered; the corpus keeps the layout), the
// rest is the answer's body.
//
// Invariants: credentials change only on a JSON object with errcode 0 (a
// refusal clears the security token alone, anything else changes nothing);
// no order is accepted without an order number or from a refusal; a job
// request counts as accepted only on a JSON object with errcode 0, and then
// a job the answer leaves without a task id gets the task's.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/tasksubmit.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const StorageCredentials before{QStringLiteral("old-id"), QStringLiteral("old-secret"), QStringLiteral("old-token"),
                                QDateTime(QDate(2001, 1, 1), QTime(0, 0))};

bool same(const StorageCredentials &a, const StorageCredentials &b)
{
    return a.accessKeyId == b.accessKeyId && a.keySecret == b.keySecret && a.securityToken == b.securityToken
           && a.expire == b.expire;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static const bool once = [] {
        CUser::instance()->setUid(QStringLiteral("u1"));
        return true;
    }();
    Q_UNUSED(once);

    Fuzz::Input input(data, size);
    const quint8 kind = input.byte() % 3;
    input.byte();
    const QString text = QString::fromUtf8(input.rest());
    QJsonObject json;
    const bool isObject = TaskSubmit::answerObject(text, &json);

    switch (kind) {
    case 0: {
        CUser::instance()->setStorageCredentials(before);
        // fetchStorageCredentials reads the answer with JsonValues and asks
        // again while it is not a JSON object.
        bool isJson = false;
        const QJsonObject object = JsonValues::parseObject(text, &isJson);
        FUZZ_CHECK(isJson == isObject);
        const bool got = isJson && takeStorageCredentials(object, text);
        const StorageCredentials now = CUser::instance()->storageCredentials();
        if (got) {
            FUZZ_CHECK(JsonValues::errcode(object) == 0);
        } else if (same(now, before)) {
            // Nothing usable came.
        } else {
            FUZZ_CHECK(isJson);
            StorageCredentials cleared = before;
            cleared.securityToken.clear();
            FUZZ_CHECK(same(now, cleared));
        }
        break;
    }
    case 1: {
        QString orderSn = QStringLiteral("unset");
        QString orderTime;
        if (isObject && TaskSubmit::takeOrderAnswer(json, &orderSn, &orderTime)) {
            FUZZ_CHECK(JsonValues::errcode(json) == 0);
            FUZZ_CHECK(!orderSn.isEmpty());
        } else if (isObject && JsonValues::errcode(json) != 0) {
            FUZZ_CHECK(orderSn == QLatin1String("unset"));
        }
        break;
    }
    default: {
        if (!isObject)
            break;
        TaskSubmit submit;
        CTask task;
        task.orderSn = QStringLiteral("O1");
        task.uid = QStringLiteral("u1");
        const bool accepted = submit.takeJobAnswer(json, task);
        FUZZ_CHECK(accepted == (submit.errcode() == 0));
        if (accepted) {
            // A job the answer leaves without a task id gets the task's.
            for (const CJob &job : qAsConst(task.jobs))
                FUZZ_CHECK(job.TaskId == task.taskId || !job.TaskId.isEmpty());
            FUZZ_CHECK(task.orderSn == QLatin1String("O1") && task.uid == QLatin1String("u1"));
        }
        break;
    }
    }
    return 0;
}
