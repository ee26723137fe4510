#include "client/messaging/messagepack.h"

#include "client/core/jsonvalues.h"

MessagePack MessagePack::fromJson(const QJsonObject &json)
{
    MessagePack pack;
    pack.msgtype = JsonValues::integer(json, "msgtype");
    pack.title = JsonValues::text(json, "title");
    pack.link = JsonValues::text(json, "link");
    pack.linktype = JsonValues::integer(json, "linktype");
    if (pack.msgtype == 1) {
        pack.thumbImg = JsonValues::text(json, "thumbImg");
        pack.content = JsonValues::text(json, "content");
    }
    return pack;
}

void MessagePack::registerMetaType()
{
    qRegisterMetaType<MessagePack>("MessagePack");
}
