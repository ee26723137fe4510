/*
 * Builds a CVrayImgInfo from the service's JSON record through JsonValues readers, and registers
 * the type for queued signals.
 */
#include "client/preview/cvrayimginfo.h"

#include "client/core/jsonvalues.h"

CVrayImgInfo CVrayImgInfo::fromJson(const QJsonObject &json)
{
    CVrayImgInfo info;
    info.processInfo = JsonValues::text(json, "processInfo");
    info.process = JsonValues::integer(json, "process");
    info.done = JsonValues::integer(json, "done");
    info.now = JsonValues::integer64(json, "now");
    // Only a present key replaces the default frame.
    if (json.contains(QStringLiteral("frame")))
        info.frame = JsonValues::text(json, "frame");
    return info;
}

void registerPreviewMetaTypes()
{
    qRegisterMetaType<CVrayImgInfo>("CVrayImgInfo");
}
