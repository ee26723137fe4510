// Build-time renderer of the skin pictures.
//
// Reads the picture list (pictures.txt) and, for every skin palette, fills the
// colour tokens of each SVG source, renders it at the listed size and writes
// the PNG / GIF / ICO / CUR file below <out>/Resource/<skin>/. Finally writes
// the .qrc that bundles the pictures with the skins' style sheets.
//
// pictures.txt, one picture a line (a line starting with '#' is a comment):
//   <file below the skin folder> <svg source> <width> <height> [KEY=VALUE ...]
// A KEY=VALUE pair makes the token {{KEY}} take the palette colour VALUE (or
// VALUE itself when the palette has no such key). Special keys:
//   FRAMES=n   (gif only) n frames of the picture turned by 360/n degrees each;
//              a picture that has {{SHOW0}} ... {{SHOWn-1}} tokens (on the
//              display attribute of its frame groups) is not turned: frame i
//              shows the group marked SHOWi and hides the others
//   HOTSPOT=x,y (cur only) the cursor's hot spot
//   SKINS=a,b  render only for these skins
// A line whose file starts with "/" is written once, outside the skin
// folders (":/Resource/24.ico"), with the first skin's palette.
//
// Application icons for the desktop's icon theme:
//   svgrender --icon app_icon.svg --sizes 16,32,... --name skyrend --out DIR
// writes DIR/<n>x<n>/apps/<name>.png for every size.

#include <QCommandLineParser>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QSaveFile>
#include <QSettings>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtEndian>
#include <QBuffer>
#include <QRegularExpression>

#include <cstdio>

namespace {

using Palette = QMap<QString, QString>;

// Reads the palette as KEY=VALUE lines, trimming both sides; blank lines, lines starting with '#',
// and lines with no key before '=' are skipped. A later duplicate key replaces the earlier one. A
// file that cannot be opened gives an empty palette, so its tokens stay unfilled in the SVG.
Palette readPalette(const QString &path)
{
    Palette p;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return p;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            p.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return p;
}

// Overrides are filled first, so a token that is also a palette key takes the line's value. Each
// override value is looked up as a palette key and falls back to itself. For example, FILL=accent
// with accent=#3080ff in the palette turns {{FILL}} into #3080ff, while FILL=#ff0000 with no such
// key stays #ff0000. Then every palette key fills its own token.
QByteArray fillTokens(QString svg, const Palette &palette, const QMap<QString, QString> &overrides)
{
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        const QString value = palette.value(it.value(), it.value());
        svg.replace(QStringLiteral("{{%1}}").arg(it.key()), value);
    }
    for (auto it = palette.begin(); it != palette.end(); ++it)
        svg.replace(QStringLiteral("{{%1}}").arg(it.key()), it.value());
    return svg.toUtf8();
}

// Returns a null image when the SVG does not parse, and callers treat that as a failure.
QImage render(const QByteArray &svg, int w, int h, qreal angle = 0)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QSvgRenderer r(svg);
    if (!r.isValid())
        return QImage();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turns the picture about its centre (translate there, rotate, translate back), so a rotated
    // frame stays in place instead of swinging about the top-left corner.
    if (angle != 0) {
        p.translate(w / 2.0, h / 2.0);
        p.rotate(angle);
        p.translate(-w / 2.0, -h / 2.0);
    }
    r.render(&p, QRectF(0, 0, w, h));
    p.end();
    // Straight (non-premultiplied) ARGB so that later code reading qRed/qAlpha gets the real
    // colour and the real coverage.
    return img.convertToFormat(QImage::Format_ARGB32);
}

// --- GIF (LZW) -------------------------------------------------------------

