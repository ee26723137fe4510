// The error help dialog as a user meets it: the form's objects where the
// form puts them with their texts and stacking, the article link (dialog
// stays open) and the contact button (the main window's contact request
// when it is the top window, else the service-centre page; the dialog closes),
// both skins' style sheets naming only objects of the form, and the drag
// strip: presses 10 and 100 pixels from the top leave the window, 40 moves it.

#include "client/core/usersettings.h"
#include "client/core/constants.h"
#include "client/settings/errordialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/modalseam.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

// Registers itself as the desktop handler for http and https for as long as it lives, so any link
// the dialog opens lands in urls instead of a browser. The destructor unregisters both schemes,
// which is why each test keeps one instance on its stack and the next test starts with the default
// handlers again.
class UrlCapture : public QObject
{
    Q_OBJECT
public:
    UrlCapture()
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    ~UrlCapture() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QList<QUrl> urls;
public slots:
    // setUrlHandler calls this member by the name "open" with the URL as its only argument, so it
    // has to stay a slot with that name and signature.
    void open(const QUrl &url) { urls << url; }
};

// A plain top-level widget whose contactUs slot only counts calls; contactWithoutMainWindow uses
// it to show that the dialog does not pick its contact target by the presence of a slot with that
// name.
class FakeContactWindow : public QWidget
{
    Q_OBJECT
public:
    int contacts = 0;
public slots:
    void contactUs() { ++contacts; }
};

class TestErrorDialog : public QObject
{
    Q_OBJECT

private slots:
    void form_data();
    void form();
    void stacking();
    void styleSheetsNameFormObjects_data();
    void styleSheetsNameFormObjects();
    void checkLink();
    void contactFromMainWindow();
    void contactWithoutMainWindow();
    void dragStrip_data();
    void dragStrip();
};

// Each row gives an object name, its expected geometry in dialog coordinates and its expected
// text, where an empty text means the object shows none.
void TestErrorDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("btnclose") << "btnclose" << QRect(402, 34, 16, 16) << "";
    QTest::newRow("lbltitle") << "lbltitle" << QRect(76, 42, 300, 18) << "可能原因";
    QTest::newRow("lbl_nosolve") << "lbl_nosolve" << QRect(215, 241, 90, 14) << "依然无法解决？";
    QTest::newRow("btnkf") << "btnkf" << QRect(319, 236, 90, 24) << "";
    QTest::newRow("lblbg") << "lblbg" << QRect(26, 76, 400, 150) << "";
    QTest::newRow("lbldot") << "lbldot" << QRect(61, 114, 5, 5) << "";
    QTest::newRow("lbl_vray") << "lbl_vray" << QRect(76, 110, 311, 31)
                              << "场景中存在raytrace材质或贴图, 因为vray不支持所以会导致渲染失败";
    QTest::newRow("btncheck") << "btncheck" << QRect(149, 129, 75, 14) << "如何检查？";
    QTest::newRow("lbl_zeroline") << "lbl_zeroline" << QRect(76, 172, 281, 16) << "场景中存在点数为0的样条线";
    QTest::newRow("lbldot2") << "lbldot2" << QRect(61, 176, 5, 5) << "";
    QTest::newRow("lblbgwin") << "lblbgwin" << QRect(26, 26, 400, 244) << "";
}

void TestErrorDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    // The dialog-level checks repeat for every row: a 452 by 296 frameless window that deletes
    // itself on close.
    ErrorDialog dialog;
    QCOMPARE(dialog.size(), QSize(452, 296));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.testAttribute(Qt::WA_DeleteOnClose));
    QWidget *w = dialog.findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    // Any object that is neither a QLabel nor a QPushButton fails at QVERIFY(button); labels must
    // use plain text, so nothing in their texts is read as markup.
    if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
    } else {
        auto *button = qobject_cast<QPushButton *>(w);
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
    }
    // The static_casts below rely on the row name fixing the widget's type, which the branch above
    // has already checked.
    if (name == "lbltitle")
        QCOMPARE(static_cast<QLabel *>(w)->alignment(), Qt::AlignCenter);
    if (name == "lbl_vray" || name == "lbl_zeroline")
        QVERIFY(static_cast<QLabel *>(w)->wordWrap());
    if (name == "btncheck")
        QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
    if (name == "btnclose") {
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
        QVERIFY(static_cast<QPushButton *>(w)->isFlat());
    }
}

// A widget's children() is kept in stacking order, bottom first, because raise() and lower()
// reorder it; the expected list puts lblbgwin and lblbg beneath every other object.
void TestErrorDialog::stacking()
{
    ErrorDialog dialog;
    QStringList order;
    for (QObject *child : dialog.children()) {
        // Non-widget children are left out, so only objects that can cover one another are
        // compared.
        if (child->isWidgetType())
            order << child->objectName();
    }
    QCOMPARE(order,
        QStringList({"lblbgwin", "lblbg", "btnclose", "lbltitle", "lbl_nosolve", "btnkf", "lbldot", "lbl_vray",
            "btncheck", "lbl_zeroline", "lbldot2"}));
}

