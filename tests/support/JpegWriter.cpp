/*
 * Produces JPEG bytes in memory with libjpeg for decoder tests. Progressive and Flat return a copy
 * of a JpegSpec with one flag set. EncodeJpeg feeds rows of Sample values, or a constant 128 when
 * flat, through a compressor writing to memory, then copies the result into Bytes.
 */
#include "tests/support/JpegWriter.h"

#include <cstdlib>

namespace qvtest {

JpegSpec Progressive(JpegSpec s)
{
    s.progressive = true;
    return s;
}

JpegSpec Flat(JpegSpec s)
{
    s.flat = true;
    return s;
}

uint8_t Sample(int x, int y, int c)
{
    // Wraps modulo 256: Sample(2, 3, 1) is 40 + 16 + 15 + 60 = 131, while Sample(30, 0, 2) is 400,
    // stored as 144.
    return uint8_t(40 + 8 * x + 5 * y + 60 * c);
}

Bytes EncodeJpeg(const JpegSpec& s)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outBytes = 0;
    jpeg_mem_dest(&info, &out, &outBytes);
    info.image_width = JDIMENSION(s.width);
    info.image_height = JDIMENSION(s.height);
    info.input_components = s.components;
    info.in_color_space = s.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    info.comp_info[0].h_samp_factor = 1;  // no chroma subsampling: pixels stay close
    info.comp_info[0].v_samp_factor = 1;
    if (s.progressive)
        jpeg_simple_progression(&info);
    // Optimized Huffman tables fitted to a single grey level make the smallest file.
    info.optimize_coding = s.flat ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    if (s.commentBytes)
        jpeg_write_marker(&info, JPEG_COM, Bytes(s.commentBytes, 'c').data(), unsigned(s.commentBytes));
    std::vector<uint8_t> row(size_t(s.width) * s.components);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c)
                row[size_t(x) * s.components + c] = s.flat ? 128 : Sample(x, y, c);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(out, out + outBytes);
    // jpeg_mem_dest allocated the output with malloc, so it is freed only after being copied into
    // `bytes`.
    std::free(out);
    return bytes;
}

}  // namespace qvtest