class BitWriter
{
public:
    // Packs variable-width codes least-significant bit first into GIF data sub-blocks. Each block
    // holds at most 255 bytes and is written with its length byte in front. The output array is
    // not owned and must outlive the writer.
    explicit BitWriter(QByteArray *out) : m_out(out) {}
    void put(int code, int bits)
    {
        // New bits go above the m_n bits still pending. At most 7 are pending and codes are at
        // most 12 bits, so 19 bits fit in the 32-bit accumulator. Example: put(256, 9) on an empty
        // writer emits byte 0x00 and keeps 1 bit pending.
        m_acc |= quint32(code) << m_n;
        m_n += bits;
        while (m_n >= 8) {
            m_block.append(char(m_acc & 0xff));
            m_acc >>= 8;
            m_n -= 8;
            // A full 255-byte block is written out at once, because the length byte cannot count
            // more.
            if (m_block.size() == 255)
                flushBlock();
        }
    }
    // Call once, after the last code. It writes out the partial last byte and the last block, then
    // the zero-length block that ends the image data.
    void finish()
    {
        if (m_n > 0)
            m_block.append(char(m_acc & 0xff));
        m_acc = 0;
        m_n = 0;
        flushBlock();
        m_out->append(char(0));
    }

private:
    void flushBlock()
    {
        if (m_block.isEmpty())
            return;
        m_out->append(char(m_block.size()));
        m_out->append(m_block);
        m_block.clear();
    }
    QByteArray *m_out;
    QByteArray m_block;
    // Bits not yet forming a whole byte, and how many of them there are.
    quint32 m_acc = 0;
    int m_n = 0;
};

// LZW for GIF with 8-bit indices: clear is 256, end-of-information is 257, the first free code is
// 258, and codes start at 9 bits. Table entries are keyed by (prefix code << 8) | next byte. Empty
// input writes only clear and end-of-information.
void lzwEncode(const QByteArray &indices, QByteArray *out)
{
    const int minCode = 8;
    out->append(char(minCode));
    const int clear = 1 << minCode, eoi = clear + 1;
    BitWriter bw(out);
    QHash<quint32, int> dict;
    int next = eoi + 1, width = minCode + 1;
    bw.put(clear, width);
    // -1 means no string is pending yet; the first byte just becomes the prefix.
    int prefix = -1;
    for (char ch : indices) {
        const int k = quint8(ch);
        if (prefix < 0) {
            prefix = k;
            continue;
        }
        const quint32 key = (quint32(prefix) << 8) | quint32(k);
        auto it = dict.constFind(key);
        if (it != dict.constEnd()) {
            prefix = it.value();
            continue;
        }
        bw.put(prefix, width);
        // Grows the code width once the next free code passes the current limit. For example,
        // after code 512 is assigned, next becomes 513 and the width goes from 9 to 10. Codes stop
        // at 12 bits.
        if (next < 4096) {
            dict.insert(key, next++);
            if (next > (1 << width) && width < 12)
                ++width;
        } else {
            // When the table holds 4096 codes, a clear code is written at the current width, and
            // the table and width start over.
            bw.put(clear, width);
            dict.clear();
            next = eoi + 1;
            width = minCode + 1;
        }
        prefix = k;
    }
    if (prefix >= 0)
        bw.put(prefix, width);
    bw.put(eoi, width);
    bw.finish();
}

// Fixed 6x7x6 colour cube plus index 255 for "transparent". Half-transparent
// edge pixels are blended onto the background colour the picture sits on.
QByteArray toIndices(const QImage &img, QColor bg)
{
    // A pixel with alpha below 24 becomes the transparent index 255. Any other pixel is blended
    // over bg and quantised to 6 red, 7 green and 6 blue levels, giving indices 0 to 251.
    QByteArray idx;
    idx.reserve(img.width() * img.height());
    for (int y = 0; y < img.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            const int a = qAlpha(c);
            if (a < 24) {
                idx.append(char(255));
                continue;
            }
            // Blends over the background by alpha. Example: a=128, channel 0, background 255 gives
            // (0 + 255*127)/255 = 127.
            auto mix = [&](int v, int b) { return (v * a + b * (255 - a)) / 255; };
            const int r = mix(qRed(c), bg.red()), g = mix(qGreen(c), bg.green()), b = mix(qBlue(c), bg.blue());
            // Rounds each channel to its level: white gives ri=5, gi=6, bi=5, so index 5*42 + 6*6
            // + 5 = 251, the largest colour index. Indices 252 to 255 are never colours.
            const int ri = (r * 5 + 127) / 255, gi = (g * 6 + 127) / 255, bi = (b * 5 + 127) / 255;
            idx.append(char(ri * 42 + gi * 6 + bi));
        }
    }
    return idx;
}

