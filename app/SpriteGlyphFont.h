// Glyph fonts of the sprites: a GDI font in a memory device context whose
// glyphs are rendered as 4-bit grey bitmaps (17 levels) straight into the
// alpha bits of a locked texture; the colour bits are never touched. Main
// thread only. Every failure is a fatal error report.
#pragma once

#include <cstdint>

#include <windows.h>

struct SpriteGlyphFont {
    HDC dc;
    HFONT font;
    TEXTMETRICW metrics;
    uint32_t wide;  // 1: 32-bit texels (alpha in bits 24-31); 0: A4R4G4B4 (bits 12-15)
    float scale;    // grey level 0-16 to alpha: 255/16 or 15/16
    uint8_t* buffer;
    uint32_t capacity;  // bytes; only grows
    // The last rendered glyph.
    int32_t boxWidth;
    int32_t pitch;  // boxWidth rounded up to 4
    int32_t boxHeight;
    int32_t originX;
    int32_t top;      // ascent - glyph origin y
    int32_t advance;  // A + B + C
    int32_t lineHeight;  // height + external leading
};

// A font of `size` pixels of character height (Shift-JIS character set,
// fixed pitch, modern family, face "ＭＳ ゴシック").
SpriteGlyphFont* fontCreate(int32_t size, bool wide);
void fontDestroy(SpriteGlyphFont* font);
// Renders `ch` with its black box at the cursor `pixels` (pitch in bytes,
// `width` x `height` texels available) and returns its advance; 0 without
// drawing when the box does not fit. `left` and `above` are the texels of
// the image left of and above the cursor: glyph pixels that would fall
// outside the image (a negative origin, a glyph taller than the ascent) are
// dropped.
int32_t fontRender(SpriteGlyphFont* font, uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, wchar_t ch,
                   int32_t left, int32_t above);
// The advance of 'W', used for spaces.
int32_t fontGetSpaceSize(SpriteGlyphFont* font);
