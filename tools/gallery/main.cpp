// Renders the shell's common widgets in both skins (offscreen) into PNG
// contact sheets: gallery <output folder>.

#include "client/core/usersettings.h"
#include "client/shell/custommenu.h"
#include "client/shell/floatdialog.h"
#include "client/shell/loadingdialog.h"
#include "client/shell/menuitem.h"
#include "client/shell/messagedialog.h"
#include "client/shell/mymenu.h"
#include "client/shell/qlineeditex.h"
#include "client/shell/shadowform.h"
#include "client/shell/skin.h"
#include "client/shell/skinselect.h"
#include "client/shell/sysmenuitem.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidgetAction>

#include <cstdio>

namespace {

// One captioned cell of a contact sheet.
struct Tile
{
    QString caption;
    QPixmap pixmap;
};

// Page and text colours follow the current skin; only "dark" picks the dark pair.
QColor pageColour() { return Skin::current() == QLatin1String("dark") ? QColor(0x2b, 0x2f, 0x6c) : QColor(0xe9, 0xed, 0xf3); }
QColor textColour() { return Skin::current() == QLatin1String("dark") ? QColor(0xdf, 0xe5, 0xff) : QColor(0x2a, 0x37, 0x4a); }

// Lays the tiles out in rows of `columns`, left to right. Each column is as wide as its widest
// tile, and each row is as tall as its tallest tile plus a 22-pixel caption strip. The size is a
// 24-pixel pad plus each column and its pad across, and a 60-pixel title band plus pad plus each
// row and its pad down. For example, five tiles in 3 columns make two rows, the second holding two
// tiles. With no tiles the sheet is 24 × 84 and holds only the title.
QPixmap sheet(const QString &title, const QList<Tile> &tiles, int columns)
{
    const int pad = 24, capH = 22;
    QList<int> colW, rowH;
    for (int i = 0; i < tiles.size(); ++i) {
        const int c = i % columns, r = i / columns;
        if (colW.size() <= c) colW << 0;
        if (rowH.size() <= r) rowH << 0;
        colW[c] = qMax(colW[c], tiles[i].pixmap.width());
        rowH[r] = qMax(rowH[r], tiles[i].pixmap.height() + capH);
    }
    int W = pad, H = 60 + pad;
    for (int w : colW) W += w + pad;
    for (int h : rowH) H += h + pad;
    QPixmap out(W, H);
    out.fill(pageColour());
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(textColour());
    // The title is drawn at 20 pixels bold; the captions below use 12 pixels.
    p.drawText(QRect(pad, 16, W, 32), Qt::AlignLeft | Qt::AlignVCenter, title);
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    int y = 60 + pad;
    for (int r = 0; r < rowH.size(); ++r) {
        int x = pad;
        for (int c = 0; c < colW.size(); ++c) {
            const int i = r * columns + c;
            // The last row may be short.
            if (i >= tiles.size())
                break;
            p.drawText(QRect(x, y, colW[c], capH - 4), Qt::AlignLeft | Qt::AlignVCenter, tiles[i].caption);
            p.drawPixmap(x, y + capH, tiles[i].pixmap);
            x += colW[c] + pad;
        }
        y += rowH[r] + pad;
    }
    return out;
}

// Polishes the widget and each descendant before grabbing, so style sheets are applied even to
// widgets that were never shown.
QPixmap grabWidget(QWidget *w)
{
    w->ensurePolished();
    for (QWidget *child : w->findChildren<QWidget *>())
        child->ensurePolished();
    return w->grab();
}

// A plain card that stands in for a top-level window behind overlays.
QWidget *fakeWindow(int w, int h)
{
    // The caller owns the returned widget; deleting it also deletes the label and any overlay
    // parented to it.
    auto *win = new QWidget;
    win->resize(w, h);
    win->setAttribute(Qt::WA_StyledBackground);
    win->setObjectName(QStringLiteral("fakeWindow"));
    win->setStyleSheet(QStringLiteral("#fakeWindow{background: %1;}").arg(Skin::current() == QLatin1String("dark") ? "#2b2f6c" : "#f5f6f9"));
    auto *text = new QLabel(QStringLiteral("任务列表"), win);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(textColour().name()));
    text->move(20, 16);
    return win;
}

