// PNG images for the platform's own video layer: an information hook that
// reads the size and the optional ".ait" sidecar (cells and blending), and a
// decode hook into 32-bit or 16-bit pixels. The game loads its images
// elsewhere; starting this module only fills its table of hooks.
#pragma once

#include <cstdint>

#include "platform/zurCore.h"

struct ZurFile;

enum ZurImageFlags : uint32_t {
    ZUR_IMAGE_ALPHA = 1,
    ZUR_IMAGE_POW2_WIDTH = 2,   // cell width is a power of two
    ZUR_IMAGE_POW2_HEIGHT = 4,  // cell height is a power of two
    ZUR_IMAGE_SQUARE = 8,       // cells are square
};

// 0 none, 1 test, 2 alpha, 3 add, 4 addalpha, 5 mul, 6 rmul.
enum ZurImageBlend : uint32_t {
    ZUR_BLEND_NONE,
    ZUR_BLEND_TEST,
    ZUR_BLEND_ALPHA,
    ZUR_BLEND_ADD,
    ZUR_BLEND_ADDALPHA,
    ZUR_BLEND_MUL,
    ZUR_BLEND_RMUL,
};

struct ZurImageInfo {
    uint32_t width;
    uint32_t height;
    uint32_t cellsAcross;
    uint32_t cellsDown;
    uint32_t cellWidth;
    uint32_t cellHeight;
    uint32_t flags;
    uint32_t blend;
};

// Destination kinds of the decode hook. 32-bit pixels are A8R8G8B8 (bytes
// B, G, R, A); the 16-bit ones take each channel's top bits.
enum ZurImageKind : int {
    ZUR_IMAGE_A8R8G8B8 = 0,
    ZUR_IMAGE_A4R4G4B4 = 1,
    ZUR_IMAGE_A1R5G5B5 = 5,
    ZUR_IMAGE_R5G6B5 = 6,
};

// Reads from the start of `file`: width and height of the PNG, then the
// sidecar `path` with the extension "ait" (path in the file layer's form).
// 1, or 0x80000006 when the file is not a PNG or cannot be read.
typedef ZurResult (*ZurImageInfoHook)(ZurImageInfo* info, const wchar_t* path, ZurFile* file);
// Decodes the PNG from the start of `file` into `pixels`: `pitch` bytes a row,
// `rows` rows. 1; 0x80000006 for another kind, a set flag or a broken PNG;
// 0x80000004 when the pitch or the row count is too small for the image.
typedef ZurResult (*ZurImageDecodeHook)(void* pixels, int kind, uint32_t pitch, uint32_t rows,
                                        const ZurImageInfo* info, uint32_t flag, ZurFile* file);

struct ZurImageHooks {
    ZurImageInfoHook info;
    ZurImageDecodeHook decode;
};

// Once; registers zurImageExit for process exit.
void zurImageInit();
void zurImageExit();
bool zurImageStarted();
// The table the module fills (both null before zurImageInit).
const ZurImageHooks* zurImageGetHooks();

// The hooks themselves.
ZurResult _zurImagePngInfo(ZurImageInfo* info, const wchar_t* path, ZurFile* file);
ZurResult _zurImagePngDecode(void* pixels, int kind, uint32_t pitch, uint32_t rows, const ZurImageInfo* info,
                             uint32_t flag, ZurFile* file);
// Sets the defaults, reads the sidecar of `path` when there is one and derives
// the cell fields from info->width and info->height.
void _zurImageLoadCommonInfo(ZurImageInfo* info, const wchar_t* path);
