/*
 * Checks the skin resources as a whole. Every listed style sheet opens in both skins, is not
 * blank, names only pictures that exist and never points into the other skin's picture folder.
 * Every listed picture exists and decodes with at least one visible pixel; GIFs must also load as
 * movies. Cursor and icon files are checked by their header bytes instead. skinsDiffer checks that
 * Skin::styleSheet and Skin::picture follow the skin set in UserSettings.
 */
#include "client/core/usersettings.h"
#include "client/shell/skin.h"

#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QtTest>

// Every style sheet and picture the system names must exist in both skins.
class TestSkinResources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Skin::ensureReady(); }

    void styleSheets_data()
    {
        QTest::addColumn<QString>("path");
        // There are 31 names, and each gives one row per skin, so 62 rows. Each row is named by
        // its path, which keeps the names unique.
        const char *classes[] = {"SkinSelect", "ErrorDialog", "JobSelect", "TaskName_Column", "AccountBindDialog",
                                 "SelectShareJob", "Userinfo", "NotifyDialog", "PluginlistDialog", "ModelMenuItem",
                                 "UserProfiles", "SysMenuitem", "WxDialog", "Settings", "PushMessageDialog",
                                 "UpdateDetailsDialog", "PluginItem", "FloatDialog", "MessageDialog", "RegUser",
                                 "JobCard", "JobPreviewCard", "loginDialog", "LoadingDialog", "RadioButtonEx",
                                 "VrayProcessDialog", "WxLogin", "ShareJob", "MenuItem", "TaskPreviewDialog", "mainwindow"};
        for (const char *skin : {"default", "dark"})
            for (const char *c : classes) {
                // Style sheets live under Resource/skin/<skin>/, while pictures live under
                // Resource/<skin>/. For example, skin "dark" and class "MessageDialog" give
                // ":/Resource/skin/dark/MessageDialog.qss".
                const QString path = QStringLiteral(":/Resource/skin/%1/%2.qss").arg(QLatin1String(skin), QLatin1String(c));
                QTest::newRow(qPrintable(path)) << path;
            }
    }
    void styleSheets()
    {
        QFETCH(QString, path);
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(!text.trimmed().isEmpty());
        // Every picture a sheet names exists.
        const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
        // Only url(...) references that start with ":/" are matched, so references outside the
        // resource system are not checked. The capture runs up to the first closing parenthesis.
        for (auto it = url.globalMatch(text); it.hasNext();) {
            const QString pic = it.next().captured(1);
            QVERIFY2(QFile::exists(pic), qPrintable(path + " names " + pic));
        }
        // A sheet of one skin never reaches into the other skin's pictures.
        const QString skin = path.section(QLatin1Char('/'), 3, 3);
        // Any skin name other than "dark" is treated as the default skin, whose sheets must not
        // reach into the dark picture folder.
        const QString other = skin == QLatin1String("dark") ? QStringLiteral(":/Resource/default/") : QStringLiteral(":/Resource/dark/");
        QVERIFY(!text.contains(other));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        // Each path gives one row per skin. The skin-independent icon is added once after the
        // loop.
        const char *pictures[] = {
            "Public/left_top.png", "Public/top.png", "Public/right_top.png", "Public/left.png", "Public/right.png",
            "Public/left_bottom.png", "Public/bottom.png", "Public/right_bottom.png", "Public/k.png", "Public/k_2.png",
            "Public/k_3.png", "shade/left_top.png", "shade/left.png", "shade/left_bottom.png", "shade/top_left.png",
            "shade/top.png", "shade/top_right.png", "shade/right_top.png", "shade/right.png", "shade/right_bottom.png",
            "shade/bottom_left.png", "shade/bottom.png", "shade/bottom_right.png", "Dialog/close.png",
            "Dialog/close_2.png", "Dialog/error.png", "Dialog/warn.png", "Dialog/success.png", "Dialog/fail.png",
            "SkinSelect/white.png", "SkinSelect/dark.png", "SkinSelect/border.png", "SkinSelect/check.png",
            "SkinSelect/bg.png", "Login/user.png", "Login/password.png", "Login/view.png", "Login/view_2.png",
            "Login/hide.png", "Login/hide_2.png", "Reg/tel.png", "Reg/yzm.png", "Reg/password.png",
            "MainWindow/all.png", "MainWindow/finish.png", "MainWindow/ongoing.png", "MainWindow/home.png",
            "MainWindow/quit.png", "MainWindow/setting.png", "MainWindow/photo.png", "MainWindow/zz.png",
            "MainWindow/downarrow.png", "MainWindow/downarrow_2.png", "MainWindow/border_line.png",
            "MainWindow/bg_bottom.png", "MainWindow/Processing.gif", "MainWindow/Rendering.gif",
            "userProfiles/bg.png", "userProfiles/changeUser.png", "userProfiles/coupon.png",
            "userProfiles/modifyPassword.png", "userProfiles/zz2.png", "userProfiles/enter.png",
            "userProfiles/sign.png", "userProfiles/sign_2.png", "userProfiles/signed.png", "Notify/Notify_bg.png",
            "Notify/start.png", "Notify/wc.png", "VrayProcess/handling.gif", "TaskPreview/loading.gif",
            "ChildrenTask/bg.png", "ChildrenTask/downing.png", "ModelWindow/bg_top.png", "ModelWindow/bg_mid.png",
            "ModelWindow/bg_bottom.png", "settings/bg_wxwarn.png", "settings/AccountBind/wx.png",
            "settings/AccountBind/bind.png", "settings/AccountBind/bind_2.png", "settings/AccountBind/unbind.png",
            "settings/AccountBind/unbind_2.png", "sharewx/preview.png", "plus.cur"};
        for (const char *skin : {"default", "dark"})
            for (const char *p : pictures) {
                const QString path = QStringLiteral(":/Resource/%1/%2").arg(QLatin1String(skin), QLatin1String(p));
                QTest::newRow(qPrintable(path)) << path;
            }
        QTest::newRow(":/Resource/24.ico") << QStringLiteral(":/Resource/24.ico");
    }
    void pictures()
    {
        QFETCH(QString, path);
        QVERIFY2(QFile::exists(path), qPrintable(path));
        // Cursor and icon files skip the image reader. Their headers follow the ICO/CUR layout, so
        // the check reads them directly and returns before the pixel check.
        if (path.endsWith(QLatin1String(".cur")) || path.endsWith(QLatin1String(".ico"))) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray head = f.read(6);
            // Offset 2 is the low byte of the type field: 2 for a cursor and 1 for an icon.
            QCOMPARE(head.at(2), path.endsWith(QLatin1String(".cur")) ? '\x02' : '\x01');
            // Offset 4 is the low byte of the image count, which must be 1.
            QCOMPARE(head.at(4), '\x01');
            return;
        }
        QImageReader reader(path);
        const QImage img = reader.read();
        QVERIFY2(!img.isNull(), qPrintable(path + ": " + reader.errorString()));
        // Not an empty canvas: some pixel is drawn.
        const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
        bool drawn = false;
        // The scan stops at the first pixel with alpha above zero, so only an image that is fully
        // transparent fails.
        for (int y = 0; y < argb.height() && !drawn; ++y)
            for (int x = 0; x < argb.width() && !drawn; ++x)
                drawn = qAlpha(argb.pixel(x, y)) > 0;
        QVERIFY2(drawn, qPrintable(path));
        // A GIF must decode as a still image and also be accepted by QMovie.
        if (path.endsWith(QLatin1String(".gif"))) {
            QMovie movie(path);
            QVERIFY(movie.isValid());
        }
    }

    // Switching the skin in UserSettings changes what Skin returns for the same class or picture
    // name. The colours are only looked for as substrings of the sheet.
    void skinsDiffer()
    {
        // The card of the message dialog reads from the current skin.
        UserSettings::instance()->setSkin(QStringLiteral("dark"));
        QVERIFY(Skin::styleSheet(QStringLiteral("MessageDialog")).contains(QStringLiteral("#393D84")));
        QCOMPARE(Skin::picture(QStringLiteral("Dialog/close.png")), QStringLiteral(":/Resource/dark/Dialog/close.png"));
        UserSettings::instance()->setSkin(QStringLiteral("default"));
        QVERIFY(Skin::styleSheet(QStringLiteral("MessageDialog")).contains(QStringLiteral("#ffffff")));
        // An unknown class name gives an empty sheet rather than an error.
        QVERIFY(Skin::styleSheet(QStringLiteral("NoSuchClass")).isEmpty());
    }

    void animatedSpinnerHasFrames()
    {
        QMovie movie(QStringLiteral(":/Resource/default/TaskPreview/loading.gif"));
        // More than one frame means the spinner actually animates; only the default skin's copy is
        // checked.
        QVERIFY(movie.frameCount() > 1);
    }
};

QTEST_MAIN(TestSkinResources)
#include "test_skinresources.moc"
