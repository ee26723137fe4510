// The sign-in pages' one job: load the third party's QR widget into
// #login_container, redirecting to the page's own address. wxLoginData is
// set by the sign-in window before the page runs: the application id, the
// address of the third party's script, the redirect addresses of the three
// pages and the style sheet for the QR frame.
function showWxLogin(page) {
    var data = window.wxLoginData;
    if (!data || !data.script) {
        return;
    }
    var widget = document.createElement('script');
    widget.src = data.script;
    widget.onload = function () {
        new WxLogin({
            id: 'login_container',
            appid: data.appid,
            scope: 'snsapi_login',
            redirect_uri: data[page],
            state: '',
            style: 'black',
            href: data.href
        });
    };
    document.head.appendChild(widget);
}
