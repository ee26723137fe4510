#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One notice from the push channel (or the offline messages) for the
// pop-ups: a plain copyable value, registered as "MessagePack" so that it
// can travel in queued signals.
struct MessagePack
{
    QString title;
    QString link;
    int linktype = 0; // 0: open link directly; else through the web hand-over
    int msgtype = 0;  // 1: picture and content; 2: plain; 3: private message
    QString content;  // msgtype 1
    QString thumbImg; // msgtype 1

    // From a notice message (mtype 2): "msgtype", "title", "link",
    // "linktype", and for msgtype 1 also "thumbImg" and "content".
    static MessagePack fromJson(const QJsonObject &json);
    static void registerMetaType();
};

Q_DECLARE_METATYPE(MessagePack)
