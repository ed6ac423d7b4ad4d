#pragma once
// PNG test pictures encoded in memory with libpng, 8 bits a sample.
#include <cstdint>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct PngSpec {
    uint32_t width, height;
    int colorType;  // PNG_COLOR_TYPE_GRAY, _RGB or _RGB_ALPHA
    bool interlaced = false;
};

// Channels of the colour type, in PNG order (grey; or R, G, B and A).
int PngChannels(int colorType);
// `samples`: rows top to bottom, each width * PngChannels bytes.
Bytes EncodePng(const PngSpec& spec, const Bytes& samples);

}  // namespace qvtest
