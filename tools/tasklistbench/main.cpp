// tasklistbench [count]: fills a fresh store with 100, 10,000 and `count`
// tasks (100,000 by default) and prints, at each size, how long the task
// list takes for its first page (shown and painted) and for the page loaded
// by scrolling to the bottom, and how much of that is the page query; then
// the ratio of the first page at the largest size to the one at 100, the
// longest frame of paging down 100 times through the largest store, and the
// process's resident memory at each size. A page must not cost more because
// more tasks are stored.

#include "tools/tasklistbench/benchstore.h"

#include "client/tracking/taskboard.h"
#include "client/views/tasklist.h"
#include "client/views/taskrowdelegate.h"


#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QVector>

#include <algorithm>

namespace {

bool fillChunk(int from, int to)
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

// Stores tasks from..to-1 a chunk at a time: the tool itself never holds
// more than a chunk of them, so the memory it reports is the list's.
bool fill(int from, int to)
{
    constexpr int Chunk = 2000;
    for (int first = from; first < to; first += Chunk) {
        if (!fillChunk(first, qMin(first + Chunk, to)))
            return false;
    }
    return true;
}

// Runs the event loop until the list painted rows again: the layout and the
// paint its view scheduled (at most two seconds).
void settlePainted(const TaskList &list, int paintsBefore)
{
    QElapsedTimer limit;
    limit.start();
    while (list.delegate()->paints() == paintsBefore && limit.elapsed() < 2000)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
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
        TaskBoard board;
        TaskList list(&board);
        list.resize(940, 700);
        list.show();
        QCoreApplication::processEvents();

        QElapsedTimer clock;
        clock.start();
        const int paints = list.delegate()->paints();
        list.switchType(3);
        settlePainted(list, paints);
        best.firstPageMs = qMin(best.firstPageMs, clock.nsecsElapsed() / 1e6);

        QScrollBar *bar = list.listView()->verticalScrollBar();
        clock.restart();
        bar->setValue(bar->maximum());
        best.scrolledPageMs = qMin(best.scrolledPageMs, clock.nsecsElapsed() / 1e6);
        if (list.loadedCount() != 30)
            std::fprintf(stderr, "unexpected: %d rows after scrolling\n", list.loadedCount());

        clock.restart();
        (void)CTaskDB().getTaskPage(3, 0);
        best.queryFirstMs = qMin(best.queryFirstMs, clock.nsecsElapsed() / 1e6);
        clock.restart();
        (void)CTaskDB().getTaskPage(3, 20);
        best.queryScrolledMs = qMin(best.queryScrolledMs, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

// Resident memory of the process in KiB (0 where /proc is missing).
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

struct Frames
{
    double longest = 0;
    int longestAt = 0;
    double median = 0;
    int rows = 0;
};

// Pages down `pages` times through the list of every task, each time to the
// bottom of the view (which reads the next page); a frame is the scroll, the
// page read and the repaint, in ms.
Frames pagingFrames(int pages)
{
    TaskBoard board;
    TaskList list(&board);
    list.resize(940, 700);
    list.show();
    list.switchType(3);
    settlePainted(list, 0);
    QScrollBar *bar = list.listView()->verticalScrollBar();
    QVector<double> frames;
    QElapsedTimer clock;
    for (int i = 0; i < pages; ++i) {
        clock.start();
        const int paints = list.delegate()->paints();
        bar->setValue(bar->maximum());
        settlePainted(list, paints);
        frames << clock.nsecsElapsed() / 1e6;
    }
    Frames result;
    result.rows = list.loadedCount();
    if (frames.isEmpty())
        return result;
    const auto longest = std::max_element(frames.cbegin(), frames.cend());
    result.longest = *longest;
    result.longestAt = int(longest - frames.cbegin()) + 1;
    std::sort(frames.begin(), frames.end());
    result.median = frames.at(frames.size() / 2);
    return result;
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
    int count = 100000;
    for (const QString &arg : args) {
        if (!arg.startsWith(QLatin1String("--")))
            count = arg.toInt();
    }
    BenchStore store;
    if (!store.ok() || count < 10000)
        return 1;
    QList<int> sizes{100, 10000};
    if (count > 10000)
        sizes << count;
    int stored = 0;
    double firstAt100 = 0;
    double firstAtMost = 0;
    long memoryAt100 = 0;
    for (int size : sizes) {
        if (!fill(stored, size))
            return 1;
        stored = size;
        const Timing timing = measure(15);
        print(size, timing);
        const long memory = residentKiB();
        std::printf("%6d tasks stored: resident memory %.1f MiB\n", size, memory / 1024.0);
        if (size == 100) {
            firstAt100 = timing.firstPageMs;
            memoryAt100 = memory;
        }
        firstAtMost = timing.firstPageMs;
    }
    std::printf("first page at %d / at 100: %.2f (goal: at most 1.2, each first page under 50 ms)\n", stored,
                firstAtMost / firstAt100);
    const Frames paging = pagingFrames(100);
    std::printf("paging down 100 times through %d tasks (%d rows then): longest frame %.2f ms (page %d; goal: at most "
                "16 ms), median %.2f ms\n",
                stored, paging.rows, paging.longest, paging.longestAt, paging.median);
    std::printf("resident memory at %d tasks minus at 100: %.1f MiB (goal: at most 60 MiB)\n", stored,
                (residentKiB() - memoryAt100) / 1024.0);
    return 0;
}
