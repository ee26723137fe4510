#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One render progress record of a job as the service keeps it: the
// renderer's progress line, percent, frame, the service's clock and the
// latest partial image. A plain value copied across threads in queued
// signals (registered as "CVrayImgInfo").
struct CVrayImgInfo
{
    QString processInfo;
    int process = 0;
    QByteArray imageData;
    int done = 0;
    qint64 now = 0;
    QString frame = QStringLiteral("0");

    // From the service's record: "process" and "done" come as text (numbers
    // are read too), "now" as a number; a missing "frame" keeps "0".
    static CVrayImgInfo fromJson(const QJsonObject &json);
};

Q_DECLARE_METATYPE(CVrayImgInfo)

// Registers CVrayImgInfo as a queued-signal type. Safe to call repeatedly.
void registerPreviewMetaTypes();
