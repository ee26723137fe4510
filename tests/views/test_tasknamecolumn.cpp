// The task row widget: order-time and elapsed-time texts, what each status
// shows, the row's signals and the circular download indicator.

#include "client/core/usersettings.h"
#include "client/shell/skin.h"
#include "client/views/roundprogressbar.h"
#include "client/views/taskname_column.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Each test builds its own TaskName_Column, gives it a CTask through setTask and refresh or
// through setStatus, and then finds children by object name, so renaming a child inside the widget
// breaks these lookups.
class TestTaskNameColumn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void orderTime_data();
    void orderTime();
    void elapsed_data();
    void elapsed();
    void rowState_data();
    void rowState();
    void progressTexts();
    void longNameIsElided();
    void buttonsEmitTheTask();
    void selectionShowsEnter();
    void roundProgressBar();
    void cardPainting_data();
    void cardPainting();
    void hoverShowsEnter();

private:
    // Uses isHidden rather than isVisible: most rows here are never shown, so isVisible would be
    // false for every child, while isHidden reports only an explicit hide. A name with no matching
    // child counts as not shown.
    static bool shown(TaskName_Column &row, const char *name)
    {
        QWidget *w = row.findChild<QWidget *>(QLatin1String(name));
        return w && !w->isHidden();
    }
};

// The default skin is selected and readied before any test builds a row; cardPainting switches the
// skin per row and puts the default back, so every other test runs under this one.
void TestTaskNameColumn::initTestCase()
{
    UserSettings::instance()->setSkin(QStringLiteral("default"));
    Skin::ensureReady();
}

void TestTaskNameColumn::orderTime_data()
{
    // Orders earlier on the same day as now expect hours and minutes only, with dashes or slashes
    // accepted; the previous day, even one second before midnight, has its own text; two to five
    // days back expect a text that differs by day; six days back and any later time expect the
    // date alone; an empty time expects a fixed fallback text.
    QTest::addColumn<QString>("orderTime");
    QTest::addColumn<QString>("expected");
    // "now" is Monday 2026-12-14 10:30:00
    QTest::newRow("today") << QStringLiteral("2026-12-14 08:05:09") << QStringLiteral("08:05");
    QTest::newRow("today, slashes") << QStringLiteral("2026/12/14 00:00:01") << QStringLiteral("00:00");
    QTest::newRow("yesterday late") << QStringLiteral("2026-12-13 23:59:59") << QStringLiteral("昨天");
    QTest::newRow("2 days") << QStringLiteral("2026-12-12 12:00:00") << QStringLiteral("周六");
    QTest::newRow("5 days") << QStringLiteral("2026-12-09 12:00:00") << QStringLiteral("周三");
    QTest::newRow("6 days") << QStringLiteral("2026-12-08 12:00:00") << QStringLiteral("2026-12-08");
    QTest::newRow("future") << QStringLiteral("2026-12-15 12:00:00") << QStringLiteral("2026-12-15");
    QTest::newRow("empty") << QString() << QStringLiteral("未知时间");
}

void TestTaskNameColumn::orderTime()
{
    QFETCH(QString, orderTime);
    QFETCH(QString, expected);
    // Passing now in keeps the expected texts independent of the clock the test runs under.
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 30));
    QCOMPARE(TaskName_Column::orderTimeText(orderTime, now), expected);
}

