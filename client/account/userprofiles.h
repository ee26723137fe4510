#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The account button of the main window's top bar: the round avatar, the
// nickname (display width 8) and a drop-down arrow. Owned by the main
// window; a click anywhere on it emits OnClick(), which opens the account
// menu. GUI thread.
class UserProfiles : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserProfiles)

public:
    static constexpr int NameWidth = 8;

    explicit UserProfiles(const QString &nickname, QWidget *parent = nullptr);

    void setAvatar(const QString &path);
    void setAvatar(const QImage &picture);
    QString shownName() const;

signals:
    void OnClick();

public slots:
    void loadStyle();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPushButton *m_photo;
    QLabel *m_name;
    QPushButton *m_dropdown;
};