QList<Tile> dialogTiles()
{
    // Each case gives a caption, the button flags passed as StandardButtons, a form and the text.
    // Form 1 adds the error icon, and form 2 passes true as the last constructor argument. The
    // captions already name the buttons.
    struct Case { const char *caption; int buttons; int form; const char *text; };
    const Case cases[] = {
        {"取消 + 去充值 (0x00400800)", 0x00400800, 0, "余额不足，请充值后重新提交。"},
        {"取消 + 联系客服 (0x00C00000)", 0x00C00000, 1, "任务提交失败，请联系客服处理。"},
        {"取消 + 网页下载 (0x00402000)", 0x00402000, 0, "文件较大，建议使用网页下载"},
        {"取消 + 确定 (0x00404000)", 0x00404000, 0, "确定要删除选中的任务吗？"},
        {"关闭 + 确定 (0x00014000), 勾选框", 0x00014000, 2, "确定要删除该任务吗？"},
        {"确定 (0x00000400), 错误图标", 0x00000400, 1, "网络异常,请重试"},
        {"错误图标, 长文本换行", 0x00404000, 1, "只有正在处理和渲染的任务<br>可以取消渲染"},
        {"长文本换行", 0x00014000, 0, "当前用户不存在，请重新登录客户端。请检查网络设置后重试"},
    };
    QList<Tile> tiles;
    for (const Case &c : cases) {
        // Each dialog is grabbed without being shown and deleted straight away.
        auto *d = new MessageDialog(nullptr, QString(), QString::fromUtf8(c.text), QMessageBox::StandardButtons(c.buttons),
                                    QMessageBox::NoButton,
                                    c.form == 1 ? QString::fromLatin1(MessageDialog::errorIconPath) : QString(), c.form == 2);
        tiles << Tile{QString::fromUtf8(c.caption), grabWidget(d)};
        delete d;
    }
    return tiles;
}

QList<Tile> controlTiles()
{
    QList<Tile> tiles;
    for (int code : {0, -1}) {
        QWidget *win = fakeWindow(460, 260);
        auto *notice = new FloatDialog(win);
        notice->setMessage(code, code == 0 ? QStringLiteral("您的反馈已提交") : QStringLiteral("提交失败，请重试"));
        notice->show();
        win->show();
        tiles << Tile{code == 0 ? QStringLiteral("FloatDialog 成功") : QStringLiteral("FloatDialog 失败"), grabWidget(win)};
        delete win;
    }
    {
        QWidget *win = fakeWindow(460, 260);
        auto *loading = new LoadingDialog(win);
        loading->move(130, 85);
        // The timer slot is called 62 times by hand, so the grab shows the spinner advanced rather
        // than at its starting state.
        for (int i = 0; i < 62; ++i)
            loading->ontimer();
        loading->show();
        win->show();
        tiles << Tile{QStringLiteral("LoadingDialog"), grabWidget(win)};
        delete win;
    }
    {
        SkinSelect s;
        s.setSkin(Skin::current());
        tiles << Tile{QStringLiteral("SkinSelect"), grabWidget(&s)};
    }
    {
        // The account menu: the picture background and three menu items.
        QWidget host;
        host.resize(294, 168);
        auto *bgHolder = new QLabel(&host);
        bgHolder->setGeometry(0, 0, 294, 168);
        bgHolder->setPixmap(QPixmap(Skin::picture(QStringLiteral("userProfiles/bg.png"))).scaled(294, 168));
        const char *titles[] = {"领券中心", "修改密码", "切换账号"};
        const char *icons[] = {"userProfiles/coupon.png", "userProfiles/modifyPassword.png", "userProfiles/changeUser.png"};
        for (int i = 0; i < 3; ++i) {
            auto *item = new MenuItem(&host);
            item->move(0, 24 + 40 * i);
            item->setTitle(QString::fromUtf8(titles[i]));
            item->setIcon(Skin::picture(QString::fromLatin1(icons[i])));
            item->setLast(i == 2);
            // A synthetic Enter event gives the second item its hover look with no mouse present.
            if (i == 1)
                QApplication::sendEvent(item, new QEvent(QEvent::Enter));
        }
        tiles << Tile{QStringLiteral("MenuItem (第二行悬停, 末行圆角)"), grabWidget(&host)};
    }
    {
        QWidget host;
        host.resize(186, 3 * 42);
        const char *titles[] = {"进入主界面", "设置", "退出"};
        const char *icons[] = {"MainWindow/home.png", "MainWindow/setting.png", "MainWindow/quit.png"};
        for (int i = 0; i < 3; ++i) {
            auto *item = new SysMenuitem(&host);
            item->move(0, 42 * i);
            item->setTitle(QString::fromUtf8(titles[i]));
            item->setIcon(Skin::picture(QString::fromLatin1(icons[i])));
            // The first item gets the hover look the same way.
            if (i == 0)
                QApplication::sendEvent(item, new QEvent(QEvent::Enter));
        }
        tiles << Tile{QStringLiteral("SysMenuitem (首行悬停)"), grabWidget(&host)};
    }
    {
        // Each button is put in as a QWidgetAction. The menu is never shown, so it is sized to its
        // hint before the grab.
        CustomMenu menu;
        for (const char *t : {"查看详情", "下载结果", "删除任务"}) {
            auto *b = new QPushButton(QString::fromUtf8(t));
            b->setFixedSize(110, 32);
            b->setStyleSheet(QStringLiteral("QPushButton{background: %1; color: %2; border: none; font-size: 13px;}")
                                 .arg(Skin::current() == QLatin1String("dark") ? "#393D84" : "#ffffff", textColour().name()));
            auto *a = new QWidgetAction(&menu);
            a->setDefaultWidget(b);
            menu.addAction(a);
        }
        menu.resize(menu.sizeHint());
        tiles << Tile{QStringLiteral("CustomMenu"), grabWidget(&menu)};
    }
    {
        QWidget host;
        host.resize(260, 150);
        host.setAttribute(Qt::WA_StyledBackground);
        host.setObjectName(QStringLiteral("loginCard"));
        host.setStyleSheet(QStringLiteral("#loginCard{background: #ffffff;}"));
        auto *user = new QLineEditEx(QStringLiteral("Login/user.png"), QStringLiteral("Login/user_2.png"), &host);
        user->setGeometry(20, 15, 218, 30);
        user->setIconSize(14, 16);
        user->setPlaceholderText(QStringLiteral("手机号"));
        user->setText(QStringLiteral("13800138000"));
        auto *pwd = new QLineEditEx(QStringLiteral("Login/password.png"), QStringLiteral("Login/password_2.png"), &host);
        pwd->setGeometry(20, 60, 218, 30);
        pwd->setIconSize(14, 16);
        pwd->setEchoModeWithToggle(QLineEdit::Password);
        pwd->setText(QStringLiteral("render123"));
        // The third field is left empty but flagged as remembered, to show that state beside the
        // plain password field.
        auto *remembered = new QLineEditEx(QStringLiteral("Login/password.png"), QStringLiteral("Login/password_2.png"), &host);
        remembered->setGeometry(20, 105, 218, 30);
        remembered->setIconSize(14, 16);
        remembered->setEchoModeWithToggle(QLineEdit::Password);
        remembered->setRemembered(true);
        tiles << Tile{QStringLiteral("QLineEditEx: 用户名 / 密码 / 记住的密码"), grabWidget(&host)};
    }
    {
        // The main window's four shade windows around a stand-in window.
        QWidget *owner = fakeWindow(300, 180);
        owner->move(32, 32);
        QPixmap canvas(364, 244);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        for (int side = 0; side < 4; ++side) {
            ShadowForm form(owner);
            form.setType(side);
            form.resize(side % 2 ? 364 : 32, side % 2 ? 32 : 180);
            const QPixmap pm = form.grab(); // painting places the form
            // The geometry is read only after the grab, since painting sets the form's position.
            const QRect r = form.geometry();
            p.drawPixmap(r.topLeft(), pm);
        }
        // The owner is painted last, over the inner edges of the shades.
        p.drawPixmap(32, 32, owner->grab());
        p.end();
        delete owner;
        tiles << Tile{QStringLiteral("ShadowForm ×4"), canvas};
    }
    return tiles;
}

