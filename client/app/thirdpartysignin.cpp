#include "client/app/thirdpartysignin.h"

#include "client/account/accountbinddialog.h"
#include "client/account/accountrequests.h"
#include "client/account/loginbookkeeping.h"
#include "client/account/reguser.h"
#include "client/account/wxdialog.h"
#include "client/browser/browserparts.h"
#include "client/core/cconfig.h"
#include "client/core/cloginresult.h"
#include "client/core/jsonvalues.h"
#include "client/settings/settings.h"
#include "client/shell/modalseam.h"

#include <QPointer>

namespace ThirdPartySignIn {

int login(int kind, QString *json)
{
    // Otherwise HttpAccess would send the last user's Bearer token with the
    // binding form's requests, and CUser would keep another account's
    // remembered name and password.
    CConfig::instance()->setToken(QString());
    LoginBookkeeping::resetUser();

    const bool qq = kind == 1;
    BrowserParts *browser = BrowserParts::get();
    if (!browser)
        return 0; // logged by the loader: the sign-in does not open
    const QUrl page = qq ? QUrl(AccountRequests::servicePageBase() + QStringLiteral("/v2.0/unAuth/ThirdLogin?method=1"))
                         : BrowserParts::signInPage(QStringLiteral("login"));
    QString result;
    const int ret = browser->runSignIn(page, qq ? QStringLiteral("QQ登录") : QStringLiteral("微信登录"), &result, nullptr);

    bool ok = false;
    const QJsonObject answer = JsonValues::parseObject(result, &ok);
    if (ret == 2) {
        const bool errcodeOk = !answer.contains(QLatin1String("errcode")) || JsonValues::errcode(answer) == 0;
        if (!ok || !errcodeOk || JsonValues::text(answer, "token").isEmpty() || JsonValues::text(answer, "uid").isEmpty())
            return 0;
    } else if (ret == 1) {
        if (!ok || JsonValues::text(answer, "thirdLoginId").isEmpty())
            return 0;
    } else {
        // Only the two outcomes above lead anywhere; a page cannot end the
        // program with a code of its own.
        return 0;
    }
    if (json)
        *json = result;
    return ret;
}

bool bind(int kind, const QString &thirdLoginId)
{
    QPointer<RegUser> form = new RegUser(kind);
    form->setThirdLoginId(thirdLoginId);
    const int result = ModalSeam::run(form);
    delete form;
    return result == 1;
}

void attach(Settings *settings)
{
    settings->setAccountBindDialog([](QWidget *parent) { ModalSeam::run(new AccountBindDialog(parent)); });
    settings->setWxDialog([](QWidget *parent) { ModalSeam::run(new WxDialog(parent)); });
}

} // namespace ThirdPartySignIn
