/*
 * Builds a BMP file in memory from a pixel function. Each pixel is written into a BGRA image with
 * alpha forced opaque. The image writer then writes into a DFile opened on an empty memory source,
 * and the bytes collected by that source become the result.
 */
#include "tests/support/BitmapFile.h"

#include <cstring>

#include "image/DImage.h"
#include "image/DimgLoad.h"

namespace qvtest {

Bytes BitmapFile(int width, int height, const std::function<uint32_t(int x, int y)>& pixel)
{
    zolt::DImage image;
    image.Create(width, height, DIMG_FORMAT_BGRA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The top byte is forced to 0xFF so every pixel is opaque, whatever the function
            // returns there.
            const uint32_t value = 0xFF000000u | pixel(x, y);
            std::memcpy(image.GetPixel(x, y), &value, 4);
        }
    zolt::DFile file;
    zolt::DRef<MemorySource> source = OpenMemory(file, {}, "bitmap");
    DimgWriteBitmap(file, image);
    // The bytes are taken from the memory source that the writer filled through the file.
    return source->bytes;
}

Bytes SolidBitmapFile(int width, int height, uint32_t rgb)
{
    return BitmapFile(width, height, [rgb](int, int) { return rgb; });
}

}  // namespace qvtest
