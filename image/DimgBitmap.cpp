// Bitmap files: the reader of 8-, 24- and 32-bit BMP files and the writer of
// bottom-up 24-bit ones. Both speak the two little-endian headers byte by
// byte, so no structure packing is involved.
#include "image/DimgLoad.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "base/DDebug.h"
#include "base/DExcept.h"
#include "image/DimgBlt.h"

using zolt::DExceptFile;
using zolt::DFile;
using zolt::DImage;
using zolt::DRef;

namespace {

constexpr uint16_t kBitmapType = 0x4D42;  // "BM"
// On-disk sizes of both headers; the byte buffers below have exactly these lengths.
constexpr int32_t kFileHeaderBytes = 14;
constexpr int32_t kInfoHeaderBytes = 40;

// Little-endian: the first byte is the low one, so the bytes 0x42 0x4D give 0x4D42.
uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened to 32 bits before its shift, so the top byte moved by 24 never shifts into
// the sign bit of an int.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}

// A short read throws DExceptFile, so a truncated header is reported the same way as a failed
// read.
void ReadExactly(DFile& file, uint8_t* buffer, int32_t bytes)
{
    if (file.Read(buffer, bytes) != bytes)
        throw DExceptFile();
}

void WriteExactly(DFile& file, const uint8_t* buffer, int32_t bytes)
{
    if (file.Write(buffer, bytes) != bytes)
        throw DExceptFile();
}

}  // namespace

void _DimgReadFileHeader(DFile& file, DimgBitmapFileHeader& header)
{
    uint8_t b[kFileHeaderBytes];
    ReadExactly(file, b, sizeof b);
    header.type = Get16(b);
    header.size = Get32(b + 2);
    header.reserved1 = Get16(b + 6);
    header.reserved2 = Get16(b + 8);
    header.offBits = Get32(b + 10);
}

// Width and height come back signed; the loader takes a negative height to mean rows stored top
// row first.
void _DimgReadInfoHeader(DFile& file, DimgBitmapInfoHeader& header)
{
    uint8_t b[kInfoHeaderBytes];
    ReadExactly(file, b, sizeof b);
    header.size = Get32(b);
    header.width = int32_t(Get32(b + 4));
    header.height = int32_t(Get32(b + 8));
    header.planes = Get16(b + 12);
    header.bitCount = Get16(b + 14);
    header.compression = Get32(b + 16);
    header.sizeImage = Get32(b + 20);
    header.xPelsPerMeter = int32_t(Get32(b + 24));
    header.yPelsPerMeter = int32_t(Get32(b + 28));
    header.clrUsed = Get32(b + 32);
    header.clrImportant = Get32(b + 36);
}

void _DimgWriteFileHeader(DFile& file, const DimgBitmapFileHeader& header)
{
    uint8_t b[kFileHeaderBytes];
    Put16(b, header.type);
    Put32(b + 2, header.size);
    Put16(b + 6, header.reserved1);
    Put16(b + 8, header.reserved2);
    Put32(b + 10, header.offBits);
    WriteExactly(file, b, sizeof b);
}

void _DimgWriteInfoHeader(DFile& file, const DimgBitmapInfoHeader& header)
{
    uint8_t b[kInfoHeaderBytes];
    Put32(b, header.size);
    Put32(b + 4, uint32_t(header.width));
    Put32(b + 8, uint32_t(header.height));
    Put16(b + 12, header.planes);
    Put16(b + 14, header.bitCount);
    Put32(b + 16, header.compression);
    Put32(b + 20, header.sizeImage);
    Put32(b + 24, uint32_t(header.xPelsPerMeter));
    Put32(b + 28, uint32_t(header.yPelsPerMeter));
    Put32(b + 32, header.clrUsed);
    Put32(b + 36, header.clrImportant);
    WriteExactly(file, b, sizeof b);
}

