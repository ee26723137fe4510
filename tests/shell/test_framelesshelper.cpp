/*
 * Tests the frameless-window helper in two layers. First, EdgeHit::compute and
 * FramelessHelper::resizedRect are checked as pure functions over a frame rectangle. Then a real
 * frameless QWidget with the helper attached is driven by mouse events sent straight to it. Edge
 * width and title strip height are static settings shared by every helper, so the test that
 * changes them puts back 5 and 30 before the window tests rely on them. sendMouse takes global
 * screen points, so every expected rectangle is worked out from frameGeometry in screen space.
 */
#include "client/shell/framelesshelper.h"

#include <QMouseEvent>
#include <QtTest>

class TestFramelessHelper : public QObject
{
    Q_OBJECT
private slots:
    // Zones are inclusive at both ends. With the frame starting at x 100 and width 5, x 100 to 105
    // hit the left edge and 106 does not. The right zone runs from left + width - 5 = 495 to left
    // + width = 500, one past QRect::right() of 499, so 494 misses. Top and bottom follow the same
    // rule on y, and a point in two zones sets both flags.
    void edgeHit_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("edges"); // l r t b
        // Frame at (100, 200), 400 x 300, edge width 5.
        QTest::newRow("5 inside left") << QPoint(105, 350) << "l";
        QTest::newRow("6 inside left") << QPoint(106, 350) << "";
        QTest::newRow("on left line") << QPoint(100, 350) << "l";
        QTest::newRow("outside left") << QPoint(99, 350) << "";
        QTest::newRow("right zone start W-5") << QPoint(495, 350) << "r";
        QTest::newRow("right zone end W (one past)") << QPoint(500, 350) << "r";
        QTest::newRow("right W-6") << QPoint(494, 350) << "";
        QTest::newRow("top") << QPoint(300, 203) << "t";
        QTest::newRow("bottom") << QPoint(300, 497) << "b";
        QTest::newRow("top-left") << QPoint(102, 202) << "lt";
        QTest::newRow("bottom-right") << QPoint(499, 499) << "rb";
        QTest::newRow("top-right") << QPoint(498, 201) << "rt";
        QTest::newRow("bottom-left") << QPoint(101, 498) << "lb";
        QTest::newRow("middle") << QPoint(300, 350) << "";
    }
    void edgeHit()
    {
        QFETCH(QPoint, point);
        QFETCH(QString, edges);
        // The corner flags and onEdges are not listed per row. They must equal the matching pair
        // of side flags, and onEdges must be set exactly when any side is hit.
        const EdgeHit h = EdgeHit::compute(point, QRect(100, 200, 400, 300), 5);
        QCOMPARE(h.left, edges.contains('l'));
        QCOMPARE(h.right, edges.contains('r'));
        QCOMPARE(h.top, edges.contains('t'));
        QCOMPARE(h.bottom, edges.contains('b'));
        QCOMPARE(h.topLeft, h.top && h.left);
        QCOMPARE(h.bottomLeft, h.bottom && h.left);
        QCOMPARE(h.topRight, h.top && h.right);
        QCOMPARE(h.bottomRight, h.bottom && h.right);
        QCOMPARE(h.onEdges, !edges.isEmpty());
    }

    // Each axis is limited on its own. A side moves only if the new width or height stays at least
    // the 300 x 200 minimum; otherwise it keeps its old coordinate. For example, dragging the
    // right edge to 350 would leave a width of 251, so f is kept, while dragging it to 600 gives a
    // width of 501.
    void resizeKeepsMinimum_data()
    {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("expected");
        const QRect f(100, 100, 400, 300); // right 499, bottom 399; minimum 300 x 200
        QTest::newRow("right edge out") << "r" << QPoint(600, 0) << QRect(QPoint(100, 100), QPoint(600, 399));
        QTest::newRow("right edge below minimum keeps right") << "r" << QPoint(350, 0) << f;
        QTest::newRow("left edge below minimum keeps left") << "l" << QPoint(250, 0) << f;
        QTest::newRow("left edge within minimum") << "l" << QPoint(150, 0) << QRect(QPoint(150, 100), QPoint(499, 399));
        QTest::newRow("bottom below minimum") << "b" << QPoint(0, 250) << f;
        QTest::newRow("top below minimum") << "t" << QPoint(0, 250) << f;
        // The width becomes 601 and is applied, but a bottom at y 200 would leave a height of 101,
        // so the bottom stays at 399.
        QTest::newRow("corner: width ok, height too small") << "rb" << QPoint(700, 200) << QRect(QPoint(100, 100), QPoint(700, 399));
        // A left edge dragged past the right edge would give a negative width, and the rectangle
        // must stay unchanged.
        QTest::newRow("inverted does nothing") << "l" << QPoint(900, 0) << f;
    }
    void resizeKeepsMinimum()
    {
        QFETCH(QString, edges);
        QFETCH(QPoint, to);
        QFETCH(QRect, expected);
        // The hit is built by hand so resizedRect is tested apart from compute; onEdges is true
        // because every row describes a press on an edge.
        EdgeHit hit;
        hit.left = edges.contains('l');
        hit.right = edges.contains('r');
        hit.top = edges.contains('t');
        hit.bottom = edges.contains('b');
        hit.topLeft = hit.top && hit.left;
        hit.bottomLeft = hit.bottom && hit.left;
        hit.topRight = hit.top && hit.right;
        hit.bottomRight = hit.bottom && hit.right;
        hit.onEdges = true;
        QCOMPARE(FramelessHelper::resizedRect(QRect(100, 100, 400, 300), hit, to, QSize(300, 200)), expected);
    }

    void sharedSettingsIgnoreZero()
    {
        // A value of zero is ignored and the previous one stays. The closing calls put the
        // defaults back because these settings are static and outlive this test.
        FramelessHelper::setEdgeWidth(7);
        FramelessHelper::setEdgeWidth(0);
        QCOMPARE(FramelessHelper::edgeWidth(), 7);
        FramelessHelper::setTitleStripHeight(55);
        FramelessHelper::setTitleStripHeight(0);
        QCOMPARE(FramelessHelper::titleStripHeight(), 55);
        FramelessHelper::setEdgeWidth(5);
        FramelessHelper::setTitleStripHeight(30);
    }

    void dragsEdgesOfARealWindow()
    {
        QWidget w;
        w.setWindowFlags(Qt::FramelessWindowHint);
        w.setMinimumSize(300, 200);
        w.setGeometry(100, 100, 400, 300);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        FramelessHelper helper(&w);
        // The second attach must change nothing; the drag checks below expect each mouse event to
        // take effect exactly once.
        helper.attach(&w);
        helper.attach(&w); // a second attach changes nothing
        const QRect before = w.frameGeometry();

        // Hover over the right edge shows the horizontal resize cursor.
        sendMouse(&w, QEvent::MouseMove, QPoint(before.right() - 1, before.center().y()), Qt::NoButton);
        // The point right() - 1 lies inside the 5 px right zone, so hovering there must give the
        // horizontal resize cursor, and moving to the centre must bring back the arrow.
        QCOMPARE(w.cursor().shape(), Qt::SizeHorCursor);
        sendMouse(&w, QEvent::MouseMove, before.center(), Qt::NoButton);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);

        // Drag the right edge 50 px out.
        sendMouse(&w, QEvent::MouseButtonPress, QPoint(before.right() - 1, before.center().y()), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseMove, QPoint(before.right() + 50, before.center().y()), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseButtonRelease, QPoint(before.right() + 50, before.center().y()), Qt::LeftButton);
        QCOMPARE(w.frameGeometry().left(), before.left());
        QCOMPARE(w.frameGeometry().right(), before.right() + 50);

        // Movable by the title strip (30 px).
        const QRect r = w.frameGeometry();
        // A press 10 px below the top, away from both side zones, lands in the 30 px title strip.
        // Moving the pointer by (30, 20) must shift the whole frame by that offset.
        sendMouse(&w, QEvent::MouseButtonPress, r.topLeft() + QPoint(200, 10), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseMove, r.topLeft() + QPoint(230, 30), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseButtonRelease, r.topLeft() + QPoint(230, 30), Qt::LeftButton);
        QCOMPARE(w.frameGeometry().topLeft(), r.topLeft() + QPoint(30, 20));

        // Movable off: a title-strip drag does nothing.
        helper.setMovable(false);
        const QRect r2 = w.frameGeometry();
        // The same kind of strip drag, this time by (60, 30), must leave the frame exactly where
        // it was once movable is off.
        sendMouse(&w, QEvent::MouseButtonPress, r2.topLeft() + QPoint(200, 10), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseMove, r2.topLeft() + QPoint(260, 40), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseButtonRelease, r2.topLeft() + QPoint(260, 40), Qt::LeftButton);
        QCOMPARE(w.frameGeometry(), r2);
    }

    void maximisedWindowIsNotResizedByItsEdges()
    {
        QWidget w;
        w.setWindowFlags(Qt::FramelessWindowHint);
        w.setMinimumSize(300, 200);
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // QTRY_VERIFY keeps the event loop running until the window really reports the maximised
        // state, before the helper is attached.
        QTRY_VERIFY(w.isMaximized());
        FramelessHelper helper(&w);
        helper.attach(&w);
        const QRect before = w.frameGeometry();
        // One pixel inside the left side would be an edge hit on a normal window. For a maximised
        // window neither the resize cursor nor a 120 px drag may change anything.
        const QPoint edge(before.left() + 1, before.center().y());
        sendMouse(&w, QEvent::MouseMove, edge, Qt::NoButton);
        QVERIFY(w.cursor().shape() != Qt::SizeHorCursor);
        sendMouse(&w, QEvent::MouseButtonPress, edge, Qt::LeftButton);
        sendMouse(&w, QEvent::MouseMove, edge + QPoint(120, 0), Qt::LeftButton);
        sendMouse(&w, QEvent::MouseButtonRelease, edge + QPoint(120, 0), Qt::LeftButton);
        QCOMPARE(w.frameGeometry(), before);
    }

private:
    // Maps the global point into widget coordinates. A move reports no button but lists the held
    // ones in buttons; a release reports its button with none held. sendEvent delivers at once, so
    // geometry can be checked right after.
    static void sendMouse(QWidget *w, QEvent::Type type, const QPoint &global, Qt::MouseButton button)
    {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, w->mapFromGlobal(global), global, type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
};

QTEST_MAIN(TestFramelessHelper)
#include "test_framelesshelper.moc"
