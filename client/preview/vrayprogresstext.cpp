/*
 * Splits a renderer progress line into a status text and a text with the elapsed and estimated
 * times. The status is the part before the first bracketed elapsed time, and each time is the
 * eight characters after its bracket. For example, "Rendering [00:01:23.4] [00:10:00.0 est]" gives
 * the status "Rendering " and the times 00:01:23 and 00:10:00.
 */
#include "client/preview/vrayprogresstext.h"

#include <QRegularExpression>

VrayProgressText VrayProgressText::parse(const QString &processInfo)
{
    // This pattern needs "]" right after the tenth digit, so it never matches the est bracket.
    static const QRegularExpression elapsed(QStringLiteral("\\[\\d{2}:\\d{2}:\\d{2}.\\d{1}\\]"));
    static const QRegularExpression estimate(QStringLiteral("\\[\\d{2}:\\d{2}:\\d{2}.\\d{1}\\sest\\]"));
    VrayProgressText text;
    const QRegularExpressionMatch spent = elapsed.match(processInfo);
    // Without an elapsed time, the whole line becomes the status and both times show dashes.
    if (!spent.hasMatch()) {
        text.status = QStringLiteral("当前任务:") + processInfo;
        text.time = QStringLiteral("已消耗时间:--:--:-- / 总时间:--:--:--");
        return text;
    }
    const int p = spent.capturedStart();
    text.status = QStringLiteral("当前任务:") + processInfo.left(p);
    const QString spentText = processInfo.mid(p + 1, 8);
    const QRegularExpressionMatch total = estimate.match(processInfo);
    // A line with an elapsed time but no estimate shows dashes for the total.
    const QString totalText
        = total.hasMatch() ? processInfo.mid(total.capturedStart() + 1, 8) : QStringLiteral("--:--:--");
    text.time = QStringLiteral("已消耗时间:") + spentText + QStringLiteral(" / 总时间:") + totalText;
    return text;
}
