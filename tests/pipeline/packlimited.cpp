// Runs one packing with a file-size limit on this process, the way a full
// disk looks to the packer: writes past the limit fail with EFBIG (SIGXFSZ
// is ignored). Usage: packlimited LIMIT_BYTES SCENE [FILE...]. Prints the
// signal the packing thread ended with: finish, error or cancel.
#include "client/pipeline/ziptaskthread.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = args.at(1).toULongLong();
    const struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
        return 2;

    CTask task;
    task.maxFileName = args.at(2);
    task.allfile = args.mid(2);
    auto *thread = new ZipTaskThread(task);
    QString outcome;
    QObject::connect(thread, &ZipTaskThread::OnZipFinish, &app, [&](const CTask &, const QString &) {
        outcome = QStringLiteral("finish");
    });
    QObject::connect(thread, &ZipTaskThread::OnError, &app, [&](const CTask &, const QString &) {
        outcome = QStringLiteral("error");
    });
    QObject::connect(thread, &ZipTaskThread::OnCancel, &app, [&](const CTask &) {
        outcome = QStringLiteral("cancel");
    });
    QObject::connect(thread, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    thread->start();
    app.exec();
    thread->wait();
    delete thread;
    QTextStream(stdout) << outcome << '\n';
    return 0;
}
