#pragma once

#include <string>

// Builds small PNG pictures in memory (8-bit RGBA, zlib-compressed), so the
// simulator serves real images without shipping any.
namespace PngImage {

// A round avatar: a disc in the given colour on a transparent background.
std::string avatar(int size, unsigned char r, unsigned char g, unsigned char b);

} // namespace PngImage
