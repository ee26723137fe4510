#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <atomic>
#include <memory>

class QNetworkRequest;
class QThread;
class QUrl;

// The multipart upload of one package to object storage over the storage
// REST API: initiate, upload part (streamed from the file), list parts,
// complete, abort.
//
// Owned by the UpLoadTask that runs the upload (shared with its part and
// worker threads). Every operation blocks the calling thread until its
// answer has come and must therefore never be called on the GUI thread;
// several threads may call at once. Credentials may be replaced at
// any time (RefreshToken); each request takes a copy when it is signed.
//
// Parts (the bulk of the bytes) go through the transfer engine, which reads
// the package on its own thread and keeps its connections from part to
// part; the small requests run in a network thread of the object's own.
//
// An operation that fails logs one critical line with the HTTP status, the
// storage error code and message and the request id - never a key, token or
// signature - and returns false. Operations given a stop flag end early
// (returning false) once it is set, aborting a request in flight.
//
// Requests go to <storageScheme>://<endpoint>/<key> with the Host header
// naming the bucket ("<bucket>.<endpoint>"), so that no bucket host name has
// to resolve; TLS is verified against the endpoint.
class OSSUpload : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OSSUpload)

public:
    static constexpr qint64 BasePartSize = 1048576;
    static constexpr int MaxParts = 1000;

    OSSUpload(const QString &accessKeyId, const QString &keySecret, const QString &securityToken,
              QObject *parent = nullptr);
    // Stops the network thread; requests still running are dropped.
    ~OSSUpload() override;

    // "http://host:port" or "host:port"; the scheme is replaced by the
    // configured storage scheme.
    void setEndpoint(const QString &endpoint);
    void setBucket(const QString &bucket);
    void setCredentials(const QString &accessKeyId, const QString &keySecret,
                        const QString &securityToken);
    // How long a request may go without any transfer before it is given up
    // (ms). For tests; default 60 s.
    void setStallLimit(int ms) { m_stallLimitMs = ms; }

    // Part size of a package: 1 MiB, grown in 1 KiB steps until the package
    // needs at most 999 whole parts (so at most 1000 parts in all).
    static qint64 partSizeFor(qint64 fileSize);
    // Whole parts plus one for a short rest; 0 for an empty file.
    static int partCountFor(qint64 fileSize, qint64 partSize);

    // `noAnswer` (optional, here and below) tells a failure without any
    // answer from the storage, as for uploadPart.
    bool initUpload(const QString &localPath, const QString &objectKey, QString *uploadId,
                    int *partCount, bool *noAnswer = nullptr);
    // Sends part `partNumber` (1-based) and remembers the ETag it returned.
    // `noAnswer` (optional) tells a failure without any answer from the
    // storage (network down, connection refused or reset, stalled).
    bool uploadPart(const QString &uploadId, int partNumber,
                    const std::atomic_bool *stop = nullptr, bool *noAnswer = nullptr);
    // Lists the parts the storage holds (every page), sends again any part
    // that is missing or whose ETag differs from the one its upload returned,
    // then completes with the returned ETags in ascending part order.
    // `unknownUpload`: the storage no longer knows the upload id.
    bool completeUpload(const QString &uploadId, const std::atomic_bool *stop = nullptr, bool *noAnswer = nullptr,
                        bool *unknownUpload = nullptr);
    bool abortUpload(const QString &uploadId);
    // Whether the storage holds the object (HEAD) with the package's length:
    // after a completion whose answer was lost, the upload is gone and the
    // object is there.
    bool objectHeld(const std::atomic_bool *stop = nullptr, bool *noAnswer = nullptr);

    // A part the storage confirmed: its length and ETag.
    struct StoredPart
    {
        qint64 size = 0;
        QByteArray etag;
    };
    enum class Resume { Resumed, UnknownUpload, Failed };
    // Takes over an upload an earlier process started on this package:
    // lists the parts the storage holds (every page) and keeps those whose
    // size and ETag are the ones `recorded` for them; every other part is
    // to be sent again. UnknownUpload when the storage no longer knows the
    // upload id (completed, aborted or expired).
    Resume resumeUpload(const QString &localPath, const QString &objectKey, const QString &uploadId,
                        const QMap<int, StoredPart> &recorded, const std::atomic_bool *stop = nullptr,
                        bool *noAnswer = nullptr);
    // The parts held (from uploads of this object and resumeUpload).
    QMap<int, StoredPart> storedParts() const;
    StoredPart storedPart(int partNumber) const;
    // Length of part n of the package.
    qint64 partLength(int partNumber) const;

    qint64 partSize() const { return m_partSize; }
    int partCount() const { return m_partCount; }
    qint64 fileSize() const { return m_fileSize; }
    QString objectKey() const { return m_objectKey; }

signals:
    // Emitted from the calling thread of uploadPart: percent of the parts
    // stored, and the part just stored.
    void OnUploadProgress(int percent);
    void OnPartUploadFinish(int partNumber);

private:
    struct Reply
    {
        int status = 0;               // HTTP status; 0 when no answer came
        qint64 contentLength = -1;    // the Content-Length header, -1 when none
        QByteArray body;
        QByteArray etag;
        QByteArray requestId;
        QByteArray networkError;      // name of the network error, empty when none
        QString errorText;            // Qt's text of the error, empty when none
        QStringList tlsErrors;        // the certificate errors (TlsSetup::describe)
        bool stopped = false;
    };

    // A request body: `data`, or `length` bytes of the file `path` from
    // `offset`, streamed.
    struct Body
    {
        QByteArray data;
        QString path;
        qint64 offset = 0;
        qint64 length = 0;
    };

    Reply send(const QByteArray &verb, const QUrlQuery &query, const QByteArray &contentType,
               const Body &body, const std::atomic_bool *stop);
    Reply sendFileRange(const QByteArray &verb, const QUrl &url, const QNetworkRequest &prepared, const Body &body,
                        const std::atomic_bool *stop);
    bool listAllParts(const QString &uploadId, QMap<int, QByteArray> *parts,
                      const std::atomic_bool *stop, QMap<int, qint64> *sizes = nullptr,
                      bool *unknownUpload = nullptr, bool *noAnswer = nullptr);
    static bool withoutAnswer(const Reply &reply);
    void setPackage(const QString &localPath, const QString &objectKey);
    void logFailure(const char *format, const Reply &reply) const;

    // Every request runs in this thread, on one access manager that keeps
    // its connections between parts; callers block until their answer.
    std::unique_ptr<QThread> m_netThread;
    QObject *m_netContext;  // lives in m_netThread, deleted when it finishes

    qint64 m_partSize = BasePartSize;
    QString m_endpoint;   // host[:port], no scheme
    QString m_bucket;

    mutable QMutex m_lock;          // guards the credentials and the ETags
    QString m_accessKeyId;
    QString m_keySecret;
    QString m_securityToken;
    QMap<int, QByteArray> m_etags;  // part number -> ETag its upload returned

    QString m_localPath;
    QString m_objectKey;
    qint64 m_fileSize = 0;
    int m_partCount = 0;
    bool m_initiated = false;
    std::atomic_int m_stallLimitMs{60000};
};

Q_DECLARE_METATYPE(OSSUpload::StoredPart)
