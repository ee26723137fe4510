#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The skin chooser of the main window's skin menu: two preview buttons
// ("清新白" = "default", "静谧蓝" = "dark") with a check mark on the selected
// one. Choosing the other skin emits changeskin(name); choosing the selected
// one emits nothing.
class SkinSelect : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SkinSelect)
public:
    explicit SkinSelect(QWidget *parent = nullptr);

    // Marks the named skin as selected and emits changeskin with it ("dark"
    // for anything but "default"). The main window calls it before it
    // connects, so this first call reaches nobody.
    void setSkin(const QString &name);
    QString selected() const { return m_selected; }

signals:
    void changeskin(QString skin);

public slots:
    void loadStyle();
    void onClicked();

private:
    void select(const QString &buttonName);

    QPushButton *m_default;
    QPushButton *m_dark;
    QLabel *m_checkDefault;
    QLabel *m_checkDark;
    QString m_selected = QStringLiteral("btndefault");
};
