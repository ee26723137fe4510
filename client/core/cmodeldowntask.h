#pragma once

#include <QMetaType>
#include <QString>

// One download of an uploaded scene package (the model download list).
struct CModelDownTask
{
    enum class RunState { Waiting, Running, Paused, Finished, Failed };

    QString downId;
    QString taskId;
    QString taskName;
    QString modelUrl;
    QString orderSn;
    QString savePath;
    QString uid;
    qint64 bytesReceived = 0; // not stored
    qint64 bytesTotal = 0;    // not stored
    int percent = 0;
    RunState state = RunState::Waiting; // not stored
};

Q_DECLARE_METATYPE(CModelDownTask)
