#pragma once
// JPEG test pictures encoded in memory with libjpeg: baseline or
// progressive, grey, colour or CMYK, with an optional comment marker.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct JpegSpec {
    int width, height, components;
    J_COLOR_SPACE space;
    size_t commentBytes = 0;  // a COM marker of this size before the frame
    bool progressive = false;
    // One grey level, coded with Huffman tables fitted to it: as few bits as
    // a picture can take.
    bool flat = false;
};

JpegSpec Progressive(JpegSpec s);
JpegSpec Flat(JpegSpec s);

// Pixel (x, y) of the test picture, one byte per component: smooth, so the
// decoder reproduces it closely.
uint8_t Sample(int x, int y, int c);

// Encoded at quality 100 without chroma subsampling.
Bytes EncodeJpeg(const JpegSpec& s);

}  // namespace qvtest