void TestTaskNameColumn::elapsed_data()
{
    // Minutes are rounded up before being split into days, hours and minutes: 1.2 becomes 2, and
    // 1500.2 becomes 1501 = 1440 + 60 + 1, one of each. Zero parts are left out, so 1441 has no
    // hours and 120 has only hours. Values under one minute, 0 and 0.5, expect a different text
    // from exactly 1.0.
    QTest::addColumn<double>("minutes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << 0.0 << QStringLiteral("1分");
    QTest::newRow("0.5") << 0.5 << QStringLiteral("1分");
    QTest::newRow("1") << 1.0 << QStringLiteral("1分钟");
    QTest::newRow("1.2 rounds up") << 1.2 << QStringLiteral("2分钟");
    QTest::newRow("120") << 120.0 << QStringLiteral("2小时");
    QTest::newRow("1500.2") << 1500.2 << QStringLiteral("1天1小时1分钟");
    QTest::newRow("2880") << 2880.0 << QStringLiteral("2天");
    QTest::newRow("1441") << 1441.0 << QStringLiteral("1天1分钟");
}

void TestTaskNameColumn::elapsed()
{
    QFETCH(double, minutes);
    QFETCH(QString, expected);
    QCOMPARE(TaskName_Column::elapsedText(minutes), expected);
}

void TestTaskNameColumn::rowState_data()
{
    // visible lists each child expected to be shown; rowState checks every other name in its fixed
    // list to be hidden. An empty priceText skips the label checks.
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("price");
    QTest::addColumn<double>("times");
    QTest::addColumn<int>("shareOk");
    QTest::addColumn<int>("downOk");
    QTest::addColumn<int>("modelExist");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<QString>("priceText");
    QTest::addColumn<QString>("timeText");

    const QStringList none;
    // Statuses -2, -1 and 0 each show just their own frame and no buttons.
    QTest::newRow("-2 packing") << -2 << 0.0 << 0.0 << 1 << 1 << 1 << true << QStringList{"frame_zip"} << "" << "";
    QTest::newRow("-1 uploading") << -1 << 0.0 << 0.0 << 1 << 1 << 1 << true << QStringList{"frame_upload"} << "" << "";
    QTest::newRow("0 processing") << 0 << 0.0 << 0.0 << 1 << 1 << 1 << true << QStringList{"frame_process"} << ""
                                  << "";
    QTest::newRow("1 rendering") << 1 << 0.0 << 0.0 << 1 << 1 << 1 << true
                                 << QStringList{"frame_render", "widget_preview", "btnpreview"} << "" << "";
    // With interactive false and ModelExist 1, btndownmodel joins the rendering row's preview
    // widgets; the interactive row above, with ModelExist also 1, keeps it hidden.
    QTest::newRow("1 rendering, header with model")
        << 1 << 0.0 << 0.0 << 0 << 1 << 1 << false
        << QStringList{"frame_render", "widget_preview", "btnpreview", "btndownmodel"} << "" << "";
    // totalPrice is expected in hundredths: 1234 shows as 12.34, 5 as 0.05 and 0 as 0.00. The time
    // label is a fixed prefix, the elapsedText of totalTimes and a trailing space. With ShareOk 0
    // the share widget stays hidden.
    QTest::newRow("2 not shared") << 2 << 1234.0 << 0.5 << 0 << 1 << 1 << true << QStringList{"frame_finish", "btndown"}
                                  << "12.34" << QStringLiteral("用时1分 ");
    QTest::newRow("2 shared, downloadable")
        << 2 << 1234.0 << 1500.2 << 1 << 1 << 0 << true
        << QStringList{"frame_finish", "widget_wx", "btnsharewx", "btndown"} << "12.34"
        << QStringLiteral("用时1天1小时1分钟 ");
    // Among the status 2 rows, btndown stays hidden for a zero price, as here, and for DownOk 0,
    // as in the next row.
    QTest::newRow("2 shared, free") << 2 << 0.0 << 120.0 << 1 << 1 << 0 << true
                                    << QStringList{"frame_finish", "widget_wx", "btnsharewx"} << "0.00"
                                    << QStringLiteral("用时2小时 ");
    QTest::newRow("2 shared, DownOk 0") << 2 << 500.0 << 120.0 << 1 << 0 << 0 << true
                                        << QStringList{"frame_finish", "widget_wx", "btnsharewx"} << "5.00"
                                        << QStringLiteral("用时2小时 ");
    // Status 3 shows btnfolder and no btndown, though this price and DownOk would show btndown
    // under status 2.
    QTest::newRow("3 shared") << 3 << 5.0 << 61.0 << 1 << 1 << 0 << true
                              << QStringList{"frame_finish", "widget_wx", "btnsharewx", "btnfolder"} << "0.05"
                              << QStringLiteral("用时1小时1分钟 ");
    // Status 4 shows the circular bar in place of the download buttons; rowState checks its value
    // against the task's progress of 40.
    QTest::newRow("4 shared") << 4 << 100.0 << 1.0 << 1 << 1 << 0 << true
                              << QStringList{"frame_finish", "widget_wx", "btnsharewx", "RoundProgressBar"} << "1.00"
                              << QStringLiteral("用时1分钟 ");
    // As with rendering, btndownmodel appears for the non-interactive row with ModelExist 1, while
    // the interactive row below with the same task keeps it hidden.
    QTest::newRow("3 header with model") << 3 << 100.0 << 1.0 << 0 << 1 << 1 << false
                                         << QStringList{"frame_finish", "btnfolder", "btndownmodel"} << "1.00"
                                         << QStringLiteral("用时1分钟 ");
    QTest::newRow("3 list row with model") << 3 << 100.0 << 1.0 << 0 << 1 << 1 << true
                                           << QStringList{"frame_finish", "btnfolder"} << "1.00"
                                           << QStringLiteral("用时1分钟 ");
}

void TestTaskNameColumn::rowState()
{
    QFETCH(int, status);
    QFETCH(double, price);
    QFETCH(double, times);
    QFETCH(int, shareOk);
    QFETCH(int, downOk);
    QFETCH(int, modelExist);
    QFETCH(bool, interactive);
    QFETCH(QStringList, visible);
    QFETCH(QString, priceText);
    QFETCH(QString, timeText);

    TaskName_Column row;
    // Set before refresh so the visibility checked below reflects the row's mode.
    row.setInteractive(interactive);
    CTask task;
    task.status = status;
    // Only status 4 reads this progress, through the circular bar's value.
    task.progress = 40;
    task.totalPrice = price;
    task.totalTimes = times;
    task.ShareOk = shareOk;
    task.DownOk = downOk;
    task.ModelExist = modelExist;
    row.setTask(task);
    row.refresh();

    // Each name is checked both ways, so an extra shown widget fails as surely as a missing one;
    // btnenter is never expected because the row is neither selected nor hovered.
    const QStringList all = {"frame_zip", "frame_upload", "frame_process", "frame_render", "frame_finish",
                             "widget_preview", "btnpreview", "widget_wx", "btnsharewx", "btndown",
                             "btnfolder", "RoundProgressBar", "btndownmodel", "btnenter"};
    for (const QString &name : all)
        QVERIFY2(shown(row, qPrintable(name)) == visible.contains(name), qPrintable(name));
    if (!priceText.isEmpty()) {
        QCOMPARE(row.findChild<QLabel *>("lblprice")->text(), priceText);
        QCOMPARE(row.findChild<QLabel *>("lbltime")->text(), timeText);
        QCOMPARE(row.findChild<QLabel *>("lblrmb")->text(), QStringLiteral("￥"));
    }
    // findChild without a name returns the first RoundProgressBar found under the row.
    if (status == 4)
        QCOMPARE(row.findChild<RoundProgressBar *>()->value(), 40.0);
}

void TestTaskNameColumn::progressTexts()
{
    TaskName_Column row;
    CTask task;
    task.taskName = QStringLiteral("场景");
    task.orderTime = QStringLiteral("2020-01-02 03:04:05");
    row.setTask(task);
    row.refresh();
    // An order time this far back lies outside the six-day window and shows only its date part.
    QCOMPARE(row.findChild<QLabel *>("lblorderTime")->text(), QStringLiteral("2020-01-02"));

    // setStatus takes a status and a progress; for packing and uploading it fills the matching
    // bar, writes the progress as a percent text and switches frames, with no refresh call.
    row.setStatus(-2, 37);
    QCOMPARE(row.findChild<QProgressBar *>("ProgressBarZip")->value(), 37);
    QCOMPARE(row.findChild<QLabel *>("lblprogress_zip")->text(), QStringLiteral("37%"));
    QCOMPARE(row.findChild<QLabel *>("lblstatus_zip")->text(), QStringLiteral("正在压缩..."));
    row.setStatus(-1, 81);
    QVERIFY(shown(row, "frame_upload") && !shown(row, "frame_zip"));
    QCOMPARE(row.findChild<QProgressBar *>("ProgressBarUpload")->value(), 81);
    QCOMPARE(row.findChild<QLabel *>("lblprogress_upload")->text(), QStringLiteral("81%"));
    // setStatus also writes both values back into the row's copy of the task.
    QCOMPARE(row.task().status, -1);
    QCOMPARE(row.task().progress, 81);
    row.setStatus(0, 0);
    QCOMPARE(row.findChild<QLabel *>("lblstatus_process")->text(), QStringLiteral("正在处理..."));
    // Processing and rendering show an animated icon, checked only for a movie being set.
    QVERIFY(row.findChild<QLabel *>("lblico_process")->movie());
    row.setStatus(1, 0);
    QCOMPARE(row.findChild<QLabel *>("lblstatus_render")->text(), QStringLiteral("正在渲染..."));
    QVERIFY(row.findChild<QLabel *>("lblico_render")->movie());
}

void TestTaskNameColumn::longNameIsElided()
{
    TaskName_Column row;
    // The row is sized and shown so the name label has a real width to elide against; QTRY_VERIFY
    // below waits for the layout pass that sets the elided text.
    row.resize(TaskName_Column::RowWidth, TaskName_Column::RowHeight);
    CTask task;
    task.taskName = QString(200, QLatin1Char('x'));
    row.setTask(task);
    row.show();
    row.refresh();
    auto *name = row.findChild<QLabel *>("lbltaskName");
    // U+2026 is the ellipsis character; the full name moves to the tool tip.
    QTRY_VERIFY(name->text().endsWith(QChar(0x2026)));
    QCOMPARE(name->toolTip(), task.taskName);
    task.taskName = QStringLiteral("short");
    row.setTask(task);
    row.refresh();
    // A later short name replaces the elided text, so eliding is redone on each refresh.
    QCOMPARE(name->text(), QStringLiteral("short"));
    // Names from the plug-in are text, never mark-up.
    task.taskName = QStringLiteral("<img src=x>");
    row.setTask(task);
    row.refresh();
    QCOMPARE(name->text(), task.taskName);
    // Plain text format keeps the angle brackets as shown characters instead of an image element.
    QCOMPARE(name->textFormat(), Qt::PlainText);
}

void TestTaskNameColumn::buttonsEmitTheTask()
{
    TaskName_Column row;
    CTask task;
    task.orderSn = QStringLiteral("O-7");
    task.status = 2;
    row.setTask(task);
    row.refresh();
    // Spies are attached before the clicks; the test reads them right after clicking, with no
    // wait.
    QSignalSpy down(&row, &TaskName_Column::btndownClick);
    QSignalSpy folder(&row, &TaskName_Column::btnfolderClick);
    QSignalSpy enter(&row, &TaskName_Column::btnenterClick);
    QSignalSpy preview(&row, &TaskName_Column::btnpreviewClick);
    QSignalSpy share(&row, &TaskName_Column::btnsharewxClick);
    QSignalSpy model(&row, &TaskName_Column::btndownmodelClick);
    // click works on buttons the status 2 row hides, such as btnenter and btnpreview, so all six
    // signals are exercised with one task.
    for (const char *name : {"btndown", "btnfolder", "btnenter", "btnpreview", "btnsharewx", "btndownmodel"})
        row.findChild<QPushButton *>(QLatin1String(name))->click();
    QCOMPARE(down.size(), 1);
    // btndownClick and btndownmodelClick carry the whole CTask, btnenterClick only its orderSn as
    // a string; the other three are only counted.
    QCOMPARE(down.at(0).at(0).value<CTask>().orderSn, task.orderSn);
    QCOMPARE(folder.size(), 1);
    // value(0) on an empty spy gives an empty list and then an invalid value, so this line also
    // fails when nothing was emitted.
    QCOMPARE(enter.value(0).value(0).toString(), task.orderSn);
    QCOMPARE(preview.size(), 1);
    QCOMPARE(share.size(), 1);
    QCOMPARE(model.value(0).value(0).value<CTask>().orderSn, task.orderSn);
}

void TestTaskNameColumn::selectionShowsEnter()
{
    TaskName_Column row;
    // A new row starts unselected, unhovered and interactive.
    QVERIFY(!row.isSelected() && !row.isHovered() && row.isInteractive());
    row.setSelected(true);
    QVERIFY(shown(row, "btnenter"));
    row.setSelected(false);
    QVERIFY(!shown(row, "btnenter"));
}

void TestTaskNameColumn::roundProgressBar()
{
    RoundProgressBar bar;
    // The offsets below follow from this 26 by 26 size: ring width 1, the default, gives 10; width
    // 0 gives 12 and a value label over the whole bar; width 3 gives 9.
    bar.resize(26, 26);
    QCOMPARE(bar.minimum(), 0.0);
    QCOMPARE(bar.maximum(), 100.0);
    QCOMPARE(bar.value(), 0.0);
    QCOMPARE(bar.ringWidth(), 1);
    QCOMPARE(bar.offset(), 10);
    bar.setRingWidth(0);
    QCOMPARE(bar.offset(), 12);
    QCOMPARE(bar.valueLabel()->geometry(), QRect(0, 0, 26, 26));
    bar.setRingWidth(3);
    QCOMPARE(bar.offset(), 9);

    // The angle is the value's share of the 0 to 100 range in degrees: 42.5 / 100 * 360 = 153. The
    // label keeps the decimal.
    bar.setValue(42.5);
    QCOMPARE(bar.valueLabel()->text(), QStringLiteral("42.5"));
    QCOMPARE(bar.angle(), 153.0);
    // Values are clamped to the range: 250 becomes 100, labelled without a decimal part, and -3
    // becomes 0.
    bar.setValue(250);
    QCOMPARE(bar.value(), 100.0);
    QCOMPARE(bar.valueLabel()->text(), QStringLiteral("100"));
    bar.setValue(-3);
    QCOMPARE(bar.value(), 0.0);
}

void TestTaskNameColumn::cardPainting_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("hovered");
    // card is the expected colour inside the card; under the default skin selection leaves it
    // white, while the dark skin has one colour each for plain, hovered and selected.
    QTest::addColumn<QColor>("card");
    QTest::newRow("default") << "default" << false << false << QColor(Qt::white);
    QTest::newRow("default selected") << "default" << true << false << QColor(Qt::white);
    QTest::newRow("dark") << "dark" << false << false << QColor(30, 31, 63);
    QTest::newRow("dark hovered") << "dark" << false << true << QColor(36, 38, 87);
    QTest::newRow("dark selected") << "dark" << true << true << QColor(48, 51, 115);
}

