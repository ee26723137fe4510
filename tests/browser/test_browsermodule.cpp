// The browser module seen from the program: the program itself needs no
// library of the browser engine, it provides every symbol the module takes
// from it, and the loader finds the module, makes the message panel and
// runs the sign-in window through the program's own modal seam. Without a
// usable module the features stay closed and nothing else happens.
#include "client/app/messagepanelwiring.h"
#include "client/app/thirdpartysignin.h"
#include "client/browser/browserparts.h"
#include "client/resources/resources.h"
#include "client/shell/mainwindow.h"
#include "client/shell/modalseam.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {

QString binDir()
{
    return qEnvironmentVariable("SKYREND_BIN_DIR");
}

QString moduleFile()
{
    return binDir() + QStringLiteral("/skyrend-browser.so");
}

// The standard output of a tool; empty (with a warning) when it fails.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return QString();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList needed(const QString &binary)
{
    QStringList names;
    const QRegularExpression line(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
    auto it = line.globalMatch(run(QStringLiteral("readelf"), {QStringLiteral("-d"), binary}));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// Dynamic symbols of binary, by nm -D in POSIX form: name -> type letter.
QHash<QString, QChar> dynamicSymbols(const QString &binary, bool defined)
{
    QHash<QString, QChar> symbols;
    const QString text = run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("-P"),
                                                    defined ? QStringLiteral("--defined-only") : QStringLiteral("--undefined-only"),
                                                    binary});
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        symbols.insert(fields.at(0).section(QLatin1Char('@'), 0, 0), fields.at(1).at(0));
    }
    return symbols;
}

// The libraries binary loads, by path (ldd).
QStringList loadedLibraries(const QString &binary)
{
    QStringList paths;
    const QRegularExpression line(QStringLiteral("=>\\s+(/\\S+)"));
    auto it = line.globalMatch(run(QStringLiteral("ldd"), {binary}));
    while (it.hasNext())
        paths << it.next().captured(1);
    return paths;
}

// The warnings while the module loads and starts the engine.
QStringList s_warnings;
QtMessageHandler s_previous = nullptr;
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        s_warnings << message;
    s_previous(type, context, message);
}

const QRegularExpression browserEngine(QStringLiteral("^libQt5(WebEngine|WebChannel|Quick|Qml|Positioning)"));

} // namespace

class TestBrowserModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void programLinksNoBrowserEngine();
    void programProvidesWhatTheModuleTakes();
    void unusableModuleLeavesFeaturesClosed_data();
    void unusableModuleLeavesFeaturesClosed();
    void loaderMakesPanelAndSignInWindow();
};

void TestBrowserModule::initTestCase()
{
    initResources();
    QVERIFY2(QFileInfo::exists(moduleFile()), qPrintable(moduleFile()));
}

void TestBrowserModule::cleanup()
{
    ModalSeam::clearHook();
}

void TestBrowserModule::programLinksNoBrowserEngine()
{
    for (const QString &program : {binDir() + QStringLiteral("/skyrend"), QCoreApplication::applicationFilePath()}) {
        const QStringList names = needed(program);
        QVERIFY2(names.contains(QStringLiteral("libQt5Widgets.so.5")), qPrintable(program + QLatin1String(": ") + names.join(' ')));
        for (const QString &name : names)
            QVERIFY2(!browserEngine.match(name).hasMatch(), qPrintable(program + QLatin1String(" needs ") + name));
    }
    // The engine went into the module, not out of the client.
    QVERIFY(needed(moduleFile()).contains(QStringLiteral("libQt5WebEngineWidgets.so.5")));
}

void TestBrowserModule::programProvidesWhatTheModuleTakes()
{
    // What dlopen() will look for: each symbol the module leaves undefined
    // comes from the program or from a library the module loads.
    QSet<QString> provided;
    for (const QString &name : dynamicSymbols(binDir() + QStringLiteral("/skyrend"), true).keys())
        provided.insert(name);
    const int fromProgram = provided.size();
    for (const QString &library : loadedLibraries(moduleFile())) {
        for (const QString &name : dynamicSymbols(library, true).keys())
            provided.insert(name);
    }
    QVERIFY(provided.size() > fromProgram);

    const QHash<QString, QChar> wanted = dynamicSymbols(moduleFile(), false);
    QVERIFY(wanted.contains(QStringLiteral("_ZN9Constants3getEv"))); // the program's own configuration
    QStringList missing;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (it.value() != QLatin1Char('w') && !provided.contains(it.key()))
            missing << it.key();
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TestBrowserModule::unusableModuleLeavesFeaturesClosed_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a library") << QByteArray("#!/bin/sh\nexit 0\n");
}

