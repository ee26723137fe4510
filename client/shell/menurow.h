#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// A row of the client's custom menus: a background label, an icon button
// and a title button. The background follows hover through the dynamic
// property "focused" of the style sheet; a left press on the row or a click
// on any of its buttons emits OnClick(). MenuItem and SysMenuitem are its
// two sizes.
class MenuRow : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MenuRow)
public:
    struct Layout
    {
        const char *objectName;
        const char *styleClass; // the skin's style sheet "<styleClass>.qss"
        QSize size;
        QRect background;
        QRect icon;
        QRect title;
        const char *defaultTitle;
    };

    MenuRow(const Layout &layout, QWidget *parent);

    void setIcon(const QString &path);
    void setTitle(const QString &text);
    bool isHovered() const { return m_hover; }

signals:
    void OnClick();

public slots:
    void loadStyle();

protected:
    // A flat, focus-less button of the row whose click is the row's click.
    QPushButton *addButton(const char *name, const QRect &geometry);
    // Sets a dynamic property of the background, re-polishing only on change.
    void setBackgroundProperty(const char *name, bool value);
    virtual void updateBackgroundProperties();

    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_styleClass;
    QLabel *m_bg;
    QPushButton *m_icon;
    QPushButton *m_title;
    bool m_hover = false;
};
