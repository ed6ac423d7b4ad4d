#pragma once
// The pixels of a 24-bit BMP file (a screenshot), decoded here rather than by
// the image layer, so a test can check a picture without trusting the code
// that wrote it.
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Pixels as 0x00RRGGBB, rows top first (bottom-up and top-down files alike);
// width and height set on success. Empty for anything but an uncompressed
// 24-bit file whose rows are all there.
std::vector<uint32_t> BitmapPixels(const std::string& file, int& width, int& height);

}  // namespace qvtest
