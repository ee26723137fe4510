/*
 * Builds the repair tool's fixed-size frameless window, styles it from the client's current skin
 * and runs the install flow. The constructor reads the skin once and builds widgets whose names
 * let connectSlotsByName wire the select and install buttons to their on_ slots; it then loads the
 * matching application-wide style sheet. Selecting stores the full folder in m_folder while the
 * field shows a shortened form. Installing checks that folder for 3dsmax.exe, installs through
 * m_script and records the installation only on success. Each outcome opens a FloatDialog, and the
 * mouse handlers drag the window from any point.
 */
#include "plugfix/mainwindow.h"

#include "client/core/displaytext.h"
#include "client/shell/formwidgets.h"
#include "client/shell/modalseam.h"
#include "platform/windowmove.h"
#include "plugfix/clientskin.h"
#include "plugfix/floatdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

namespace Plugfix {

namespace {

// The size of the visible body; the window adds ShadowWidth on each side, so 460×300 becomes
// 512×352.
constexpr int kContentWidth = 460;
constexpr int kContentHeight = 300;

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    return FormWidgets::label(parent, name, text, geometry);
}

QPushButton *button(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    return FormWidgets::button(parent, name, text, geometry);
}

} // namespace

MainWindow::MainWindow(const QString &programDir, QWidget *parent)
    : QMainWindow(parent, Qt::FramelessWindowHint | Qt::Window)
    , m_script(programDir, Script::ManualList::Ignore)
    , m_skin(ClientSkin::read())
    , m_chooseFolder([](QWidget *parent, const QString &title) {
        // The default chooser; tests swap it through setFolderChooser, and an empty result means
        // cancelled.
        return QFileDialog::getExistingDirectory(parent, title, QString(), QFileDialog::ShowDirsOnly);
    })
{
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("澜绘插件修复工具"));
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));
    setFixedSize(kContentWidth + 2 * ShadowWidth, kContentHeight + 2 * ShadowWidth);
    buildForm();
    loadStyle();
    // Needs buildForm first: it connects the on_ slots to the buttons named btnselect and
    // btninstall, so renaming either button silently breaks the wiring.
    QMetaObject::connectSlotsByName(this);
}

void MainWindow::buildForm()
{
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
    auto *body = new QFrame(central);
    body->setObjectName(QStringLiteral("frame_body"));
    body->setGeometry(ShadowWidth, ShadowWidth, kContentWidth, kContentHeight);

    label(body, "lblbgtitle", QString(), QRect(0, 0, kContentWidth, 42));
    label(body, "lbltitle", QStringLiteral("澜绘插件修复工具"), QRect(16, 0, 300, 42));
    auto *close = button(body, "btnclose", QString(), QRect(kContentWidth - 32, 13, 16, 16));
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    label(body, "lblpath", QStringLiteral("安装路径："), QRect(30, 72, 80, 30));
    // This text is only shown. m_folder stays empty until a folder is picked, so installing right
    // away reports a wrong path.
    m_edtdir = new QLineEdit(QStringLiteral("C:\\澜绘"), body);
    m_edtdir->setObjectName(QStringLiteral("edtdir"));
    m_edtdir->setGeometry(110, 72, 230, 30);
    m_edtdir->setPlaceholderText(QStringLiteral("请选择3DsMax安装路径"));
    // Only a folder picked in the dialog is used; typing would suggest
    // otherwise.
    m_edtdir->setReadOnly(true);
    button(body, "btnselect", QStringLiteral("选择"), QRect(350, 72, 80, 30));

    label(body, "lblversion", QStringLiteral("版本号:"), QRect(30, 122, 80, 30));
    m_comboBox = new QComboBox(body);
    m_comboBox->setObjectName(QStringLiteral("comboBox"));
    m_comboBox->setGeometry(110, 122, 230, 30);
    for (const MaxVersion &version : MaxVersion::table())
        m_comboBox->addItem(version.name, version.year);
    label(
        body, "lblremark", QStringLiteral("例如:C:\\Program Files\\Autodesk\\3ds Max 2014"), QRect(110, 162, 330, 22));

    auto *line = new QFrame(body);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(0, 226, kContentWidth, 1);
    label(body, "lblbgbottom", QString(), QRect(0, 227, kContentWidth, kContentHeight - 227));
    button(body, "btninstall", QStringLiteral("立即安装"), QRect((kContentWidth - 120) / 2, 244, 120, 36));
}

