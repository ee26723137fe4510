// The arrows between the client's folders. Every library defined under
// client/ is listed with the folders its files may include (and so the
// libraries it may link); widget libraries never include the raw HTTP layer
// or the service API (requests go through the engine), no feature includes
// the main window, the session (app/session.*) includes no widget header,
// no code looks up another object's child by its name, and outside the store
// only the task board and a few named engine workers include the task store.
// The check reads the CMake files and the #include "client/..." lines of the
// real tree, and is itself shown to catch a forbidden include in a small
// made-up tree.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// One library's permissions, looked up by the name given in add_library. folders is matched
// against the first path part of each #include "client/<folder>/..." line. links covers only link
// words that are neither Qt5:: modules, nor outsideLibs, nor ${...} words.
struct Rule
{
    // A "*" entry lets the library include any folder and also turns off every check of its links.
    QStringList folders; // client/<folder>/ includes allowed
    QStringList links;   // libraries it may link
    // True lets the library link any Qt5:: module. It also puts its files under the
    // widgetsNeverInclude and engineOnlyHeaders checks. False limits its Qt5:: links to
    // qtEngineLibs.
    bool widgets = false;
};

// library -> rule. Engine libraries link no Widgets.
const QMap<QString, Rule> &rules()
{
    // A library with source files but no entry here is reported as "has no layout rule". A folder
    // list may name folders other than the library's own name, as previewcore does with preview.
    static const QMap<QString, Rule> table{
        {"resources", {{"resources"}, {}}},
        {"core", {{"core"}, {"platform"}}},
        {"net", {{"core", "net"}, {"core"}}},
        {"store", {{"core", "store"}, {"core"}}},
        {"tracking", {{"core", "net", "store", "tracking"}, {"core", "net", "store"}}},
        {"update", {{"core", "net", "update", "pipeline"}, {"core", "net", "czip", "platform"}}},
        {"updatedialog", {{"core", "update", "shell"}, {"update", "shell"}, true}},
        {"czip", {{"core", "pipeline"}, {"core"}}},
        {"pipeline", {{"core", "net", "store", "tracking", "pipeline"}, {"core", "net", "store", "tracking", "platform", "czip"}}},
        {"download", {{"core", "net", "store", "tracking", "download", "pipeline"}, {"core", "net", "store", "tracking", "czip"}}},
        {"messaging", {{"core", "net", "store", "messaging"}, {"core", "net", "store"}}},
        {"previewcore", {{"core", "net", "preview"}, {"core", "net", "platform"}}},
        {"errordialog", {{"core", "shell", "settings"}, {"core", "shell", "platform"}, true}},
        {"accountcore", {{"core", "net", "store", "account"}, {"core", "net", "store", "platform"}}},
        {"shell", {{"core", "resources", "shell"}, {"core", "resources", "platform"}, true}},
        {"account", {{"core", "net", "store", "account", "shell", "resources"}, {"accountcore", "shell", "resources"}, true}},
        {"views", {{"core", "store", "tracking", "views", "shell", "resources", "download"}, {"core", "store", "tracking", "shell", "platform", "download"}, true}},
        {"installer", {{"core"}, {"core", "platform"}}},
        {"settingscore", {{"core", "net", "store", "settings"}, {"core", "net", "store", "installer", "platform"}}},
        {"settings", {{"core", "settings", "shell", "resources"}, {"settingscore", "shell", "resources"}, true}},
        {"preview", {{"core", "tracking", "preview", "shell", "resources"}, {"previewcore", "core", "tracking", "shell", "platform"}, true}},
        {"notices", {{"core", "messaging", "notices", "shell", "resources"}, {"messaging", "core", "shell", "platform", "resources"}, true}},
        {"browserparts", {{"core", "shell", "browser"}, {"core", "shell"}, true}},
        {"web", {{"core", "net", "web", "shell", "browser"}, {"core", "net", "platform", "shell", "browserparts"}, true}},
        {"wxlogin", {{"core", "net", "store", "account", "shell", "resources", "web"}, {"accountcore", "shell", "resources", "web"}, true}},
        {"thirdlogin", {{"core", "net", "store", "account", "shell", "resources", "browser"}, {"accountcore", "shell", "resources", "browserparts"}, true}},
        {"browsermodule", {{"core", "shell", "browser", "web", "account"}, {"browserparts", "web", "wxlogin", "shell"}, true}},
        {"app", {{"*"}, {"*"}, true}},
    };
    // The table is built once on first call; every later call returns the same static map.
    return table;
}

