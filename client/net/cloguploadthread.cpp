#include "client/net/cloguploadthread.h"

#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/net/httpaccess.h"

CLogUploadThread::CLogUploadThread(const QString &report, int kind, QObject *parent)
    : QThread(parent)
    , m_report(report)
    , m_kind(kind)
{
}

void CLogUploadThread::run()
{
    HttpAccess http;
    // The report needs no login; the token stays out of a request that is
    // sent for every logged line, also by threads that outlive the session.
    http.setSendsToken(false);
    http.addParam(QStringLiteral("uid"), CUser::instance()->uid());
    http.addParam(QStringLiteral("report"), m_report);
    http.addParam(QStringLiteral("type"), QString::number(m_kind));
    http.postQuiet(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/feedback/report"));
}
