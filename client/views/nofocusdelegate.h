#pragma once

#include <QStyledItemDelegate>

// An item delegate that never draws the focus frame: the task rows paint
// their own selection.
class NoFocusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoFocusDelegate)

public:
    explicit NoFocusDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
