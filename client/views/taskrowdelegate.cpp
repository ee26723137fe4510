#include "client/views/taskrowdelegate.h"

#include "client/tracking/taskboard.h"
#include "client/views/taskname_column.h"

#include <QAbstractItemView>
#include <QPainter>

TaskRowDelegate::TaskRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_stamp(std::make_unique<TaskName_Column>())
{
    // A window of its own that is never shown: drawing it lays out only its
    // own children, never the window the list lives in.
    m_stamp->setAttribute(Qt::WA_DontShowOnScreen);
    m_stamp->resize(TaskName_Column::RowWidth, TaskName_Column::RowHeight);
    connect(m_stamp.get(), &TaskName_Column::animationStepped, this, &TaskRowDelegate::rowsAnimated);
}

TaskRowDelegate::~TaskRowDelegate() = default;

bool TaskRowDelegate::animates(int status)
{
    return status == CTask::AtService || status == CTask::Rendering;
}

QSize TaskRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(TaskName_Column::RowWidth, TaskName_Column::RowHeight);
}

void TaskRowDelegate::setCovered(const QModelIndex &index)
{
    m_covered = index;
}

TaskName_Column *TaskRowDelegate::stamp(const QModelIndex &index, const QSize &size, bool selected) const
{
    if (m_stamp->size() != size)
        m_stamp->resize(size);
    m_stamp->setTask(index.data(TaskBoard::TaskRole).value<CTask>());
    m_stamp->setSelected(selected);
    m_stamp->refresh();
    return m_stamp.get();
}

void TaskRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || m_covered == index)
        return;
    ++m_paints;
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const bool selected = view && view->currentIndex() == index;
    TaskName_Column *row = stamp(index, option.rect.size(), selected);
    // Drawn into a picture first: rendering a widget straight into another
    // widget's painter ignores where that widget sits in its window. Only
    // the row's own painting and its children: the stamp's window has no
    // background of its own in the list.
    const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    const QSize pixels = option.rect.size() * ratio;
    if (m_picture.size() != pixels) {
        m_picture = QPixmap(pixels);
        m_picture.setDevicePixelRatio(ratio);
    }
    m_picture.fill(Qt::transparent);
    row->render(&m_picture, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(option.rect.topLeft(), m_picture);
}
