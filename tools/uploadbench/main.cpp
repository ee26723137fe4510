// Storage upload benchmark against the simulator (see CMakeLists.txt).
#include "client/core/cconfig.h"
#include "client/core/cuser.h"
#include "client/core/jsonvalues.h"
#include "client/net/httpaccess.h"
#include "client/net/startuplookups.h"
#include "client/net/storagecredentials.h"
#include "client/pipeline/oss/ossupload.h"
#include "client/pipeline/oss/osssigner.h"
#include "client/pipeline/uploadtask.h"
#include "tests/support/simfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QFileInfo>
#include <QSet>
#include <QUrlQuery>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// One stream on stdout serves all output. Only the Qt::endl before the long file write flushes it
// early.
QTextStream out(stdout);

// Sums the user and system CPU of RUSAGE_SELF or RUSAGE_CHILDREN, with seconds plus microseconds
// divided by 1e6. For example, 1 s 500000 µs user and 0 s 250000 µs system give 1.75.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds the simulator (our child process) has used so far.
double simulatorCpu()
{
    // Every /proc entry is read. The name is taken up to the last ')' because the name itself may
    // hold spaces or parentheses. Only a servicesim whose parent pid is this process counts, and 0
    // is returned when none is found.
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const int close = text.lastIndexOf(')');
        if (close < 0 || !text.left(close).contains("(servicesim"))
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // fields[1] is the parent pid, [11] and [12] user and system ticks.
        if (fields.size() > 12 && fields[1].toLongLong() == QCoreApplication::applicationPid())
            return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

// For example, 1024 MiB in 4000 ms gives 256 MiB/s; a zero or negative time gives 0 instead of
// dividing by zero.
double mibPerSecond(qint64 bytes, qint64 ms) { return ms > 0 ? bytes / 1048576.0 / (ms / 1000.0) : 0; }

// Writes exactly size bytes in 1 MiB chunks. Each chunk is refilled with random 32-bit words
// (262144 per chunk), and the last write is cut to what remains, so 2.5 MiB is written as 1, 1 and
// 0.5 MiB. A size of 0 leaves an empty file.
bool makeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// curl -T of the same file to the storage's plain PUT, signed by our signer.
// The headers go through a private file, not the command line.
qint64 curlUpload(SimFixture &sim, const QString &file, const QString &key, QString *error)
{
    // The request is signed with the same credentials, bucket and signer the client uses, so the
    // two timings differ only in how the bytes are sent.
    const StorageCredentials c = CUser::instance()->storageCredentials();
    const QString endpoint = QStringLiteral("localhost:%1").arg(sim.port("storage"));
    const QString bucket = CConfig::instance()->storageBucket();
    OssSigner::Request sign;
    sign.verb = "PUT";
    sign.contentType = "application/octet-stream";
    sign.date = OssSigner::httpDate(QDateTime::currentDateTimeUtc());
    sign.bucket = bucket;
    sign.key = key;
    sign.ossHeaders.append({"x-oss-security-token", c.securityToken.toUtf8()});
    const QString headerPath = sim.dir() + QStringLiteral("/curl-headers.txt");
    QFile headers(headerPath);
    if (!headers.open(QIODevice::WriteOnly) || !headers.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        *error = QStringLiteral("cannot write the header file");
        return -1;
    }
    // The Host header names the bucket as a subdomain of the endpoint, while the URL itself goes
    // to localhost with only the key in its path.
    headers.write("Host: " + bucket.toUtf8() + '.' + endpoint.toUtf8() + "\n");
    headers.write("Date: " + sign.date + "\n");
    headers.write("Content-Type: " + sign.contentType + "\n");
    headers.write("x-oss-security-token: " + c.securityToken.toUtf8() + "\n");
    headers.write("Authorization: " + OssSigner::authorization(c.accessKeyId, c.keySecret, sign) + "\n");
    // An empty "Expect:" header stops curl from sending "Expect: 100-continue" before the body.
    headers.write("Expect:\n");
    headers.close();

    QProcess curl;
    QElapsedTimer timer;
    // The timer covers only the curl process, not the signing or the header file.
    timer.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("--cacert"), sim.dir() + QStringLiteral("/ca.pem"), QStringLiteral("-H"),
                QLatin1Char('@') + headerPath, QStringLiteral("-T"), file,
                QStringLiteral("https://%1/%2").arg(endpoint, key)});
    // With --fail, an HTTP error status also gives a non-zero exit. The wait has no time limit,
    // and the header file is removed on both the failure and the success path.
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        *error = QStringLiteral("curl failed: ") + QString::fromUtf8(curl.readAllStandardError());
        QFile::remove(headerPath);
        return -1;
    }
    QFile::remove(headerPath);
    return timer.elapsed();
}

} // namespace

