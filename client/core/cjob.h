#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One job of a task: one camera and frame rendered at the service. A plain
// value that crosses threads in queued signals (registered as "CJob").
struct CJob
{
    QString Camera;
    int Cores = 0;
    double ElapsedMinutes = 0;
    QDateTime FinishTime;
    QString Frame;
    int Height = 0;
    QString JobId;
    QString OssOutput;
    double Price = 0;
    QDateTime StartTime;
    int Status = 0;
    int Width = 0;
    int jPoints = 0;
    QString TaskId;
    QString Path;
    int downloadPercent = 0;
    bool downloadMark = false;
    int ShareOk = 0;

    enum StatusCode {
        Processing = 0,
        Rendering = 1,
        Rendered = 2,
        Failed = 3,
        Cancelled = 4,
        Downloaded = 5,  // set by the client only
        Downloading = 6, // set by the client only
    };

    // From the service's job JSON (keys named as the fields).
    static CJob fromJson(const QJsonObject &json);
    // "正在处理", "渲染中", ...; empty for an unknown code.
    static QString statusText(int status);
    // The result has been downloaded: status 5 with 100 percent.
    void markDownloaded();
};

Q_DECLARE_METATYPE(CJob)
