/*
 * Builds one share-selection cell and fills it from a job. setJob picks a masked or shareable look
 * from the status and, for a shareable job, looks for the picture in the file SharePictures names
 * for the job id. DownPreviewImg fetches a missing picture: the address through the cell's
 * RequestRunner, then the file through an ASyncDownFile thread whose finish calls setJobImg. The
 * button and the tick box share one checked state through clicked.
 */
#include "client/views/jobselect.h"

#include "client/core/requestrunner.h"

#include "client/download/asyncdownfile.h"
#include "client/download/sharepictures.h"
#include "client/shell/formwidgets.h"
#include "client/shell/skin.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

namespace {

// The picture filling a square without distortion: scaled to cover it,
// the middle kept.
QPixmap covering(const QPixmap &picture, const QSize &size)
{
    // KeepAspectRatioByExpanding fits the shorter side and lets the longer one overflow: a 200 x
    // 100 picture into 110 x 110 becomes 220 x 110, and the copy starts at x 55, y 0.
    const QPixmap scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                       size.height());
}

} // namespace

JobSelect::JobSelect(QWidget *parent)
    : QWidget(parent)
    , m_requests(new RequestRunner(this))
{
    setObjectName(QStringLiteral("JobSelect"));
    setFixedSize(CellWidth, CellHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    btnimg = new QPushButton(this);
    btnimg->setObjectName(QStringLiteral("btnimg"));
    btnimg->setGeometry(7, 6, 114, 114);
    btnimg->setCheckable(true);
    btnimg->setFocusPolicy(Qt::NoFocus);
    btnimg->setCursor(Qt::PointingHandCursor);
    btnimg->setIconSize(QSize(110, 110));

    // Made after the button, so it stacks above it in the same rectangle; clicks pass through, and
    // the button under it is disabled while it shows.
    lblmask = FormWidgets::plainLabel(this, "lblmask", QRect(7, 6, 114, 114));
    lblmask->setAlignment(Qt::AlignCenter);
    lblmask->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblmask->hide();

    m_check = new QCheckBox(this);
    m_check->setObjectName(QStringLiteral("checkBox"));
    m_check->setGeometry(9, 128, 18, 18);
    m_check->setFocusPolicy(Qt::NoFocus);
    m_check->setCursor(Qt::PointingHandCursor);

    lblcamera = FormWidgets::plainLabel(this, "lblcamera", QRect(29, 126, 92, 22));

    // Either control calls clicked, which sets both, so they never disagree; setChecked does not
    // emit clicked, so this does not loop.
    connect(btnimg, &QPushButton::clicked, this, &JobSelect::clicked);
    connect(m_check, &QCheckBox::clicked, this, &JobSelect::clicked);
    loadStyle();
}

void JobSelect::loadStyle()
{
    Skin::apply(this, QStringLiteral("JobSelect"));
}

void JobSelect::setJob(const CJob &job)
{
    m_job = job;
    lblcamera->setText(job.Camera);
    lblcamera->setToolTip(job.Camera);
    // The skin's placeholder until the picture is there (our own resource).
    btnimg->setStyleSheet(QStringLiteral("#btnimg{background-image: url(%1);}")
                              .arg(Skin::picture(QStringLiteral("sharewx/preview.png"))));
    auto masked = [this](const QString &text) {
        btnimg->setEnabled(false);
        m_check->hide();
        lblmask->setText(text);
        lblmask->show();
    };
    // Statuses 0, 1 and 3 stay masked without setting the picture path; 4 stays masked unless the
    // job has output, and then falls through like 2, 5 and 6; any other status returns before
    // touching the button, mask or path.
    switch (job.Status) {
    case 0:
        masked(QStringLiteral("正在处理"));
        return;
    case 1:
        masked(QStringLiteral("正在渲染"));
        return;
    case 3:
        masked(QStringLiteral("渲染失败"));
        return;
    case 4:
        masked(QStringLiteral("任务已取消"));
        if (job.OssOutput.isEmpty())
            return;
        break;
    case 2:
    case 5:
    case 6:
        break;
    default:
        return;
    }
    btnimg->setEnabled(true);
    m_check->show();
    lblmask->hide();
    m_imagePath = SharePictures::pictureFile(job.JobId);
    if (QFile::exists(m_imagePath))
        setJobImg();
}

bool JobSelect::isShareable() const
{
    return btnimg->isEnabled() && !m_imagePath.isEmpty();
}

bool JobSelect::needsPicture() const
{
    // False once a picture is shown or its file is already on disk, so only what is missing gets
    // fetched.
    return isShareable() && !m_hasPicture && !QFile::exists(m_imagePath);
}

void JobSelect::setJobImg()
{
    // Also runs when a download finishes, so a download that left no file, or a file QPixmap
    // cannot read, keeps the placeholder and m_hasPicture false.
    if (m_imagePath.isEmpty() || !QFile::exists(m_imagePath))
        return;
    // Set as a picture, never pasted into style-sheet text.
    const QPixmap picture(m_imagePath);
    if (picture.isNull())
        return;
    btnimg->setIcon(QIcon(covering(picture, btnimg->iconSize())));
    m_hasPicture = true;
}

void JobSelect::clicked(bool value)
{
    btnimg->setChecked(value);
    m_check->setChecked(value);
    emit onclicked(m_job.JobId, value);
}

void JobSelect::DownPreviewImg(const QString &jobid)
{
    m_requests->run([jobid] { return SharePictures::pictureAddress(jobid); },
                    [this](const QString &address) {
                        if (!address.isEmpty()) {
                            auto *download = new ASyncDownFile(SharePictures::shareStyleUrl(address), m_imagePath);
                            // The cell is the context: a closed dialog drops the
                            // report, and the thread ends and deletes itself on
                            // its own.
                            connect(download, &ASyncDownFile::downfinished, this, &JobSelect::setJobImg);
                            connect(download, &QThread::finished, download, &QObject::deleteLater);
                            download->start(QThread::InheritPriority);
                        } // else the placeholder stays
                        // Emitted for an empty address too, so a caller counting answers is not
                        // left waiting.
                        emit pictureAddressAnswered();
                    });
}
