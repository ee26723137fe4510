// tasklistbench [count]: fills a fresh store with `count` tasks (10000 by
// default, plus 100 for comparison) and prints how long the task list takes
// for its first page and for the page loaded by scrolling to the bottom, and
// how much of that is the page query. The two lines should match: a page
// must not cost more because more tasks are stored.

#include "tools/tasklistbench/benchstore.h"

#include "client/views/tasklist.h"

#include "client/views/taskname_column.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>

namespace {

bool fill(int from, int to)
{
    QList<CTask> tasks;
    for (int i = from; i < to; ++i) {
        CTask t;
        t.orderSn = QStringLiteral("2026%1").arg(i, 9, 10, QLatin1Char('0'));
        t.taskId = QStringLiteral("T%1").arg(i);
        t.taskName = QStringLiteral("场景_%1.max").arg(i);
        t.status = i % 7 - 2;
        t.isPre = i % 10 == 0 ? 1 : 0;
        t.totalPrice = i % 900;
        t.totalTimes = i % 3000;
        t.orderTime = QStringLiteral("2026-12-01 10:00:00");
        tasks << t;
    }
    CTaskDB::Transaction transaction;
    return CTaskDB().insertTasks(tasks) && transaction.commit();
}

struct Timing
{
    double firstPageMs = 0;
    double scrolledPageMs = 0;
    double queryFirstMs = 0;
    double queryScrolledMs = 0;
};

Timing measure(int rounds)
{
    Timing best{1e9, 1e9, 1e9, 1e9};
    for (int round = 0; round < rounds; ++round) {
        TaskList list;
        list.resize(940, 700);
        list.show();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        list.switchType(3);
        best.firstPageMs = qMin(best.firstPageMs, clock.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();

        QScrollBar *bar = list.listWidget()->verticalScrollBar();
        clock.restart();
        bar->setValue(bar->maximum());
        best.scrolledPageMs = qMin(best.scrolledPageMs, clock.nsecsElapsed() / 1e6);
        if (list.loadedCount() != 30)
            std::fprintf(stderr, "unexpected: %d rows after scrolling\n", list.loadedCount());

        clock.restart();
        CTaskDB().getTaskPage(3, 0);
        best.queryFirstMs = qMin(best.queryFirstMs, clock.nsecsElapsed() / 1e6);
        clock.restart();
        CTaskDB().getTaskPage(3, 20);
        best.queryScrolledMs = qMin(best.queryScrolledMs, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

double rowsMs()
{
    QElapsedTimer clock;
    clock.start();
    QList<TaskName_Column *> rows;
    const QList<CTask> page = CTaskDB().getTaskPage(3, 0);
    const double query = clock.nsecsElapsed() / 1e6;
    clock.restart();
    for (const CTask &task : page) {
        auto *row = new TaskName_Column;
        row->setTask(task);
        row->refresh();
        rows << row;
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    qDeleteAll(rows);
    Q_UNUSED(query);
    return ms;
}

void print(int stored, const Timing &t)
{
    std::printf("%6d tasks stored: first page %7.2f ms (query %6.2f ms), page after scrolling %7.2f ms (query %6.2f ms)\n",
                stored, t.firstPageMs, t.queryFirstMs, t.scrolledPageMs, t.queryScrolledMs);
}

} // namespace

int main(int argc, char *argv[])
{
    useOffscreenByDefault();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int count = 10000;
    for (const QString &arg : args) {
        if (!arg.startsWith(QLatin1String("--")))
            count = arg.toInt();
    }
    BenchStore store;
    if (!store.ok() || count < 100)
        return 1;
    if (!fill(0, 100))
        return 1;
    print(100, measure(5));
    if (!fill(100, count))
        return 1;
    print(count, measure(5));
    std::printf("building the 20 row widgets alone: %.2f ms\n", rowsMs());
    return 0;
}
