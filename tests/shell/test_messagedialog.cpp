/*
 * Tests MessageDialog's button sets, result codes, check box, text placement and the links that
 * the help and recharge buttons lead to. Most tests answer the dialog through a ScopedModalAnswer
 * hook that clicks a named button, so the static entry points return without a person. One test
 * runs the real modal loop and clicks from a timer. initTestCase registers UrlSink as the
 * QDesktopServices handler for http and https, so opened links are recorded instead of launched.
 * init empties that record before each test function.
 */
#include "client/core/constants.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messagedialog.h"
#include "tests/shell/modalanswer.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>
#include <QtTest>

// Records the URLs handed to QDesktopServices. open is a slot because setUrlHandler calls it by
// name.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class TestMessageDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_sink, "open");
    }
    void init() { m_sink.urls.clear(); }

    // flags is a QMessageBox::StandardButtons mask; each row lists the answer buttons it yields
    // and what showMessage returns for each click. Cancel and exit give 0, yes gives 1, and ok
    // alone gives 0. Recharge, help and download return their own flag bit; for example recharge
    // returns 0x800, the same value later tests get from Cancel | Save.
    void buttonSets_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("left");      // object name of the left button, "" when none
        QTest::addColumn<QString>("leftText");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("rightText");
        QTest::addColumn<int>("leftResult");
        QTest::addColumn<int>("rightResult");
        QTest::newRow("cancel + recharge") << 0x00400800 << "btncancel" << "取消" << "btncz" << "去充值" << 0 << 0x800;
        QTest::newRow("cancel + help") << 0x00C00000 << "btncancel" << "取消" << "btnhelp" << "联系客服" << 0 << 0x800000;
        QTest::newRow("cancel + web download") << 0x00402000 << "btncancel" << "取消" << "btndown" << "网页下载" << 0 << 0x2000;
        QTest::newRow("cancel + yes") << 0x00404000 << "btncancel" << "取消" << "btnyes" << "确定" << 0 << 1;
        QTest::newRow("no + yes") << 0x00014000 << "btnexit" << "关闭" << "btnyes" << "确定" << 0 << 1;
        QTest::newRow("ok alone") << 0x00000400 << "" << "" << "btnok" << "确定" << 0 << 0;
        // With help and recharge together, recharge takes the left slot but keeps its 0x800
        // result.
        QTest::newRow("help + recharge: recharge moves left") << 0x00800800 << "btncz" << "去充值" << "btnhelp" << "联系客服" << 0x800 << 0x800000;
    }
    void buttonSets()
    {
        QFETCH(int, flags);
        QFETCH(QString, left);
        QFETCH(QString, leftText);
        QFETCH(QString, right);
        QFETCH(QString, rightText);
        QFETCH(int, leftResult);
        QFETCH(int, rightResult);

        MessageDialog dialog(nullptr, QString(), QStringLiteral("提示"), QMessageBox::StandardButtons(flags));
        // Every push button except the title-bar close button counts as an answer and must be one
        // of the row's buttons.
        const auto buttons = dialog.findChildren<QPushButton *>();
        int answers = 0;
        for (QPushButton *b : buttons) {
            if (b->objectName() == QLatin1String("btnclose"))
                continue;
            ++answers;
            const bool isLeft = b->objectName() == left;
            QVERIFY2(isLeft || b->objectName() == right, qPrintable(b->objectName()));
            QCOMPARE(b->text(), isLeft ? leftText : rightText);
            // The two slots adjoin: the left button spans x 26 to 170 and the right starts at 171
            // = 26 + 145, both 145 x 42 at y 159. A lone button sits in the right slot.
            QCOMPARE(b->geometry(), isLeft ? QRect(26, 159, 145, 42) : QRect(171, 159, 145, 42));
            // Each button carries only its own side's property, and none may be the default
            // button.
            QCOMPARE(b->property(isLeft ? "isleft" : "isright").toBool(), true);
            QVERIFY(!b->property(isLeft ? "isright" : "isleft").isValid());
            QVERIFY(!b->isDefault());
        }
        QCOMPARE(answers, left.isEmpty() ? 1 : 2);

        // Result codes through the real static entry point.
        if (!left.isEmpty()) {
            ScopedModalAnswer answer(left.toLatin1().constData());
            QCOMPARE(MessageDialog::showMessage(nullptr, QString(), QStringLiteral("提示"), QMessageBox::StandardButtons(flags)), leftResult);
            QCOMPARE(answer.seen(), 1);
        }
        // This answer object lives to the end of the function. The close answer is created while
        // it still exists, and the third call checks that the title-bar close gives 0 for every
        // button set.
        ScopedModalAnswer answer(right.toLatin1().constData());
        QCOMPARE(MessageDialog::showMessage(nullptr, QString(), QStringLiteral("提示"), QMessageBox::StandardButtons(flags)), rightResult);
        ScopedModalAnswer close("btnclose");
        QCOMPARE(MessageDialog::showMessage(nullptr, QString(), QStringLiteral("提示"), QMessageBox::StandardButtons(flags)), 0);
    }

    // Only yes with the box ticked returns 2. The title-bar close and the exit button return 0
    // whatever the box says.
    void checkBoxTurnsYesIntoTwo_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ticked, yes") << true << "btnyes" << 2;
        QTest::newRow("not ticked, yes") << false << "btnyes" << 1;
        QTest::newRow("ticked, close button") << true << "btnclose" << 0;
        QTest::newRow("ticked, 关闭") << true << "btnexit" << 0;
    }
    void checkBoxTurnsYesIntoTwo()
    {
        QFETCH(bool, tick);
        QFETCH(QString, button);
        QFETCH(int, result);
        bool checkShown = false;
        ScopedModalAnswer answer([&](QDialog *d) {
            auto *box = d->findChild<QCheckBox *>(QStringLiteral("checkBox"));
            // checkShown records that the check form shows the box, not hidden, with the expected
            // label.
            checkShown = box && !box->isHidden() && box->text() == QStringLiteral("保存效果图");
            if (tick)
                box->click();
            return ModalAnswer::click(d, button.toLatin1().constData());
        });
        QCOMPARE(MessageDialog::showMessageWithCheck(nullptr, QString(), QStringLiteral("确定要删除该任务吗？"),
                                                     QMessageBox::No | QMessageBox::Yes, QMessageBox::Yes),
                 result);
        QVERIFY(checkShown);
    }

    void plainAndErrorFormsHideCheckBox()
    {
        for (bool error : {false, true}) {
            // Each flag starts at the value that fails its check, so a hook that never ran cannot
            // pass: iconShown starts opposite to the expected value, and boxHidden starts false.
            bool iconShown = !error, boxHidden = false;
            ScopedModalAnswer answer([&](QDialog *d) {
                iconShown = !d->findChild<QLabel *>(QStringLiteral("lblico"))->isHidden();
                boxHidden = d->findChild<QCheckBox *>(QStringLiteral("checkBox"))->isHidden();
                return ModalAnswer::click(d, "btnok");
            });
            error ? MessageDialog::showError(nullptr, QString(), QStringLiteral("x"), QMessageBox::Ok)
                  : MessageDialog::showMessage(nullptr, QString(), QStringLiteral("x"), QMessageBox::Ok);
            QCOMPARE(iconShown, error);
            QVERIFY(boxHidden);
        }
    }

    void textPlacement_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("icon");
        QTest::newRow("short, no icon") << QStringLiteral("网络异常,请重试") << false;
        QTest::newRow("long, no icon") << QStringLiteral("当前用户不存在，请重新登录客户端。请检查网络设置后再试一次") << false;
        QTest::newRow("short, icon") << QStringLiteral("网络异常,请重试") << true;
        QTest::newRow("long, icon") << QStringLiteral("当前用户不存在，请重新登录客户端。请检查网络") << true;
    }
    // The label's natural width tw decides the layout. Past the limit (200 with the icon, 220
    // without), the label gets a fixed 40 px high box with word wrap. Otherwise it stays on one
    // line, centred in a 290 px span that starts at x 26.
    void textPlacement()
    {
        QFETCH(QString, text);
        QFETCH(bool, icon);
        // The natural width is measured from a label styled like the dialog's.
        MessageDialog dialog(nullptr, QString(), text, QMessageBox::Ok, QMessageBox::NoButton,
                             icon ? QString::fromLatin1(MessageDialog::errorIconPath) : QString());
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("lbltxt"));
        auto *ico = dialog.findChild<QLabel *>(QStringLiteral("lblico"));
        // The probe takes the dialog's style sheet and the name lbltxt so the same #lbltxt rules
        // set its font before measuring.
        QLabel probe(text);
        probe.setStyleSheet(dialog.styleSheet());
        probe.setObjectName(QStringLiteral("lbltxt"));
        probe.ensurePolished();
        const int tw = probe.sizeHint().width();
        const int limit = icon ? 200 : 220;
        QVERIFY2(tw > 0, "text has no width");
        if (icon) {
            QCOMPARE(ico->size(), QSize(16, 16));
            QVERIFY(!ico->isHidden());
            if (tw > limit) {
                // With long text, the 16 px icon, a 2 px gap and the 200 px label make a 218 px
                // group centred in 290: the icon sits at x (290 - 16 - 202) / 2 + 26 = 62 and the
                // label at 80.
                QCOMPARE(ico->pos(), QPoint((290 - 16 - 202) / 2 + 26, 74));
                QCOMPARE(label->geometry(), QRect(ico->x() + 18, 74, 200, 40));
                QVERIFY(label->wordWrap());
            } else {
                // With short text, the icon, gap and text are centred together. For tw = 100 the
                // icon is at (290 - 100 - 18) / 2 + 26 = 112 and the text at 130, with the text's
                // y of 81 three pixels above the icon's 84.
                QCOMPARE(ico->pos(), QPoint((290 - tw - 18) / 2 + 26, 84));
                QCOMPARE(label->pos(), QPoint(ico->x() + 18, 81));
                QCOMPARE(label->width(), tw);
            }
        } else {
            QVERIFY(ico->isHidden());
            if (tw > limit) {
                // Without an icon, long text gets the full 220 px box centred: (290 - 220) / 2 +
                // 26 = 61.
                QCOMPARE(label->geometry(), QRect(61, 71, 220, 40));
                QVERIFY(label->wordWrap());
            } else {
                // Short text alone is centred: tw = 100 puts it at x (290 - 100) / 2 + 26 = 121.
                QCOMPARE(label->pos(), QPoint((290 - tw) / 2 + 26, 81));
                QCOMPARE(label->width(), tw);
                QVERIFY(!label->wordWrap());
            }
        }
        // Each row must exercise the branch its name promises.
        QCOMPARE(tw > limit, QByteArray(QTest::currentDataTag()).startsWith("long"));
    }

    void overMainWindowHelpAsksTheWindow()
    {
        // "联系客服" over a session's window is the window's request (the
        // assembly opens the service chat); "去充值" still goes to the
        // browser.
        MainWindow window;
        QWidget page(&window);
        // The page is a child of the window, so the dialog's parent is only a descendant of
        // MainWindow, yet help must still reach the window's signal.
        QSignalSpy contacts(&window, &MainWindow::contactUsRequested);
        {
            ScopedModalAnswer answer("btnhelp");
            // Cancel | Discard gives cancel plus help. Help here must emit contactUsRequested once
            // and open no URL.
            QCOMPARE(MessageDialog::showError(&page, QString(), QStringLiteral("x"), QMessageBox::Cancel | QMessageBox::Discard), 0x800000);
        }
        QCOMPARE(contacts.size(), 1);
        QVERIFY(m_sink.urls.isEmpty());
        {
            ScopedModalAnswer answer("btncz");
            // Recharge, even with the window itself as parent, opens a URL and leaves the signal
            // count at one.
            QCOMPARE(MessageDialog::showMessage(&window, QString(), QStringLiteral("x"), QMessageBox::Cancel | QMessageBox::Save), 0x800);
        }
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(m_sink.urls.size(), 1);
        QVERIFY(m_sink.urls.first().toString().contains(QLatin1String("client_login.html?r=trade")));
    }

    void helpElsewhereOpensServiceCentre()
    {
        // A plain QDialog parent has no MainWindow above it, so help opens the service centre page
        // under the configured web base.
        QDialog login;
        ScopedModalAnswer answer("btnhelp");
        QCOMPARE(MessageDialog::showError(&login, QString(), QStringLiteral("x"), QMessageBox::Cancel | QMessageBox::Discard), 0x800000);
        QCOMPARE(m_sink.urls.size(), 1);
        QCOMPARE(m_sink.urls.first().toString(), Constants::get().webBase + QStringLiteral("/landing/serviceCenter.html"));
    }

    void rechargeOpensSignedHandOver()
    {
        // With no parent at all, recharge still opens a link under the web base that contains
        // trade.
        ScopedModalAnswer answer("btncz");
        QCOMPARE(MessageDialog::showMessage(nullptr, QString(), QStringLiteral("余额不足"), QMessageBox::Cancel | QMessageBox::Save), 0x800);
        QCOMPARE(m_sink.urls.size(), 1);
        const QUrl url = m_sink.urls.first();
        QVERIFY2(url.toString().contains(QStringLiteral("trade")), qPrintable(url.toString()));
        QVERIFY(url.toString().startsWith(Constants::get().webBase));
    }

    void realModalRunEndsOnClick()
    {
        // Without a hook the dialog runs its own modal loop and deletes itself.
        QPointer<QDialog> seen;
        // The timer fires inside the dialog's own modal loop, so the active modal widget is the
        // dialog; clicking yes there ends the loop.
        QTimer::singleShot(50, [&] {
            seen = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            QVERIFY(seen);
            seen->findChild<QPushButton *>(QStringLiteral("btnyes"))->click();
        });
        QCOMPARE(MessageDialog::showMessage(nullptr, QStringLiteral("t"), QStringLiteral("x"), QMessageBox::Cancel | QMessageBox::Yes), 1);
        QVERIFY(seen.isNull()); // deleted when it closed
    }

private:
    // A member of the test object, so the handler registered in initTestCase stays alive for every
    // test function that can open a link.
    UrlSink m_sink;
};

QTEST_MAIN(TestMessageDialog)
#include "test_messagedialog.moc"
