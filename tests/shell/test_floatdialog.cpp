/*
 * Checks the self-closing notice and the loading box against real parent widgets. Each FloatDialog
 * test puts a notice on a shown window, runs it through ModalSeam::run without installing a hook,
 * times the run, and then uses a QPointer to check that the notice was deleted. The icon test
 * switches the shared UserSettings skin, renders the label and compares pixels with the skin
 * pictures. The LoadingDialog test calls its tick slot by hand before letting its own timer run.
 */
#include "client/core/usersettings.h"
#include "client/shell/floatdialog.h"
#include "client/shell/loadingdialog.h"
#include "client/shell/modalseam.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QtTest>

class TestFloatDialog : public QObject
{
    Q_OBJECT
private slots:
    void closesByItselfAfterTwoSeconds()
    {
        QWidget window;
        window.resize(500, 300);
        window.show();
        // The QPointer becomes null once the notice is deleted, which is how the end of the test
        // sees that closing also destroyed it.
        QPointer<FloatDialog> notice = new FloatDialog(&window);
        notice->setMessage(0, QStringLiteral("您的反馈已提交"));
        // The notice is a child covering the whole parent: with the window at 500 x 300 its
        // geometry must be exactly (0, 0, 500, 300).
        QCOMPARE(notice->geometry(), QRect(0, 0, 500, 300));
        QVERIFY(!notice->isWindow());
        QElapsedTimer t;
        t.start();
        ModalSeam::run(notice); // the real modal run
        const qint64 ms = t.elapsed();
        // The timer starts when the notice is built, a moment before the clock here.
        QVERIFY2(ms >= 1800 && ms < 4000, qPrintable(QString::number(ms)));
        QVERIFY(notice.isNull());
    }

    void closesAtOnceOnLeftClick()
    {
        QWidget window;
        window.resize(500, 300);
        window.show();
        QPointer<FloatDialog> notice = new FloatDialog(&window);
        notice->setMessage(-1, QStringLiteral("提交失败"));
        // After 100 ms the modal loop of ModalSeam::run is already spinning, so the clicks reach a
        // visible notice; the right click must leave it open and only the left click closes it.
        QTimer::singleShot(100, [&] {
            QVERIFY(notice);
            QTest::mouseClick(notice, Qt::RightButton, {}, QPoint(20, 20)); // ignored
            QVERIFY(notice && notice->isVisible());
            QTest::mouseClick(notice, Qt::LeftButton, {}, QPoint(20, 20));
        });
        QElapsedTimer t;
        t.start();
        ModalSeam::run(notice);
        // Ending well under the two-second auto close shows that the left click ended the run, not
        // the timer.
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(notice.isNull());
    }

    // Code 0 maps to the success picture, -1 to the failure picture, and any other code, here 3,
    // to neither.
    void iconFollowsErrcode_data()
    {
        QTest::addColumn<int>("errcode");
        QTest::addColumn<QString>("picture");
        QTest::newRow("success") << 0 << "Dialog/success.png";
        QTest::newRow("failure") << -1 << "Dialog/fail.png";
        QTest::newRow("other") << 3 << "";
    }
    void iconFollowsErrcode()
    {
        QFETCH(int, errcode);
        QFETCH(QString, picture);
        for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
            UserSettings::instance()->setSkin(skin);
            QWidget window;
            window.resize(400, 300);
            auto *notice = new FloatDialog(&window);
            notice->setMessage(errcode, QStringLiteral("x"));
            window.show();
            auto *icon = notice->findChild<QLabel *>(QStringLiteral("lblico"));
            // The label holds the code as a dynamic property, which the style sheet selects on.
            QCOMPARE(icon->property("errcode").toInt(), errcode);
            // What the style sheet draws: compare the rendered icon with the
            // skin picture scaled to the label (or nothing).
            const QImage shown = icon->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            if (picture.isEmpty()) {
                // Neither the success nor the failure picture shows.
                for (const char *pic : {"Dialog/success.png", "Dialog/fail.png"}) {
                    const QImage img(QStringLiteral(":/Resource/%1/%2").arg(skin, QLatin1String(pic)));
                    const QRgb mark = img.pixel(img.width() / 2, img.height() / 5); // the disc colour
                    bool found = false;
                    // Every rendered pixel is scanned; a match needs red, green and blue each
                    // within 11 of the sample and alpha above 200.
                    for (int y = 0; y < shown.height() && !found; ++y)
                        for (int x = 0; x < shown.width() && !found; ++x) {
                            const QRgb c = shown.pixel(x, y);
                            found = qAbs(qRed(c) - qRed(mark)) < 12 && qAbs(qGreen(c) - qGreen(mark)) < 12
                                    && qAbs(qBlue(c) - qBlue(mark)) < 12 && qAlpha(c) > 200;
                        }
                    QVERIFY2(!found, pic);
                }
            } else {
                const QImage expected = QImage(QStringLiteral(":/Resource/%1/%2").arg(skin, picture))
                                            .scaled(icon->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                            .convertToFormat(QImage::Format_ARGB32);
                // The picture is scaled to the label size with IgnoreAspectRatio so both images
                // share coordinates; only the centre pixel is compared, and it must be nearly
                // opaque with red within 39.
                const QPoint c(shown.width() / 2, shown.height() / 2);
                QVERIFY(qAlpha(shown.pixel(c)) > 200);
                QVERIFY(qAbs(qRed(shown.pixel(c)) - qRed(expected.pixel(c))) < 40);
            }
        }
        // UserSettings is one shared instance, so the skin goes back to default for the test
        // functions that follow.
        UserSettings::instance()->setSkin(QStringLiteral("default"));
    }

    void loadingBarCycles()
    {
        QWidget window;
        auto *loading = new LoadingDialog(&window);
        QVERIFY(!loading->isWindow());
        QCOMPARE(loading->size(), QSize(200, 90));
        QCOMPARE(loading->findChild<QLabel *>(QStringLiteral("lbltxt"))->text(), QStringLiteral("数据同步中"));
        QCOMPARE(loading->value(), 0);
        QList<int> seen;
        // Each ontimer call adds one: the 100th call reaches 100 and the 101st wraps to 0, giving
        // 1, 2, ..., 100, 0, 1.
        for (int i = 0; i < 102; ++i) {
            loading->ontimer();
            seen << loading->value();
        }
        QCOMPARE(seen.at(0), 1);
        QCOMPARE(seen.at(99), 100);
        QCOMPARE(seen.at(100), 0);
        QCOMPARE(seen.at(101), 1);
        // Driven by its own 10 ms timer.
        QTRY_VERIFY_WITH_TIMEOUT(loading->value() > 5, 2000);
    }
};

QTEST_MAIN(TestFloatDialog)
#include "test_floatdialog.moc"
