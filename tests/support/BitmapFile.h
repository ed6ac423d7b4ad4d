#pragma once
// Bitmap files (24-bit BMP, as the image layer writes them) of generated
// pixels, for textures that tests register in a pack.
#include <cstdint>
#include <functional>

#include "tests/support/MemorySource.h"

namespace qvtest {

// `pixel(x, y)` gives 0xRRGGBB; row 0 is the top row.
Bytes BitmapFile(int width, int height, const std::function<uint32_t(int x, int y)>& pixel);
// One colour everywhere.
Bytes SolidBitmapFile(int width, int height, uint32_t rgb);

}  // namespace qvtest
