#pragma once

#include <QString>
#include <QThread>

// Asks the service, once, how many private messages the user has not read,
// and reports a positive count as OnRead(int).
//
// Created and owned by the session assembly on the GUI thread, started
// once per login session; emits from its own thread (queued to the GUI).
// requestInterruption() ends a running request. A failed request, an answer
// without "errcode" 0, or a count that is not positive emits nothing.
class PullUnReadMsgThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PullUnReadMsgThread)

public:
    // The uid is read from CUser now, on the creating thread.
    explicit PullUnReadMsgThread(QObject *parent = nullptr);
    ~PullUnReadMsgThread() override;

    // The count of an answer: "count" as decimal text (line feeds removed),
    // or as a whole JSON number; 0 for anything else or when "errcode" is
    // missing or not 0.
    static int countOf(const QString &answer);

signals:
    void OnRead(int count);

protected:
    void run() override;

private:
    const QString m_uid;
};
