// The message page with N stored messages in one channel: the time to
// store one more message (insert and commit, as the page does for every
// message), the time to open that channel's chat (every message built and
// laid out), and the bytes the store takes. Runs the bundled page in an
// off-the-record profile, so nothing stays behind; contacts nothing.
//
//   imbench [N ...]        (default: 1000 10000)

#include "client/resources/resources.h"
#include "client/web/webpage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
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

// Polls expression until it is not null/undefined.
QVariant waitFor(QWebEnginePage &page, const QString &expression)
{
    for (int i = 0; i < 6000; ++i) {
        const QVariant v = evaluate(page, expression);
        if (v.isValid() && !v.isNull())
            return v;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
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
        counts = {1000, 10000};

    QWebEngineProfile profile; // off the record
    std::printf("%-10s %16s %16s %18s %18s\n", "messages", "store one (ms)", "open chat (ms)", "stored (chars)", "stored (UTF-8 B)");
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
        // n messages of channel 1, a minute apart, as the page stores them.
        evaluate(page, QStringLiteral(
            "(function () {"
            "  var db = new localStorageDB('message_%1', localStorage);"
            "  var start = Math.floor(Date.now() / 1000) - %2 * 60;"
            "  for (var i = 0; i < %2; ++i)"
            "    db.insert('message', { c_type: i % 3 === 0 ? 0 : 1, i_type: 1, info_type: 0,"
            "      info: '第' + i + '条消息：渲染任务已完成，请查看结果。Render job finished, see the results.',"
            "      infoid: 'b' + i, sendtime: start + i * 60, touid: '%1', uid: '%1' });"
            "  db.commit(); return true; })()").arg(uid).arg(n));
        if (!load(page, url)) {
            std::fprintf(stderr, "imbench: the page did not load again\n");
            return 1;
        }
        // Storing one more message: what the page does for each message.
        const double storeMs = evaluate(page, QStringLiteral(
            "(function () {"
            "  var db = new localStorageDB('message_%1', localStorage);"
            "  var runs = 20, t0 = performance.now();"
            "  for (var i = 0; i < runs; ++i) {"
            "    db.insert('message', { c_type: 1, i_type: 2, info_type: 0, info: '新消息', infoid: 'x' + i,"
            "      sendtime: Math.floor(Date.now() / 1000), touid: '', uid: '%1' });"
            "    db.commit();"
            "  }"
            "  return (performance.now() - t0) / runs; })()").arg(uid)).toDouble();
        // Opening the chat: the route runs on hashchange; the listener added
        // here runs after it and forces the layout.
        evaluate(page, QStringLiteral(
            "window.__open = null;"
            "(function () {"
            "  var t0 = performance.now();"
            "  window.addEventListener('hashchange', function h() {"
            "    window.removeEventListener('hashchange', h);"
            "    void document.getElementById('messages').scrollHeight;"
            "    window.__open = { ms: performance.now() - t0, rows: document.querySelectorAll('#messages .row').length };"
            "  });"
            "  router.navigate('#/chat/service'); })(); true"));
        const QVariantMap open = waitFor(page, QStringLiteral("window.__open")).toMap();
        const QVariantMap size = evaluate(page, QStringLiteral(
            "(function () { var s = localStorage.getItem('db_message_%1') || '';"
            "  return { chars: s.length, bytes: new TextEncoder().encode(s).length }; })()").arg(uid)).toMap();
        if (open.value(QStringLiteral("rows")).toInt() != n) {
            std::fprintf(stderr, "imbench: the chat showed %d of %d messages\n", open.value(QStringLiteral("rows")).toInt(), n);
            return 1;
        }
        std::printf("%-10d %16.2f %16.1f %18lld %18lld\n", n, storeMs, open.value(QStringLiteral("ms")).toDouble(),
                    size.value(QStringLiteral("chars")).toLongLong(), size.value(QStringLiteral("bytes")).toLongLong());
        std::fflush(stdout);
        view.setPage(nullptr);
    }
    return 0;
}
