/*
 * Decodes an uncompressed 24-bit BMP without the image layer. The file and information headers are
 * checked, along with the width and height limits and that every row fits after the pixel offset.
 * Pixels are then copied out with rows ordered top first.
 */
#include "tests/support/BitmapPixels.h"

namespace qvtest {

namespace {

uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t at)
{
    // Each byte is promoted to int before the shift, so the high byte is not lost.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

}  // namespace

std::vector<uint32_t> BitmapPixels(const std::string& file, int& width, int& height)
{
    // File header (14 bytes), then an information header of at least 40.
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || le32(file, 14) < 40)
        return {};
    const int32_t w = int32_t(le32(file, 18)), h = int32_t(le32(file, 22));
    // Accepts only 24 bits per pixel and compression 0, a width from 1 to 16384, and a height from
    // −16384 to 16384 other than zero.
    if (le16(file, 28) != 24 || le32(file, 30) != 0 || w <= 0 || h == 0 || w > 16384 || h > 16384 || h < -16384)
        return {};
    const int32_t rows = h < 0 ? -h : h;
    // Rows are padded to a multiple of 4 bytes. For example, a width of 5 needs 15 bytes, which
    // rounds up to a stride of 16.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    const size_t offset = le32(file, 10);
    // Dividing the remaining bytes by the stride checks that every row fits without multiplying
    // stride by rows.
    if (offset < 54 || offset > file.size() || (file.size() - offset) / stride < size_t(rows))
        return {};
    std::vector<uint32_t> pixels(size_t(w) * size_t(rows));
    for (int32_t y = 0; y < rows; ++y) {
        // A positive height stores the bottom row first.
        const size_t at = offset + stride * size_t(h > 0 ? rows - 1 - y : y);
        for (int32_t x = 0; x < w; ++x) {
            const size_t p = at + size_t(x) * 3;
            pixels[size_t(y) * size_t(w) + size_t(x)] =
                uint32_t(uint8_t(file[p + 2])) << 16 | uint32_t(uint8_t(file[p + 1])) << 8 | uint8_t(file[p]);
        }
    }
    width = w;
    height = rows;
    return pixels;
}

}  // namespace qvtest
