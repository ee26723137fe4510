#pragma once

// What every fuzz target shares: one application object for the whole run,
// the log kept quiet (the parsers log every refused input), a check that
// stops the run with the broken invariant, and a reader that takes the
// steering bytes (cut points, choices) off the front of an input.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline void quietLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "fatal: %s\n", qUtf8Printable(message));
        std::abort();
    }
}

// The application object, made on the first call. Targets run on its thread.
inline QCoreApplication *app()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *instance = [] {
        if (!qEnvironmentVariableIsSet("SKYREND_FUZZ_LOG"))
            qInstallMessageHandler(quietLog);
        return new QCoreApplication(argc, argv);
    }();
    return instance;
}

[[noreturn]] inline void broken(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

// Writes settings into the configuration file the run uses
// (SKYREND_CONFIG); the caller re-reads it (Constants::reload).
inline void configure(const QList<QPair<QString, QString>> &values)
{
    const QString config = qEnvironmentVariable("SKYREND_CONFIG");
    if (config.isEmpty())
        broken("SKYREND_CONFIG is set", __FILE__, __LINE__);
    QSettings ini(config, QSettings::IniFormat);
    for (const auto &value : values)
        ini.setValue(value.first, value.second);
    ini.sync();
}

// Where a target keeps the files it makes per input: a folder in /dev/shm
// (memory, so that the disk does not bound the run) where there is one.
inline QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/skyrend-fuzz-XXXXXX");
}

// Reads the front of an input byte by byte; rest() is what is left.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(reinterpret_cast<const char *>(data)), m_size(size) {}

    quint8 byte()
    {
        if (m_pos >= m_size)
            return 0;
        return quint8(m_data[m_pos++]);
    }
    QByteArray rest() const { return QByteArray(m_data + m_pos, int(m_size - m_pos)); }

private:
    const char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Every path below `dir` ("kind path size permissions", sorted; links not
// followed, kind l/d/f/s), leaving out `except` and what is below it.
inline QStringList listing(const QString &dir, const QString &except = QString())
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!except.isEmpty() && (it.filePath() == except || it.filePath().startsWith(except + QLatin1Char('/'))))
            continue;
        const QFileInfo info = it.fileInfo();
        const char kind = info.isSymLink() ? 'l' : info.isDir() ? 'd' : info.isFile() ? 'f' : 's';
        entries << QStringLiteral("%1 %2 %3 %4")
                       .arg(QLatin1Char(kind))
                       .arg(it.filePath())
                       .arg(info.isFile() ? info.size() : 0)
                       .arg(int(info.permissions()));
    }
    entries.sort();
    return entries;
}

// Cuts bytes into up to `maxCuts` + 1 pieces at points read from input
// (split reads), or leaves them whole when no cut is asked for.
inline QList<QByteArray> cutPieces(Input &input, int maxCuts)
{
    const int cuts = input.byte() % (maxCuts + 1);
    QList<int> points;
    for (int i = 0; i < cuts; ++i)
        points.append(input.byte());
    const QByteArray bytes = input.rest();
    QList<QByteArray> pieces;
    int at = 0;
    for (int point : points) {
        const int length = qMin(point, bytes.size() - at);
        pieces.append(bytes.mid(at, length));
        at += length;
    }
    pieces.append(bytes.mid(at));
    return pieces;
}

} // namespace Fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            Fuzz::broken(#condition, __FILE__, __LINE__);                                                              \
    } while (0)
