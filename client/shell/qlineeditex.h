#pragma once

#include <QLineEdit>

class QLabel;
class QPushButton;

// The line edit of the login dialog: a skin icon on its left (normal and
// focused pictures), a password view toggle `btnview` on its right, and a
// remembered-password mode.
//
// Remembered mode: the field shows a fixed masked value, never the real
// password (the login dialog keeps that), and knows it holds the remembered
// one. A click or focus selects it all; only a key that edits the text
// (a printable character, Backspace, Delete, paste, cut, undo) replaces it,
// leaves remembered mode and brings the toggle back. Return, Enter, Tab,
// Shift+Tab, navigation and bare modifier keys keep it. The toggle does
// nothing while remembered.
class QLineEditEx : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QLineEditEx)
public:
    QLineEditEx(const QString &normalIcon, const QString &focusIcon, QWidget *parent = nullptr);

    void setRemembered(bool remembered);
    bool isRemembered() const { return m_remembered; }
    void setEchoModeWithToggle(QLineEdit::EchoMode mode);
    void setIconSize(int w, int h);

    // The masked text shown while a remembered password is held.
    static QString rememberedMask();

    QPushButton *viewToggle() const { return m_view; }
    QLabel *iconLabel() const { return m_icon; }
    // The icon name currently shown (normal or focused).
    QString currentIcon() const { return m_currentIcon; }

public slots:
    bool event(QEvent *e) override;
    void onViewClick(bool ischeck);
    void ontextChanged(const QString &t);

private:
    void showIcon(const QString &name);
    void setViewPictures(bool hidePictures);
    void setLetterSpacing(qreal px);
    static bool editsText(const QKeyEvent *key);

    QString m_normalIcon;
    QString m_focusIcon;
    QString m_currentIcon;
    QLabel *m_icon;
    QPushButton *m_view;
    bool m_remembered = false;
};