void TestTaskNameColumn::cardPainting()
{
    QFETCH(QString, skin);
    QFETCH(bool, selected);
    QFETCH(bool, hovered);
    QFETCH(QColor, card);
    UserSettings::instance()->setSkin(skin);
    TaskName_Column row;
    row.resize(TaskName_Column::RowWidth, TaskName_Column::RowHeight);
    // A synthetic Enter event sets the hover state without a real pointer.
    if (hovered) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&row, &enter);
    }
    row.setSelected(selected);
    // grab renders the row into a pixmap, so the row need not be shown.
    const QImage image = row.grab().toImage();
    // The skin goes back to default before any check, since a failing QCOMPARE returns early and
    // would leave this row's skin for later tests.
    UserSettings::instance()->setSkin(QStringLiteral("default"));

    // Inside the card, away from every child widget; the 13-pixel margin
    // around it is not painted.
    QCOMPARE(image.pixelColor(16, 60).rgb(), card.rgb());
    // x 5 and RowWidth - 6 sit in the unpainted margin on each side, so neither may match the card
    // colour; y 13, checked next, is the card's top edge, which differs only when selected.
    QVERIFY(image.pixelColor(5, 60).rgb() != card.rgb());
    QVERIFY(image.pixelColor(TaskName_Column::RowWidth - 6, 60).rgb() != card.rgb());
    // The selected row's top line.
    QCOMPARE(image.pixelColor(400, 13).rgb() != card.rgb(), selected);
    if (skin == QLatin1String("dark")) {
        // Under the dark skin the name and order-time labels carry a focused property, true when
        // the row is selected or hovered, which the skin's style can match.
        QCOMPARE(row.findChild<QLabel *>("lbltaskName")->property("focused").toBool(), selected || hovered);
        QCOMPARE(row.findChild<QLabel *>("lblorderTime")->property("focused").toBool(), selected || hovered);
    }
}

