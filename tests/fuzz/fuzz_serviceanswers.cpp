// The service's answers that become records, each through its real request
// code against a server on 127.0.0.1 that answers with the input: the
// storage credentials (fetchStorageCredentials), the order number
// (TaskSubmit::getOrderId) and the job request's task detail
// (TaskSubmit::submitJob).
//
// The input: byte 0 picks the answer, byte 1 the HTTP status (200 unless
// its low bits say otherwise), the rest is the answer's body.
//
// Invariants: credentials change only on a JSON object with errcode 0 (a
// refusal clears the security token alone, anything else changes nothing);
// no order is accepted without an order number or from a refusal; a job
// request counts as accepted only on a JSON object with errcode 0, and then
// a job the answer leaves without a task id gets the task's.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/cconfig.h"
#include "client/core/ctask.h"
#include "client/core/cuser.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/tasksubmit.h"
#include "tests/support/testserver.h"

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

// The answer's JSON object as the client reads it (HttpAccess hands the
// body on as text: bytes that are not UTF-8 replaced, cut at a NUL), or none.
bool answerObject(const QByteArray &body, QJsonObject *json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8());
    *json = doc.object();
    return doc.isObject();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static TestServer *server = [] {
        auto *s = new TestServer;
        FUZZ_CHECK(s->start());
        CConfig::instance()->setApiBase(s->base());
        CUser::instance()->setUid(QStringLiteral("u1"));
        return s;
    }();

    Fuzz::Input input(data, size);
    const quint8 kind = input.byte() % 3;
    const quint8 statusPick = input.byte();
    TestResponse response;
    response.status = (statusPick & 7) == 7 ? 500 : (statusPick & 7) == 6 ? 404 : 200;
    response.body = input.rest();
    server->setHandler([response](const TestRequest &) { return response; });
    QJsonObject json;
    const bool isObject = answerObject(response.body, &json);

    switch (kind) {
    case 0: {
        CUser::instance()->setStorageCredentials(before);
        const bool got = fetchStorageCredentials();
        const StorageCredentials now = CUser::instance()->storageCredentials();
        if (got) {
            FUZZ_CHECK(isObject);
        } else if (same(now, before)) {
            // Nothing usable came.
        } else {
            StorageCredentials cleared = before;
            cleared.securityToken.clear();
            FUZZ_CHECK(same(now, cleared));
        }
        break;
    }
    case 1: {
        TaskSubmit submit;
        QString orderSn = QStringLiteral("unset");
        QString orderTime;
        if (submit.getOrderId(&orderSn, &orderTime)) {
            FUZZ_CHECK(isObject);
            FUZZ_CHECK(!orderSn.isEmpty());
        }
        break;
    }
    default: {
        TaskSubmit submit;
        CTask task;
        task.orderSn = QStringLiteral("O1");
        task.uid = QStringLiteral("u1");
        if (submit.submitJob(task)) {
            FUZZ_CHECK(isObject && submit.errcode() == 0);
            // A job the answer leaves without a task id gets the task's.
            for (const CJob &job : qAsConst(task.jobs))
                FUZZ_CHECK(job.TaskId == task.taskId || !job.TaskId.isEmpty());
        }
        break;
    }
    }
    server->clearRequests();
    return 0;
}