void TestBrowserModule::unusableModuleLeavesFeaturesClosed()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("skyrend-browser.so"));
    if (!content.isEmpty()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    BrowserParts::setModuleFile(file);
    const QRegularExpression warning(QStringLiteral("^浏览器模块加载失败: .+"));
    int shown = 0;
    ModalSeam::setHook([&shown](QDialog *) { return ++shown, 0; });

    QTest::ignoreMessage(QtWarningMsg, warning);
    QCOMPARE(BrowserParts::get(), nullptr);

    // The WeChat sign-in of the login window: nothing opens, no login.
    QTest::ignoreMessage(QtWarningMsg, warning);
    QString json = QStringLiteral("unchanged");
    QCOMPARE(ThirdPartySignIn::login(0, &json), 0);
    QCOMPARE(json, QStringLiteral("unchanged"));
    QCOMPARE(shown, 0);

    // The message button: the panel does not open, the button stays off.
    MainWindow window;
    auto *wiring = new MessagePanelWiring(&window, new QMenu(&window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::ignoreMessage(QtWarningMsg, warning);
    window.messageButton()->click();
    QVERIFY(!wiring->isOpen());
    QVERIFY(!wiring->panel());
    QVERIFY(!window.messageButton()->isChecked());
    // The feedback entry goes the same way.
    QTest::ignoreMessage(QtWarningMsg, warning);
    wiring->showYjfk();
    QVERIFY(!wiring->isOpen());
}

void TestBrowserModule::loaderMakesPanelAndSignInWindow()
{
    BrowserParts::setModuleFile(moduleFile());
    s_previous = qInstallMessageHandler(collectWarnings);
    BrowserParts *parts = BrowserParts::get();
    QVERIFY(parts);
    // The parts come from the module: the plug-in class exists nowhere else.
    auto *object = dynamic_cast<QObject *>(parts);
    QVERIFY(object);
    QCOMPARE(object->metaObject()->className(), "BrowserModulePlugin");
    QCOMPARE(BrowserParts::get(), parts);

    // The panel, a child of its window, placed at the window's right edge.
    QWidget owner;
    owner.setGeometry(100, 100, 1000, 600);
    QPointer<MessagePanel> panel = parts->createMessagePanel(QStringLiteral("default"), QStringLiteral("client.html#/list"), &owner);
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &owner);
    QVERIFY(qobject_cast<MessagePanel *>(static_cast<QObject *>(panel.data())));
    panel->placeBeside(QRect(100, 100, 1000, 600));
    QCOMPARE(panel->geometry().right(), 1100 - 1);
    QCOMPARE(panel->geometry().top(), 100 + 55);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    panel->runScript(QStringLiteral("document.title = 'x';"));
    qInstallMessageHandler(s_previous);
    // The engine started late but properly (the attribute the program sets
    // before its application object is what it needs).
    QVERIFY2(s_warnings.filter(QStringLiteral("WebEngine")).isEmpty(), qPrintable(s_warnings.join(QLatin1Char('\n'))));

    // The sign-in window runs through the program's modal seam: the module
    // has no copy of its own (the hook would not be called otherwise).
    QString title;
    QString className;
    QWidget *parentSeen = nullptr;
    ModalSeam::setHook([&](QDialog *dialog) {
        title = dialog->windowTitle();
        className = QString::fromLatin1(dialog->metaObject()->className());
        parentSeen = dialog->parentWidget();
        return 0;
    });
    QString result = QStringLiteral("unchanged");
    QCOMPARE(parts->runSignIn(BrowserParts::signInPage(QStringLiteral("login")), QStringLiteral("微信登录"), &result, &owner), 0);
    QCOMPARE(title, QStringLiteral("微信登录"));
    QCOMPARE(className, QStringLiteral("WxLogin"));
    QCOMPARE(parentSeen, &owner);
    QCOMPARE(result, QString());

    delete panel;
}

int main(int argc, char *argv[])
{
    // As in the program's start-up: the engine comes later, from the module.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestBrowserModule test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_browsermodule.moc"