void MainWindow::loadStyle()
{
    // The resource path comes from m_skin; when it cannot be opened, the application keeps its
    // current style sheet.
    QFile sheet(QStringLiteral(":/Resource/skin/%1.qss").arg(m_skin));
    if (sheet.open(QIODevice::ReadOnly))
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void MainWindow::on_btnselect_clicked()
{
    const QString folder = m_chooseFolder(this, QStringLiteral("请选择3DsMax安装路径"));
    if (folder.isEmpty())
        return;
    m_folder = folder;
    // m_folder keeps the full path; only the display is shortened to PathWidth.
    m_edtdir->setText(DisplayText::shorten(folder, PathWidth));
    // The field is narrower than some shortened paths: show their start.
    m_edtdir->setCursorPosition(0);
}

void MainWindow::on_btninstall_clicked()
{
    // A folder never picked and one lacking 3dsmax.exe get the same failure notice.
    if (m_folder.isEmpty() || !QFile::exists(QDir(m_folder).filePath(QStringLiteral("3dsmax.exe")))) {
        notify(1, QStringLiteral("请选择正确的路径"));
        return;
    }
    MaxInstall install;
    // cleanPath drops any trailing separator, so exactly one '/' ends the folder: "C:/Max/" and
    // "C:/Max" both give "C:/Max/".
    install.folder = QDir::cleanPath(m_folder) + QLatin1Char('/');
    install.name = m_comboBox->currentText();
    install.year = m_comboBox->currentData().toInt();
    if (!m_script.installOne(install)) {
        notify(1, QStringLiteral("安装失败"));
        return;
    }
    // Recorded only after a successful install, so a failed attempt leaves no entry.
    m_script.rememberManualInstallation(install);
    Script::addInstallPath(install.folder);
    notify(0, QStringLiteral("安装成功"));
}

void MainWindow::notify(int errcode, const QString &text)
{
    // The dialog deletes itself on close, so no pointer to it is kept.
    auto *notice = new FloatDialog(this);
    notice->setMessage(errcode, text);
    ModalSeam::run(notice);
}

void MainWindow::paintEvent(QPaintEvent *)
{
    // The nine-piece shadow of the client's dialogs, from the client's skin.
    QPainter painter(this);
    const int w = ShadowWidth;
    const QRect r = rect();
    auto piece = [&](const char *name, const QRect &target) {
        painter.drawPixmap(
            target, QPixmap(QStringLiteral(":/Resource/%1/Public/%2.png").arg(m_skin, QLatin1String(name))));
    };
    // Corners are drawn at w×w and the edges stretch between them; for example, the top piece
    // spans 512 - 52 = 460 pixels.
    piece("left_top", QRect(0, 0, w, w));
    piece("top", QRect(w, 0, r.width() - 2 * w, w));
    piece("right_top", QRect(r.width() - w, 0, w, w));
    piece("left", QRect(0, w, w, r.height() - 2 * w));
    piece("right", QRect(r.width() - w, w, w, r.height() - 2 * w));
    piece("left_bottom", QRect(0, r.height() - w, w, w));
    piece("bottom", QRect(w, r.height() - w, r.width() - 2 * w, w));
    piece("right_bottom", QRect(r.width() - w, r.height() - w, w, w));
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    // The press's offset from the window's corner: a press at (500,300) with the window at
    // (400,200) gives (100,100).
    m_pressPos = event->globalPos() - pos();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    if (!m_dragging) {
        // Moves within the drag distance are ignored, so a plain click does not move the window.
        if ((event->globalPos() - pos() - m_pressPos).manhattanLength() <= QApplication::startDragDistance())
            return;
        m_dragging = true;
        // When the window system takes over the drag, m_pressed is cleared so later moves are
        // ignored here.
        if (windowHandle() && WindowMove::startSystemMove(windowHandle())) {
            m_pressed = false;
            return;
        }
    }
    // Fallback: keeps the press offset fixed under the cursor.
    move(event->globalPos() - m_pressPos);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
    m_dragging = false;
}

} // namespace Plugfix
