#pragma once

#include <QWidget>

class QLabel;

// The small circular download indicator of a task row: the skin's
// "ChildrenTask/downing.png" turned by the progress, with the value written
// over it. GUI thread only; owned by its row.
class RoundProgressBar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoundProgressBar)

public:
    explicit RoundProgressBar(QWidget *parent = nullptr);

    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    double value() const { return m_value; }
    int ringWidth() const { return m_ringWidth; }
    int offset() const { return m_offset; }
    // The label showing the value.
    QLabel *valueLabel() const { return m_label; }
    // The rotation in degrees that painting applies to the picture.
    double angle() const;

    // Stores w, derives the offset (width - 1 - 2w) / 2 and stretches the
    // label over the whole widget.
    void setRingWidth(int w);

public slots:
    // Clamped to [minimum, maximum]; an unchanged value does nothing.
    void setValue(double val);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_min = 0;
    double m_max = 100;
    double m_value = 0;
    int m_ringWidth = 1;
    int m_offset = 10;
    QLabel *m_label;
};
