#pragma once

#include "client/core/cjob.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <utility>

// One render order: a scene sent from 3ds Max, its render settings, its
// order number and its jobs. A plain copyable value (registered as "CTask")
// that crosses threads by copy; a copy carries a copy of its jobs.
struct CTask
{
    QList<CJob> jobs;
    int id = 0;
    int width = 0;
    int height = 0;
    QStringList cameras;
    QString format;
    QString useVrmap;
    QString vrHeight, vrWidth, vrMode, vrMap, vrlMap;
    QString maxVersion, vrayVersion;
    QString taskName;
    QString maxFileName;
    QList<int> frames;
    int speed = 0;
    QStringList allfile;
    QString uid;
    QString ossModelPath;
    QString fileSize;
    QString orderSn;
    int status = 0;
    int progress = 0;
    QString statusText;
    int showProgress = 0;
    double totalTimes = 0;
    QString SavePath;
    double totalPrice = 0;
    QDateTime finishTime;
    int jobNum = 0;
    int finishNum = 0;
    QDateTime submitTime;
    QString orderTime;
    QString taskId;
    QString AppVer;
    int preHeight = 0;
    int preWidth = 0;
    int isPre = 0;
    int HasFinish = 1;
    int DelFlag = 0;
    int isRenderID = 0;
    int isAO = 0;
    double gamma = 0;
    int IsAnim = 0;
    QString framesString;
    int ShareOk = 0;
    int DownOk = 1;
    int ModelExist = 0;
    int isSaveModel = 0;
    bool jobsLoaded = false;

    enum StatusCode {
        Packing = -2,
        Uploading = -1,
        AtService = 0,
        Rendering = 1,
        Finished = 2,
        Downloaded = 3,
        Downloading = 4,
    };

    // From the plug-in's submission message. Missing keys give empty text
    // and 0; line breaks are removed from the task name; "allarrfile" is
    // appended to "allfile"; IsAnim is 1 when more than one frame is given.
    static CTask fromPluginJson(const QJsonObject &json);
    // From the service's task JSON; "HasFinish" missing gives 1.
    static CTask fromServiceJson(const QJsonObject &json);
    // Applies a task detail answer: "taskid" and every element of "jobs".
    void applyTaskDetail(const QJsonObject &json);

    // The form fields of the job request, name -> value, lists as list text.
    QList<std::pair<QString, QVariant>> requestFields() const;

    // Running at the service: status 0 or 1.
    bool isRunning() const { return status == AtService || status == Rendering; }
    // Finished view: status 2 to 4.
    bool isFinished() const { return status >= Finished && status <= Downloading; }
};

// List text: the indented JSON array with every line feed removed, e.g.
// "[    1,    2]". Used in columns and in the job request.
QString listText(const QStringList &list);
QString listText(const QList<int> &list);
// Reads list text back; anything that is not a JSON array gives an empty list.
QStringList stringListFromText(const QString &text);
QList<int> intListFromText(const QString &text);

// Registers CTask, CJob (and what core owns) as queued-signal types.
void registerCoreMetaTypes();

Q_DECLARE_METATYPE(CTask)
