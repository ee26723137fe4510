// Dialogs that draw a shadow into a transparent margin, on a plain X server
// without a compositing manager (where translucent pixels show black): the
// margin is cut off, so what lies behind shows instead of a black frame, in
// both skins - the common frame (DialogFrame, as the message dialogs, the
// release notes and the other frameless dialogs use it) and the menus.

#include "client/core/usersettings.h"
#include "client/shell/custommenu.h"
#include "client/shell/dialogframe.h"
#include "client/shell/messagedialog.h"
#include "client/shell/skin.h"
#include "platform/compositing.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QWidgetAction>
#include <QtTest>

#include <memory>

namespace {

QImage screenShot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

} // namespace

class TestShadowDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void marginShowsWhatIsBehind_data();
    void marginShowsWhatIsBehind();

private:
    QWidget m_backdrop;
};

void TestShadowDesktop::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (Compositing::available())
        QSKIP("a compositing manager runs: translucent windows blend");
    QVERIFY(Compositing::translucencyShowsBlack());
    // A white window behind the dialogs: their margins must show it.
    m_backdrop.setWindowFlags(Qt::FramelessWindowHint);
    m_backdrop.setAutoFillBackground(true);
    QPalette palette = m_backdrop.palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_backdrop.setPalette(palette);
    m_backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_backdrop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_backdrop));
}

void TestShadowDesktop::marginShowsWhatIsBehind_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QString>("kind");
    for (const char *skin : {"default", "dark"}) {
        for (const char *kind : {"message dialog", "frame", "menu"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(skin, kind))) << skin << kind;
    }
}

void TestShadowDesktop::marginShowsWhatIsBehind()
{
    QFETCH(QString, skin);
    QFETCH(QString, kind);
    UserSettings::instance()->setSkin(skin);
    int margin = 26;
    std::unique_ptr<QWidget> window;
    QWidget *firstItem = nullptr;
    if (kind == QLatin1String("message dialog")) {
        window.reset(new MessageDialog(nullptr, QStringLiteral("提示"), QStringLiteral("确定要取消当前任务吗?"),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes));
    } else if (kind == QLatin1String("frame")) {
        auto *dialog = new QDialog;
        dialog->setWindowFlags(Qt::FramelessWindowHint);
        dialog->setAttribute(Qt::WA_TranslucentBackground);
        dialog->resize(400, 300);
        auto *card = new QLabel(dialog);
        card->setAutoFillBackground(true);
        card->setGeometry(margin, margin, 400 - 2 * margin, 300 - 2 * margin);
        new DialogFrame(dialog, margin, 30);
        window.reset(dialog);
    } else {
        auto *menu = new CustomMenu;
        for (int i = 0; i < 3; ++i) {
            auto *action = new QWidgetAction(menu);
            auto *item = new QLabel(QStringLiteral("项目"));
            item->setAutoFillBackground(true);
            item->setFixedSize(120, 30);
            action->setDefaultWidget(item);
            menu->addAction(action);
            if (!firstItem)
                firstItem = item;
        }
        margin = CustomMenu::ShadowWidth;
        window.reset(menu);
    }
    window->move(200, 150);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect frame = window->geometry();
    // Points in the margin on all four sides, and one inside the card.
    const QList<QPoint> inMargin{{frame.left() + 3, frame.center().y()},
                                 {frame.right() - 3, frame.center().y()},
                                 {frame.center().x(), frame.top() + 3},
                                 {frame.center().x(), frame.bottom() - 3}};
    const QPoint inCard = firstItem ? firstItem->mapToGlobal(firstItem->rect().center())
                                    : QPoint(frame.left() + margin + 10, frame.top() + margin + 10);
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT((shot = screenShot(), shot.pixelColor(inMargin.first()) == QColor(Qt::white)), 10000);
    for (const QPoint &p : inMargin)
        QVERIFY2(shot.pixelColor(p) == QColor(Qt::white),
                 qPrintable(QStringLiteral("(%1,%2) is %3").arg(p.x()).arg(p.y()).arg(shot.pixelColor(p).name())));
    QVERIFY(shot.pixelColor(inCard) != QColor(Qt::black));
    window->hide();
}

QTEST_MAIN(TestShadowDesktop)
#include "test_shadowdesktop.moc"
