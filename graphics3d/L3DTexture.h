#pragma once

// Textures of the device: a Direct3D 9 texture in the managed pool with its
// name, size, pixel format and levels, shared through counted references. The
// device's table sees every live texture without owning it; the last holder's
// release runs the destructor, which leaves the table. Texture files (vqt) are
// "JQM " containers with a "spec" entry, DXT levels in "compress" and an image
// in "raw". Every failure is fatal through l3dError. Main thread only.
#include <cstdint>

#include "base/DFile.h"
#include "base/DRef.h"
#include "graphics3d/L3DDevice.h"
#include "image/DImage.h"

class L3DTexture
{
public:
    enum : uint32_t { kKindPlain = 0, kKindCompressed = 1 };
    static constexpr uint32_t kNameMax = 263;

    ~L3DTexture();
    // Address of level 0's texels for (0, 0)-(width, height); the caller
    // unlocks level 0 itself. Only a plain texture with one level locks.
    void* Lock(uint32_t width, uint32_t height, uint32_t* pitch);

    L3DDevice* device = nullptr;  // null once the device released the texture
    IDirect3DTexture9* texture = nullptr;
    char name[kNameMax + 1] = {};  // table key; empty for unnamed textures
    uint32_t format = 0;  // DIMG_FORMAT of the texels; compressed: 0 with alpha, 1 without
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t alpha = 0;
    uint32_t levels = 0;
    uint32_t kind = kKindPlain;
};

// The texture extension list of pack lookups, and the image-only one.
extern const char* const kL3dTextureExtensions;  // "vqt:vqi:png:jpg:jpeg:bmp"
extern const char* const kL3dImageExtensions;  // "vqi:png:jpg:jpeg:bmp"

// True when `file` is a texture container: `data` then holds its "compress"
// entry (compressed wanted) or its "raw" entry, `edge` and `alpha` come from
// "spec". False, with nothing reported, when the file is no container.
bool l3dGetTextureData(zolt::DFile& file, zolt::DFile& data, uint32_t& edge, bool& alpha, bool compressed);
// Colour image `name` of the pack, with the green of "<name>_a" as its alpha
// when the pack holds one; the result is pixel format 2 (B, G, R, A).
void l3dLoadTextureImage(uint32_t pack, zolt::DImage& image, bool& alpha, const char* name);
