/*
 * Builds complete PNG files as byte strings from pixels computed in memory. Each picture is a
 * series of scanlines, every row a filter byte 0 followed by 8-bit RGBA pixels, compressed by zlib
 * in one call and framed by the PNG signature and IHDR, IDAT and IEND chunks; put32 and chunk
 * write that framing. renderPreview passes its scanlines to encodeRgba, while avatar frames its
 * own at a higher compression level.
 */
#include "servicesim/framework/pngimage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <zlib.h>

namespace {

// Most significant byte first, as PNG requires.
void put32(std::string &out, uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void chunk(std::string &png, const char *type, const std::string &data)
{
    put32(png, static_cast<uint32_t>(data.size()));
    // type must hold four characters; the CRC covers type and data but not the length field.
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    put32(png, static_cast<uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef *>(typed.data()), typed.size())));
}

} // namespace

namespace PngImage {

namespace {

std::string encodeRgba(int width, int height, const std::vector<unsigned char> &raw)
{
    // compressBound gives a size compress2 cannot overrun; compress2 then rewrites zlen to the
    // bytes it used, which the resize keeps.
    uLongf zlen = compressBound(raw.size());
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef *>(&z[0]), &zlen, raw.data(), raw.size(), 6);
    z.resize(zlen);
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr += static_cast<char>(8);
    ihdr += static_cast<char>(6);
    ihdr += std::string(3, '\0');
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", std::string());
    return png;
}

} // namespace

std::string renderPreview(int width, int height, int percent, unsigned seed)
{
    // Rows drawn from the top, with percent clamped to 0..100: height 200 at 45 percent gives 90
    // rows.
    const int drawn = height * std::max(0, std::min(100, percent)) / 100;
    // Each base channel takes one byte of seed into 60..179; the gradient adds at most 74, so the
    // values stay below 256.
    const int r0 = 60 + seed % 120, g0 = 60 + (seed >> 8) % 120, b0 = 60 + (seed >> 16) % 120;
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(height) * (width * 4 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            if (y < drawn) {
                raw.push_back(static_cast<unsigned char>(r0 + x * 75 / width));
                raw.push_back(static_cast<unsigned char>(g0 + y * 75 / height));
                raw.push_back(static_cast<unsigned char>(b0));
            } else {
                raw.push_back(32);
                raw.push_back(32);
                raw.push_back(40);
            }
            raw.push_back(255);
        }
    }
    return encodeRgba(width, height, raw);
}

std::string avatar(int size, unsigned char r, unsigned char g, unsigned char b)
{
    // Raw scanlines: filter byte 0, then RGBA pixels.
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(size) * (size * 4 + 1));
    // size 64 gives a centre and radius of 31.5; a pixel is inside when its distance from the
    // centre is at most that.
    const double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);
        for (int x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c;
            const bool inside = dx * dx + dy * dy <= c * c;
            // Falls from 1.0 on the top row towards 0.75 at the bottom, so shaded values stay
            // within a byte.
            const double shade = 0.75 + 0.25 * (1.0 - static_cast<double>(y) / size);
            raw.push_back(static_cast<unsigned char>(r * shade));
            raw.push_back(static_cast<unsigned char>(g * shade));
            raw.push_back(static_cast<unsigned char>(b * shade));
            raw.push_back(inside ? 255 : 0);
        }
    }
    uLongf zlen = compressBound(raw.size());
    std::string z(zlen, '\0');
    compress2(reinterpret_cast<Bytef *>(&z[0]), &zlen, raw.data(), raw.size(), 9);
    z.resize(zlen);

    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(size));
    put32(ihdr, static_cast<uint32_t>(size));
    ihdr += static_cast<char>(8); // bit depth
    ihdr += static_cast<char>(6); // RGBA
    ihdr += std::string(3, '\0'); // compression, filter, interlace

    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", std::string());
    return png;
}

} // namespace PngImage