// Headers no widget library includes (a folder when it ends in '/').
const QStringList &widgetsNeverInclude()
{
    // Entries are prefixes compared with startsWith against "<folder>/<rest>" of an include. So
    // "net/api/" covers every header below that folder, while "net/httpaccess.h" names one header.
    static const QStringList headers{
        QStringLiteral("net/httpaccess.h"),
        QStringLiteral("net/api/"),
    };
    return headers;
}

// Files that include no widget header: no header of a widget library and
// no header of Qt Widgets.
const QStringList &widgetFreeFiles()
{
    // Paths are relative to client/ and compared with each library file's client-relative path.
    // Only these files get the Qt Widgets angle-include check and the widget-library header check.
    static const QStringList files{
        QStringLiteral("app/session.h"),
        QStringLiteral("app/session.cpp"),
    };
    return files;
}

// Accepts the "QtWidgets/..." form, or a bare name that exists as a file in the installed Qt's
// QtWidgets header folder. For example, <QApplication> is found there and counts; <QTimer> lives
// in QtCore and does not.
bool isQtWidgetsHeader(const QString &name)
{
    return name.startsWith(QLatin1String("QtWidgets/"))
        || QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets/") + name);
}

// A library whose rule has widgets false may link only these Qt5:: modules. Any other Qt5:: name
// is reported.
const QStringList qtEngineLibs{"Qt5::Core", "Qt5::Network", "Qt5::Sql", "Qt5::Gui", "Qt5::Xml", "Qt5::Concurrent"};
// Outside libraries any library may link (none of them widgets).
const QStringList outsideLibs{"QuaZip::QuaZip", "ZLIB::ZLIB", "Threads::Threads", "OpenSSL::Crypto", "OpenSSL::SSL", "CURL::libcurl", "PkgConfig::QRENCODE",
                               "SQLite::SQLite3"};

// Engine headers that widget libraries never include, each with the widget
// libraries still allowed to: widgets reach the task store and the payment
// check through the session's task board and its use-cases
// (tracking/taskboard.h, tracking/taskusecases.h). The assembly (app) falls
// under the stricter rule of taskStoreUsers() below.
struct EngineOnly
{
    // Compared for exact equality with the "<folder>/<rest>" text of an include.
    QString header;
    // Library names, as in add_library, that skip this entry's check.
    QStringList exempt;
};
const QList<EngineOnly> &engineOnlyHeaders()
{
    // app is exempt from the ctaskdb entry only so that its include falls through to the
    // task-store rule. The test row "assembly reads the task store" expects that rule's "tasks go
    // through the board" message, not the "(widgets)" one.
    static const QList<EngineOnly> table{
        {"store/ctaskdb.h", {"app"}},
        {"tracking/moneycheck.h", {}},
    };
    return table;
}

// The only files outside the store that include the task store: the board
// (and the changes it writes), and engine workers that read what only they
// need or write what must stay in their own transaction (the streamed full
// load, a job's download, the scene package list). Everyone else changes
// and reads tasks through the board.
const QString taskStoreHeader = QStringLiteral("store/ctaskdb.h");
// Paths are relative to client/. The store library itself is let through separately by name in
// violations().
const QStringList &taskStoreUsers()
{
    static const QStringList files{
        QStringLiteral("tracking/taskboard.cpp"),
        QStringLiteral("tracking/taskchange.cpp"),
        QStringLiteral("tracking/ctaskloop.cpp"),
        QStringLiteral("tracking/cjobstatusupdatethread.cpp"),
        QStringLiteral("tracking/taskdelflagsubmitthread.cpp"),
        QStringLiteral("tracking/taskactions.cpp"),
        QStringLiteral("download/downloadthread.cpp"),
        QStringLiteral("download/resultdownloadmanager.cpp"),
        QStringLiteral("download/modeldownloads.cpp"),
    };
    return files;
}

