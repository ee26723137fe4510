#include "client/views/tasklistview.h"

TaskListView::TaskListView(QWidget *parent)
    : QListView(parent)
{
    setUniformItemSizes(true);
}

void TaskListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    // Rows keep their size: only the changed rows are repainted.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}
