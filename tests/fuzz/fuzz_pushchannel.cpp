// The push channel from received bytes to its signals: PushFrameSplitter
// over the bytes cut into arbitrary reads, each payload handled by
// PushChannel::HandleMsg (the message decoding and MessagePack).
//
// Invariants: cutting the bytes into reads changes no payload; a payload is
// never empty nor above MaxPayload and the buffer stays bounded; each
// message gives at most one signal (a private message: the unread mark
// and then its notice, under the fixed title); a cancel-pending task never
// starts a job status update and leaves the pending list only when
// finished.

#include "tests/fuzz/fuzzsupport.h"

#include "client/core/cconfig.h"
#include "client/messaging/pushchannel.h"
#include "client/messaging/pushframesplitter.h"

namespace {

const QByteArray marker("www.example.test");
const QString pending = QStringLiteral("T-pending");

struct Signals
{
    int jobStatus = 0;
    int cancelled = 0;
    int push = 0;
    int unread = 0;
    int progress = 0;
    bool unreadBeforePush = false;
    QString lastJobTask;
    QString pushTitle;
    int pushType = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::app();
    static PushChannel *channel = new PushChannel;
    static Signals got;
    static bool wired = false;
    if (!wired) {
        wired = true;
        channel->setMarker(marker);
        QObject::connect(channel, &PushChannel::jobStatusMessage, [](QString taskId, QString, int, int) {
            ++got.jobStatus;
            got.lastJobTask = taskId;
        });
        QObject::connect(channel, &PushChannel::cancelledTaskFinished,
                         [](QString, QString, int, int) { ++got.cancelled; });
        QObject::connect(channel, &PushChannel::pushMessage, [](MessagePack pack) {
            got.unreadBeforePush = got.unread > 0;
            ++got.push;
            got.pushTitle = pack.title;
            got.pushType = pack.msgtype;
        });
        QObject::connect(channel, &PushChannel::unreadPrivateMessage, [] { ++got.unread; });
        QObject::connect(channel, &PushChannel::progressReminder, [](QString, QString, int) { ++got.progress; });
    }

    Fuzz::Input input(data, size);
    const QList<QByteArray> pieces = Fuzz::cutPieces(input, 8);
    QByteArray whole;
    for (const QByteArray &piece : pieces)
        whole += piece;

    PushFrameSplitter once(marker);
    const QList<QByteArray> expected = once.feed(whole);
    PushFrameSplitter split(marker);
    QList<QByteArray> payloads;
    for (const QByteArray &piece : pieces) {
        payloads += split.feed(piece);
        FUZZ_CHECK(split.buffered() < marker.size() + 4 + PushFrameSplitter::MaxPayload);
    }
    FUZZ_CHECK(payloads == expected);
    FUZZ_CHECK(split.buffered() == once.buffered());

    CConfig *config = CConfig::instance();
    for (const QByteArray &payload : qAsConst(payloads)) {
        FUZZ_CHECK(!payload.isEmpty() && payload.size() <= PushFrameSplitter::MaxPayload);
        if (!config->isCancelPending(pending))
            config->addCancelPending(pending);
        got = Signals();
        channel->HandleMsg(QString::fromUtf8(payload));
        FUZZ_CHECK(got.jobStatus + got.cancelled + got.push + got.progress <= 1);
        FUZZ_CHECK(got.lastJobTask != pending);
        if (got.cancelled > 0)
            FUZZ_CHECK(!config->isCancelPending(pending));
        else
            FUZZ_CHECK(config->isCancelPending(pending));
        FUZZ_CHECK(got.unread <= 1);
        if (got.unread > 0) {
            FUZZ_CHECK(got.push == 1 && got.unreadBeforePush && got.pushType == 3);
            FUZZ_CHECK(got.pushTitle == QStringLiteral("您收到一条未读私信消息，详情请点击查看按钮"));
        } else if (got.push > 0) {
            FUZZ_CHECK(got.pushType != 3);
        }
    }
    return 0;
}
