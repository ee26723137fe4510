#pragma once

#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <memory>

class TaskName_Column;

// Paints the rows of the task list: each row is the row widget
// (TaskName_Column) of its task, drawn by one stamp that is never shown, so
// the list holds no widget per row and a row looks exactly as the skin
// styles the row widget. The row under the mouse is left to the list's one
// live row widget, which carries the working buttons (see TaskList); this
// delegate leaves that row unpainted.
//
// The model's rows carry their CTask under TaskBoard::TaskRole; the view's
// current row is the selected one. The stamp's animations (processing,
// rendering) report each new frame by rowsAnimated(), after which the view
// repaints the rows that show one.
//
// Owned by the list's view; GUI thread only.
class TaskRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskRowDelegate)

public:
    explicit TaskRowDelegate(QObject *parent = nullptr);
    ~TaskRowDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The stamp set up as the row of index looks in a rect of the given
    // size (selected or not); valid until the next call or paint.
    TaskName_Column *stamp(const QModelIndex &index, const QSize &size, bool selected) const;
    // The row the live row widget covers (an invalid index: none).
    void setCovered(const QModelIndex &index);
    QModelIndex covered() const { return m_covered; }
    // Rows painted since the delegate was made.
    int paints() const { return m_paints; }
    // Whether a status shows an animation (processing, rendering).
    static bool animates(int status);

signals:
    // An animation a row may show stepped to its next frame.
    void rowsAnimated();

private:
    std::unique_ptr<TaskName_Column> m_stamp;
    QPersistentModelIndex m_covered;
    // The picture a row is drawn into before it goes to the view.
    mutable QPixmap m_picture;
    mutable int m_paints = 0;
};
