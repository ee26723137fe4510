/*
 * Drives QLineEditEx through real key, focus and mouse events to check how it handles a remembered
 * password. A remembered field shows QLineEditEx::rememberedMask() and hides its view toggle. A
 * key either keeps that state or drops it, leaving the field with the key's text. Most tests put
 * the edit in a shown host widget next to a second QLineEdit, so focus can move away and come
 * back. The other tests use a bare edit and call onViewClick, setText and clear directly. The last
 * two tests check the password letter spacing and the icon that follows focus.
 */
#include "client/shell/qlineeditex.h"

#include <QPushButton>
#include <QtTest>

class TestQLineEditEx : public QObject
{
    Q_OBJECT
private slots:
    // Each row sends one key press and release. Rows with keeps false expect the mask gone and the
    // field holding textAfter. Rows with keeps true expect the mask and the hidden toggle to stay,
    // and textAfter is not read for them.
    void keysAndTheRememberedPassword_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<bool>("keeps");
        QTest::addColumn<QString>("textAfter"); // when replaced
        QTest::newRow("character replaces") << int(Qt::Key_A) << 0 << "a" << false << "a";
        QTest::newRow("digit replaces") << int(Qt::Key_7) << 0 << "7" << false << "7";
        // Backspace and Delete expect an empty field, not the mask with one character taken off:
        // the mask is dropped whole.
        QTest::newRow("backspace clears") << int(Qt::Key_Backspace) << 0 << "" << false << "";
        QTest::newRow("delete clears") << int(Qt::Key_Delete) << 0 << "" << false << "";
        QTest::newRow("Return keeps") << int(Qt::Key_Return) << 0 << "\r" << true << "";
        QTest::newRow("keypad Enter keeps") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "\r" << true << "";
        QTest::newRow("Tab keeps") << int(Qt::Key_Tab) << 0 << "\t" << true << "";
        QTest::newRow("Shift+Tab keeps") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "" << true << "";
        QTest::newRow("bare Shift keeps") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "" << true << "";
        QTest::newRow("bare Control keeps") << int(Qt::Key_Control) << int(Qt::ControlModifier) << "" << true << "";
        QTest::newRow("Left arrow keeps") << int(Qt::Key_Left) << 0 << "" << true << "";
        // Ctrl+A carries a control character as its text, yet the row expects the mask kept, so
        // having event text alone is not what drops it.
        QTest::newRow("Ctrl+A keeps") << int(Qt::Key_A) << int(Qt::ControlModifier) << "\x01" << true << "";
    }
    void keysAndTheRememberedPassword()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, keyText);
        QFETCH(bool, keeps);
        QFETCH(QString, textAfter);
        QWidget host;
        // The same picture path is passed as both constructor arguments; iconFollowsFocus is the
        // test that uses two different ones.
        auto *edit = new QLineEditEx(QStringLiteral("Login/password.png"), QStringLiteral("Login/password.png"), &host);
        auto *other = new QLineEdit(&host);
        other->move(0, 40);
        edit->setEchoModeWithToggle(QLineEdit::Password);
        edit->setRemembered(true);
        host.show();
        // Focus only takes effect in an exposed window, so the test waits before setFocus and
        // before checking the preconditions below.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        edit->setFocus();
        QVERIFY(edit->isRemembered());
        QVERIFY(edit->viewToggle()->isHidden());
        QCOMPARE(edit->text(), QLineEditEx::rememberedMask());

        // The events are built and sent by hand so that each row's exact modifiers and text reach
        // the widget unchanged.
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), keyText);
        QApplication::sendEvent(edit, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiers), keyText);
        QApplication::sendEvent(edit, &release);

        // The remembered flag and the toggle's visibility move together: both are compared against
        // the same keeps value.
        QCOMPARE(edit->isRemembered(), keeps);
        QCOMPARE(edit->viewToggle()->isHidden(), keeps);
        QCOMPARE(edit->text(), keeps ? QLineEditEx::rememberedMask() : textAfter);
    }

    // Checks that entering a remembered field by Tab or by a mouse click selects all of the mask,
    // and that neither action drops the remembered state.
    void rememberedFieldSelectsAllOnClickAndFocus()
    {
        QWidget host;
        auto *edit = new QLineEditEx(QStringLiteral("Login/password.png"), QStringLiteral("Login/password.png"), &host);
        auto *other = new QLineEdit(&host);
        other->move(0, 40);
        edit->setEchoModeWithToggle(QLineEdit::Password);
        edit->setRemembered(true);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Focus starts on the other edit, so the next call is a real focus-in with TabFocusReason.
        other->setFocus();
        edit->setFocus(Qt::TabFocusReason);
        QVERIFY(edit->hasFocus());
        QCOMPARE(edit->selectedText(), edit->text());
        // Clearing the selection first means the click's own select-all is what the next
        // comparison sees.
        edit->deselect();
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(60, 10));
        QCOMPARE(edit->selectedText(), edit->text());
        QVERIFY(edit->isRemembered());
    }

    // While remembered, onViewClick must leave the echo mode at Password. Once the flag is cleared
    // the toggle works again.
    void viewToggleDoesNothingWhileRemembered()
    {
        QLineEditEx edit(QStringLiteral("Login/password.png"), QStringLiteral("Login/password.png"));
        edit.setEchoModeWithToggle(QLineEdit::Password);
        edit.setRemembered(true);
        edit.onViewClick(true);
        QCOMPARE(edit.echoMode(), QLineEdit::Password);
        edit.setRemembered(false);
        QVERIFY(edit.text().isEmpty()); // the mask never becomes a password
        edit.setText(QStringLiteral("secret"));
        // true switches to Normal so the typed text shows; false switches back to Password.
        edit.onViewClick(true);
        QCOMPARE(edit.echoMode(), QLineEdit::Normal);
        edit.onViewClick(false);
        QCOMPARE(edit.echoMode(), QLineEdit::Password);
        QVERIFY(!edit.viewToggle()->isHidden());
    }

    // An empty password field has letter spacing 1.0. Once it holds text the spacing is 5.0
    // absolute, and clear() returns it to 1.0.
    void passwordLetterSpacing()
    {
        QLineEditEx edit(QStringLiteral("Login/password.png"), QStringLiteral("Login/password.png"));
        edit.setEchoModeWithToggle(QLineEdit::Password);
        QCOMPARE(edit.font().letterSpacing(), 1.0);
        edit.setText(QStringLiteral("abc"));
        QCOMPARE(edit.font().letterSpacing(), 5.0);
        QCOMPARE(edit.font().letterSpacingType(), QFont::AbsoluteSpacing);
        edit.clear();
        QCOMPARE(edit.font().letterSpacing(), 1.0);
    }

    // The edit shows the first picture while unfocused and the second while focused. Once it holds
    // text, the focused picture stays after focus leaves.
    void iconFollowsFocus()
    {
        QWidget host;
        auto *edit = new QLineEditEx(QStringLiteral("Login/user.png"), QStringLiteral("Login/user_2.png"), &host);
        auto *other = new QLineEdit(&host);
        other->move(0, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        other->setFocus();
        QCOMPARE(edit->currentIcon(), QStringLiteral("Login/user.png"));
        edit->setFocus();
        QCOMPARE(edit->currentIcon(), QStringLiteral("Login/user_2.png"));
        other->setFocus();
        QCOMPARE(edit->currentIcon(), QStringLiteral("Login/user.png"));
        edit->setText(QStringLiteral("138"));
        edit->setFocus();
        other->setFocus();
        QCOMPARE(edit->currentIcon(), QStringLiteral("Login/user_2.png")); // text kept: focused icon stays
    }
};

QTEST_MAIN(TestQLineEditEx)
#include "test_qlineeditex.moc"
