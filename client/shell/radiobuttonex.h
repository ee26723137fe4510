#pragma once

#include <QWidget>

class QLabel;

// One tab button of the main window's navigation bar (76 x 76): icon, text,
// the task count and a red dot that says "new tasks since you looked". The
// main window owns three of them (tags 1 ongoing, 2 finished, 3 all).
class RadioButtonEx : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RadioButtonEx)

public:
    explicit RadioButtonEx(QWidget *parent = nullptr);

    void setTag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }
    void setIcon(const QString &path);
    void setText(const QString &text);
    // Sets the count. The dot appears when the count of a known, unchecked
    // tab (not "all") grows and mayShowDot is true; a count of 0 hides it.
    void setCount(int count, bool mayShowDot);
    int count() const { return m_count; }
    bool dotVisible() const;
    // Unchecking forgets the count, so the first count after leaving a tab
    // never raises the dot.
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }

signals:
    void OnClick(int tag);

public slots:
    void loadStyle();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QLabel *m_bg;
    QLabel *m_icon;
    QLabel *m_text;
    QLabel *m_num;
    QLabel *m_dot;
    int m_tag = 0;
    int m_count = 0;
    bool m_countKnown = false;
    bool m_checked = false;
    QString m_iconPath;
};
