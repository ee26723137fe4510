#pragma once

#include "client/core/cmodeldowntask.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// One scene package download: a plain GET of the package address into
// "<file>_tmp", renamed to the file once the whole package arrived. Pausing
// keeps the temporary file; the next start asks for the bytes after it
// ("Range: bytes=<size on disk>-"), so a restart or a killed client goes on
// where the disk left off.
//
// Owned by ModelDownloads (one per entry), GUI thread, no threads of its
// own: the network layer drives its slots. It has its own network access
// manager, sends neither the service's token nor its client headers, and
// asks for the body as it is stored (no gzip, offsets stay byte offsets).
//
// Outcome: signalDownFinished only for a whole file (size as announced,
// every write succeeded, the rename done); anything else is
// signalDownloadError, with the temporary file removed. Either may be
// emitted from inside start(); a receiver must not delete the manager
// there but use deleteLater().
class DownLoadManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownLoadManager)

public:
    // Bytes Qt keeps before we write them out. Unbounded, Qt buffers far
    // ahead of the disk and slows down over TLS; much smaller, the network
    // thread waits on this one after every few records (measured with
    // tools/modeldownbench: 4 MiB beat 512 KiB and 16 MiB).
    static constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;
    // A request that receives nothing for this long fails.
    static constexpr int TransferTimeoutMs = 60000;

    explicit DownLoadManager(QObject *parent = nullptr);
    ~DownLoadManager() override;

    void start(const QUrl &url, const QString &filePath, const CModelDownTask &task);
    void setUrlPath(const QUrl &url, const QString &filePath, const CModelDownTask &task);
    void resume();
    // Ends the running request; the temporary file stays.
    void pause();
    // Ends the running request and removes the temporary file.
    void stop();
    void setResume(bool resume) { m_resume = resume; }

    bool isIdle() const { return m_idle; }
    QString filePath() const { return m_filePath; }
    QString tmpPath() const { return m_tmpPath; }
    // Bytes already on disk when the running request began.
    qint64 resumeOffset() const { return m_offset; }
    // Why the last download failed (for the log and tests).
    QString lastError() const { return m_lastError; }

signals:
    void signalDownloadProcess(CModelDownTask task, qlonglong bytesReceived, qlonglong bytesTotal);
    void signalDownFinished(CModelDownTask task);
    void signalDownloadError(CModelDownTask task);

private slots:
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void onReadyRead();
    void onFinished();
    void onError(QNetworkReply::NetworkError code);

private:
    enum class Answer { Unknown, Body, Complete, Refused };

    void releaseReply();
    Answer checkAnswer();
    bool writeAvailable();
    void complete();
    void fail(const QString &why);

    QNetworkAccessManager *m_nam;
    QNetworkReply *m_reply = nullptr;
    QUrl m_url;
    QString m_filePath;
    QString m_tmpPath;
    CModelDownTask m_task;
    bool m_resume = false;
    qint64 m_received = 0;
    qint64 m_total = 0;
    qint64 m_offset = 0;
    // Size of the whole package as the answer announced it; -1 unknown.
    qint64 m_expected = -1;
    bool m_idle = true;
    Answer m_answer = Answer::Unknown;
    QString m_refusal;
    QFile m_file;
    QString m_lastError;
};