// Every frame must have the first frame's size, and the list must not be empty. delayCs is each
// frame's delay in hundredths of a second.
QByteArray gifFile(const QList<QImage> &frames, QColor bg, int delayCs)
{
    const int w = frames.first().width(), h = frames.first().height();
    QByteArray out("GIF89a");
    auto le16 = [&](int v) { out.append(char(v & 0xff)); out.append(char((v >> 8) & 0xff)); };
    le16(w);
    le16(h);
    out.append(char(0xF7)); // global colour table, 256 entries
    // Background colour index 255 (the transparent index), then a pixel aspect ratio of 0.
    out.append(char(255));
    out.append(char(0));
    // The table undoes toIndices' packing: red level i/42, green (i/6)%7, blue i%6, each scaled
    // back to 0 to 255. Index 251 gives white, and 252 to 255 are black.
    for (int i = 0; i < 256; ++i) {
        if (i < 252) {
            out.append(char((i / 42) * 255 / 5));
            out.append(char(((i / 6) % 7) * 255 / 6));
            out.append(char((i % 6) * 255 / 5));
        } else {
            out.append(3, char(0));
        }
    }
    // The looping extension is written only for animations. A loop count of 0 means endless
    // repetition.
    if (frames.size() > 1) { // loop forever
        out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
        le16(0);
        out.append(char(0));
    }
    for (const QImage &f : frames) {
        // Graphic control extension for each frame, carrying the delay and transparent index 255.
        out.append("\x21\xF9\x04", 3);
        out.append(char(0x09)); // dispose to background, transparent index
        le16(delayCs);
        out.append(char(255));
        out.append(char(0));
        // Image descriptor covering the whole canvas at 0,0 with no local colour table, so the
        // global cube applies.
        out.append(char(0x2C));
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        out.append(char(0));
        lzwEncode(toIndices(f, bg), &out);
    }
    // GIF trailer.
    out.append(char(0x3B));
    return out;
}

// --- ICO / CUR (32-bit DIB entries) ----------------------------------------

QByteArray iconFile(const QImage &src, bool cursor, QPoint hotspot)
{
    // Writes a one-image ICO or CUR file: a 6-byte header, one 16-byte directory entry, then a
    // 32-bit BITMAPINFOHEADER image with its AND mask.
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width(), h = img.height();
    QByteArray dib;
    auto le32 = [](QByteArray &b, quint32 v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff)); };
    auto le16 = [](QByteArray &b, quint16 v) { b.append(char(v & 0xff)); b.append(char(v >> 8)); };
    le32(dib, 40);
    le32(dib, quint32(w));
    // The DIB height is doubled because it covers both the colour rows and the mask rows. After it
    // come 1 plane, 32 bits, no compression, and zero for the remaining fields.
    le32(dib, quint32(h * 2));
    le16(dib, 1);
    le16(dib, 32);
    le32(dib, 0);
    le32(dib, 0);
    le32(dib, 0);
    le32(dib, 0);
    le32(dib, 0);
    le32(dib, 0);
    // DIB rows run bottom to top, each pixel as blue, green, red, alpha.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            dib.append(char(qBlue(line[x])));
            dib.append(char(qGreen(line[x])));
            dib.append(char(qRed(line[x])));
            dib.append(char(qAlpha(line[x])));
        }
    }
    // Mask rows are padded to whole 32-bit words: w=20 and w=32 both give 4 bytes. A bit is set,
    // leftmost pixel in the high bit, only where alpha is exactly 0.
    const int maskStride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, char(0));
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(quint8(row[x / 8]) | (0x80 >> (x % 8)));
        dib.append(row);
    }
    QByteArray out;
    le16(out, 0);
    // Resource type 2 for a cursor, 1 for an icon, then an image count of 1.
    le16(out, cursor ? 2 : 1);
    le16(out, 1);
    // A size byte of 0 stands for 256 pixels.
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append(char(0));
    out.append(char(0));
    // In a cursor entry these two fields hold the hot spot; in an icon entry they hold 1 plane and
    // 32 bits per pixel.
    le16(out, cursor ? quint16(hotspot.x()) : 1);
    le16(out, cursor ? quint16(hotspot.y()) : 32);
    le32(out, quint32(dib.size()));
    // Image data starts right after the 6-byte header and the 16-byte entry.
    le32(out, 22);
    out.append(dib);
    return out;
}

// Leaves a file whose bytes already match untouched, so its modification time does not change;
// that case counts as success. Otherwise it creates the parent folders and writes through
// QSaveFile, so the old file is replaced only by a complete new one. Returns false if opening or
// committing fails.
bool writeIfChanged(const QString &path, const QByteArray &data)
{
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == data)
        return true;
    old.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(data);
    return f.commit();
}

