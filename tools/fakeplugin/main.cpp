// fakeplugin: what the 3ds Max plug-in does, for people and tests.
//
//   fakeplugin make-scene DIR
//       Writes a placeholder scene into DIR (textures in folders with
//       Chinese names and spaces, one file name in two folders, a light
//       profile with Chinese and "?" in its name and text) and the
//       submission message that lists it plus one missing path; the
//       message goes to DIR/submit.json and to standard output.
//   fakeplugin send FILE [--raw-length N] [--pending]
//       Sends FILE over the client's local socket (a 4-byte big-endian
//       length, then the bytes) and prints the reply. --raw-length sends N
//       as the length whatever the file's size. --pending instead leaves
//       the message in the pending-submission file for the client's next
//       start.
#include "platform/appdirs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTextStream>
#include <QtEndian>

namespace {

// Created on first use and shared by every message to standard output.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Created on first use and shared by every message to standard error; Qt::endl flushes it.
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Creates the parent folders first and replaces any existing file. Returns true only when the file
// opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Fills `size` bytes from an xorshift sequence derived from `seed`. The same seed always gives the
// same bytes, so repeated runs write identical files, while different seeds give different
// contents.
QByteArray bytes(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (char &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return b;
}

int makeScene(const QString &dirArg)
{
    // Made absolute, so every path in the message is absolute.
    const QString dir = QDir(dirArg).absolutePath();
    const QString scene = dir + QStringLiteral("/办公室 场景.max");
    const QStringList textures = {
        dir + QStringLiteral("/贴图 木纹/地板 01.jpg"),
        dir + QStringLiteral("/贴图 木纹/common.png"),
        dir + QStringLiteral("/墙面 材质/墙纸 蓝.png"),
        dir + QStringLiteral("/墙面 材质/common.png"),
    };
    const QString profile = dir + QStringLiteral("/光域网/筒灯?射灯.ies");
    const QString missing = dir + QStringLiteral("/丢失的 贴图/不存在.jpg");

    bool ok = writeFile(scene, QByteArray("placeholder 3ds Max scene\n") + bytes(64 * 1024, 1));
    // The scene used seed 1 and the textures take 2 to 5, so all five files differ, including the
    // two named common.png.
    char seed = 2;
    // With `ok &&`, writing stops at the first failure.
    for (const QString &t : textures)
        ok = ok && writeFile(t, bytes(32 * 1024, seed++));
    ok = ok && writeFile(profile, QStringLiteral("IESNA:LM-63-2002\n[TEST] 筒灯 测试?\n[MANUFAC] 澜绘?\nTILT=NONE\n"
                                                 "1 1000 1 3 1 1 2 0.1 0.1 0.0\n1.0 1.0 100\n0 45 90\n0\n"
                                                 "1000 800 0\n")
                                      .toUtf8());
    if (!ok) {
        err() << "could not write the scene into " << dir << Qt::endl;
        return 1;
    }

    QJsonObject msg;
    msg.insert(QStringLiteral("taskName"), QStringLiteral("办公室 场景\r\n测试"));
    msg.insert(QStringLiteral("maxFileName"), scene);
    msg.insert(QStringLiteral("width"), 800);
    msg.insert(QStringLiteral("height"), 600);
    msg.insert(QStringLiteral("cameras"), QJsonArray{QStringLiteral("Camera001"), QStringLiteral("Camera002")});
    msg.insert(QStringLiteral("frames"), QJsonArray{0});
    msg.insert(QStringLiteral("speed"), 1);
    msg.insert(QStringLiteral("isPre"), 0);
    msg.insert(QStringLiteral("preWidth"), 400);
    msg.insert(QStringLiteral("preHeight"), 300);
    msg.insert(QStringLiteral("format"), QStringLiteral("jpg"));
    msg.insert(QStringLiteral("useVrmap"), QStringLiteral("0"));
    msg.insert(QStringLiteral("vrHeight"), QStringLiteral("0"));
    msg.insert(QStringLiteral("vrWidth"), QStringLiteral("0"));
    msg.insert(QStringLiteral("vrMode"), QStringLiteral("0"));
    msg.insert(QStringLiteral("vrMap"), QString());
    msg.insert(QStringLiteral("vrlMap"), QString());
    msg.insert(QStringLiteral("maxVersion"), QStringLiteral("2014"));
    msg.insert(QStringLiteral("vrayVersion"), QStringLiteral("3.00.07"));
    msg.insert(QStringLiteral("isRenderID"), 0);
    msg.insert(QStringLiteral("isAO"), 0);
    msg.insert(QStringLiteral("gamma"), 2.2);
    msg.insert(QStringLiteral("framesString"), QStringLiteral("0"));
    msg.insert(QStringLiteral("isSaveModel"), 1);
    // allfile lists the scene, the four textures and the missing path, in that order; allarrfile
    // holds only the light profile.
    QJsonArray all{scene};
    for (const QString &t : textures)
        all.append(t);
    all.append(missing);
    msg.insert(QStringLiteral("allfile"), all);
    msg.insert(QStringLiteral("allarrfile"), QJsonArray{profile});

    // The same indented bytes go to submit.json and to standard output.
    const QByteArray json = QJsonDocument(msg).toJson(QJsonDocument::Indented);
    if (!writeFile(dir + QStringLiteral("/submit.json"), json)) {
        err() << "could not write " << dir << "/submit.json" << Qt::endl;
        return 1;
    }
    out() << QString::fromUtf8(json);
    return 0;
}

int send(const QString &file, qint64 rawLength, bool pending)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        err() << "cannot read " << file << Qt::endl;
        return 1;
    }
    const QByteArray body = in.readAll();

