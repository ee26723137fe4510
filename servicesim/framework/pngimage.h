#pragma once

#include <string>

// Builds small PNG pictures in memory (8-bit RGBA, zlib-compressed), so the
// simulator serves real images without shipping any.
namespace PngImage {

// A round avatar: a disc in the given colour on a transparent background.
std::string avatar(int size, unsigned char r, unsigned char g, unsigned char b);

// A render in progress: the top `percent` of the rows drawn (a gradient
// that depends on seed), the rest dark, as a renderer fills its buckets.
std::string renderPreview(int width, int height, int percent, unsigned seed);

} // namespace PngImage
