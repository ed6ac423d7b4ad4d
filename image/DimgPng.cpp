// PNG files and the program's YKI images (a PNG stream without its signature
// behind an 8-byte header, stored plain or with every byte XORed with its
// offset). libpng reports errors through _DimgPngMessage, which throws, so a
// damaged stream unwinds out of the library to _DimgLoadYKI; warnings go
// through _DimgPngWarning, which throws too unless libpng merely drops an
// ancillary chunk.
#include "image/DimgLoad.h"

#include <cstdint>
#include <string>

#include <png.h>

#include "base/DDebug.h"

using zolt::DFile;
using zolt::DImage;

namespace {

constexpr uint32_t kYkiPlain = 0x88494B59;  // "YKI" 0x88
constexpr uint32_t kYkiPlainSecond = 0xCCBBAA99;
constexpr uint32_t kYkiScrambled = 0xCC494B59;  // "YKI" 0xCC
constexpr uint32_t kYkiScrambledSecond = 0x8899AABB;
// Deflate makes at most 1032 bytes of one stored byte.
constexpr uint64_t kMostInflation = 1032;

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

DFile& IoFile(png_structp png)
{
    return *static_cast<DFile*>(png_get_io_ptr(png));
}

// Everything after the signature: header chunks, transformations, rows.
// `created` tells the caller that the image holds pixels of this call.
bool DecodePng(png_structp png, png_infop info, DImage& image, bool& created)
{
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    // The rest of the file must be able to hold the pixels it claims before
    // memory is set aside for them.
    const uint64_t pixelBytes =
        uint64_t(width) * height * png_get_channels(png, info) * unsigned(depth) / 8;
    const int64_t left = DimgBytesLeft(IoFile(png));
    if (left >= 0 && pixelBytes > uint64_t(left) * kMostInflation)
        png_error(png, "image larger than its data");

    bool alpha = false;
    if (depth == 16) {
        png_set_strip_16(png);
        png_set_swap(png);
    } else if (depth < 8) {
        png_set_packing(png);
        png_set_packswap(png);
    }
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    else if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) {
        png_set_tRNS_to_alpha(png);
        alpha = true;
    }
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0 || transparency) {
        png_set_invert_alpha(png);
        alpha = true;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);

    if (!image.Create(width, height, alpha ? DIMG_FORMAT_RGBA8888 : DIMG_FORMAT_RGB888))
        return false;
    created = true;
    // libpng writes whole decoded rows: they must fit the image's rows.
    if (rowBytes > image.GetPitch())
        return false;
    // The image rows themselves are the per-row storage, so each pass of an
    // interlaced file adds its pixels to what the earlier passes left.
    for (int pass = 0; pass < passes; ++pass) {
        uint8_t* row = image.GetTop();
        for (png_uint_32 y = 0; y < height; ++y, row = image.NextLine(row))
            png_read_row(png, row, nullptr);
        image.Unlock();
    }
    png_read_end(png, info);
    return true;
}

}  // namespace

void _DimgPngMessage(png_structp, png_const_charp message)
{
    std::string line = "[Error] ";
    if (message)
        line += message;
    line += "\n";
    zolt::g_debug.Print(line.c_str());
    throw 0;
}

// libpng goes on after every warning. One raised while it reads an ancillary
// chunk means that it ignores or drops that chunk: a colour profile or gamma
// it dislikes, a bad CRC, a chunk out of place. The picture is whole, and it
// loads quietly, as it did before libpng checked such chunks. A warning in a
// critical chunk (the header, the palette, the image data) concerns the
// picture itself and ends the read as an error does.
void _DimgPngWarning(png_structp png, png_const_charp message)
{
    // Bit 5 of a chunk type's first letter: set (lower case) for ancillary.
    const png_uint_32 ancillary = 0x20000000;
    if ((png_get_io_chunk_type(png) & ancillary) != 0)
        return;
    _DimgPngMessage(png, message);
}

void _DimgPngRead(png_structp png, png_bytep data, size_t length)
{
    if (length > INT32_MAX || IoFile(png).Read(data, int32_t(length)) != int32_t(length))
        png_error(png, "can't read data");
}

void _DimgPngReadScrambled(png_structp png, png_bytep data, size_t length)
{
    const int32_t position = IoFile(png).Tell();
    if (position < 0)
        png_error(png, "can't read data.");
    _DimgPngRead(png, data, length);
    for (size_t i = 0; i < length; ++i)
        data[i] ^= uint8_t(position + i);
}

bool _DimgLoadYKI(DImage& image, DFile& file)
{
    DimgQuietFile quiet(file);
    uint8_t head[8];
    if (!file.Seek(0, DFile::kBegin) || file.Read(head, 4) != 4)
        return false;
    png_rw_ptr reader = _DimgPngRead;
    int signatureBytes = 4;
    if (png_sig_cmp(head, 0, 4) != 0) {
        const uint32_t first = Get32(head);
        if (first != kYkiPlain && first != kYkiScrambled)
            return false;
        if (file.Read(head + 4, 4) != 4)
            return false;
        const uint32_t second = Get32(head + 4);
        if (second != (first == kYkiPlain ? kYkiPlainSecond : kYkiScrambledSecond))
            return false;
        if (first == kYkiScrambled)
            reader = _DimgPngReadScrambled;
        signatureBytes = 8;
    }

    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, _DimgPngMessage, _DimgPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    bool ok = false;
    bool created = false;
    try {
        png_set_read_fn(png, &file, reader);
        png_set_sig_bytes(png, signatureBytes);
        ok = DecodePng(png, info, image, created);
    } catch (...) {
        ok = false;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    // Rows decoded before the damage are no picture: the image is empty
    // again for the next reader.
    if (!ok && created)
        image.Free();
    return ok;
}
