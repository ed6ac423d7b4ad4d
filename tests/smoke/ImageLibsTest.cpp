// libpng and libjpeg decode images that the test encodes in memory.
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "tests/support/JpegWriter.h"

namespace {

// In-memory byte store shared by the PNG writer and reader. Writes append to `data`, and reads
// consume from `pos`, which starts at 0.
struct Stream {
    std::vector<unsigned char> data;
    size_t pos = 0;
};

// `png_get_io_ptr` returns the `Stream` given to `png_set_write_fn`.
void PngWrite(png_structp png, png_bytep p, png_size_t n)
{
    auto* s = static_cast<Stream*>(png_get_io_ptr(png));
    s->data.insert(s->data.end(), p, p + n);
}
// Nothing is buffered, so a flush has nothing to do.
void PngFlush(png_structp) {}
void PngRead(png_structp png, png_bytep p, png_size_t n)
{
    auto* s = static_cast<Stream*>(png_get_io_ptr(png));
    // A read beyond the written bytes raises a libpng error instead of copying past the vector's
    // end.
    if (s->pos + n > s->data.size())
        png_error(png, "read past end");
    std::memcpy(p, s->data.data() + s->pos, n);
    s->pos += n;
}

}  // namespace

TEST(SmokeImage, PngRoundTrip)
{
    const int w = 5, h = 3;
    std::vector<unsigned char> rgba(w * h * 4);
    // Values wrap in unsigned char. For example, byte 40 becomes 280 mod 256 = 24. This gives
    // varied data across the 60 bytes.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<unsigned char>(i * 7);

    Stream s;
    png_structp wp = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(wp);
    png_set_write_fn(wp, &s, PngWrite, PngFlush);
    // Eight bits per channel with no interlacing, so each `png_write_row` call takes one 20-byte
    // row in order.
    png_set_IHDR(wp, wi, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(wp, wi);
    for (int y = 0; y < h; ++y)
        png_write_row(wp, &rgba[y * w * 4]);
    png_write_end(wp, wi);
    // `s` now holds the whole PNG, and its `pos` is still 0 for the reader.
    png_destroy_write_struct(&wp, &wi);

    png_structp rp = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(rp);
    png_set_read_fn(rp, &s, PngRead);
    png_read_info(rp, ri);
    ASSERT_EQ(png_get_image_width(rp, ri), static_cast<png_uint_32>(w));
    ASSERT_EQ(png_get_color_type(rp, ri), PNG_COLOR_TYPE_RGBA);
    std::vector<unsigned char> back(w * h * 4);
    for (int y = 0; y < h; ++y)
        png_read_row(rp, &back[y * w * 4], nullptr);
    png_destroy_read_struct(&rp, &ri, nullptr);
    EXPECT_EQ(back, rgba);
}

TEST(SmokeImage, JpegRoundTrip)
{
    EXPECT_EQ(JPEG_LIB_VERSION, 62);
    const int w = 16, h = 16;
    const qvtest::Bytes jpeg = qvtest::EncodeJpeg({w, h, 3, JCS_RGB});

    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    // The cast only satisfies the non-const parameter of `jpeg_mem_src`.
    jpeg_mem_src(&d, const_cast<unsigned char*>(jpeg.data()), jpeg.size());
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    // Output colour space and DCT method must be set before `jpeg_start_decompress`, which fixes
    // the output parameters.
    d.out_color_space = JCS_RGB;
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    ASSERT_EQ(d.output_width, static_cast<JDIMENSION>(w));
    std::vector<unsigned char> back(w * h * 3);
    // `output_scanline` counts rows delivered so far. One row is read per call, so row 2 lands at
    // offset 2×16×3 = 96.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &back[d.output_scanline * w * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(back[(y * w + x) * 3 + c], qvtest::Sample(x, y, c), 4) << x << "," << y << " " << c;
}
