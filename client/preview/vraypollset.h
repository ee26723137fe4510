#pragma once

#include "client/preview/cvrayimginfo.h"

#include <QHash>
#include <QObject>
#include <QString>

class GetVrayProcessThread;

// The fetches of the preview windows: at most one running fetch per job, so
// a preview host slower than the poll period never piles up threads; a poll
// of a job whose last fetch still runs is skipped. Results arrive on the
// owner's thread as getVaryImg. Owned by one preview window (GUI thread);
// its destruction interrupts and waits for the running fetches, which end
// within the request limits.
class VrayPollSet : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VrayPollSet)

public:
    explicit VrayPollSet(QObject *parent = nullptr);
    ~VrayPollSet() override;

    // Starts a fetch of the job unless one runs; true when one was started.
    bool poll(const QString &jobId);
    bool isRunning(const QString &jobId) const { return m_running.contains(jobId); }
    int runningCount() const { return m_running.size(); }
    // Interrupts and waits for every running fetch (their results are dropped).
    void stopAll();

signals:
    void getVaryImg(CVrayImgInfo info, QString jobId);

private:
    QHash<QString, GetVrayProcessThread *> m_running;
};
