// Renders the task detail and the render preview windows in both skins
// (offscreen) into PNG files:
//   detailshots <output folder>                 made-up preview images
//   detailshots <output folder> JOBID [JOBID...] the preview windows fetch the
//       jobs' records and images from the service SKYREND_CONFIG points at
//       (a running servicesim's client.ini), as the user whose access token
//       SKYREND_TOKEN holds (the jobs must be that user's)

#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/core/constants.h"
#include "client/preview/imageview.h"
#include "client/preview/jobpreviewcard.h"
#include "client/preview/taskpreviewdialog.h"
#include "client/preview/vrayprocessdialog.h"
#include "client/shell/custommenu.h"
#include "client/shell/skin.h"
#include "client/tracking/taskboard.h"
#include "client/views/taskdetail.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QTabWidget>

#include <cstdio>

namespace {

// Spins the event loop until at least `ms` milliseconds have passed, so slide-in animations,
// timers and replies from the service get processed. Each processEvents pass is capped at 10 ms,
// so the loop checks the clock often. A zero or negative `ms` returns at once.
void wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Only the "dark" skin gets the dark tone; every other skin name falls to the light one.
QColor pageColour()
{
    return Skin::current() == QLatin1String("dark") ? QColor(0x2b, 0x2f, 0x6c) : QColor(0xf5, 0xf6, 0xf9);
}

// Because the flags hold only DrawChildren and not DrawWindowBackground, the widget's own window
// background is not painted. The pre-fill in the skin's page colour shows through there instead of
// transparency.
QPixmap shot(QWidget *widget)
{
    QPixmap out(widget->size());
    out.fill(pageColour());
    QPainter painter(&out);
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

// Builds a PNG for a made-up render: a dark frame with a diagonal gradient over the top `percent`
// of its rows, like a partly finished pass. For example, h 900 at 37 fills 900*37/100 = 333 rows.
// The second stop's hue wraps, so hue 330 ends at 30.
QByteArray renderImage(int w, int h, int percent, int hue)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(32, 32, 40));
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    g.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 160, 150));
    p.fillRect(0, 0, w, h * percent / 100, g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a made-up job from index `i`, taking cameras cyclically by i % 7. Odd i get the frame
// list "1,2,3,4,5", even i a single frame number. For example, i 2 gives J2, frame "2", price 2268
// and 103 minutes. Each higher index starts 1000 s earlier.
CJob job(int i, int status)
{
    static const char *const cameras[]
        = {"Camera001", "客厅全景相机", "VRayCam_Bedroom_North_Window_Long", "厨房", "Cam05", "餐厅俯视", "Cam07"};
    CJob j;
    j.JobId = QStringLiteral("J%1").arg(i);
    j.TaskId = QStringLiteral("T1");
    j.Camera = QString::fromUtf8(cameras[i % 7]);
    j.Status = status;
    j.Frame = i % 2 ? QStringLiteral("1,2,3,4,5") : QString::number(i);
    j.Price = 1234 + 517 * i;
    j.ElapsedMinutes = 17 + 43 * i;
    j.OssOutput = QStringLiteral("x");
    j.downloadPercent = 42;
    j.StartTime = QDateTime::fromSecsSinceEpoch(1700000000 - 1000 * (i + 1));
    return j;
}

// The job loop gives statuses 0 through 6, one per job, so the list shows each status once.
// jobsLoaded marks the jobs as already filled in.
CTask task()
{
    CTask t;
    t.orderSn = QStringLiteral("202612141030001");
    t.taskId = QStringLiteral("T1");
    t.taskName = QStringLiteral("现代简约客厅_最终版_灯光调整.max");
    t.status = CTask::Finished;
    t.fileSize = QStringLiteral("158334976");
    t.frames = {1, 2, 3, 4, 5};
    t.cameras = QStringList {QStringLiteral("Camera001"), QStringLiteral("客厅全景相机"), QStringLiteral("厨房")};
    t.width = 1920;
    t.height = 1080;
    t.useVrmap = QStringLiteral("2");
    t.isRenderID = 1;
    t.orderTime = QStringLiteral("2026-12-14 10:30:00");
    t.totalPrice = 8812;
    t.totalTimes = 461;
    t.ShareOk = 1;
    for (int s = 0; s <= 6; ++s)
        t.jobs << job(s, s);
    t.jobsLoaded = true;
    return t;
}

// A failed write is only reported on stderr; the run goes on, and the exit code stays 0.
void save(const QPixmap &pixmap, const QString &path)
{
    if (!pixmap.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, because the platform plugin is chosen at construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: detailshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QStringList simJobs;
    for (int i = 2; i < argc; ++i)
        simJobs << QString::fromLocal8Bit(argv[i]);
    // Only with job ids do the preview windows talk to the service. Here the preview base and the
    // token are put into the shared config before any window exists.
    if (!simJobs.isEmpty()) {
        CConfig::instance()->setPreviewBase(Constants::get().previewBase);
        CConfig::instance()->setToken(qEnvironmentVariable("SKYREND_TOKEN"));
    }
    QDir().mkpath(out);
    Skin::ensureReady();
    // Each skin repeats every shot; the skin is set before the pass builds its widgets.
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);

        TaskBoard board;
        TaskDetail page(&board);
        page.resize(940, 640);
        page.setTask(task());
        page.show();
        wait(600); // the slide-in
        save(shot(&page), QStringLiteral("%1/detail_jobs_%2.png").arg(out, skin));

        // The job menu of a rendered job (with sharing), drawn next to its card.
        const QRect cell = page.jobList()->visualItemRect(page.jobList()->item(2));
        // Opens the job menu as a right click on the third job's cell would. The menu is a
        // separate window, so the page shot lacks it. It is grabbed on its own and painted at the
        // cell centre, mapped from list to page coordinates.
        page.tableWidgetRightClicked(cell.center());
        wait(100);
        QPixmap withMenu = shot(&page);
        {
            QPainter painter(&withMenu);
            const QPoint at = page.jobList()->mapTo(&page, cell.center());
            painter.drawPixmap(at, page.jobMenu()->grab());
        }
        save(withMenu, QStringLiteral("%1/detail_menu_%2.png").arg(out, skin));
        // Closed so it is not left open over the info tab shot.
        page.jobMenu()->hide();

        page.tabWidget()->setCurrentIndex(1);
        wait(50);
        save(shot(&page), QStringLiteral("%1/detail_info_%2.png").arg(out, skin));
        page.hide();

        if (!simJobs.isEmpty()) {
            CJob first = job(1, 1);
            first.JobId = simJobs.first();
            auto *vray = new VrayProcessDialog(first);
            vray->setPollInterval(500);
            vray->show();
            // Waits up to 100 × 100 ms, about 10 s, for the first job's image to fit. It saves
            // whatever is shown once that limit passes.
            for (int n = 0; n < 100 && !vray->imageView()->isFitted(); ++n)
                wait(100);
            save(vray->grab(), QStringLiteral("%1/vray_sim_%2.png").arg(out, skin));
            delete vray;

            auto *grid = new TaskPreviewDialog;
            grid->setPollInterval(500);
            CTask t = task();
            t.jobs.clear();
            // One card per job id given. The start times are cleared, so no made-up time is shown.
            for (int n = 0; n < simJobs.size(); ++n) {
                CJob j = job(n, 1);
                j.JobId = simJobs.at(n);
                j.StartTime = QDateTime();
                t.jobs << j;
            }
            grid->setTask(t);
            grid->show();
            // Cards are numbered from 1 to cardCount. The loop stops once every card's image is
            // fitted, or after about 10 s.
            for (int n = 0; n < 100; ++n) {
                bool all = true;
                for (int p = 1; p <= grid->cardCount(); ++p)
                    all = all && grid->cardAt(p)->imageView()->isFitted();
                if (all)
                    break;
                wait(100);
            }
            save(grid->grab(), QStringLiteral("%1/taskpreview_sim_%2.png").arg(out, skin));
            delete grid;
            // Skips the made-up previews for this skin.
            continue;
        }

        auto *vray = new VrayProcessDialog(job(1, 1));
        // A one-hour poll interval keeps any poll from replacing the injected image before the
        // shot.
        vray->setPollInterval(3600 * 1000);
        CVrayImgInfo info;
        info.processInfo = QStringLiteral("Rendering image...: done 37 % [00:07:24.0] [00:20:00.0 est]");
        info.process = 37;
        info.frame = QStringLiteral("3");
        info.now = 1700000000;
        info.imageData = renderImage(1600, 900, 37, 210);
        vray->show();
        vray->showVrayImg(info, QStringLiteral("J1"));
        wait(50);
        save(vray->grab(), QStringLiteral("%1/vray_%2.png").arg(out, skin));
        delete vray;

        auto *grid = new TaskPreviewDialog;
        grid->setPollInterval(3600 * 1000);
        CTask t = task();
        // The third job has status 0 and never gets an image.
        t.jobs = {job(0, 1), job(1, 1), job(2, 0), job(3, 1)};
        grid->setTask(t);
        grid->show();
        for (int i = 0; i < 4; ++i) {
            if (i == 2)
                continue; // still waiting: the loading look
            CVrayImgInfo card = info;
            // Each card gets its own fill and hue: i 0 gives 20 % at hue 40, i 1 gives 45 % at
            // 120, and i 3 gives 95 % at 280. The id "J%1" matches the JobId that job(i, …) set.
            card.imageData = renderImage(800, 450, 20 + 25 * i, 40 + 80 * i);
            grid->updateVrayImg(card, QStringLiteral("J%1").arg(i));
        }
        wait(50);
        save(grid->grab(), QStringLiteral("%1/taskpreview_%2.png").arg(out, skin));
        delete grid;
    }
    return 0;
}
