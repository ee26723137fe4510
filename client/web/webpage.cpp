#include "client/web/webpage.h"

#include "client/net/tlssetup.h"
#include "platform/launcher.h"

#include <QHostAddress>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineCertificateError>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// A catcher page that never sees a navigation (about:blank, a refused
// scheme) still goes away after this long.
constexpr int CatcherLifetimeMs = 10000;

X509 *toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
}

} // namespace

WebPage::WebPage(QObject *parent)
    : QWebEnginePage(parent)
{
}

WebPage::WebPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

void WebPage::setOpenLinksOutside(bool on)
{
    m_linksOutside = on;
}

QString WebPage::loggableUrl(const QUrl &url)
{
    QString text = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    if (url.hasQuery()) {
        QStringList names;
        const auto items = QUrlQuery(url).queryItems(QUrl::FullyEncoded);
        for (const auto &item : items)
            names << item.first + QLatin1Char('=');
        text += QLatin1Char('?') + names.join(QLatin1Char('&'));
    }
    return text;
}

bool WebPage::isOutsideLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool WebPage::chainTrusted(const QList<QSslCertificate> &chain, const QString &host)
{
    // Certificates name hosts; an address in a page URL is refused even when
    // a certificate happens to carry it, as the client's pages use names.
    if (chain.isEmpty() || host.isEmpty() || !QHostAddress(host).isNull())
        return false;

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)>
        untrusted(sk_X509_new_null(), [](STACK_OF(X509) *s) { sk_X509_pop_free(s, X509_free); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!store || !untrusted || !ctx)
        return false;
    const QList<QSslCertificate> cas = TlsSetup::configuration().caCertificates();
    for (const QSslCertificate &ca : cas) {
        X509 *x = toX509(ca);
        if (x) {
            X509_STORE_add_cert(store.get(), x);
            X509_free(x);
        }
    }
    std::unique_ptr<X509, decltype(&X509_free)> leaf(toX509(chain.first()), X509_free);
    if (!leaf)
        return false;
    for (int i = 1; i < chain.size(); ++i) {
        X509 *x = toX509(chain.at(i));
        if (x && !sk_X509_push(untrusted.get(), x))
            X509_free(x);
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    const QByteArray name = QUrl::toAce(host);
    if (name.isEmpty())
        return false;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size())) != 1)
        return false;
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(ctx.get()) == 1;
}

bool WebPage::certificateError(const QWebEngineCertificateError &error)
{
    // The engine checks against the system's CAs only; the client also
    // trusts the configured CA, so the chain is checked again here, by the
    // same rules, and the error is overridden only when that check passes.
    const bool trusted = error.isOverridable() && chainTrusted(error.certificateChain(), error.url().host());
    if (!trusted)
        qInfo().noquote() << QStringLiteral("网页证书未通过验证: %1").arg(loggableUrl(error.url()));
    return trusted;
}

void WebPage::openOutside(const QUrl &url)
{
    if (!isOutsideLink(url))
        return;
    if (Launcher::openNetworkUrl(url))
        emit linkOpenedOutside(url);
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (m_catcher) {
        // Loads nothing itself: the address goes to the system browser (or
        // nowhere) and the page is released.
        if (!url.isEmpty() && url.scheme() != QLatin1String("about")) {
            if (m_opener)
                m_opener->openOutside(url);
            deleteLater();
        }
        return false;
    }
    if (m_linksOutside && type == NavigationTypeLinkClicked) {
        openOutside(url);
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage *WebPage::createWindow(WebWindowType type)
{
    if (!m_linksOutside || (type != WebBrowserTab && type != WebBrowserBackgroundTab))
        return nullptr;
    auto *catcher = new WebPage(profile(), nullptr);
    catcher->m_catcher = true;
    catcher->m_opener = this;
    QTimer::singleShot(CatcherLifetimeMs, catcher, &QObject::deleteLater);
    return catcher;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int, const QString &)
{
    // Deliberately silent: the base class would log the page's messages,
    // which would carry page data into error.log and the log upload.
}
