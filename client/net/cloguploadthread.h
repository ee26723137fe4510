#pragma once

#include <QString>
#include <QThread>

// Sends one diagnostic log message to the service ("/v2.0/feedback/report",
// form fields report, type, uid) with the quiet POST: a failed upload is
// dropped without a retry and without a log line, so it can never start
// another upload. Created without a parent; deletes itself when finished
// (finished -> deleteLater, connected by whoever starts it).
class CLogUploadThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CLogUploadThread)

public:
    // report: the message and its time stamp as the log handler built it;
    // kind: 1 information or fatal, 2 critical.
    CLogUploadThread(const QString &report, int kind, QObject *parent = nullptr);

protected:
    void run() override;

private:
    QString m_report;
    int m_kind;
};
