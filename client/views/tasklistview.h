#pragma once

#include <QListView>

// The view of the task list: a list view whose rows all have one size, so a
// change of a row's data repaints that row alone. (QListView lays out and
// repaints every row on any change of data, in case the row changed its
// size.)
//
// Owned by TaskList; GUI thread only.
class TaskListView : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TaskListView)

public:
    explicit TaskListView(QWidget *parent = nullptr);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
        const QVector<int> &roles = QVector<int>()) override;
};
