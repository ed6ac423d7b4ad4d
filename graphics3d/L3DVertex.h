#pragma once
// The 56-byte vertex of models, effects and sprites (flexible vertex format
// 0x815E). Object files store run-time vertices in exactly this layout.
#include <cstdint>

struct L3D_RENDERER_VERTEX
{
    float x, y, z;
    float weights[4];  // blend weights w0 to w3
    uint8_t slots[4];  // bone-slot bytes s0 to s3: 0 the part root, s the palette entry s - 1
    float nx, ny, nz;
    uint32_t color;  // D3DCOLOR: alpha 24-31, red 16-23, green 8-15, blue 0-7
    float u, v;
};
static_assert(sizeof(L3D_RENDERER_VERTEX) == 56, "the vertex layout is fixed by the file format");