// Returns the forbidden header, or an empty string when there is no violation; libraries with
// widgets false never violate. Example: views including "store/ctaskdb.h" has widgets true, the
// entry matches and views is not exempt, so the header is returned.
QString engineOnlyViolation(const QString &lib, const Rule &rule, const QString &header)
{
    if (!rule.widgets)
        return QString();
    for (const EngineOnly &entry : engineOnlyHeaders()) {
        if (entry.header == header && !entry.exempt.contains(lib))
            return entry.header;
    }
    return QString();
}

// library name -> its source files (relative to the folder) and link list,
// read from every CMakeLists.txt below client/.
struct Library
{
    QString folder;
    // Absolute paths, cleaned, resolved against the folder of the CMakeLists.txt that lists them.
    QStringList files;
    // Raw words from target_link_libraries, minus the PUBLIC, PRIVATE and INTERFACE keywords.
    QStringList links;
};

// A file that cannot be opened reads as an empty string, so it contributes no matches instead of
// failing.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Drops everything from '#' to the end of each line, then splits on whitespace. "a.cpp b.h #
// old.cpp" gives ["a.cpp", "b.h"].
QStringList words(const QString &text)
{
    QString plain = text;
    plain.remove(QRegularExpression(QStringLiteral("#[^\n]*")));
    return plain.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// Walks every CMakeLists.txt below clientDir. The map is filled through operator[], so a name that
// only appears in target_link_libraries or target_sources still gets an entry, with no files
// unless target_sources adds some.
QMap<QString, Library> libraries(const QString &clientDir)
{
    QMap<QString, Library> libs;
    QDirIterator it(clientDir, {QStringLiteral("CMakeLists.txt")}, QDir::Files, QDirIterator::Subdirectories);
    // Only STATIC libraries are picked up. Capture 2 is everything up to the first ')' after the
    // name.
    const QRegularExpression addLib(QStringLiteral("add_library\\((\\w+)\\s+STATIC([^)]*)\\)"));
    const QRegularExpression link(QStringLiteral("target_link_libraries\\((\\w+)([^)]*)\\)"));
    const QRegularExpression sources(QStringLiteral("target_sources\\((\\w+)([^)]*)\\)"));
    while (it.hasNext()) {
        const QString path = it.next();
        const QString dir = QFileInfo(path).absolutePath();
        const QString text = readAll(path);
        auto m = addLib.globalMatch(text);
        while (m.hasNext()) {
            const auto match = m.next();
            // If a name is defined twice, folder is overwritten and files are appended.
            Library &lib = libs[match.captured(1)];
            lib.folder = QDir(clientDir).relativeFilePath(dir);
            for (const QString &w : words(match.captured(2))) {
                // Words starting with '$' (variables, generator expressions) name no fixed file
                // and are skipped.
                if (!w.startsWith(QLatin1Char('$')))
                    lib.files << QDir::cleanPath(dir + QLatin1Char('/') + w);
            }
        }
        // Files added to a library after its definition count as its own.
        auto t = sources.globalMatch(text);
        // A path is resolved against the folder of the CMakeLists.txt holding the target_sources
        // call, which need not be the library's own folder.
        while (t.hasNext()) {
            const auto match = t.next();
            Library &lib = libs[match.captured(1)];
            for (const QString &w : words(match.captured(2))) {
                if (!w.startsWith(QLatin1Char('$')) && w != QLatin1String("PUBLIC") && w != QLatin1String("PRIVATE")
                    && w != QLatin1String("INTERFACE"))
                    lib.files << QDir::cleanPath(dir + QLatin1Char('/') + w);
            }
        }
        // Here '$' words are kept. violations() skips the ones starting with "${" when it checks
        // links.
        auto l = link.globalMatch(text);
        while (l.hasNext()) {
            const auto match = l.next();
            for (const QString &w : words(match.captured(2))) {
                // Links are recorded under the target named in the call, which creates that entry
                // if it is new.
                if (w != QLatin1String("PUBLIC") && w != QLatin1String("PRIVATE") && w != QLatin1String("INTERFACE"))
                    libs[match.captured(1)].links << w;
            }
        }
    }
    return libs;
}

// The violations of the rules in a tree with a client/ folder.
QStringList violations(const QString &root)
{
    // Messages come in QMap order (library names alphabetically), then file order within a
    // library. Within a file they come as angle includes, then findChild lookups, then client
    // includes.
    QStringList found;
    const QString clientDir = root + QStringLiteral("/client");
    // Multiline mode makes ^ match at each line start. \s* allows "#  include", and the folder
    // capture takes only lowercase letters and '_'.
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"client/([a-z_]+)/([^\"]+)\""),
                                     QRegularExpression::MultilineOption);
    const QRegularExpression angleInclude(QStringLiteral("^\\s*#\\s*include\\s+<([^>]+)>"), QRegularExpression::MultilineOption);
    // A child looked up by its name on another object: only the class that
    // made the child looks it up (on itself), everyone else is handed it.
    const QRegularExpression foreignFindChild(
        QStringLiteral("(->|\\.)\\s*findChild\\s*<[^>]*>\\s*\\(\\s*(QStringLiteral|QLatin1String|QString|u?\")"));
    // Keys are add_library names; each value holds absolute source paths and raw link words.
    const QMap<QString, Library> libs = libraries(clientDir);
    // client-relative header -> whether its library has widgets.
    QHash<QString, bool> widgetHeader;
    for (auto lib = libs.cbegin(); lib != libs.cend(); ++lib) {
        // app is left out so that its own files, such as app/session.h, never count as widget
        // headers for session.cpp.
        const bool widgets = rules().value(lib.key()).widgets && lib.key() != QLatin1String("app");
        // Keys have the same "<folder>/<rest>" form as the header text built from each include, so
        // the two can be looked up against each other.
        for (const QString &file : lib->files)
            widgetHeader.insert(QDir(clientDir).relativeFilePath(file), widgets);
    }
    for (auto lib = libs.cbegin(); lib != libs.cend(); ++lib) {
        if (lib->files.isEmpty())
            continue; // a program, not a library of a folder
        // Every library that owns files must have an entry in rules().
        if (!rules().contains(lib.key())) {
            found << QStringLiteral("library %1 has no layout rule").arg(lib.key());
            continue;
        }
        const Rule &rule = rules()[lib.key()];
        // Taken from folders only; a "*" there also skips the link checks below.
        const bool anything = rule.folders.contains(QStringLiteral("*"));
        for (const QString &linked : lib->links) {
            // Variable expansions and outside libraries are never checked.
            if (anything || linked.startsWith(QLatin1String("${")) || outsideLibs.contains(linked))
                continue;
            const bool qt = linked.startsWith(QLatin1String("Qt5::"));
            // Qt5:: links are free for widget libraries; otherwise they must be in qtEngineLibs.
            // Anything else must be in rule.links. For example, views linking "store" passes, and
            // net linking "shell" fails.
            if (qt ? (!rule.widgets && !qtEngineLibs.contains(linked)) : !rule.links.contains(linked))
                found << QStringLiteral("%1 links %2").arg(lib.key(), linked);
        }
        // Headers listed in a library are scanned like sources.
        for (const QString &file : lib->files) {
            const QString text = readAll(file);
            const QString where = QDir(root).relativeFilePath(file);
            // Looked up by client-relative path, so "app/session.cpp" matches whichever library
            // lists it.
            const bool widgetFree = widgetFreeFiles().contains(QDir(clientDir).relativeFilePath(file));
            if (widgetFree) {
                auto q = angleInclude.globalMatch(text);
                while (q.hasNext()) {
                    const QString name = q.next().captured(1);
                    // <QTimer> passes and <QApplication> is reported, as the session rows expect.
                    if (isQtWidgetsHeader(name))
                        found << QStringLiteral("%1 includes the widget header <%2>").arg(where, name);
                }
            }
            auto child = foreignFindChild.globalMatch(text);
            while (child.hasNext()) {
                const auto match = child.next();
                // Counts newlines before the match. In the made-up tree the row's text follows one
                // include line, so it is reported as :2.
                const int line = text.left(match.capturedStart()).count(QLatin1Char('\n')) + 1;
                // The match starts at the "->" or ".", so these are the four characters just
                // before it. "this->findChild" gives "this" and is allowed; "{ w->findChild" gives
                // " { w" and is reported. qMax keeps the start from going negative near the top of
                // a file.
                const QString receiver = text.mid(qMax(0, match.capturedStart() - 4), 4);
                if (!receiver.endsWith(QLatin1String("this")))
                    found << QStringLiteral("%1:%2 looks up another object's child by name").arg(where).arg(line);
            }
            auto m = include.globalMatch(text);
            while (m.hasNext()) {
                const auto match = m.next();
                const QString folder = match.captured(1);
                const QString header = folder + QLatin1Char('/') + match.captured(2);
                const bool serviceHeader = std::any_of(widgetsNeverInclude().cbegin(), widgetsNeverInclude().cend(),
                                                       [&header](const QString &h) { return header.startsWith(h); });
                // Only the first broken rule is reported for each include, so the order matters.
                // views including net/httpaccess.h fails the folder rule first and gets the plain
                // message. app (any folder) including net/api/... gets past it and reaches the
                // "(widgets)" message.
                if (!anything && !rule.folders.contains(folder))
                    found << QStringLiteral("%1 includes client/%2").arg(where, header);
                else if (rule.widgets && serviceHeader)
                    found << QStringLiteral("%1 (widgets) includes client/%2").arg(where, header);
                else if (widgetFree && widgetHeader.value(header))
                    found << QStringLiteral("%1 includes the widget header client/%2").arg(where, header);
                else if (!engineOnlyViolation(lib.key(), rule, header).isEmpty())
                    found << QStringLiteral("%1 (widgets) includes client/%2").arg(where, header);
                else if (header == taskStoreHeader && lib.key() != QLatin1String("store")
                         && !taskStoreUsers().contains(QDir(clientDir).relativeFilePath(file)))
                    found << QStringLiteral("%1 includes client/%2: tasks go through the board").arg(where, header);
                else if (lib.key() != QLatin1String("shell") && lib.key() != QLatin1String("app")
                         && header == QLatin1String("shell/mainwindow.h"))
                    found << QStringLiteral("%1 (a feature) includes client/%2").arg(where, header);
            }
        }
    }
    return found;
}

