/*
 * Checks SkinSelect, a two-button skin chooser. The tests cover which click emits changeskin,
 * which check-mark label shows, the widget's size and captions, and that it works as the only item
 * of a QMenu. They also check that the check mark covers the selected button. setSkin itself emits
 * changeskin, so click tests set the skin first and then attach a fresh spy.
 */
#include "client/shell/skinselect.h"

#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestSkinSelect : public QObject
{
    Q_OBJECT
private slots:
    void clicks_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("click");
        QTest::addColumn<QStringList>("emitted");
        // Clicking the skin that is already selected emits nothing; clicking the other skin emits
        // its name once.
        QTest::newRow("default, click dark") << "default" << "btndark" << QStringList{"dark"};
        QTest::newRow("default, click default") << "default" << "btndefault" << QStringList{};
        QTest::newRow("dark, click default") << "dark" << "btndefault" << QStringList{"default"};
        QTest::newRow("dark, click dark") << "dark" << "btndark" << QStringList{};
    }
    void clicks()
    {
        QFETCH(QString, initial);
        QFETCH(QString, click);
        QFETCH(QStringList, emitted);
        SkinSelect select;
        {
            // The spy lives in its own block, so it stops recording before the button click below.
            QSignalSpy first(&select, &SkinSelect::changeskin);
            select.setSkin(initial); // emits before anyone listens in the main window
            QCOMPARE(first.count(), 1);
            QCOMPARE(first.at(0).at(0).toString(), initial);
        }
        QSignalSpy spy(&select, &SkinSelect::changeskin);
        select.findChild<QPushButton *>(click)->click();
        QStringList got;
        for (const auto &args : spy)
            got << args.at(0).toString();
        QCOMPARE(got, emitted);
        // The skin expected after the click is the emitted one, or the initial one if nothing was
        // emitted. For example, "dark, click dark" emits nothing, so dark stays and lbldark must
        // be visible.
        const bool dark = (emitted.isEmpty() ? initial : emitted.first()) == QLatin1String("dark");
        QCOMPARE(select.findChild<QLabel *>(QStringLiteral("lbldark"))->isHidden(), !dark);
        QCOMPARE(select.findChild<QLabel *>(QStringLiteral("lbldefault"))->isHidden(), dark);
    }

    void startsWithDefaultSelected()
    {
        SkinSelect select;
        // The same 216×154 size is the lower bound the menu test checks.
        QCOMPARE(select.size(), QSize(216, 154));
        QCOMPARE(select.selected(), QStringLiteral("btndefault"));
        QVERIFY(!select.findChild<QLabel *>(QStringLiteral("lbldefault"))->isHidden());
        QVERIFY(select.findChild<QLabel *>(QStringLiteral("lbldark"))->isHidden());
        QCOMPARE(select.findChild<QLabel *>(QStringLiteral("lbldefaulttxt"))->text(), QStringLiteral("清新白"));
        QCOMPARE(select.findChild<QLabel *>(QStringLiteral("lbldarktxt"))->text(), QStringLiteral("静谧蓝"));
        // Anything but "default" means the dark skin.
        QSignalSpy spy(&select, &SkinSelect::changeskin);
        select.setSkin(QStringLiteral("blue"));
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("dark"));
    }

    void opensAsAMenuOfItsOwnSize()
    {
        // The skin menu shows the chooser as its only item; an item without a
        // size made the menu run invisibly and swallow the click.
        QMenu menu;
        auto *action = new QWidgetAction(&menu);
        action->setDefaultWidget(new SkinSelect);
        menu.addAction(action);
        menu.popup(QPoint(100, 100));
        QTRY_VERIFY(menu.isVisible());
        // The menu may add its own margins, so the test only checks it is at least the chooser's
        // size.
        QVERIFY(menu.width() >= 216);
        QVERIFY(menu.height() >= 154);
        menu.close();
    }

    void checkMarkCoversSelectedButton()
    {
        SkinSelect select;
        select.setSkin(QStringLiteral("default"));
        // A click on the selected skin lands on its check mark, not its button.
        QCOMPARE(select.childAt(QPoint(33 + 35, 39 + 35))->objectName(), QStringLiteral("lbldefault"));
        QCOMPARE(select.childAt(QPoint(115 + 35, 39 + 35))->objectName(), QStringLiteral("btndark"));
        select.setSkin(QStringLiteral("dark"));
        QCOMPARE(select.childAt(QPoint(33 + 35, 39 + 35))->objectName(), QStringLiteral("btndefault"));
        QCOMPARE(select.childAt(QPoint(115 + 35, 39 + 35))->objectName(), QStringLiteral("lbldark"));
    }
};

QTEST_MAIN(TestSkinSelect)
#include "test_skinselect.moc"
