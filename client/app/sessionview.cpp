#include "client/app/sessionview.h"

#include "client/account/accountarea.h"
#include "client/account/avatarcache.h"
#include "client/account/rememberedlogin.h"
#include "client/account/signresetclock.h"
#include "client/account/userprofiles.h"
#include "client/app/session.h"
#include "client/core/cuser.h"
#include "client/net/picturefetch.h"
#include "client/shell/mainwindow.h"
#include "client/store/ctaskdb.h"
#include "client/store/settingsstore.h"
#include "client/update/updatedetailsdialog.h"
#include "client/views/tasklist.h"

#include <QFile>

SessionView::SessionView(Session *session)
    : m_session(session)
    , m_window(new MainWindow)
{
    setParent(m_window);
    connect(m_window, &MainWindow::settingsChanged, this, [] { saveSettings(); });
    connect(m_window, &MainWindow::loggingOut, this, [] { RememberedLogin::remove(); });
    attachAccount();
    attachTaskList();
    refreshCounters();
    connect(m_window, &MainWindow::initialized, this, &SessionView::onInitialized);
}

void SessionView::attachAccount()
{
    m_account = new AccountArea(m_window);
    m_window->setAccountWidget(m_account->accountButton());
    connect(m_account, &AccountArea::changeUserRequested, m_window, &MainWindow::changeUser);
    connect(m_window, &MainWindow::ChangeSkin, m_account, &AccountArea::loadStyle);
    if (m_session)
        connect(m_session->signResetClock(), &SignResetClock::midnight, m_account, &AccountArea::ChangeSignStatus);
}

void SessionView::attachTaskList()
{
    // The task list view (tags 1 ongoing, 2 finished, 3 all) in frame_2;
    // btndel deletes its selected task.
    m_taskList = new TaskList;
    m_window->addPage(m_taskList);
    if (m_session)
        m_taskList->setResultDownloads(m_session->resultDownloads());
    connect(m_taskList, &TaskList::OnTaskDel, this, &SessionView::OnTaskDel);
    connect(m_taskList, &TaskList::TaskSelect, this, &SessionView::OnTaskSelect);
    connect(m_taskList, &TaskList::ShowDetail, this, &SessionView::ShowDetail);
    connect(m_window, &MainWindow::deleteClicked, m_taskList, [list = m_taskList] {
        if (!list->isHidden())
            list->delTask();
    });
    connect(m_window, &MainWindow::tabChosen, m_taskList, [this](int tag) {
        if (tag < 1 || tag > 3)
            return;
        m_taskList->switchType(tag);
        m_window->showPage(m_taskList);
    });
    connect(m_window, &MainWindow::backClicked, m_taskList, [this] { m_window->showPage(m_taskList); });
}

void SessionView::onInitialized()
{
    // Step 11 of the window's initialisation: the release notes, once per
    // new version.
    UpdateDetailsDialog::showOnceForNewVersion(m_window);

    // The avatar: the cached picture now, a fresh one once per session.
    // Transfer, size check and decoding run off the GUI thread; a cached
    // picture that fails the check is removed.
    const QString uid = CUser::instance()->uid();
    const QString cached = AvatarCache::filePath(uid);
    if (QFile::exists(cached))
        m_account->loadPhoto();
    if (!m_session || m_session->avatarFetched())
        return;
    const QString url = AvatarCache::pictureUrl(uid, CUser::instance()->thumb());
    if (url.isEmpty())
        return;
    m_session->setAvatarFetched();
    auto *fetch = new PictureFetch(this);
    connect(fetch, &PictureFetch::finished, this, [this, fetch](bool ok, const QString &, const QImage &image) {
        fetch->deleteLater();
        if (ok)
            m_account->showAvatar(image);
    });
    fetch->start(url, cached);
}

void SessionView::refreshCounters()
{
    const CTaskDB store;
    for (int tag = 1; tag <= 3; ++tag) {
        const int count = store.countTasks(tag);
        if (count >= 0)
            m_window->setTabCount(tag, count);
    }
}

void SessionView::OnTaskDel()
{
    refreshCounters();
}

void SessionView::OnTaskSelect()
{
    m_window->setDeleteEnabled(true);
}

void SessionView::ShowDetail(CTask task, int index)
{
    Q_UNUSED(task);
    Q_UNUSED(index);
    // The detail page attaches here; the window comes to the front for it
    // either way.
    m_window->showMainForm();
}
