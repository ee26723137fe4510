// noticeshots OUTDIR: the pop-up notices as a user sees them, in both
// skins: the message dialog for a promotion, a system message and a private
// message, and the notice dialog in its five forms, each as it stands after
// sliding into the bottom-right corner. Also one picture of the screen's
// corner with a notice in place.

#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/notices/notifydialog.h"
#include "client/notices/pushmessagedialog.h"
#include "client/resources/resources.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace {

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget *widget, const QString &path)
{
    wait(600); // the slide (one pixel a millisecond) ends first
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: noticeshots OUTDIR\n");
        return 2;
    }
    initResources();
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Long enough to be photographed before anything fades.
    NotifyDialog::Timings timings;
    timings.stayMs = 60000;
    NotifyDialog::setTimings(timings);
    CUser::instance()->setNickname(QStringLiteral("设计部小王"));
    bool ok = true;

    for (const QString skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        const struct
        {
            int msgtype;
            const char *title;
            const char *name;
        } messages[] = {
            {1, "双十二充值优惠：充值满500元送100元渲染券，活动截止到本月底，先到先得", "promotion"},
            {2, "系统将于今晚 23:00 至 23:30 进行维护升级，其间任务提交将暂停", "system"},
            {3, "您有3条未读私信消息，详情请点击查看按钮", "private"},
        };
        for (const auto &m : messages) {
            PushMessageDialog dialog;
            MessagePack msg;
            msg.msgtype = m.msgtype;
            msg.title = QString::fromUtf8(m.title);
            dialog.showMessage(msg);
            ok &= save(&dialog, QStringLiteral("%1/push_%2_%3.png").arg(out, skin, QLatin1String(m.name)));
        }

        CTask task;
        task.taskName = QStringLiteral("客厅效果图_终版");
        CJob job;
        job.Camera = QStringLiteral("Camera01");
        job.jPoints = 5;
        CModelDownTask model;
        model.taskName = QStringLiteral("别墅外观_夜景");
        const QStringList forms{"finished", "pre", "start", "job", "model", "modelerror", "download", "reminder"};
        for (const QString &form : forms) {
            auto *notice = new NotifyDialog;
            if (form == QLatin1String("finished"))
                notice->showFinished(task, QStringLiteral("渲染完成"));
            else if (form == QLatin1String("pre"))
                notice->showFinished(task, QStringLiteral("预渲染完成"));
            else if (form == QLatin1String("download"))
                notice->showFinished(task, QStringLiteral("下载完成"));
            else if (form == QLatin1String("start"))
                notice->showStart(task, QStringLiteral("开始渲染"));
            else if (form == QLatin1String("job"))
                notice->showJob(task, job, QStringLiteral("子任务渲染完成"));
            else if (form == QLatin1String("model"))
                notice->showModel(model, QStringLiteral("模型下载完成"));
            else if (form == QLatin1String("modelerror"))
                notice->showModel(model, QStringLiteral("模型下载失败"));
            else
                notice->showReminder(task, QStringLiteral("Camera01"), 30);
            ok &= save(notice, QStringLiteral("%1/notify_%2_%3.png").arg(out, skin, form));
            if (form == QLatin1String("job")) {
                // The corner of the screen with the notice in place.
                const QRect corner = notice->frameGeometry().adjusted(-60, -60, 16, 0);
                const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(),
                                                                                   corner.width(), corner.height());
                const QString path = QStringLiteral("%1/corner_%2.png").arg(out, skin);
                std::printf("%s %s\n", shot.save(path) ? "wrote" : "FAILED", qPrintable(path));
            }
            delete notice;
        }
    }
    return ok ? 0 : 1;
}