// Encodes in memory so writeIfChanged can compare bytes before touching the disk.
QByteArray pngBytes(const QImage &img)
{
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

// Writes one PNG per listed size, e.g. sizes "16,32" with name skyrend give
// out/16x16/apps/skyrend.png and out/32x32/apps/skyrend.png. An unreadable source, an empty name,
// a size that is not a positive number, or a failed write stops with 1, and files already written
// stay.
int renderAppIcons(const QString &source, const QString &sizes, const QString &name, const QString &out)
{
    QFile sf(source);
    if (!sf.open(QIODevice::ReadOnly) || name.isEmpty()) {
        fprintf(stderr, "svgrender: cannot read %s\n", qPrintable(source));
        return 1;
    }
    const QByteArray svg = sf.readAll();
    for (const QString &size : sizes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int n = size.toInt();
        const QImage img = n > 0 ? render(svg, n, n) : QImage();
        const QString file = QStringLiteral("%1/%2x%2/apps/%3.png").arg(out).arg(n).arg(name);
        if (img.isNull() || !writeIfChanged(file, pngBytes(img))) {
            fprintf(stderr, "svgrender: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display the offscreen platform lets QGuiApplication start; a platform the caller
    // already chose is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser cl;
    cl.addOptions({{"list", "picture list", "file"},
                   {"svg", "svg source folder", "dir"},
                   {"palettes", "palette folder", "dir"},
                   {"skins", "qss folder (one subfolder per skin)", "dir"},
                   {"extra", "folder of files bundled as they are", "dir"},
                   {"out", "output folder", "dir"},
                   {"qrc", "qrc file to write", "file"},
                   {"icon", "application icon source (svg)", "file"},
                   {"sizes", "icon sizes, comma separated", "list"},
                   {"name", "icon name", "name"}});
    cl.process(app);
    // Icon mode returns here, and the picture-list options are not used.
    if (cl.isSet("icon"))
        return renderAppIcons(cl.value("icon"), cl.value("sizes"), cl.value("name"), cl.value("out"));
    // A fixed skin list; its first entry supplies the palette for pictures written once.
    const QStringList skins = {QStringLiteral("default"), QStringLiteral("dark")};
    const QString outRoot = QDir(cl.value("out")).absolutePath();
    QStringList bundled; // paths relative to outRoot or absolute sources, with aliases
    // Sorted by alias, so the .qrc is written in a stable order. Inserting an alias again replaces
    // its file, so a tree added later wins over a rendered picture with the same alias.
    QMap<QString, QString> aliases; // alias -> file

    QFile list(cl.value("list"));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fprintf(stderr, "svgrender: cannot read %s\n", qPrintable(list.fileName()));
        return 1;
    }
    QMap<QString, Palette> palettes;
    // Each skin's palette comes from <palettes>/<skin>.ini.
    for (const QString &skin : skins)
        palettes[skin] = readPalette(cl.value("palettes") + "/" + skin + ".ini");

    // A line with too few fields or a write failure stops at once with 1. A missing source or a
    // bad SVG is only counted, so every remaining line is still tried before the run fails.
    int lineNo = 0, failures = 0;
    while (!list.atEnd()) {
        ++lineNo;
        // '#' starts a comment only at the start of a line: colours are written #rrggbb.
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (f.size() < 4) {
            fprintf(stderr, "svgrender: line %d malformed\n", lineNo);
            return 1;
        }
        const QString target = f[0], source = f[1];
        const int w = f[2].toInt(), h = f[3].toInt();
        QMap<QString, QString> ov;
        // The key is the text before the first '=' and the value is the rest, which may itself
        // contain '='. For a repeated key, the last one wins.
        for (int i = 4; i < f.size(); ++i)
            ov.insert(f[i].section(QLatin1Char('='), 0, 0), f[i].section(QLatin1Char('='), 1));
        QFile sf(cl.value("svg") + "/" + source);
        if (!sf.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "svgrender: line %d: no source %s\n", lineNo, qPrintable(source));
            ++failures;
            continue;
        }
        const QString svgText = QString::fromUtf8(sf.readAll());
        QStringList forSkins = skins;
        // SKINS is taken out so it is not filled as a token. A skin missing from the palettes gets
        // an empty palette through operator[], so only the line's own values are filled.
        if (ov.contains("SKINS"))
            forSkins = ov.take("SKINS").split(QLatin1Char(','));
        const bool once = target.startsWith(QLatin1Char('/'));
        if (once)
            forSkins = QStringList{skins.first()};
        for (const QString &skin : forSkins) {
            const Palette &pal = palettes[skin];
            const QByteArray svg = fillTokens(svgText, pal, ov);
            // E.g. skin dark with target icons/a.png gives Resource/dark/icons/a.png; target
            // /24.ico gives Resource/24.ico.
            const QString alias = once ? QStringLiteral("Resource") + target
                                       : QStringLiteral("Resource/%1/%2").arg(skin, target);
            const QString file = outRoot + "/" + alias;
            QByteArray data;
            const QString ext = QFileInfo(target).suffix().toLower();
            if (ext == "gif") {
                // Frames default to 1. The delay spreads a full cycle over about one second with a
                // floor of 2 hundredths: n=8 gives 12, n=60 gives 2.
                const int n = qMax(1, ov.value("FRAMES", "1").toInt());
                const bool framed = svg.contains("{{SHOW0}}");
                QList<QImage> frames;
                for (int i = 0; i < n; ++i) {
                    if (!framed) {
                        // Frame i is turned by 360*i/n degrees, e.g. 0, 90, 180 and 270 for n=4.
                        frames << render(svg, w, h, 360.0 * i / n);
                        continue;
                    }
                    QByteArray frame = svg;
                    // Frame i sets its own SHOW token to inline and every other SHOW token to
                    // none.
                    for (int k = 0; k < n; ++k)
                        frame.replace(QStringLiteral("{{SHOW%1}}").arg(k).toUtf8(), k == i ? "inline" : "none");
                    frames << render(frame, w, h);
                }
                // Only the first frame is checked for a failed render.
                if (frames.first().isNull()) {
                    fprintf(stderr, "svgrender: line %d: bad svg\n", lineNo);
                    ++failures;
                    continue;
                }
                // GIFBG in the palette (white by default) is the colour half-transparent edges are
                // blended onto.
                data = gifFile(frames, QColor(pal.value("GIFBG", "#ffffff")), qMax(2, 100 / n));
            } else {
                const QImage img = render(svg, w, h);
                if (img.isNull()) {
                    fprintf(stderr, "svgrender: line %d: bad svg %s\n", lineNo, qPrintable(source));
                    ++failures;
                    continue;
                }
                if (ext == "ico" || ext == "cur") {
                    // Missing coordinates read as 0. The hot spot is used only for .cur files.
                    const QStringList hs = ov.value("HOTSPOT", "0,0").split(QLatin1Char(','));
                    data = iconFile(img, ext == "cur", QPoint(hs.value(0).toInt(), hs.value(1).toInt()));
                } else {
                    data = pngBytes(img);
                }
            }
            if (!writeIfChanged(file, data)) {
                fprintf(stderr, "svgrender: cannot write %s\n", qPrintable(file));
                return 1;
            }
            // Only written pictures are bundled.
            aliases.insert(alias, file);
        }
    }
    // Any counted failure ends the run before the .qrc is written.
    if (failures)
        return 1;

    // Style sheets, and files bundled as they are.
    auto addTree = [&](const QString &root, const QString &prefix) {
        // A folder that is not given or does not exist adds nothing. Every file below it is
        // bundled under prefix plus its relative path, e.g. <skins>/dark/Settings.qss becomes
        // Resource/skin/dark/Settings.qss, pointing at the absolute source path.
        if (root.isEmpty() || !QDir(root).exists())
            return;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            aliases.insert(prefix + QDir(root).relativeFilePath(file), QFileInfo(file).absoluteFilePath());
        }
    };
    addTree(cl.value("skins"), QStringLiteral("Resource/skin/"));
    addTree(cl.value("extra"), QStringLiteral("Resource/"));

    // With prefix "/", alias Resource/x is read as ":/Resource/x". Aliases and paths are
    // HTML-escaped for the XML.
    QByteArray qrc("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n");
    for (auto it = aliases.begin(); it != aliases.end(); ++it)
        qrc += QStringLiteral("  <file alias=\"%1\">%2</file>\n").arg(it.key().toHtmlEscaped(), it.value().toHtmlEscaped()).toUtf8();
    qrc += "</qresource>\n</RCC>\n";
    return writeIfChanged(cl.value("qrc"), qrc) ? 0 : 1;
}
