// The user's idle time. Without an X server (offscreen) the application's
// own input counts, any key or mouse event starts it again; on an X server
// (test_idletime_x11, on a private Xvfb) the server's screen-saver count is
// the answer. A test's source replaces either and can be removed again.
#include "platform/idletime.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QtTest>

class TestIdleTime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void xServerCounts();
    void inputRestartsTheCount_data();
    void inputRestartsTheCount();
    void otherEventsDoNotCount();
    void injectedSource();
};

namespace {
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

void TestIdleTime::initTestCase()
{
    IdleTime::watchInput();
}

void TestIdleTime::xServerCounts()
{
    if (!onX11())
        QSKIP("no X server (offscreen run)");
    // Nobody touches the virtual server: its count only grows, in step
    // with the clock, and input the application sees by itself changes it
    // not.
    const qint64 before = IdleTime::idleMs();
    QTest::qWait(400);
    QObject target;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &key);
    const qint64 after = IdleTime::idleMs();
    QVERIFY2(after >= before + 300, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

void TestIdleTime::inputRestartsTheCount_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("key press") << int(QEvent::KeyPress);
    QTest::newRow("mouse move") << int(QEvent::MouseMove);
    QTest::newRow("mouse press") << int(QEvent::MouseButtonPress);
}

void TestIdleTime::inputRestartsTheCount()
{
    QFETCH(int, kind);
    if (onX11())
        QSKIP("the X server's count is used");
    QObject target;
    QTest::qWait(300);
    QVERIFY(IdleTime::idleMs() >= 250);
    QElapsedTimer since;
    since.start();
    if (kind == QEvent::KeyPress) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(&target, &key);
    } else {
        QMouseEvent mouse(QEvent::Type(kind), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &mouse);
    }
    QVERIFY(IdleTime::idleMs() <= since.elapsed());
}

void TestIdleTime::otherEventsDoNotCount()
{
    if (onX11())
        QSKIP("the X server's count is used");
    QObject target;
    QTest::qWait(300);
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&target, &event);
    QVERIFY(IdleTime::idleMs() >= 250);
}

void TestIdleTime::injectedSource()
{
    IdleTime::setSource([] { return qint64(11000); });
    QCOMPARE(IdleTime::idleMs(), qint64(11000));
    IdleTime::setSource({});
    QVERIFY(IdleTime::idleMs() != 11000);
}

QTEST_MAIN(TestIdleTime)
#include "test_idletime.moc"
