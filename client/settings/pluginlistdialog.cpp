/*
 * Builds the plug-in list card: a content area of 330 by 330 inside a 26-pixel shadow margin, with
 * a 30-pixel drag strip provided by DialogFrame. It has a background label, a title, a close
 * button that rejects, and a one-column table with fixed 40-pixel rows. fill() turns each
 * installation into a PluginItem cell widget.
 */
#include "client/settings/pluginlistdialog.h"

#include "client/settings/pluginitem.h"
#include "client/shell/dialogframe.h"
#include "client/shell/skin.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace {
// A row width plus a 20-pixel margin on each side: 290 + 40 = 330.
constexpr int kContentWidth = PluginItem::Width + 40;
constexpr int kContentHeight = 330;
} // namespace

PluginlistDialog::PluginlistDialog(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Tool)
    , m_table(new QTableWidget(this))
{
    setObjectName(QStringLiteral("PluginlistDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // The shadow margin goes on both sides: 330 + 52 = 382 pixels each way.
    setFixedSize(kContentWidth + 2 * ShadowWidth, kContentHeight + 2 * ShadowWidth);
    new DialogFrame(this, ShadowWidth, 30);

    auto *bg = new QLabel(this);
    bg->setObjectName(QStringLiteral("lblbgwin"));
    bg->setGeometry(ShadowWidth, ShadowWidth, kContentWidth, kContentHeight);
    auto *title = new QLabel(QStringLiteral("插件列表"), this);
    title->setObjectName(QStringLiteral("lbltitle"));
    title->setGeometry(ShadowWidth + 20, ShadowWidth, 200, 46);
    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(ShadowWidth + kContentWidth - 32, ShadowWidth + 15, 16, 16);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    m_table->setObjectName(QStringLiteral("tableWidget"));
    // The table sits 20 px in and 50 px below the content top. It is 330 - 70 = 260 px high, room
    // for six and a half rows before it scrolls.
    m_table->setGeometry(ShadowWidth + 20, ShadowWidth + 50, PluginItem::Width, kContentHeight - 70);
    m_table->setColumnCount(1);
    m_table->setShowGrid(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Without selection and keyboard focus the table never draws a focus
    // frame around a row.
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->horizontalHeader()->setVisible(false);
    // Stretching the only column makes each PluginItem fill the table's width.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(RowHeight);
    m_table->setFrameShape(QFrame::NoFrame);
    // Built before the card's background, which would otherwise cover it.
    m_table->raise();
    loadStyle();
}

void PluginlistDialog::fill(const QVector<MaxInstall> &installs)
{
    m_table->clearContents();
    // An empty list leaves a table with no rows.
    m_table->setRowCount(installs.size());
    for (int row = 0; row < installs.size(); ++row) {
        m_table->setRowHeight(row, RowHeight);
        // Each item is made without a parent; setCellWidget gives the table ownership.
        m_table->setCellWidget(row, 0, new PluginItem(installs.at(row)));
    }
}

void PluginlistDialog::loadStyle()
{
    Skin::apply(this, QStringLiteral("PluginlistDialog"));
}