void TestTaskNameColumn::hoverShowsEnter()
{
    TaskName_Column row;
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    // Enter and Leave events alone toggle the hover state and, with it, btnenter.
    QApplication::sendEvent(&row, &enter);
    QVERIFY(row.isHovered());
    QVERIFY(shown(row, "btnenter"));
    QApplication::sendEvent(&row, &leave);
    QVERIFY(!row.isHovered());
    QVERIFY(!shown(row, "btnenter"));

    // A selected row keeps it; the detail header never reacts.
    row.setSelected(true);
    // After Enter and Leave on a selected row btnenter stays, since selection alone shows it.
    QApplication::sendEvent(&row, &enter);
    QApplication::sendEvent(&row, &leave);
    QVERIFY(shown(row, "btnenter"));
    TaskName_Column header;
    // A non-interactive row ignores Enter: it neither becomes hovered nor shows btnenter.
    header.setInteractive(false);
    QApplication::sendEvent(&header, &enter);
    QVERIFY(!header.isHovered());
    QVERIFY(!shown(header, "btnenter"));
}

// QTEST_MAIN creates the application object and runs the private slots in declaration order, each
// _data slot feeding the slot of the same name.
QTEST_MAIN(TestTaskNameColumn)
#include "test_tasknamecolumn.moc"
