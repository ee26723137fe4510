// The release notes: shown once per new version, "V" + the version, the
// notes in the skin's text colour, the buttons' results.
#include "client/core/cconfig.h"
#include "client/core/usersettings.h"
#include "client/update/updatedetailsdialog.h"
#include "tests/shell/modalanswer.h"

#include <QLabel>
#include <QTextBrowser>
#include <QtTest>

class TestUpdateDetailsDialog : public QObject
{
    Q_OBJECT
private slots:
    void shownOncePerNewVersion()
    {
        // Sets the default skin before the dialog is built. In a fresh registry,
        // newVersionFirstRun is true for this start.
        UserSettings::instance()->setSkin(QStringLiteral("default"));
        // A fresh registry: this start is the first of its version.
        QVERIFY(CConfig::instance()->newVersionFirstRun());
        QString version;
        QSize size;
        // The answer reads the version label and the dialog size, then clicks btnexperience;
        // seen() counts the dialogs it answered.
        ScopedModalAnswer answer([&](QDialog *d) {
            version = d->findChild<QLabel *>(QStringLiteral("lblversion"))->text();
            size = d->size();
            return ModalAnswer::click(d, "btnexperience");
        });
        // The first call shows the dialog, returns true and clears newVersionFirstRun. The second
        // call returns false and shows nothing, so seen stays at 1.
        QVERIFY(UpdateDetailsDialog::showOnceForNewVersion(nullptr));
        QCOMPARE(answer.seen(), 1);
        // The label is "V" plus the running version 2.3.1, and the dialog has a fixed 412×382
        // size.
        QCOMPARE(version, QStringLiteral("V2.3.1"));
        QCOMPARE(size, QSize(412, 382));
        QVERIFY(!CConfig::instance()->newVersionFirstRun());
        QVERIFY(!UpdateDetailsDialog::showOnceForNewVersion(nullptr));
        QCOMPARE(answer.seen(), 1);
    }

    void skinColour_data()
    {
        QTest::addColumn<QString>("skin");
        QTest::addColumn<QString>("colour");
        // Each skin's expected text colour: #798088 for the default skin and #ffffff for the dark
        // one.
        QTest::newRow("default") << "default"
                                 << "#798088";
        QTest::newRow("dark") << "dark"
                              << "#ffffff";
    }

    void skinColour()
    {
        QFETCH(QString, skin);
        QFETCH(QString, colour);
        UserSettings::instance()->setSkin(skin);
        // Made with new because WA_DeleteOnClose, checked below, has Qt delete the dialog when it
        // closes.
        auto *dialog = new UpdateDetailsDialog;
        QCOMPARE(dialog->textColor(), colour);
        auto *browser = dialog->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
        QVERIFY(browser);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("客户端可拉伸和全屏显示")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("修复其它Bug")));
        QVERIFY(browser->toHtml().contains(QStringLiteral("color:") + colour));
        // releaseNotes puts the given colour into the HTML as color:<colour>, and the word
        // textcolor must not remain in it.
        QVERIFY(!UpdateDetailsDialog::releaseNotes(colour).contains(QLatin1String("textcolor")));
        QVERIFY(UpdateDetailsDialog::releaseNotes(colour).contains(QStringLiteral("color:") + colour));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->windowFlags() & Qt::Tool);
        // The skin's sheet addresses the dialog's own parts.
        for (const char *name : {"lblbg", "lblbgtop", "lblversion", "textBrowser", "btnexperience", "btnclose"}) {
            QVERIFY2(dialog->findChild<QWidget *>(QLatin1String(name)), name);
            QVERIFY2(dialog->styleSheet().contains(QLatin1Char('#') + QLatin1String(name)), name);
        }
        // Clicking btnclose must end the modal run with Rejected.
        ScopedModalAnswer close("btnclose");
        QCOMPARE(ModalSeam::run(dialog), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestUpdateDetailsDialog)
#include "test_updatedetailsdialog.moc"
