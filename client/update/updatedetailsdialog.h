#pragma once

#include <QColor>
#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

// The release notes shown once by the first window after a new version
// started: "V" + the running version and the compiled-in notes, in the
// current skin's colours. Frameless with the shared shadow margin; a press
// anywhere moves it. Created by the session's window with itself as
// parent, run modally, deleted on close. GUI thread only.
class UpdateDetailsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDetailsDialog)

public:
    static constexpr int ShadowWidth = 26;

    explicit UpdateDetailsDialog(QWidget *parent = nullptr);

    // The notes as rich text, "textcolor" replaced by the colour.
    static QString releaseNotes(const QString &color);
    // "#798088" for the "default" skin, "#ffffff" for any other.
    static QString textColorFor(const QString &skin);

    QString textColor() const { return m_textColor; }

    // Shows the dialog modally when this start is the first of a new
    // version, and clears the mark so it shows once; true when shown.
    static bool showOnceForNewVersion(QWidget *parent);

private:
    QLabel *m_bg = nullptr;
    QLabel *m_bgTop = nullptr;
    QLabel *m_version = nullptr;
    QTextBrowser *m_text = nullptr;
    QPushButton *m_experience = nullptr;
    QPushButton *m_close = nullptr;
    QString m_textColor;
};
