// tasklistshots OUTDIR: renders the task list with a task in every status
// (and the context menu, the mouse over a row and the empty view) in both
// skins into OUTDIR/tasklist_<skin>.png, OUTDIR/tasklist_menu_<skin>.png,
// OUTDIR/tasklist_hover_<skin>.png and OUTDIR/tasklist_empty_<skin>.png.
// tasklistshots --live SKIN SECONDS: shows the list in a skin on the
// platform's screen for a while instead (to be looked at with a real mouse,
// e.g. under Xvfb with xdotool).

#include "tools/tasklistbench/benchstore.h"

#include "client/core/usersettings.h"
#include "client/shell/custommenu.h"
#include "client/shell/skin.h"
#include "client/tracking/taskboard.h"
#include "client/views/tasklist.h"
#include "client/views/taskname_column.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QTimer>

namespace {

// Builds one fixture task. Its taskId is "T" plus the order number ("O10" gives "TO10"), the price
// and total time are fixed, and the order time is an hour before now, in the same "yyyy-MM-dd
// hh:mm:ss" form the other fixture dates use. Callers then change single fields to vary a row.
CTask task(const QString &orderSn, const QString &name, int status, int progress = 0)
{
    CTask t;
    t.orderSn = orderSn;
    t.taskId = QStringLiteral("T") + orderSn;
    t.taskName = name;
    t.status = status;
    t.progress = progress;
    t.totalPrice = 1234;
    t.totalTimes = 1500.2;
    t.orderTime = QDateTime::currentDateTime().addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return t;
}

// Eight tasks, O10 down to O03, with statuses -2, -1, 0, 1, 2, 2, 3 and 4. Between them they vary
// the order date (one, three and nine days back, and none), ShareOk (set on three), name length
// (one far too long for the row) and total time.
QList<CTask> fixture()
{
    // Taking the time once gives every relative date the same reference.
    const QDateTime now = QDateTime::currentDateTime();
    QList<CTask> tasks;
    tasks << task("O10", QStringLiteral("客厅_最终版.max"), -2, 35);
    tasks << task("O09", QStringLiteral("卧室-日景.max"), -1, 72);
    tasks << task("O08", QStringLiteral("办公室大堂.max"), 0);
    CTask rendering = task("O07", QStringLiteral("餐厅夜景 相机01.max"), 1);
    rendering.orderTime = now.addDays(-1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    tasks << rendering;
    CTask shared = task("O06", QStringLiteral("别墅外观 a very long scene name that does not fit into the row at all.max"), 2);
    shared.ShareOk = 1;
    shared.orderTime = now.addDays(-3).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    tasks << shared;
    CTask plain = task("O05", QStringLiteral("厨房.max"), 2);
    plain.totalTimes = 0.5;
    plain.orderTime = now.addDays(-9).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    tasks << plain;
    CTask downloaded = task("O04", QStringLiteral("书房.max"), 3);
    downloaded.ShareOk = 1;
    downloaded.totalTimes = 120;
    tasks << downloaded;
    CTask downloading = task("O03", QStringLiteral("儿童房.max"), 4, 40);
    downloading.ShareOk = 1;
    // With an empty order time, one row is drawn with no date at all.
    downloading.orderTime.clear();
    tasks << downloading;
    return tasks;
}

// Each picture produces one printed line, "wrote" or "FAILED", with its path. The result lets main
// fold every failure into its exit code.
bool save(const QPixmap &pixmap, const QString &path)
{
    const bool ok = pixmap.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    // This is called before the QApplication exists, so whatever it sets for the platform is in
    // place when the application starts.
    useOffscreenByDefault();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool live = args.value(0) == QLatin1String("--live");
    // A missing OUTDIR, or --live without both SKIN and SECONDS, ends the run with exit code 2;
    // for example "--live dark" alone is rejected.
    if (args.isEmpty() || (live && args.size() < 3)) {
        std::fprintf(stderr, "usage: tasklistshots OUTDIR | tasklistshots --live SKIN SECONDS\n");
        return 2;
    }
    // In live mode args[0] is "--live", so the output directory is only created in picture mode.
    const QDir out(args.at(0));
    if (!live)
        QDir().mkpath(out.path());
    BenchStore store;
    // The fixture is in the store before any list is built. If the store is not ok or the insert
    // fails, the run ends with 1 before any picture is taken.
    if (!store.ok() || !CTaskDB().insertTasks(fixture()))
        return 1;

    bool ok = true;
    // Live mode shows only the skin it was given; picture mode shoots "default" and then "dark".
    const QStringList skins = live ? QStringList{args.at(1)} : QStringList{"default", "dark"};
    for (const QString &skin : skins) {
        // The skin is chosen and readied before the board, page and list of this pass are built,
        // so all of them are created under it.
        UserSettings::instance()->setSkin(skin);
        Skin::ensureReady();
        // The list sits on the main window's page colour.
        TaskBoard board;
        QWidget page;
        // The object name makes the "#frame" selector match only this page and not its children.
        page.setObjectName(QStringLiteral("frame"));
        page.setStyleSheet(skin == QLatin1String("dark") ? QStringLiteral("#frame{background:#2b2f6c;}")
                                                         : QStringLiteral("#frame{background:#f5f6f9;}"));
        // The page is eight rows of 111 px plus a 10 px margin top and bottom (8*111+20 = 908).
        // The list at (10,10) is 920 px wide, which leaves 10 px on each side of the 940 px page.
        page.resize(940, 8 * 111 + 20);
        auto *list = new TaskList(&board, &page);
        list->setGeometry(10, 10, 920, 8 * 111);
        page.show();
        // List type 3 and current row 2 are set before the first picture, so these states appear
        // in it.
        list->switchType(3);
        list->setCurrentRow(2);
        if (live) {
            page.move(0, 0);
            // In live mode the page sits at the screen's top-left corner and the application quits
            // after SECONDS*1000 ms. A non-numeric SECONDS becomes 0 and quits at once. Returning
            // here ends the program after this one skin.
            QTimer::singleShot(args.at(2).toInt() * 1000, &app, &QCoreApplication::quit);
            return app.exec();
        }
        // Processing pending events lets layout and painting settle before the grab.
        QCoreApplication::processEvents();
        // save() is on the left of && so it still runs after an earlier failure, and every picture
        // is attempted.
        ok = save(page.grab(), out.filePath(QStringLiteral("tasklist_%1.png").arg(skin))) && ok;

        // A right-click is sent at the centre of the visual rectangle of row 4, the same row the
        // hover picture uses, so the menu built for that row appears.
        list->listWidgetRightClicked(list->listView()->visualRect(list->tab()->index(4, 0)).center());
        QCoreApplication::processEvents();
        // The menu is grabbed on its own and then hidden so it does not stay open into the next
        // pictures.
        ok = save(list->menu()->grab(), out.filePath(QStringLiteral("tasklist_menu_%1.png").arg(skin))) && ok;
        list->menu()->hide();

        // The mouse over the shared row: its live row, hovered.
        QEvent enter(QEvent::Enter);
        // The Enter event is sent directly to the row widget, so no real pointer is needed to put
        // that row into its hovered state.
        QApplication::sendEvent(list->hoverRow(4), &enter);
        QCoreApplication::processEvents();
        ok = save(page.grab(), out.filePath(QStringLiteral("tasklist_hover_%1.png").arg(skin))) && ok;

        // The same page is grabbed after the switch, so only the list's content differs from the
        // first picture.
        list->switchType(9); // no test renders stored
        QCoreApplication::processEvents();
        ok = save(page.grab(), out.filePath(QStringLiteral("tasklist_empty_%1.png").arg(skin))) && ok;
    }
    // The exit code is 1 if any picture failed to save and 0 otherwise.
    return ok ? 0 : 1;
}
