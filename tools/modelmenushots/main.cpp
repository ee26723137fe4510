// Renders the scene package menu with three rows (running, paused, over
// 2 GiB) in both skins into PNG files: modelmenushots <output folder>.
// Under a real display (Xvfb) it also takes the screen with the menu open
// under the main window's btndown, placed as the session window places it.

#include "client/core/usersettings.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/shell/skin.h"
#include "client/views/modelmenu.h"
#include "client/views/modelmenuitem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWidgetAction>

#include <cstdio>

namespace {

// Blocks for about ms milliseconds but keeps pumping events (at most 10 ms per pass), so layout,
// painting and timers go on while the tool waits.
void wait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds a task whose id and name are both the given name, with the given percent and a Running or
// Paused state; every other field keeps its default.
CModelDownTask entry(const QString &name, int percent, bool running)
{
    CModelDownTask t;
    t.taskId = name;
    t.taskName = name;
    t.percent = percent;
    t.state = running ? CModelDownTask::RunState::Running : CModelDownTask::RunState::Paused;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    initResources();
    // The output folder is the first argument, or the current folder if none is given; mkpath also
    // creates missing parents and succeeds if the folder already exists.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(dir);
    // 2^30 bytes, so the third row's sizes below can pass 2 GiB.
    const qint64 gib = 1073741824;
    for (const QString skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        // A fresh menu is built for each skin, after setSkin, and is destroyed at the end of the
        // pass.
        ModelMenu menu;
        // Row 0 is running at 37%, row 1 is paused at 62%, and row 2 is running at 0% until its
        // reports below.
        const QList<CModelDownTask> tasks{entry(QStringLiteral("客厅效果图_夜景_最终版"), 37, true),
                                          entry(QStringLiteral("书房"), 62, false),
                                          entry(QStringLiteral("别墅全景动画 (3.2 GB 场景)"), 0, true)};
        QList<ModelMenuItem *> rows;
        for (int i = 0; i < tasks.size(); ++i) {
            auto *action = new QWidgetAction(&menu);
            auto *row = new ModelMenuItem;
            // Every row but the last gets the bottom line: with three tasks, rows 0 and 1 show it.
            row->setBottomLineVisible(i != tasks.size() - 1);
            row->setTask(tasks[i]);
            // The action takes ownership of the row, and the menu owns the action.
            action->setDefaultWidget(row);
            menu.addAction(action);
            // The rows are kept by index so the progress reports below reach the right ones.
            rows << row;
        }
        // The menu is shown before any report, and the wait lets it lay out and paint.
        menu.popup(QPoint(120, 80));
        wait(100);
        // Two reports 350 ms apart give each running row its speed.
        rows[0]->DownloadProcess(37 * 1048576, 100 * 1048576);
        // 2 GiB + gib/2 = 2684354560 bytes of 3 GiB + gib/5 = 3435973836 bytes, about 2.5 of 3.2
        // GiB.
        rows[2]->DownloadProcess(2 * gib + gib / 2, 3 * gib + gib / 5);
        wait(350);
        // Row 0 gains 1200 KiB (1228800 bytes) and row 2 gains 9 MiB between its two reports.
        rows[0]->DownloadProcess(37 * 1048576 + 1200 * 1024, 100 * 1048576);
        rows[2]->DownloadProcess(2 * gib + gib / 2 + 9 * 1048576, 3 * gib + gib / 5);
        wait(100);
        // The page colour depends on the skin and fills the picture behind the menu.
        const QColor page = skin == QLatin1String("dark") ? QColor(0x2b, 0x2f, 0x6c) : QColor(0xf5, 0xf6, 0xf9);
        // A 20 px margin on each side: the canvas is 40 px larger in both directions, and the menu
        // is rendered at (20, 20).
        QPixmap canvas(menu.width() + 40, menu.height() + 40);
        canvas.fill(page);
        {
            QPainter painter(&canvas);
            // Rendering into a pixmap needs no screen grab, so this picture is written under any
            // platform.
            menu.render(&painter, QPoint(20, 20), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        // One file per skin: modelmenu_default.png and modelmenu_dark.png.
        const QString file = QDir(dir).filePath(QStringLiteral("modelmenu_%1.png").arg(skin));
        canvas.save(file);
        std::printf("%s\n", qPrintable(file));
        menu.hide();

        // The window shot grabs the real screen, so it is taken only under xcb; other platforms
        // stop after the rendered picture.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            continue;
        MainWindow window;
        window.move(0, 0);
        window.show();
        wait(400);
        // Both widgets are looked up by object name; if either is missing, the window shot for
        // this skin is skipped.
        auto *down = window.findChild<QPushButton *>(QStringLiteral("btndown"));
        auto *badge = window.findChild<QLabel *>(QStringLiteral("lblmodelnum"));
        if (down && badge) {
            down->setEnabled(true);
            badge->setText(QStringLiteral("3"));
            badge->show();
            wait(100);
            // The menu opens 105 px left of the button's left edge and 5 px above its bottom, in
            // global coordinates.
            menu.popup(down->mapToGlobal(QPoint(-105, down->height() - 5)));
            wait(400);
            // The window sits at (0, 0), so this screen area is its top-left part: up to 700 px
            // wide and 340 px high.
            const QRect area(0, 0, qMin(window.width(), 700), 340);
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(),
                                                                              area.height());
            const QString onWindow = QDir(dir).filePath(QStringLiteral("modelmenu_window_%1.png").arg(skin));
            screen.save(onWindow);
            std::printf("%s\n", qPrintable(onWindow));
            menu.hide();
        }
    }
    // The result does not depend on whether the pictures were saved.
    return 0;
}