QList<Tile> pictureTiles()
{
    QList<Tile> tiles;
    // Takes every file under the current skin's resource folder, sorted so the sheet order stays
    // the same between runs.
    QDirIterator it(QStringLiteral(":/Resource/%1").arg(Skin::current()), QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString &file : files) {
        QPixmap pm(file);
        if (pm.isNull())
            continue;
        // Pictures larger than 160 on either side shrink to fit a 160 box. Pictures under 40 on
        // both sides are doubled.
        if (pm.width() > 160 || pm.height() > 160)
            pm = pm.scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        else if (pm.width() < 40 && pm.height() < 40)
            pm = pm.scaled(pm.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The caption is the path from its fourth '/'-separated part on:
        // ":/Resource/dark/MainWindow/home.png" gives "MainWindow/home.png".
        tiles << Tile{file.section(QLatin1Char('/'), 3), pm};
    }
    return tiles;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen is used only when no platform is set, so a real display can still be chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: gallery <output folder>\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    Skin::ensureReady();
    // Set application-wide before any widget is built, so the Chinese captions and labels render
    // in a CJK font.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    int written = 0;
    for (const QString &skin : {QStringLiteral("default"), QStringLiteral("dark")}) {
        UserSettings::instance()->setSkin(skin);
        const QString name = skin == QLatin1String("default") ? QStringLiteral("清新白") : QStringLiteral("静谧蓝");
        // Three sheets per skin, with 4, 3 and 8 columns. Each tile list is rebuilt after setSkin,
        // so its widgets take that skin.
        const QList<QPair<QString, QPixmap>> sheets = {
            {QStringLiteral("%1-dialogs.png").arg(skin), sheet(QStringLiteral("MessageDialog — %1").arg(name), dialogTiles(), 4)},
            {QStringLiteral("%1-controls.png").arg(skin), sheet(QStringLiteral("通用控件 — %1").arg(name), controlTiles(), 3)},
            {QStringLiteral("%1-pictures.png").arg(skin), sheet(QStringLiteral("皮肤图片 — %1").arg(name), pictureTiles(), 8)},
        };
        for (const auto &s : sheets) {
            const QString path = QDir(outDir).filePath(s.first);
            // The first failed write ends the run with 1.
            if (!s.second.save(path)) {
                fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
                return 1;
            }
            printf("%s\n", qPrintable(path));
            ++written;
        }
    }
    // Two skins times three sheets gives the six files expected.
    return written == 6 ? 0 : 1;
}
