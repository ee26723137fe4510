/*
 * Shows the share card for one task: the first chosen job's picture cropped to fill its place, the
 * shortened task name and nickname, and the QR code read from the task's QR code file. setTask
 * loads the QR code. setJobIds picks the picture path from the first job id, then either shows a
 * file already on disk or asks m_requests for the picture's address. With that address it starts
 * an ASyncDownFile into the same path, whose downfinished signal calls setJobImg. hasPicture and
 * hasQrCode report whether each image was actually loaded.
 */
#include "client/views/sharejob.h"

#include "client/core/requestrunner.h"

#include "client/core/cuser.h"
#include "client/core/displaytext.h"
#include "client/download/asyncdownfile.h"
#include "client/download/sharepictures.h"
#include "client/shell/dialogframe.h"
#include "client/shell/formwidgets.h"
#include "client/shell/skin.h"
#include "client/views/qrcodeimage.h"

#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

ShareJob::ShareJob(QWidget *parent)
    : QDialog(parent)
    , m_requests(new RequestRunner(this))
{
    Skin::ensureReady();
    setObjectName(QStringLiteral("ShareJob"));
    resize(392, 417);

    // The background sits ShadowWidth in from every edge: 392 - 2*26 = 340 wide and 417 - 2*26 =
    // 365 high.
    lblbgwin = FormWidgets::plainLabel(this, "lblbgwin", QRect(26, 26, 340, 365));
    lbltitle = FormWidgets::plainLabel(this, "lbltitle", QRect(26, 26, 340, TitleHeight), QStringLiteral("分享效果图"));
    lbltitle->setAlignment(Qt::AlignCenter);
    btnclose = new QPushButton(this);
    btnclose->setObjectName(QStringLiteral("btnclose"));
    btnclose->setGeometry(332, 43, 16, 16);
    btnclose->setFocusPolicy(Qt::NoFocus);
    btnclose->setAutoDefault(false);
    btnclose->setCursor(Qt::PointingHandCursor);
    connect(btnclose, &QPushButton::clicked, this, &QDialog::reject);

    lblbg = FormWidgets::plainLabel(this, "lblbg", QRect(46, 76, 300, 300));
    lbljobimg = FormWidgets::plainLabel(this, "lbljobimg", QRect(46, 76, 300, 160));
    lbljobimg->setAlignment(Qt::AlignCenter);
    lbltaskname = FormWidgets::plainLabel(this, "lbltaskname", QRect(50, 256, 160, 22));
    lblusername = FormWidgets::plainLabel(this, "lblusername", QRect(50, 282, 160, 20));
    lblbottom = FormWidgets::plainLabel(this, "lblbottom", QRect(50, 350, 162, 20), QStringLiteral("扫描二维码以分享渲染效果图"));
    lblbottom->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The code at its own size on a white ground: scaling it would blur the
    // modules a scanner has to tell apart.
    lblqrcodebg = FormWidgets::plainLabel(this, "lblqrcodebg", QRect(214, 244, 132, 132));
    // The code label starts 6 px in from the left and top of the 132 px white square behind it.
    lblqrcode = FormWidgets::plainLabel(this, "lblqrcode", QRect(220, 250, QrCodeImage::Side, QrCodeImage::Side));
    lblqrcode->setAlignment(Qt::AlignCenter);

    loadStyle();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    m_frame = new DialogFrame(this, ShadowWidth, TitleHeight);
}

void ShareJob::loadStyle()
{
    Skin::apply(this, QStringLiteral("ShareJob"));
}

void ShareJob::setTask(const CTask &task)
{
    m_task = task;
    // Shortened to NameWidth for the label, while the tooltip carries the full name.
    lbltaskname->setText(DisplayText::shorten(task.taskName, NameWidth));
    lbltaskname->setToolTip(task.taskName);
    lblusername->setText(DisplayText::shorten(CUser::instance()->nickname(), NameWidth));
    // The QR code as a picture; a path is never pasted into style text.
    const QPixmap code(SharePictures::qrCodeFile(task.taskId));
    // A missing or unreadable file leaves the label without a pixmap and hasQrCode false.
    m_hasQrCode = !code.isNull();
    if (m_hasQrCode)
        lblqrcode->setPixmap(code);
}

void ShareJob::setJobIds(const QStringList &jobIds)
{
    m_jobIds = jobIds;
    // An empty list leaves m_imagePath empty, so no picture is loaded or fetched.
    if (jobIds.isEmpty())
        return;
    // Only the first job is shown, however many ids are passed. m_imagePath is set before
    // DownPreviewImg because the download's reply writes to whatever it holds then.
    m_imagePath = SharePictures::pictureFile(jobIds.first());
    if (QFile::exists(m_imagePath))
        setJobImg();
    else
        DownPreviewImg(jobIds.first());
}

void ShareJob::setJobImg()
{
    // Called directly and again when a download finishes. A file that is missing or is not a
    // picture returns early and leaves hasPicture false.
    const QPixmap picture(m_imagePath);
    if (picture.isNull())
        return;
    const QSize size = lbljobimg->size();
    // Scaled so the picture covers the whole label. For example, 1600x900 into 300x160 takes the
    // larger factor 300/1600 = 0.1875 over 160/900, giving about 300x169.
    const QPixmap scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The centre is cut out: in the 300x169 example the copy starts at (0, 4) and is 300x160.
    lbljobimg->setPixmap(scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                                     size.width(), size.height()));
    m_hasPicture = true;
}

void ShareJob::DownPreviewImg(const QString &jobid)
{
    m_requests->run([jobid] { return SharePictures::pictureAddress(jobid); }, [this](const QString &address) {
        // Without an address the picture place stays empty and nothing is reported.
        if (address.isEmpty())
            return;
        auto *download = new ASyncDownFile(SharePictures::shareStyleUrl(address), m_imagePath);
        // The card is the context: a closed card drops the report.
        connect(download, &ASyncDownFile::downfinished, this, &ShareJob::setJobImg);
        // The thread object deletes itself once its run ends, since nothing else holds it.
        connect(download, &QThread::finished, download, &QObject::deleteLater);
        download->start(QThread::InheritPriority);
    });
}
