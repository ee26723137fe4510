#include "client/account/wxlogin.h"

#include "client/account/accountrequests.h"
#include "client/account/document.h"
#include "client/core/constants.h"
#include "client/shell/dialogframe.h"
#include "client/shell/skin.h"
#include "client/web/webpage.h"
#include "client/web/webview.h"

#include <QDebug>
#include <QFile>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace {

constexpr int ShadowWidth = 26;
constexpr int DragHeight = 40;

QString channelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// What the local pages need to build the third party's widget. The
// redirect addresses name the API host: the third party hands the code to
// that page, and its certificate names the host, not the address.
QString pageData()
{
    const Constants &c = Constants::get();
    const QString base = AccountRequests::servicePageBase();
    QJsonObject data;
    data.insert(QStringLiteral("appid"), c.wxAppId);
    data.insert(QStringLiteral("script"), c.wxLoginScriptUrl);
    // The login page hands its address percent-encoded, the binding pages
    // plain (the widget appends what it is given as it is).
    data.insert(QStringLiteral("login"),
        QString::fromLatin1(QUrl::toPercentEncoding(base + QStringLiteral("/v2.0/unAuth/processWXLogin"))));
    data.insert(QStringLiteral("bind"), base + QStringLiteral("/v2.0/unAuth/getWXUnionid"));
    data.insert(QStringLiteral("unbind"), base + QStringLiteral("/v2.0/unAuth/unbindWXLogin"));
    data.insert(QStringLiteral("href"), base + QStringLiteral("/html/static/wx.css"));
    QString json = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
    // JSON is a script literal except for these two line separators.
    json.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return QStringLiteral("if (location.protocol === 'qrc:') { window.wxLoginData = %1; }").arg(json);
}

QWebEngineScript script(const QString &name, const QString &source)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    return s;
}

} // namespace

WxLogin::WxLogin(const QUrl &url, QWidget *parent)
    : QDialog(parent)
{
    buildForm();
    m_document = new Document(this);
    new DialogFrame(this, ShadowWidth, DragHeight);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    // A profile of its own without a storage name is off the record: no
    // cookie of a cancelled sign-in or of another user signs in the next,
    // and the third party's script in our qrc: pages never sees the store
    // the message page keeps for the same origin.
    m_profile = new QWebEngineProfile(this);
    m_profile->scripts()->insert(script(QStringLiteral("qwebchannel"), channelScript()));
    m_profile->scripts()->insert(script(QStringLiteral("wxLoginData"), pageData()));

    m_page = new WebPage(m_profile, this);
    m_page->setOpenLinksOutside(false);
    connect(m_page, &QWebEnginePage::urlChanged, this, &WxLogin::OnUrlChanged);

    auto *frame = findChild<QFrame *>(QStringLiteral("frame"));
    m_view = new WebView(frame);
    m_view->setFixedSize(frame->size());
    m_view->setWebPage(m_page);

    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("content"), m_document);
    m_page->setWebChannel(m_channel);
    connect(m_document, &Document::OnAccept, this, &WxLogin::OnAccept);

    loadStyle();
    connect(this, &QWidget::windowTitleChanged, this, &WxLogin::OnTitleChanged);
    m_page->load(url);
}

WxLogin::~WxLogin()
{
    // The page must go before its profile.
    m_page->setWebChannel(nullptr);
    delete m_view;
    delete m_page;
    m_view = nullptr;
    m_page = nullptr;
}

void WxLogin::buildForm()
{
    setObjectName(QStringLiteral("WxLogin"));
    setFixedSize(792, 542);
    setWindowIcon(QIcon(QStringLiteral(":/Resource/24.ico")));

    auto *card = new QLabel(this);
    card->setObjectName(QStringLiteral("lblbgwin"));
    card->setGeometry(26, 26, 740, 490);
    auto *band = new QLabel(this);
    band->setObjectName(QStringLiteral("lblbg"));
    band->setGeometry(26, 26, 741, 40);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("lbltitle"));
    m_title->setGeometry(295, 36, 200, 16);
    m_title->setAlignment(Qt::AlignCenter);

    auto *close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnclose"));
    close->setGeometry(731, 31, 29, 29);
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, [this] { done(0); });

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(26, 66, 740, 450);

    setWindowTitle(QStringLiteral("微信登录"));
    m_title->setText(windowTitle());
}

bool WxLogin::isServicePage(const QUrl &url)
{
    const Constants &c = Constants::get();
    const QString port = c.apiHostPort();
    const int wanted = port.isEmpty() ? 443 : port.mid(1).toInt();
    return url.isValid() && url.scheme() == QLatin1String("https")
        && url.host().compare(c.apiHostName(), Qt::CaseInsensitive) == 0 && url.port(443) == wanted;
}

void WxLogin::loadStyle()
{
    Skin::apply(this, QStringLiteral("WxLogin"));
}

void WxLogin::OnAccept(int ret, const QString &jsonstr)
{
    if (m_finished)
        return;
    const QUrl shown = m_page ? m_page->url() : QUrl();
    if (!isServicePage(shown)) {
        // The text may hold a token; the log gets neither it nor the query.
        qInfo().noquote() << QStringLiteral("忽略非服务页面的登录结果: %1").arg(WebPage::loggableUrl(shown));
        return;
    }
    m_result = jsonstr;
    done(ret);
}

void WxLogin::OnUrlChanged(const QUrl &)
{
}

void WxLogin::OnTitleChanged(const QString &title)
{
    m_title->setText(title);
}

void WxLogin::done(int result)
{
    if (!m_finished) {
        // Nothing the page does after the outcome (or after the user closed
        // the window) counts, and it stops loading at once.
        m_finished = true;
        if (m_page) {
            m_page->setWebChannel(nullptr);
            m_page->triggerAction(QWebEnginePage::Stop);
        }
    }
    QDialog::done(result);
}
