#pragma once

class QUrl;
class QWidget;

// "联系客服", wherever its button is: the one route to the service chat.
// Over a session's main window it asks that window (MainWindow::contactUs,
// whose request the session assembly turns into the message panel); over
// any other top-level window (the login dialog) it opens the dialog's own
// service page in the system browser.
//
// GUI thread. A page the system cannot open is not reported.
namespace ServiceContact {

// from: the widget whose button was clicked; its top-level window decides.
void open(QWidget *from, const QUrl &fallback);

} // namespace ServiceContact