// The upload stopped at half way as a killed client stops it (the parts in
// flight cut off, nothing aborted), then taken up again from the parts
// recorded as the work journal records them: how many parts that had been
// on the wire before the stop are sent again.
int killAtHalf(SimFixture &sim, const QString &uid, const QString &file)
{
    CTask task;
    task.uid = uid;
    UpLoadTask::Kept kept;
    int partCount = 0;
    auto first = std::make_unique<UpLoadTask>(task, file);
    QEventLoop half;
    // When the upload is initiated, its kept state is copied and the part count is worked out from
    // the file size with the same part size function the upload uses.
    QObject::connect(first.get(), &UpLoadTask::uploadInitiated, [&](const CTask &, const UpLoadTask::Kept &u, qint64) {
        kept = u;
        partCount = OSSUpload::partCountFor(QFileInfo(file).size(), OSSUpload::partSizeFor(QFileInfo(file).size()));
    });
    QObject::connect(first.get(), &UpLoadTask::partStored, [&](const CTask &, int n, const OSSUpload::StoredPart &p) {
        kept.parts.insert(n, p);
        // Each stored part is added to kept as the journal would add it. The loop stops once half
        // the parts are recorded, so with 20 parts it quits on the 10th. OnError also quits the
        // loop so a failing upload cannot hang it.
        if (kept.parts.size() * 2 >= partCount)
            half.quit();
    });
    QObject::connect(first.get(), &UpLoadTask::OnError, &half, &QEventLoop::quit);
    first->start(0);
    half.exec();
    // Destroying the task while parts are still in flight cuts them off without any abort request.
    first.reset(); // the "kill"
    // Collects, from the simulator's storage request log, the part numbers of the PUTs that carry
    // this upload id. A set counts a retried part only once.
    auto partsSent = [&sim](const QString &uploadId) {
        QSet<int> parts;
        const QJsonArray requests = sim.control("GET", QStringLiteral("/requests?server=storage")).value(QLatin1String("requests")).toArray();
        for (const QJsonValue &v : requests) {
            const QUrlQuery q(v.toObject().value(QLatin1String("query")).toString());
            if (v.toObject().value(QLatin1String("method")).toString() == QLatin1String("PUT")
                && q.queryItemValue(QStringLiteral("uploadId")) == uploadId)
                parts.insert(q.queryItemValue(QStringLiteral("partNumber")).toInt());
        }
        return parts;
    };
    const QSet<int> before = partsSent(kept.uploadId);
    const int recorded = kept.parts.size();
    // The log is cleared after "before" is read, so "after" holds only the parts the resumed task
    // sent.
    sim.clearRequests();

    UpLoadTask second(task, file);
    QString ended;
    QEventLoop loop;
    QObject::connect(&second, &UpLoadTask::OnFinish, &loop, [&] { ended = QStringLiteral("finish"); loop.quit(); });
    QObject::connect(&second, &UpLoadTask::OnError, &loop, [&](const CTask &, const QString &m) { ended = m; loop.quit(); });
    QElapsedTimer timer;
    timer.start();
    // The second task resumes with the upload id and the parts recorded by the first run.
    second.resume(kept);
    loop.exec();
    if (ended != QLatin1String("finish")) {
        out << "resumed upload failed: " << ended << "\n";
        return 1;
    }
    const QSet<int> after = partsSent(kept.uploadId);
    out << QStringLiteral("parts:       %1, %2 recorded when stopped, %3 on the wire before the stop\n")
               .arg(partCount).arg(recorded).arg(before.size());
    out << QStringLiteral("resumed:     %1 parts sent in %2 ms\n").arg(after.size()).arg(timer.elapsed());
    out << QStringLiteral("re-sent:     %1 parts that had been on the wire before the stop (goal <= 5)\n")
               .arg(QSet<int>(before).intersect(after).size());
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerCoreMetaTypes();
    // --kill-half must be the first argument; shifting argc and argv makes the optional size the
    // next argument.
    const bool stopAtHalf = argc > 1 && QByteArray(argv[1]) == "--kill-half";
    if (stopAtHalf) {
        --argc;
        ++argv;
    }
    // The size defaults to 1024 MiB. A size that is not a number becomes 0 and gets the usage line
    // with exit code 2.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    if (mib <= 0) {
        out << "usage: uploadbench [--kill-half] [MiB]\n";
        return 2;
    }
    // SKYREND_BIN_DIR is set only when empty, and before the SimFixture starts.
    if (qEnvironmentVariableIsEmpty("SKYREND_BIN_DIR"))
        qputenv("SKYREND_BIN_DIR", QFile::encodeName(QCoreApplication::applicationDirPath()));

    SimFixture sim;
    const QString failure = sim.start();
    if (!failure.isEmpty()) {
        out << "simulator: " << failure << "\n";
        return 1;
    }
    // The account is created in the simulator and then logged into over HTTP. The token and uid go
    // into the singletons before the region choice and the credential fetch run.
    const QString uid = sim.account(QStringLiteral("13900000123"), QStringLiteral("bench123"));
    HttpAccess http;
    http.addParam(QStringLiteral("username"), QStringLiteral("13900000123"));
    http.addParam(QStringLiteral("password"), QStringLiteral("bench123"));
    const QJsonObject login = JsonValues::parseObject(http.post(CConfig::instance()->apiBase()
                                                                + QStringLiteral("/v2.0/unAuth/login")));
    CConfig::instance()->setToken(JsonValues::text(login, "token"));
    CUser::instance()->setUid(uid);
    StartupLookups::chooseStorageRegion();
    if (!fetchStorageCredentials()) {
        out << "no storage credentials\n";
        return 1;
    }

    // With the default of 1024 MiB this is 1073741824 bytes.
    const qint64 size = mib * 1048576;
    const QString file = sim.dir() + QStringLiteral("/bench.zip");
    out << "writing " << mib << " MiB ..." << Qt::endl;
    if (!makeFile(file, size)) {
        out << "cannot write " << file << "\n";
        return 1;
    }

    if (stopAtHalf) {
        const int code = killAtHalf(sim, uid, file);
        QFile::remove(file);
        return code;
    }

    // Our client: the whole multipart upload, initiate to complete.
    CTask task;
    task.uid = uid;
    UpLoadTask upload(task, file);
    QString ended;
    QEventLoop loop;
    QObject::connect(&upload, &UpLoadTask::OnFinish, &loop, [&] { ended = QStringLiteral("finish"); loop.quit(); });
    QObject::connect(&upload, &UpLoadTask::OnError, &loop, [&](const CTask &, const QString &m) { ended = m; loop.quit(); });
    QElapsedTimer timer;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    // Simulator CPU is read before and after each upload. The curl share below also subtracts the
    // client share, so each figure covers only its own upload.
    const double simBefore = simulatorCpu();
    timer.start();
    upload.start(0);
    loop.exec();
    const qint64 clientMs = timer.elapsed();
    const double clientCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double simClient = simulatorCpu() - simBefore;
    if (ended != QLatin1String("finish")) {
        out << "client upload failed: " << ended << "\n";
        return 1;
    }
    const QString curlKey = QStringLiteral("models/%1/bench-curl.zip").arg(uid);
    QString error;
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so it covers curl
    // after waitForFinished and leaves out the still running simulator.
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const qint64 curlMs = curlUpload(sim, file, curlKey, &error);
    const double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
    const double simCurl = simulatorCpu() - simBefore - simClient;
    if (curlMs < 0) {
        out << error << "\n";
        return 1;
    }
    QFile::remove(file);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double client = mibPerSecond(size, clientMs);
    const double curl = mibPerSecond(size, curlMs);
    // Both rates use the same byte count, so the ratio below equals curlMs divided by clientMs.
    out << QStringLiteral("file:        %1 MiB, %2 parts of %3 bytes\n").arg(mib).arg(upload.partCount()).arg(OSSUpload::partSizeFor(size));
    out << QStringLiteral("client:      %1 ms, %2 MiB/s (multipart, 5 parts in flight), %3 s CPU\n").arg(clientMs).arg(client, 0, 'f', 1).arg(clientCpu, 0, 'f', 2);
    out << QStringLiteral("curl -T:     %1 ms, %2 MiB/s (one plain PUT), %3 s CPU\n").arg(curlMs).arg(curl, 0, 'f', 1).arg(curlCpu, 0, 'f', 2);
    // A curl rate of 0 prints a ratio of 0 instead of dividing by zero.
    out << QStringLiteral("ratio:       %1x (client rate / curl rate; goal >= 1.0x)\n").arg(curl > 0 ? client / curl : 0, 0, 'f', 2);
    out << QStringLiteral("simulator:   %1 s CPU serving the client, %2 s serving curl\n").arg(simClient, 0, 'f', 2).arg(simCurl, 0, 'f', 2);
    // ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB.
    out << QStringLiteral("client RSS:  %1 MiB peak (goal < 200 MiB)\n").arg(usage.ru_maxrss / 1024.0, 0, 'f', 1);
    return 0;
}