    // With --pending nothing is sent. The file replaces the pending-submission file, is made
    // readable only by its owner, and its path is printed.
    if (pending) {
        AppDirs::ensureAppDataDir();
        const QString path = AppDirs::appDataDir() + QStringLiteral("/Waitingforsubmittedtask");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size()) {
            err() << "cannot write " << path << Qt::endl;
            return 1;
        }
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        out() << path << Qt::endl;
        return 0;
    }

    const QString name = AppDirs::runtimeDir() + QStringLiteral("/SkyrendClient");
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(10000)) {
        err() << "cannot connect to " << name << ": " << socket.errorString() << Qt::endl;
        return 1;
    }
    char header[4];
    // The header carries --raw-length when it was given and the body size otherwise; main keeps
    // the value within 32 bits. For example, a 1000-byte file with --raw-length 5 sends 00 00 00
    // 05 and then all 1000 bytes.
    qToBigEndian(quint32(rawLength >= 0 ? rawLength : body.size()), header);
    socket.write(header, 4);
    socket.write(body);
    // This fails only when the wait fails and bytes are still queued. A timeout after everything
    // was flushed counts as sent.
    if (!socket.waitForBytesWritten(10000) && socket.bytesToWrite() > 0) {
        err() << "cannot send: " << socket.errorString() << Qt::endl;
        return 1;
    }
    // The client asks the service for an order number before it answers.
    QByteArray reply;
    // The reply is a 2-byte big-endian length and then that many bytes; a reply starting 00 05
    // needs 7 bytes. Reading stops once a whole frame is in, when the socket closes with nothing
    // buffered, or after 60 s without data.
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(60000))
            break;
        reply += socket.readAll();
        if (reply.size() >= 2 && reply.size() >= 2 + qFromBigEndian<quint16>(reply.constData()))
            break;
    }
    if (reply.size() < 2 || reply.size() < 2 + qFromBigEndian<quint16>(reply.constData())) {
        err() << "no complete reply (" << reply.size() << " bytes)" << Qt::endl;
        return 1;
    }
    // Bytes after the frame are ignored.
    const int length = qFromBigEndian<quint16>(reply.constData());
    out() << QString::fromUtf8(reply.mid(2, length)) << Qt::endl;
    return 0;
}

void usage()
{
    err() << "usage: fakeplugin make-scene DIR\n"
             "       fakeplugin send FILE [--raw-length N] [--pending]"
          << Qt::endl;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // make-scene takes exactly one argument, DIR.
    if (args.size() == 3 && args.at(1) == QLatin1String("make-scene"))
        return makeScene(args.at(2));
    if (args.size() >= 3 && args.at(1) == QLatin1String("send")) {
        qint64 rawLength = -1;
        bool pending = false;
        // Options follow FILE in any order. An unknown option, or --raw-length with no value after
        // it, prints the usage and exits with 2.
        for (int i = 3; i < args.size(); ++i) {
            if (args.at(i) == QLatin1String("--pending")) {
                pending = true;
            } else if (args.at(i) == QLatin1String("--raw-length") && i + 1 < args.size()) {
                bool ok = false;
                rawLength = args.at(++i).toLongLong(&ok);
                // The value must fit the 4-byte header, from 0 to 0xFFFFFFFF.
                if (!ok || rawLength < 0 || rawLength > 0xFFFFFFFFLL) {
                    usage();
                    return 2;
                }
            } else {
                usage();
                return 2;
            }
        }
        return send(args.at(2), rawLength, pending);
    }
    usage();
    return 2;
}
