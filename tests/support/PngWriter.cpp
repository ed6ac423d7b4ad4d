/*
 * Encodes raw 8-bit samples into a PNG held in a byte vector, sending libpng's output through a
 * write callback instead of a file.
 */
#include "tests/support/PngWriter.h"

#include <stdexcept>

#include <png.h>

namespace qvtest {

namespace {

void append(png_structp png, png_bytep data, png_size_t count)
{
    // The io pointer is the output vector given to png_set_write_fn, so each block libpng emits is
    // appended to it.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

void noFlush(png_structp) {}

}  // namespace

int PngChannels(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    // Any other colour type counts as four channels, as RGBA.
    default: return 4;
    }
}

Bytes EncodePng(const PngSpec& spec, const Bytes& samples)
{
    size_t rowBytes = size_t(spec.width) * PngChannels(spec.colorType);
    if (samples.size() != rowBytes * spec.height)
        throw std::invalid_argument("EncodePng: sample count does not match the size");
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; both structures are freed and the failure
    // becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("EncodePng: libpng failed");
    }
    png_set_write_fn(png, &out, append, noFlush);
    png_set_IHDR(png, info, spec.width, spec.height, 8, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (spec.interlaced)
        png_set_interlace_handling(png);
    int passes = spec.interlaced ? 7 : 1;
    // With interlacing on, libpng takes the whole image once per Adam7 pass and picks each pass's
    // pixels itself, so every row is written seven times.
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < spec.height; ++y)
            png_write_row(png, const_cast<png_bytep>(samples.data() + y * rowBytes));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace qvtest
