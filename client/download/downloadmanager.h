#pragma once

#include "client/core/cmodeldowntask.h"

#include "client/net/transferengine.h"

#include <QObject>
#include <QString>
#include <QUrl>

// One scene package download: a plain GET of the package address into
// "<file>_tmp", renamed to the file once the whole package arrived. Pausing
// keeps the temporary file; the next start asks for the bytes after it
// ("Range: bytes=<size on disk>-"), so a restart or a killed client goes on
// where the disk left off. The answer is taken by the transfer engine's
// resume table (206 from our offset appends, 200 starts over, 416 for the
// size on disk is whole, anything else fails).
//
// Owned by ModelDownloads (one per entry) on the GUI thread (or a test's
// thread). The bytes never pass through that thread: TransferEngine reads
// the socket and writes the file on its own thread, and reports here,
// queued. No service token or client headers go with the GET, and the body
// is asked for as it is stored (no gzip, offsets stay byte offsets).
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
    // A request that receives nothing for this long fails.
    static constexpr int TransferTimeoutMs = 60000;

    explicit DownLoadManager(QObject *parent = nullptr);
    ~DownLoadManager() override;

    void start(const QUrl &url, const QString &filePath, const CModelDownTask &task);
    void setUrlPath(const QUrl &url, const QString &filePath, const CModelDownTask &task);
    void resume();
    // Ends the running request; the temporary file stays, holding every
    // byte received, when this returns.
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

private:
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void onFinished(const TransferResult &result);
    void releaseTransfer();
    void complete();
    void fail(const QString &why);

    quint64 m_transfer = 0;
    QUrl m_url;
    QString m_filePath;
    QString m_tmpPath;
    CModelDownTask m_task;
    bool m_resume = false;
    qint64 m_offset = 0;
    bool m_idle = true;
    QString m_lastError;
};