bool _DimgLoadBitmap(DImage& image, DFile& file)
{
    DimgQuietFile quiet(file);
    DimgBitmapFileHeader fileHeader;
    DimgBitmapInfoHeader info;
    try {
        file.Seek(0, DFile::kBegin);
        _DimgReadFileHeader(file, fileHeader);
        _DimgReadInfoHeader(file, info);
    } catch (const DExceptFile&) {
        return false;
    }
    // Only compression codes 0 and 3 pass; any other code is refused before more is read.
    if (fileHeader.type != kBitmapType || (info.compression != 0 && info.compression != 3))
        return false;
    // The data starts biSize bytes after the info header's start; a smaller
    // size than the header just read would put the pixels inside it (and
    // the 12-byte core header of old files has other fields anyway).
    if (info.size < uint32_t(kInfoHeaderBytes))
        return false;
    if (info.bitCount != 8 && info.bitCount != 24 && info.bitCount != 32)
        return false;
    // A negative width or a height of -2^31 would turn into a huge unsigned size.
    if (info.width <= 0 || info.height == 0 || info.height == INT32_MIN)
        return false;
    // The info header's own size decides where the palette or masks start, e.g. 14 + 40 = 54, and
    // the sum must fit the int32_t passed to Seek. The file header's offBits is not consulted:
    // pixels are read right after the palette.
    if (int64_t(kFileHeaderBytes) + info.size > INT32_MAX ||
        !file.Seek(int32_t(kFileHeaderBytes + info.size), DFile::kBegin))
        return false;

    const uint32_t width = uint32_t(info.width);
    // A height of -100 gives 100 rows with topDown set.
    const uint32_t height = uint32_t(info.height < 0 ? -int64_t(info.height) : info.height);
    const bool topDown = info.height < 0;
    const uint32_t pixelBytes = info.bitCount / 8u;

    uint8_t palette[256][4] = {};  // indices the file does not supply read black
    uint32_t paletteCount = 0;
    if (info.bitCount == 8)
        paletteCount = info.clrUsed == 0 || info.clrUsed > 256 ? 256 : info.clrUsed;
    if (info.bitCount == 32 && info.compression == 3) {
        uint8_t masks[12];  // red, green and blue masks: read past, never used
        if (file.Read(masks, sizeof masks) != int32_t(sizeof masks))
            return false;
    }

    // File rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes, stored as
    // 12.
    const uint64_t rowBytes = (uint64_t(width) * pixelBytes + 3) & ~uint64_t(3);
    const uint64_t dataBytes = paletteCount * 4u + rowBytes * height;
    // A negative count from DimgBytesLeft leaves only the row-size limit in force.
    const int64_t left = DimgBytesLeft(file);
    // Refuse sizes that the file cannot hold before allocating for them.
    if (rowBytes > INT32_MAX || (left >= 0 && dataBytes > uint64_t(left)))
        return false;
    DRef<uint8_t> row;
    try {
        // Both allocations come before any pixel is read; a false from image.Create is a failed
        // read as well.
        row.Create(uint32_t(rowBytes));
        if (!image.Create(width, height, DIMG_FORMAT_RGBA8888))
            return false;
    } catch (const std::bad_alloc&) {
        return false;  // a picture too large for memory is a failed read too
    }
    // Paired with the Unlock after the loop, as the blit cells pair GetTop and Unlock; the pixel
    // writes through GetPixel happen between them.
    image.GetTop();

    const int32_t paletteBytes = int32_t(paletteCount * 4);
    // Palette entries land in the table as stored: blue, green, red, then an unused byte.
    bool complete = paletteBytes == 0 || file.Read(palette, paletteBytes) == paletteBytes;
    for (uint32_t i = 0; complete && i < height; ++i) {
        if (file.Read(row.Get(), int32_t(rowBytes)) != int32_t(rowBytes)) {
            complete = false;
            break;
        }
        // Bottom-up files hold the last image row first: with height 4, file row 0 goes to image
        // row 3.
        uint8_t* dst = image.GetPixel(0, int32_t(topDown ? i : height - 1 - i));
        const uint8_t* src = row.Get();
        for (uint32_t x = 0; x < width; ++x, dst += 4) {
            // bgr points at blue, green, red in that order, from a palette entry or from the row
            // itself; the destination order is red, green, blue, alpha.
            const uint8_t* bgr = info.bitCount == 8 ? palette[src[x]] : src + x * pixelBytes;
            dst[0] = bgr[2];
            dst[1] = bgr[1];
            dst[2] = bgr[0];
            // Only 32-bit files carry alpha, in the fourth byte; 8- and 24-bit pixels are opaque.
            dst[3] = info.bitCount == 32 ? bgr[3] : 255;
        }
    }
    image.Unlock();
    if (!complete) {
        // The next reader must find an empty image again.
        image.Free();
        return false;
    }
    return true;
}

// With throwing on, every file failure, in a header or a row, lands in the one catch; the caller's
// setting is restored on both exits.
bool DimgWriteBitmap(DFile& file, const DImage& image)
{
    const bool oldThrow = file.SetThrow(true);
    zolt::DImageReverse reverse;
    DRef<uint8_t> row;
    try {
        const uint32_t width = image.GetWidth();
        const uint32_t height = image.GetHeight();
        if (width > INT32_MAX || height > INT32_MAX)
            throw DExceptFile();
        // size and offBits are known only after the rows are written, so this first header just
        // takes its 14 bytes and is written again at the end.
        DimgBitmapFileHeader fileHeader;
        fileHeader.type = kBitmapType;
        DimgBitmapInfoHeader info;
        info.size = kInfoHeaderBytes;
        info.width = int32_t(width);
        info.height = int32_t(height);
        info.planes = 1;
        info.bitCount = 24;
        file.Seek(0, DFile::kBegin);
        _DimgWriteFileHeader(file, fileHeader);
        _DimgWriteInfoHeader(file, info);

        // Converting into a BGR888 image puts each pixel's bytes in the blue, green, red order the
        // file stores.
        if (!reverse.Create(width, height, 0, DIMG_FORMAT_BGR888))
            throw DExceptFile();
        DimgBlt(reverse, image, width, height, width, height, 0, 0);

        // Rows are padded to a multiple of 4 bytes, e.g. 15 becomes 16. Only width * 3 bytes are
        // copied in, so the bytes after them stay zero for every row.
        const uint32_t rowBytes = (reverse.GetPitch() + 3) & ~3u;
        row.Create(rowBytes);
        std::memset(row.Get(), 0, rowBytes);  // pad bytes are written as zero
        const int32_t offBits = file.Tell();
        const uint8_t* memoryRow = reverse.GetBuffer();  // bottom image row first
        for (uint32_t r = 0; r < height; ++r, memoryRow += reverse.GetPitch()) {
            std::memcpy(row.Get(), memoryRow, size_t(width) * 3);
            WriteExactly(file, row.Get(), int32_t(rowBytes));
        }

        file.Seek(0, DFile::kBegin);
        // The file's final size and the pixel offset taken after the headers now fill the fields
        // left open.
        fileHeader.size = uint32_t(file.GetSize());
        fileHeader.offBits = uint32_t(offBits);
        _DimgWriteFileHeader(file, fileHeader);
    } catch (const DExceptFile&) {
        file.SetThrow(oldThrow);
        // A caller that had throwing on gets the exception after its setting is restored;
        // otherwise the failure is logged and reported as false.
        if (oldThrow)
            throw;
        std::string line = std::string("[DimgWriteBitmap] \"") + file.GetName() + "\": Write Error\n";
        zolt::g_debug.Print(line.c_str());
        return false;
    }
    file.SetThrow(oldThrow);
    return true;
}
