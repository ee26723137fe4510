// The message page with N stored messages in one channel: the time to
// store one more message (what the page does for each message: one
// transaction that adds the record and checks its message id; mean,
// median and slowest of 40), the time
// to open that channel's chat (its newest page read, built and laid out),
// the time to read the next older page when the list is scrolled to its
// top, and the size of the engine's IndexedDB folder (all sizes so far). Runs the bundled page in
// a profile of its own under a temporary folder (on disk, as the client's),
// removed at the end; contacts nothing. The history is written 1,000
// messages per transaction and the engine left to settle before measuring.
// Prints, when both were measured,
// the 100,000 / 1,000 ratios.
//
//   imbench [N ...]        (default: 1000 10000 100000)

#include "client/resources/resources.h"
#include "client/web/webpage.h"

#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>

namespace {

QVariant evaluate(QWebEnginePage &page, const QString &script)
{
    QVariant result;
    QEventLoop loop;
    page.runJavaScript(script, [&](const QVariant &value) {
        result = value;
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    return result;
}

// Runs script, which sets window.__done when its asynchronous work ends,
// and returns that value.
QVariant evaluateAsync(QWebEnginePage &page, const QString &script)
{
    evaluate(page, QStringLiteral("window.__done = null;") + script + QStringLiteral("; true"));
    for (int i = 0; i < 60000; ++i) {
        const QVariant v = evaluate(page, QStringLiteral("window.__done"));
        if (v.isValid() && !v.isNull())
            return v;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return QVariant();
}

bool load(QWebEnginePage &page, const QUrl &url)
{
    bool ok = false;
    QEventLoop loop;
    auto c = QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool result) {
        ok = result;
        loop.quit();
    });
    page.load(url);
    loop.exec();
    QObject::disconnect(c);
    return ok;
}

qint64 folderBytes(const QString &path)
{
    qint64 bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

void waitUntilStill(const QString &path)
{
    QString last;
    QElapsedTimer still;
    still.start();
    while (still.elapsed() < 3000) {
        QString state;
        QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            state += it.filePath() + QString::number(it.fileInfo().size())
                     + QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
        }
        if (state != last) {
            last = state;
            still.restart();
        }
        QEventLoop loop;
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

struct Figures
{
    double storeMs = 0;
    double storeMaxMs = 0;
    double storeMedianMs = 0;
    double openMs = 0;
    double olderMs = 0;
    double usageMiB = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    initResources();
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts << QString::fromLocal8Bit(argv[i]).toInt();
    if (counts.isEmpty())
        counts = {1000, 10000, 100000};

    QTemporaryDir dir;
    QWebEngineProfile profile(QStringLiteral("imbench"));
    profile.setPersistentStoragePath(dir.path() + QStringLiteral("/storage"));
    profile.setCachePath(dir.path() + QStringLiteral("/cache"));
    std::printf("%-10s %15s %13s %13s %15s %16s %16s\n", "messages", "store one (ms)", "median (ms)", "slowest (ms)",
                "open chat (ms)", "older 50 (ms)", "on disk (MiB)");
    std::fflush(stdout);
    QMap<int, Figures> figures;
    for (int n : counts) {
        WebPage page(&profile);
        QWebEngineView view;
        view.setPage(&page);
        view.resize(320, 645);
        view.show();
        const QString uid = QStringLiteral("bench%1").arg(n);
        const QUrl url(QStringLiteral("qrc:/Resource/IM/default/client.html?uid=%1&t=1&token=x#/list").arg(uid));
        if (!load(page, url)) {
            std::fprintf(stderr, "imbench: the page did not load\n");
            return 1;
        }
        // n messages of channel 1, a minute apart, in the page's store (the
        // page has created it by the time its list shows).
        const QVariant filled = evaluateAsync(page, QStringLiteral(
            "(function () {"
            "  var open;"
            "  try { open = indexedDB.open('message_%1'); } catch (e) { window.__done = 'open: ' + e; return; }"
            "  open.onerror = function () { window.__done = 'open: ' + open.error; };"
            "  open.onsuccess = function () {"
            "    var db = open.result, start = Math.floor(Date.now() / 1000) - %2 * 60, from = 0;"
            "    (function chunk() {"
            "      if (from >= %2) { db.close(); window.__done = true; return; }"
            "      var t = db.transaction('message', 'readwrite'), s = t.objectStore('message');"
            "      for (var i = from; i < Math.min(from + 1000, %2); ++i)"
            "        s.add({ c_type: i % 3 === 0 ? 0 : 1, i_type: 1, info_type: 0,"
            "          info: '第' + i + '条消息：渲染任务已完成，请查看结果。Render job finished, see the results.',"
            "          infoid: 'b' + i, sendtime: start + i * 60, touid: '%1', uid: '%1' });"
            "      from += 1000;"
            "      t.oncomplete = chunk;"
            "      t.onabort = function () { db.close(); window.__done = 'write: ' + t.error; };"
            "    })();"
            "  };"
            "})()").arg(uid).arg(n));
        // A history written in one go leaves the engine's store compacting
        // for a while; a history that grew over time does not. Measured
        // once its folder has been still for three seconds.
        waitUntilStill(dir.path() + QStringLiteral("/storage/IndexedDB"));
        if (filled.type() != QVariant::Bool || !filled.toBool() || !load(page, url)) {
            std::fprintf(stderr, "imbench: the store was not filled: %s\n", qPrintable(filled.toString()));
            return 1;
        }
        Figures f;
        // Storing one more message, one after the other, through the page's
        // own store code.
        const QVariantMap store = evaluateAsync(page, QStringLiteral(
            "(function () {"
            "  var s = ImStore.open('%1', null), runs = 40, i = 0, sum = 0, max = 0, all = [];"
            "  (function next() {"
            "    var t0 = performance.now();"
            "    s.add({ c_type: 1, i_type: 2, info_type: 0, info: '新消息', infoid: 'x' + i,"
            "      sendtime: Math.floor(Date.now() / 1000), touid: '', uid: '%1' }, function (outcome) {"
            "      var ms = performance.now() - t0;"
            "      if (outcome !== 'added') { window.__done = { failed: outcome }; return; }"
            "      if (i > 0) { sum += ms; max = Math.max(max, ms); all.push(ms); }"
            "      if (++i <= runs) { next(); return; }"
            "      all.sort(function (a, b) { return a - b; });"
            "      window.__done = { mean: sum / runs, max: max, median: (all[runs / 2 - 1] + all[runs / 2]) / 2 };"
            "    });"
            "  })();"
            "})()").arg(uid)).toMap();
        if (store.contains(QStringLiteral("failed"))) {
            std::fprintf(stderr, "imbench: storing failed\n");
            return 1;
        }
        f.storeMs = store.value(QStringLiteral("mean")).toDouble();
        f.storeMaxMs = store.value(QStringLiteral("max")).toDouble();
        f.storeMedianMs = store.value(QStringLiteral("median")).toDouble();
        // Opening the chat: from the navigation until its first page is in
        // the list and laid out.
        const QVariantMap open = evaluateAsync(page, QStringLiteral(
            "(function () {"
            "  var m = document.getElementById('messages'), t0 = performance.now();"
            "  var seen = new MutationObserver(function () {"
            "    var rows = m.querySelectorAll('.row').length;"
            "    if (rows === 0) return;"
            "    seen.disconnect(); void m.scrollHeight;"
            "    window.__done = { ms: performance.now() - t0, rows: rows };"
            "  });"
            "  seen.observe(m, { childList: true });"
            "  router.navigate('#/chat/service');"
            "})()")).toMap();
        f.openMs = open.value(QStringLiteral("ms")).toDouble();
        const int firstRows = open.value(QStringLiteral("rows")).toInt();
        if (firstRows != qMin(n, 50)) {
            std::fprintf(stderr, "imbench: the chat showed %d of %d messages\n", firstRows, qMin(n, 50));
            return 1;
        }
        // Scrolled to the top: the next older page.
        const QVariantMap older = evaluateAsync(page, QStringLiteral(
            "(function () {"
            "  var m = document.getElementById('messages'), t0 = performance.now();"
            "  var seen = new MutationObserver(function () {"
            "    var rows = m.querySelectorAll('.row').length;"
            "    if (rows <= %1) return;"
            "    seen.disconnect(); void m.scrollHeight;"
            "    window.__done = { ms: performance.now() - t0, rows: rows };"
            "  });"
            "  seen.observe(m, { childList: true });"
            "  m.scrollTop = 0;"
            "})()").arg(firstRows)).toMap();
        f.olderMs = older.value(QStringLiteral("ms")).toDouble();
        f.usageMiB = folderBytes(dir.path() + QStringLiteral("/storage/IndexedDB")) / 1048576.0;
        std::printf("%-10d %15.2f %13.2f %13.2f %15.1f %16.1f %16.1f\n", n, f.storeMs, f.storeMedianMs, f.storeMaxMs,
                    f.openMs, f.olderMs, f.usageMiB);
        std::fflush(stdout);
        figures.insert(n, f);
        view.setPage(nullptr);
    }
    if (figures.contains(1000) && figures.contains(100000)) {
        const Figures &a = figures[1000];
        const Figures &b = figures[100000];
        std::printf("100,000 / 1,000: store one %.2f, open chat %.2f (goal <= 1.5)\n",
                    a.storeMs > 0 ? b.storeMs / a.storeMs : 0.0, a.openMs > 0 ? b.openMs / a.openMs : 0.0);
    }
    return 0;
}
