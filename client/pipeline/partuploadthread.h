#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class OSSUpload;

// Uploads one part of a multipart upload in a thread of its own, trying up
// to MaxAttempts times with a short pause that grows after each failure.
// A failure without any answer (the network is down) is no attempt: the
// part waits with a growing pause (at most MaxOutagePauseMs) for as long as
// the outage lasts, up to the outage limit, and says so (waitingForNetwork).
//
// Created and started by UpLoadTask (no parent; it deletes itself once
// finished). Reports exactly once, queued to the task: OnFinish(part) after
// a successful upload, OnError(part) after the last failed attempt or when
// stop() was called - stop() also aborts a request in flight at once.
class PartUploadThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PartUploadThread)

public:
    static constexpr int MaxAttempts = 10;

    PartUploadThread(std::shared_ptr<OSSUpload> storage, const QString &uploadId, int partNumber,
                     QObject *parent = nullptr);

    int partNumber() const { return m_partNumber; }
    void stop() { m_stop = true; }
    bool isStopped() const { return m_stop; }
    // Pause after the first failure (ms); the n-th failure waits n times as
    // long, at most MaxPauseMs. For tests; default 500.
    void setRetryPause(int ms) { m_retryPauseMs = ms; }

    static constexpr int MaxPauseMs = 5000;
    static constexpr int MaxOutagePauseMs = 30000;
    static constexpr int DefaultOutageLimitMs = 30 * 60 * 1000;
    // How long a network outage is waited for before the part fails (ms);
    // for tests.
    void setOutageLimit(int ms) { m_outageLimitMs = ms; }

signals:
    // true when the part waits for the network, false when it answered again.
    void waitingForNetwork(int partNumber, bool waiting);
    void OnFinish(int partNumber);
    void OnError(int partNumber);

protected:
    void run() override;

private:
    std::shared_ptr<OSSUpload> m_storage;
    QString m_uploadId;
    int m_partNumber;
    std::atomic_bool m_stop{false};
    int m_retryPauseMs = 500;
    int m_outageLimitMs = DefaultOutageLimitMs;
};