void write(const QString &path, const QByteArray &content)
{
    // Creates the missing parent folders first, since the made-up tree starts empty.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY records it and returns from write only; the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Three checks: the real tree has no violations; one made-up tree per data row, with the row's
// line added to one file; and a made-up net library that links forbidden libraries.
class TestLayoutRules : public QObject
{
    Q_OBJECT
private slots:
    void realTreeKeepsTheRules()
    {
        // An unset variable gives an empty root, so the check looks for "/client" and fails with
        // the message below.
        const QString root = qEnvironmentVariable("SKYREND_SOURCE_DIR");
        QVERIFY2(QDir(root + QStringLiteral("/client")).exists(), "SKYREND_SOURCE_DIR must name the source tree");
        // All violations are joined, one per line, into the failure message.
        const QStringList found = violations(root);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void forbiddenIncludesAreCaught_data()
    {
        // file is relative to client/; line is appended to that file; expected is the single
        // message, or empty for none.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shell includes a feature") << "shell/mainwindow.cpp" << QByteArray("#include \"client/views/tasklist.h\"")
                                                  << "client/shell/mainwindow.cpp includes client/views/tasklist.h";
        QTest::newRow("engine includes widgets") << "store/ctaskdb.cpp" << QByteArray("#include \"client/shell/skin.h\"")
                                                 << "client/store/ctaskdb.cpp includes client/shell/skin.h";
        // The extra spaces check that "#  include" is still seen. views may not include net at
        // all, so the folder rule answers first.
        QTest::newRow("widget uses raw HTTP") << "views/tasklist.cpp" << QByteArray("#  include \"client/net/httpaccess.h\"")
                                              << "client/views/tasklist.cpp includes client/net/httpaccess.h";
        QTest::newRow("feature includes the window") << "views/tasklist.cpp" << QByteArray("#include \"client/shell/mainwindow.h\"")
                                                     << "client/views/tasklist.cpp (a feature) includes client/shell/mainwindow.h";
        // app may include any folder, so the service-header rule is the one that fires.
        QTest::newRow("widget calls the service API") << "app/sessionview.cpp" << QByteArray("#include \"client/net/api/serviceapi.h\"")
                                                      << "client/app/sessionview.cpp (widgets) includes client/net/api/serviceapi.h";
        QTest::newRow("session includes a widget library") << "app/session.cpp" << QByteArray("#include \"client/views/tasklist.h\"")
                                                           << "client/app/session.cpp includes the widget header client/views/tasklist.h";
        QTest::newRow("session includes Qt Widgets") << "app/session.h" << QByteArray("#include <QApplication>")
                                                     << "client/app/session.h includes the widget header <QApplication>";
        // Neither include counts: tracking/taskboard.h belongs to no widget library here, and
        // <QTimer> is not a QtWidgets header.
        QTest::newRow("session includes an engine header") << "app/session.cpp" << QByteArray("#include \"client/tracking/taskboard.h\"\n#include <QTimer>")
                                                           << QString();
        // sessionview.cpp is not in widgetFreeFiles, so widget includes are fine in it.
        QTest::newRow("view of the session may include widgets") << "app/sessionview.cpp" << QByteArray("#include \"client/views/tasklist.h\"\n#include <QWidget>")
                                                                 << QString();
        QTest::newRow("another object's child by name") << "app/sessionview.cpp"
                                                        << QByteArray("void f(QWidget *w) { w->findChild<QPushButton *>(QStringLiteral(\"btndown\")); }")
                                                        << "client/app/sessionview.cpp:2 looks up another object's child by name";
        QTest::newRow("another object's child by a plain name") << "views/tasklist.cpp"
                                                                << QByteArray("void f(QWidget &w) { w.findChild<QLabel *>(\"lblmodelnum\"); }")
                                                                << "client/views/tasklist.cpp:2 looks up another object's child by name";
        // A bare findChild does not match the pattern, and "this->" is let through by the receiver
        // check.
        QTest::newRow("own child by name") << "views/tasklist.cpp"
                                           << QByteArray("void T::f() { findChild<QLabel *>(QStringLiteral(\"a\")); this->findChild<QLabel *>(\"b\"); }")
                                           << QString();
        QTest::newRow("a child by type") << "app/sessionview.cpp" << QByteArray("void f(QObject *o) { o->findChild<QNetworkAccessManager *>(); }")
                                         << QString();
        // modelmenu.cpp reaches views only through target_sources, so it is only checked if that
        // call is read.
        QTest::newRow("file added by target_sources") << "views/modelmenu.cpp" << QByteArray("#include \"client/net/httpaccess.h\"")
                                                      << "client/views/modelmenu.cpp includes client/net/httpaccess.h";
        QTest::newRow("widget reads the task store") << "views/tasklist.cpp" << QByteArray("#include \"client/store/ctaskdb.h\"")
                                                     << "client/views/tasklist.cpp (widgets) includes client/store/ctaskdb.h";
        QTest::newRow("widget runs the payment check") << "views/tasklist.cpp" << QByteArray("#include \"client/tracking/moneycheck.h\"")
                                                       << "client/views/tasklist.cpp (widgets) includes client/tracking/moneycheck.h";
        QTest::newRow("allowed") << "views/tasklist.cpp" << QByteArray("#include \"client/tracking/taskboard.h\"") << QString();
        QTest::newRow("assembly reads the task store") << "app/sessionview.cpp" << QByteArray("#include \"client/store/ctaskdb.h\"")
                                                       << "client/app/sessionview.cpp includes client/store/ctaskdb.h: tasks go through the board";
        // taskusecases.cpp is in the tracking library but not in taskStoreUsers(), so it is
        // reported.
        QTest::newRow("engine writer beside the board") << "tracking/taskusecases.cpp" << QByteArray("#include \"client/store/ctaskdb.h\"")
                                                        << "client/tracking/taskusecases.cpp includes client/store/ctaskdb.h: tasks go through the board";
        QTest::newRow("the board writes the task store") << "tracking/taskboard.cpp" << QByteArray("#include \"client/store/ctaskdb.h\"")
                                                         << QString();
    }
    void forbiddenIncludesAreCaught()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        // Each row gets a fresh temporary tree, deleted when dir goes out of scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString client = dir.path() + QStringLiteral("/client/");
        // Every link in this made-up tree is allowed by its rule, and core has no folder of its
        // own. Includes are only read as text, never resolved.
        write(client + QStringLiteral("shell/CMakeLists.txt"), "add_library(shell STATIC mainwindow.cpp)\ntarget_link_libraries(shell PUBLIC core Qt5::Widgets)\n");
        write(client + QStringLiteral("store/CMakeLists.txt"), "add_library(store STATIC ctaskdb.cpp)\ntarget_link_libraries(store PUBLIC core Qt5::Sql)\n");
        write(client + QStringLiteral("views/CMakeLists.txt"), "add_library(views STATIC tasklist.cpp tasklist.h)\ntarget_link_libraries(views PUBLIC store shell)\n"
                                                               "target_sources(views PRIVATE modelmenu.cpp)\n");
        write(client + QStringLiteral("app/CMakeLists.txt"), "add_library(app STATIC session.cpp session.h sessionview.cpp)\ntarget_link_libraries(app PUBLIC views)\n");
        write(client + QStringLiteral("tracking/CMakeLists.txt"), "add_library(tracking STATIC taskboard.cpp taskusecases.cpp)\ntarget_link_libraries(tracking PUBLIC core store Qt5::Sql)\n");
        // Every file first includes core/cconfig.h, which every rule here allows. So the starting
        // tree has no violations, and anything reported comes from the row's line.
        for (const char *f : {"shell/mainwindow.cpp", "store/ctaskdb.cpp", "views/tasklist.cpp", "views/tasklist.h", "views/modelmenu.cpp", "app/session.cpp",
                              "app/session.h", "app/sessionview.cpp", "tracking/taskboard.cpp", "tracking/taskusecases.cpp"})
            write(client + QLatin1String(f), "#include \"client/core/cconfig.h\"\n");
        // Overwrites the row's file; the row's text becomes its second line.
        write(client + file, "#include \"client/core/cconfig.h\"\n" + line + "\n");
        const QStringList found = violations(dir.path());
        // An empty expected means no violations; otherwise exactly that one message.
        if (expected.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
        else
            QCOMPARE(found, QStringList{expected});
    }

    void forbiddenLinksAreCaught()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString client = dir.path() + QStringLiteral("/client/");
        // Traced through violations(): core is in net's links and passes. Qt5::Widgets fails
        // because net has widgets false and the module is not in qtEngineLibs. shell is not in
        // net's links.
        write(client + QStringLiteral("net/CMakeLists.txt"), "add_library(net STATIC a.cpp)\ntarget_link_libraries(net PUBLIC core Qt5::Widgets shell)\n");
        write(client + QStringLiteral("net/a.cpp"), "\n");
        // The messages follow the order of the words in target_link_libraries.
        QCOMPARE(violations(dir.path()), (QStringList{"net links Qt5::Widgets", "net links shell"}));
    }
};

// The test runs with a QCoreApplication. isQtWidgetsHeader only checks that header files exist, so
// no widget is ever created.
QTEST_GUILESS_MAIN(TestLayoutRules)
#include "test_layoutrules.moc"
