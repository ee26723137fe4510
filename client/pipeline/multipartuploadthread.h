#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Sends one submission's package to the HTTP upload server in 2 MiB chunks
// (HttpAccess::uploadChunked), the fallback after a failed storage upload.
//
// Created by UpLoadTask without a parent; it deletes itself once finished,
// and the task holds it by QPointer. Runs its requests in its own thread
// with its own network access manager. Reports exactly once, queued:
// OnFinish(package URL), OnError(message) or OnCancel() after stop().
// stop() is seen between attempts, during the pause between attempts and
// while a request runs, so a cancel ends the upload within a moment.
class MultipartUploadThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MultipartUploadThread)

public:
    explicit MultipartUploadThread(const QString &packagePath, QObject *parent = nullptr);

    void stop() { m_stop = true; }
    bool isStopped() const { return m_stop; }
    // Pause after a chunk's first refusal and its longest growth (ms); for
    // tests. Defaults: HttpAccess's.
    void setRetryPause(int firstMs, int maxMs);
    // How long an attempt may make no progress before it counts as failed.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }

    // "http://<configured upload host>/upload/<file name>": the host name as
    // configured (with its port), never a resolved address.
    static QString packageUrl(const QString &packagePath);

signals:
    void OnProgress(int percent);
    void OnFinish(QString url);
    void OnError(QString message);
    void OnCancel();

public slots:
    // Called in the upload thread after each accepted chunk: passes the
    // percent on and tells the upload to stop once stop() was called.
    void SlotProgress(int percent, bool *stop);

protected:
    void run() override;

private:
    QString m_packagePath;
    std::atomic_bool m_stop{false};
    int m_retryPauseMs;
    int m_maxRetryPauseMs;
    int m_stallLimitMs;
};
