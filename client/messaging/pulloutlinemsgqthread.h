#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

// Fetches, once, the push messages the service queued while the user was
// offline, and hands each one on as OnMessage(QString) for the push
// dispatch (PushChannel::HandleMsg), in the order the service lists them.
//
// Created and owned by the session assembly on the GUI thread, started
// once per login session; it emits from its own thread, so receivers on the
// GUI thread get queued calls. requestInterruption() ends a running request.
// A failed request, an answer that is not a JSON array, or an empty array
// emits nothing; an element that is not Base64 yields whatever bytes it
// decodes to, which the dispatch then rejects as an invalid message.
class PullOutlineMsgQThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PullOutlineMsgQThread)

public:
    // The uid is read from CUser now, on the creating thread.
    explicit PullOutlineMsgQThread(QObject *parent = nullptr);
    ~PullOutlineMsgQThread() override;

    // The message texts of an answer: each element of a JSON array taken as
    // a string, Base64-decoded from its Latin-1 bytes and read as UTF-8.
    // Empty for anything but an array.
    static QStringList messagesOf(const QString &answer);

signals:
    void OnMessage(QString message);

protected:
    void run() override;

private:
    const QString m_uid;
};
