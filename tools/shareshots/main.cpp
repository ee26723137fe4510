// Renders the share selection (SelectShareJob with cells in every state,
// two ticked) and the share card (ShareJob) in both skins into PNG files:
//   shareshots <output folder>
// The pictures are made up and written where the dialogs look for them (the
// private temporary folder), so no request is made.

#include "client/core/usersettings.h"
#include "client/core/cuser.h"
#include "client/download/sharepictures.h"
#include "client/shell/skin.h"
#include "client/views/jobselect.h"
#include "client/views/qrcodeimage.h"
#include "client/views/selectsharejob.h"
#include "client/views/sharejob.h"

#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// Processes events, for up to 10 ms per call, until ms milliseconds have passed. This lets layout
// and painting happen for widgets that are never on screen.
void wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The page colour is the one for the "dark" skin when that skin is current, and the light colour
// for any other skin.
QColor pageColour()
{
    return Skin::current() == QLatin1String("dark") ? QColor(0x2b, 0x2f, 0x6c) : QColor(0xf5, 0xf6, 0xf9);
}

// The dialog over the window behind it, shadow included.
QPixmap shot(QWidget *widget)
{
    // The pixmap is first filled with the page colour, so the dialog's transparent shadow pixels
    // blend over it instead of staying transparent in the PNG.
    QPixmap out(widget->size());
    out.fill(pageColour());
    QPainter painter(&out);
    painter.drawPixmap(0, 0, widget->grab());
    return out;
}

// Draws a made-up 320x240 scene: a sky gradient, ground and two blocks, with colours derived from
// hue. For example, hue 302 (i = 6) gives a sky ending at hue (302 + 30) % 360 = 332 and ground at
// (302 + 180) % 360 = 122.
void picture(const QString &path, int hue)
{
    QImage image(320, 240, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor::fromHsv(hue, 60, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 120, 170));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 90, 120));
    p.drawRect(0, 170, 320, 70);
    p.setBrush(QColor(250, 245, 230));
    p.drawRect(60, 90, 120, 80);
    p.setBrush(QColor::fromHsv(hue, 150, 200));
    p.drawRect(200, 60, 70, 110);
    p.end();
    image.save(path, "PNG");
}

// The camera name cycles through seven entries by i % 7. TaskId is 88001, the same as the task's.
CJob job(int i, int status, const QString &output = QString())
{
    static const char *const cameras[] = {"Camera001", "客厅全景相机", "VRayCam_Bedroom_North", "厨房", "Cam05", "餐厅俯视", "Cam07"};
    CJob j;
    j.JobId = QStringLiteral("shot%1").arg(i);
    j.TaskId = QStringLiteral("88001");
    j.Camera = QString::fromUtf8(cameras[i % 7]);
    j.Status = status;
    j.OssOutput = output;
    return j;
}

// A failed save is only reported on stderr and does not change the exit code.
void save(const QPixmap &pixmap, const QString &path)
{
    if (!pixmap.save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shareshots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    Skin::ensureReady();
    CUser::instance()->setNickname(QStringLiteral("澜绘演示用户"));

    CTask task;
    task.taskId = QStringLiteral("88001");
    task.taskName = QStringLiteral("现代简约客厅效果图_终稿修改版");
    // Seven jobs with varied status values. Job 3 alone has an output address.
    task.jobs = {job(0, 2), job(1, 6), job(2, 1), job(3, 4, QStringLiteral("https://x/y.zip")), job(4, 3), job(5, 2), job(6, 0)};
    for (int i = 0; i < task.jobs.size(); ++i) {
        if (i != 5) // one cell keeps its placeholder: its picture is on the way
            picture(SharePictures::pictureFile(task.jobs.at(i).JobId), 20 + 47 * i);
    }
    // The QR code is written where SharePictures puts the task's QR image.
    QrCodeImage::writeQrCode(QStringLiteral("https://share.example.test/share/?jobs=shot0,shot1&k=Ab3dE6gH"),
                             SharePictures::qrCodeFile(task.taskId));

    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);

        SelectShareJob select;
        select.setWindowTitle(QStringLiteral("微信分享-") + task.taskName);
        select.setTask(task);
        // Cells 1 and 3 are clicked, the same two jobs the share card is given at 798.
        select.cell(1)->imageButton()->click();
        select.cell(3)->checkBox()->click();
        // No fetching here: the pictures are in place.
        select.setAttribute(Qt::WA_DontShowOnScreen);
        select.show();
        wait(150);
        save(shot(&select), QStringLiteral("%1/selectsharejob_%2.png").arg(out, skin));
        // Hidden after the grab. select and card are destroyed at the end of each skin's
        // iteration.
        select.hide();

        ShareJob card;
        card.setTask(task);
        card.setJobIds({task.jobs.at(1).JobId, task.jobs.at(3).JobId});
        card.setAttribute(Qt::WA_DontShowOnScreen);
        card.show();
        wait(150);
        save(shot(&card), QStringLiteral("%1/sharejob_%2.png").arg(out, skin));
    }
    // Always returns 0: a failed save shows only on stderr.
    return 0;
}
