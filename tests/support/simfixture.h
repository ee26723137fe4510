/*
 * Starts the servicesim program from SKYREND_BIN_DIR in a "sim" subfolder of a temporary folder
 * and waits until it prints its ready line. It then reads the port numbers the simulator wrote to
 * ports.json and points the client at the simulator's client.ini. start() must succeed before
 * port(), control() or login() are used, since they depend on m_ports and the reloaded client
 * settings. Control calls go through the fixture's own QNetworkAccessManager and block on a local
 * event loop, so a test needs no running loop of its own.
 */
#pragma once

// Runs the service simulator for a test program: started in a temporary
// folder, the client pointed at it (SKYREND_CONFIG, the resolved hosts), its
// control interface at hand, stopped with SIGTERM. Every wait is bounded.

#include "client/core/cconfig.h"
#include "client/core/constants.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/net/startuplookups.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <csignal>

class SimFixture
{
public:
    // Empty on success, else the reason.
    QString start()
    {
        // QTemporaryDir can fail to create its folder; dir() is a "sim" path inside it and is
        // passed to the simulator as its working folder.
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        // If SKYREND_BIN_DIR is unset, the path becomes "/servicesim" and the existence check
        // below reports it as missing.
        const QString program = qEnvironmentVariable("SKYREND_BIN_DIR") + QStringLiteral("/servicesim");
        if (!QFile::exists(program))
            return program + QStringLiteral(" missing");
        // Separate channels keep stderr apart, so an early exit can return stderr as the reason
        // while stdout is scanned for the ready line.
        m_sim.setProcessChannelMode(QProcess::SeparateChannels);
        m_sim.start(program, {QStringLiteral("--dir"), dir()});
        if (!m_sim.waitForStarted(5000))
            return QStringLiteral("servicesim did not start");
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        // Output is collected across reads because "ready\n" may arrive split over several chunks;
        // the loop polls in 200 ms steps for at most 20 s.
        while (!out.contains("ready\n") && timer.elapsed() < 20000) {
            if (m_sim.state() != QProcess::Running)
                return QString::fromUtf8(m_sim.readAllStandardError());
            m_sim.waitForReadyRead(200);
            out += m_sim.readAllStandardOutput();
        }
        if (!out.contains("ready\n"))
            return QStringLiteral("servicesim not ready");
        // The simulator writes ports.json into its folder; each entry maps a name such as
        // "control" to a port number.
        QFile ports(dir() + QStringLiteral("/ports.json"));
        if (!ports.open(QIODevice::ReadOnly))
            return QStringLiteral("no ports.json");
        // Unparsable content gives an empty object, and port() then returns 0 for every name.
        m_ports = QJsonDocument::fromJson(ports.readAll()).object();
        // SKYREND_CONFIG is set before Constants::reload(), so the reload picks up the simulator's
        // client.ini; host resolution runs after that.
        qputenv("SKYREND_CONFIG", QFile::encodeName(dir() + QStringLiteral("/client.ini")));
        Constants::reload();
        StartupLookups::resolveServiceHosts();
        return QString();
    }

    void stop()
    {
        // Returning early when nothing runs makes a second call harmless, e.g. the destructor's
        // call after an explicit stop().
        if (m_sim.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_sim.processId()), SIGTERM);
        if (!m_sim.waitForFinished(10000)) {
            m_sim.kill();
            m_sim.waitForFinished(5000);
        }
    }

    ~SimFixture() { stop(); }

    QString dir() const { return m_dir.path() + QStringLiteral("/sim"); }
    // An unknown name or a non-numeric value gives 0.
    int port(const char *name) const { return m_ports.value(QLatin1String(name)).toInt(); }

    // A control request; the answer's JSON (an array answer under "items").
    QJsonObject control(const QByteArray &verb, const QString &pathAndQuery,
                        const QJsonObject &body = QJsonObject())
    {
        // pathAndQuery is appended verbatim, so it must begin with "/".
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port("control")).arg(pathAndQuery)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // An empty body sends no payload at all, not "{}".
        const QByteArray data = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        QNetworkReply *reply = m_nam.sendCustomRequest(request, verb, data);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If the 10 s timer ends the loop first, readAll() returns whatever has arrived, usually
        // nothing, and the result is an empty object.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        // An array answer is wrapped under "items" so callers always receive an object.
        if (doc.isArray())
            return QJsonObject{{QStringLiteral("items"), doc.array()}};
        return doc.object();
    }

    // The received requests of one path, oldest first.
    QJsonArray requests(const QString &path)
    {
        // toPercentEncoding also encodes "/", so "/v2.0/x" is sent as "%2Fv2.0%2Fx" and cannot be
        // confused with the control path.
        const QJsonObject answer = control("GET", QStringLiteral("/requests?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)));
        // Accepts either a bare array answer (wrapped by control()) or an object holding
        // "requests".
        if (answer.contains(QLatin1String("items")))
            return answer.value(QLatin1String("items")).toArray();
        return answer.value(QLatin1String("requests")).toArray();
    }
    void clearRequests() { control("DELETE", QStringLiteral("/requests")); }
    void clearFaults() { control("DELETE", QStringLiteral("/faults")); }
    void fault(const QJsonObject &fault) { control("POST", QStringLiteral("/faults"), fault); }
    // A new account; returns its uid.
    QString account(const QString &phone, const QString &password, const QString &nickname = QString(),
                    qint64 balance = 0)
    {
        QJsonObject body{{QStringLiteral("phone"), phone}, {QStringLiteral("password"), password}};
        if (!nickname.isEmpty())
            body.insert(QStringLiteral("nickname"), nickname);
        body.insert(QStringLiteral("balance"), balance);
        const QJsonObject answer = control("POST", QStringLiteral("/accounts"), body);
        const QJsonValue uid = answer.value(QLatin1String("uid"));
        // A numeric uid is turned into decimal text, e.g. 42 becomes "42"; a missing uid gives
        // "0".
        return uid.isString() ? uid.toString() : QString::number(uid.toVariant().toLongLong());
    }

    // Logs in on the simulated API; returns the access token (empty on
    // failure).
    static QString login(const QString &phone, const QString &password)
    {
        // Goes through the client's own HttpAccess and the configured API base, so it only reaches
        // the simulator after start().
        HttpAccess http;
        http.addParam(QStringLiteral("username"), phone);
        http.addParam(QStringLiteral("password"), password);
        const QJsonObject answer = JsonValues::parseObject(
            http.post(CConfig::instance()->apiBase() + QStringLiteral("/v2.0/unAuth/login")));
        return JsonValues::errcode(answer) == 0 ? JsonValues::text(answer, "token") : QString();
    }

private:
    // Members are destroyed in reverse order, so the folder is removed only after the process
    // object is gone.
    QTemporaryDir m_dir;
    QProcess m_sim;
    QJsonObject m_ports;
    QNetworkAccessManager m_nam;
};
