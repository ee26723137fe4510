/*
 * Drives a software update from a small frameless window with a background picture, a stage label,
 * a thin progress bar and a percentage text. Showing the window starts a 100 ms single-shot timer.
 * Its handler builds an UpdateRun from the stored folder, URL and program name, shows the run's
 * notices as modal message boxes and sends its stage and progress signals to the label and the
 * bar. It then runs the update in the same call and closes the window. Nothing starts until the
 * window is shown, and because run() blocks the handler, painting depends on the repaint and
 * processEvents calls made along the way.
 */
#include "updater/frmupdate.h"

#include "updater/updaterun.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int Width = 480;
constexpr int Height = 180;
// The bar always counts from 0 to 1000 whatever the byte totals, so 64-bit sizes fit
// QProgressBar's int range.
constexpr qint64 BarScale = 1000;

// Every text on the background is made the same way: white 12 px text on a transparent label
// placed at a fixed rectangle, so the picture shows through around the glyphs.
QLabel *whiteLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent; font-family: \"微软雅黑\"; "
                                        "font-size: 12px;"));
    return label;
}

} // namespace

TFrmUpdate::TFrmUpdate(const QString &url, const QString &programName, QWidget *parent)
    : QWidget(parent)
    , m_url(url)
    , m_programName(programName)
    , m_folder(QCoreApplication::applicationDirPath())
{
    setObjectName(QStringLiteral("FrmUpdate"));
    setWindowTitle(QStringLiteral("客户端升级"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(Width, Height);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, Width, Height);
    Image1->setPixmap(QPixmap(QStringLiteral(":/updater/background.png")));
    Image1->setScaledContents(true);

    // Wider than the form file's 60 x 17: the font here runs wider.
    lblMessage = whiteLabel(this, "lblMessage", QStringLiteral("升级进度："), QRect(12, 150, 80, 17));
    lblProgress = whiteLabel(this, "lblProgress", QStringLiteral("100%"), QRect(420, 150, 48, 17));
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    prgMain = new QProgressBar(this);
    prgMain->setObjectName(QStringLiteral("prgMain"));
    prgMain->setGeometry(0, 134, Width, 2);
    prgMain->setTextVisible(false);
    prgMain->setRange(0, 100);
    prgMain->setValue(0);
    prgMain->setStyleSheet(QStringLiteral("QProgressBar{background: rgba(255,255,255,60); border: none;}"
                                          "QProgressBar::chunk{background: #ffffff;}"));

    UpdateTimer = new QTimer(this);
    UpdateTimer->setObjectName(QStringLiteral("UpdateTimer"));
    UpdateTimer->setInterval(100);
    UpdateTimer->setSingleShot(true);
    connect(UpdateTimer, &QTimer::timeout, this, &TFrmUpdate::UpdateTimerTimer);

    // The window is centred on the primary screen's available area; without a screen it keeps its
    // default position.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Starting the timer here, and not in the constructor, means the update begins only after the
// window is first shown, about 100 ms later.
void TFrmUpdate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    UpdateTimer->start();
}

void TFrmUpdate::showProgress(qint64 value, qint64 maximum, const QString &text)
{
    // A maximum of zero or below switches the bar to its busy indicator (range 0 to 0). Otherwise
    // the value is scaled to 0..1000 and clamped, so 1.5 GB of 3 GB shows as 500, and a value
    // above the maximum stays at 1000.
    if (maximum <= 0) {
        prgMain->setRange(0, 0);
    } else {
        // QProgressBar counts in int; packages may pass 2 GB.
        prgMain->setRange(0, int(BarScale));
        prgMain->setValue(int(qBound<qint64>(0, value * BarScale / maximum, BarScale)));
    }
    lblProgress->setText(text);
    // The repaint happens right away because the update runs inside a handler that keeps the event
    // loop from painting on its own.
    repaint();
}

void TFrmUpdate::UpdateTimerTimer()
{
    // The timer is stopped and pending events are processed so the window is fully drawn before
    // the long blocking run starts.
    UpdateTimer->stop();
    QCoreApplication::processEvents();

    UpdateRun::Options options;
    options.folder = m_folder;
    options.url = m_url;
    options.programName = m_programName;
    // The run lives on this handler's stack, so the connections made below end when it returns.
    UpdateRun run(options);
    run.setNotice([this](const QString &text) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示窗口"), text, QMessageBox::Ok, this);
        box.exec();
    });
    connect(&run, &UpdateRun::stageChanged, this, [this](const QString &label) {
        lblMessage->setText(label);
        repaint();
    });
    connect(&run, &UpdateRun::progressChanged, this, &TFrmUpdate::showProgress);
    // The unpacking reports from this thread without an event loop of its
    // own; letting the queue run keeps the window painted.
    connect(&run, &UpdateRun::progressChanged, this, [] { QCoreApplication::processEvents(); });
    // The call blocks until the update is over; the window is closed afterwards whatever the
    // result.
    run.run();
    close();
}
