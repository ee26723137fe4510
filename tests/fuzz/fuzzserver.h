#pragma once

// A TestServer on a thread of its own, for the fuzz targets whose code
// blocks its calling thread while a request runs (the storage upload waits
// on a condition variable). The answer is set per input from the fuzz
// thread; the server thread reads it under a lock. Made once and never
// deleted: the run ends with the process.

#include "tests/fuzz/fuzzsupport.h"
#include "tests/support/testserver.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QThread>

#include <functional>
#include <memory>

namespace Fuzz {

class ThreadedServer
{
public:
    using Handler = std::function<TestResponse(const TestRequest &)>;

    ThreadedServer()
    {
        m_thread.start();
        auto *context = new QObject;
        context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(context, [this] {
            m_server = new TestServer;
            FUZZ_CHECK(m_server->start());
            m_server->setHandler([this](const TestRequest &request) {
                QMutexLocker lock(&m_lock);
                m_requests << request;
                return m_handler ? m_handler(request) : TestResponse();
            });
            m_base = m_server->base();
        }, Qt::BlockingQueuedConnection);
        context->deleteLater();
    }

    QString base() const { return m_base; }
    quint16 port() const { return quint16(m_base.section(QLatin1Char(':'), -1).toUInt()); }

    // The handler runs on the server thread; it must copy what it uses.
    void setHandler(Handler handler)
    {
        QMutexLocker lock(&m_lock);
        m_handler = std::move(handler);
        m_requests.clear();
    }
    QList<TestRequest> requests()
    {
        QMutexLocker lock(&m_lock);
        return m_requests;
    }

private:
    QThread m_thread;
    TestServer *m_server = nullptr;
    QString m_base;
    QMutex m_lock;
    Handler m_handler;
    QList<TestRequest> m_requests;
};

// Writes settings into the configuration file the run uses
// (SKYREND_CONFIG) and re-reads it.
inline void configure(const QList<QPair<QString, QString>> &values)
{
    const QString config = qEnvironmentVariable("SKYREND_CONFIG");
    FUZZ_CHECK(!config.isEmpty());
    QSettings ini(config, QSettings::IniFormat);
    for (const auto &value : values)
        ini.setValue(value.first, value.second);
    ini.sync();
}

} // namespace Fuzz