void TestErrorDialog::styleSheetsNameFormObjects_data()
{
    QTest::addColumn<QString>("skin");
    QTest::newRow("default") << "default";
    QTest::newRow("dark") << "dark";
}

void TestErrorDialog::styleSheetsNameFormObjects()
{
    QFETCH(QString, skin);
    // The skin must be set before the dialog is built because the sheet is read straight after
    // construction; the chosen skin stays in UserSettings after this test.
    UserSettings::instance()->setSkin(skin);
    ErrorDialog dialog;
    const QString sheet = dialog.styleSheet();
    QVERIFY(sheet.contains("#btnkf"));
    // Each #identifier in the sheet must name a child widget. Colours such as #1a2b3c match the
    // same pattern, so names of 3 to 8 hex digits are skipped, and so is ErrorDialog, which names
    // the dialog itself rather than a child.
    const QRegularExpression id(QStringLiteral("#([A-Za-z_][A-Za-z0-9_]*)"));
    for (auto it = id.globalMatch(sheet); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (name == "ErrorDialog" || QRegularExpression("^[0-9a-fA-F]{3,8}$").match(name).hasMatch())
            continue;
        QVERIFY2(dialog.findChild<QWidget *>(name), qPrintable(skin + ": " + name));
    }
    // Every picture it names is in the bundle.
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        const QString path = it.next().captured(1);
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
}

// The dialog deletes itself on close, so it lives on the heap and is watched by a QPointer: a null
// pointer after the click would mean the link had closed it.
void TestErrorDialog::checkLink()
{
    UrlCapture capture;
    auto *dialog = new ErrorDialog;
    QPointer<ErrorDialog> alive(dialog);
    dialog->show();
    QTest::mouseClick(dialog->findChild<QPushButton *>("btncheck"), Qt::LeftButton);
    // Exactly one URL is opened: the article page under the configured web base.
    QCOMPARE(capture.urls, QList<QUrl> {QUrl(Constants::get().webBase + "/article/58ecb03392e3b68faf8e992a")});
    QVERIFY(alive && alive->isVisible());
    delete dialog;
}

void TestErrorDialog::contactFromMainWindow()
{
    UrlCapture capture;
    MainWindow window;
    QSignalSpy contacts(&window, &MainWindow::contactUsRequested);
    QWidget page(&window); // the task detail inside the window
    int result = -1;
    // The hook receives the dialog that ErrorDialog::open shows modally, clicks the contact button
    // inside it and hands back the result the click left, which is also captured to check it was
    // accepted.
    ModalSeam::setHook([&](QDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>("btnkf"), Qt::LeftButton);
        result = dialog->result();
        return dialog->result();
    });
    // open gets the nested page rather than the window, so the dialog has to reach the MainWindow
    // through the page's top-level window.
    ErrorDialog::open(&page);
    ModalSeam::clearHook();
    QCOMPARE(contacts.size(), 1);
    QVERIFY(capture.urls.isEmpty());
    QCOMPARE(result, int(QDialog::Accepted));
}

void TestErrorDialog::contactWithoutMainWindow()
{
    UrlCapture capture;
    // A top-level window that merely has a slot of that name is not the
    // main window.
    FakeContactWindow other;
    ModalSeam::setHook([&](QDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>("btnkf"), Qt::LeftButton);
        return dialog->result();
    });
    // other is a top-level window but not a MainWindow, so the click falls back to the
    // service-centre page and other's slot is never called.
    ErrorDialog::open(&other);
    ModalSeam::clearHook();
    QCOMPARE(capture.urls, QList<QUrl> {QUrl(Constants::get().webBase + "/serviceCenter")});
    QCOMPARE(other.contacts, 0);
}

// The form's lblbgwin starts at y 26 and lblbg at y 76, so 10 lies in the margin above the card,
// 40 in the strip between them and 100 on the card; only the strip drags.
void TestErrorDialog::dragStrip_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("moves");
    QTest::newRow("10: shadow margin") << 10 << false;
    QTest::newRow("40: drag strip") << 40 << true;
    QTest::newRow("100: card") << 100 << false;
}

void TestErrorDialog::dragStrip()
{
    QFETCH(int, y);
    QFETCH(bool, moves);
    auto *dialog = new ErrorDialog;
    dialog->move(200, 200);
    dialog->show();
    // Waiting for exposure lets pos() and mapToGlobal reflect the placed window before the start
    // position is taken.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    const QPoint start = dialog->pos();
    const QPoint at(8, y); // left of every child: the press reaches the dialog
    // The events go straight to the dialog, and the move carries LeftButton among the held
    // buttons, as a real drag would, while shifting the pointer by 30, 20.
    QMouseEvent press(
        QEvent::MouseButtonPress, at, dialog->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog, &press);
    const QPoint to = at + QPoint(30, 20);
    QMouseEvent move(QEvent::MouseMove, to, dialog->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog, &move);
    QMouseEvent release(
        QEvent::MouseButtonRelease, to, dialog->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dialog, &release);
    // Any change from the starting position near 200, 200 counts as moved.
    QCOMPARE(dialog->pos() != start, moves);
    delete dialog;
}

QTEST_MAIN(TestErrorDialog)
#include "test_errordialog.moc"
