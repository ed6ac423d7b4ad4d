/*
 * Creates, measures and renders glyphs of a GDI font selected into its own memory DC. fontCreate
 * sizes a reusable scratch buffer from one dense glyph's grey bitmap. fontRender asks GDI twice
 * per character, first for the size and then for the bitmap into that buffer, which grows on
 * demand. It records the glyph's box and advance in the record and ORs scaled grey levels into the
 * alpha bits of the caller's texels. Failures are reported and answered with null or 0.
 */
#include "app/SpriteGlyphFont.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/zurReport.h"

namespace {

const wchar_t kCreateFailed[] = L"Error: [%s] フォントを作成できませんでした";
const wchar_t kRenderFailed[] = L"Error: [%s] フォントをレンダリングできませんでした(%lc)";

// A dense character: its bitmap sizes the first glyph buffer.
constexpr wchar_t kDenseCharacter = L'\u78BA';

// Each FIXED is {fract, value}, so eM11 and eM22 are 1.0 and the off-diagonals 0: outlines come
// back unscaled and unrotated.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Any of the three may be null, so every partial failure of fontCreate can share this.
void freeParts(HDC dc, HFONT font, uint8_t* buffer)
{
    std::free(buffer);
    if (font)
        DeleteObject(font);
    if (dc)
        DeleteDC(dc);
}

}  // namespace

SpriteGlyphFont* fontCreate(int32_t size, bool wide)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = nullptr;
    TEXTMETRICW metrics = {};
    // Starts as GDI_ERROR so that a failed DC, font or metrics call falls through to the single
    // failure check below.
    DWORD bytes = GDI_ERROR;
    if (dc) {
        LOGFONTW description = {};
        // A negative height asks GDI to match the character height rather than the cell height.
        description.lfHeight = -size;
        description.lfWeight = FW_NORMAL;
        description.lfCharSet = SHIFTJIS_CHARSET;
        description.lfOutPrecision = OUT_DEFAULT_PRECIS;
        description.lfClipPrecision = CLIP_DEFAULT_PRECIS;
        description.lfQuality = PROOF_QUALITY;
        description.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        std::wcscpy(description.lfFaceName, L"ＭＳ ゴシック");
        font = CreateFontIndirectW(&description);
    }
    if (font) {
        SelectObject(dc, font);
        if (GetTextMetricsW(dc, &metrics)) {
            GLYPHMETRICS glyph;
            // With a zero buffer size GetGlyphOutlineW returns only the byte count the bitmap
            // needs.
            bytes = GetGlyphOutlineW(dc, kDenseCharacter, GGO_GRAY4_BITMAP, &glyph, 0, nullptr, &kIdentity);
        }
    }
    if (bytes == GDI_ERROR) {
        freeParts(dc, font, nullptr);
        zurReport(ZUR_REPORT_ERROR, kCreateFailed, "fontCreate");
        return nullptr;
    }
    // Two and a half times the dense glyph's bytes, so most later glyphs fit without a realloc;
    // e.g. 600 bytes gives 300 + 1200 = 1500. A zero count still allocates one byte, so malloc
    // never sees 0.
    uint32_t capacity = bytes / 2 + bytes * 2;
    auto* buffer = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    // calloc leaves the last-glyph fields zero until the first render.
    auto* record = static_cast<SpriteGlyphFont*>(std::calloc(1, sizeof(SpriteGlyphFont)));
    if (!buffer || !record) {
        std::free(record);
        freeParts(dc, font, buffer);
        zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
        return nullptr;
    }
    record->dc = dc;
    record->font = font;
    record->metrics = metrics;
    record->wide = wide ? 1 : 0;
    // GGO_GRAY4_BITMAP levels run 0-16, so level 16 becomes 255 for an 8-bit alpha or 15 for a
    // 4-bit one.
    record->scale = wide ? 255.0f / 16.0f : 15.0f / 16.0f;
    record->buffer = buffer;
    record->capacity = capacity;
    record->lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    return record;
}

void fontDestroy(SpriteGlyphFont* font)
{
    if (!font)
        return;
    freeParts(font->dc, font->font, font->buffer);
    std::free(font);
}

int32_t fontGetSpaceSize(SpriteGlyphFont* font)
{
    ABC abc;
    // abcB is unsigned; the cast keeps a negative A or C width from turning the sum unsigned.
    if (!GetCharABCWidthsW(font->dc, L'W', L'W', &abc)) {
        zurReport(ZUR_REPORT_ERROR, kRenderFailed, "fontGetSpaceSize", L'W');
        return 0;
    }
    return abc.abcA + int32_t(abc.abcB) + abc.abcC;
}

int32_t fontRender(SpriteGlyphFont* font, uint8_t* pixels, int32_t width, int32_t height, int32_t pitch, wchar_t ch,
                   int32_t left, int32_t above)
{
    GLYPHMETRICS glyph;
    // First pass, size only; a result of 0 is a blank glyph such as a space.
    DWORD bytes = GetGlyphOutlineW(font->dc, ch, GGO_GRAY4_BITMAP, &glyph, 0, nullptr, &kIdentity);
    if (bytes == GDI_ERROR) {
        zurReport(ZUR_REPORT_ERROR, kRenderFailed, "fontRender", ch);
        return 0;
    }
    // The buffer only grows; a smaller glyph later reuses the larger allocation.
    if (bytes > font->capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(font->buffer, bytes));
        if (!grown) {
            zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
            return 0;
        }
        font->buffer = grown;
        font->capacity = bytes;
    }
    // A blank glyph (no bitmap) still has metrics and an advance.
    if (bytes && GetGlyphOutlineW(font->dc, ch, GGO_GRAY4_BITMAP, &glyph, font->capacity, font->buffer,
                                  &kIdentity) == GDI_ERROR) {
        zurReport(ZUR_REPORT_ERROR, kRenderFailed, "fontRender", ch);
        return 0;
    }
    font->boxWidth = bytes ? int32_t(glyph.gmBlackBoxX) : 0;
    font->boxHeight = bytes ? int32_t(glyph.gmBlackBoxY) : 0;
    // GDI pads each grey-bitmap row (one byte per pixel) to 4 bytes; e.g. a box 13 wide has rows
    // of 16 bytes.
    font->pitch = (font->boxWidth + 3) & ~3;
    font->originX = glyph.gmptGlyphOrigin.x;
    // The box's first row counted down from the cell top: ascent 14 and origin y 12 put it 2 rows
    // below the cursor, and a glyph rising above the ascent gets a negative top.
    font->top = font->metrics.tmAscent - glyph.gmptGlyphOrigin.y;
    ABC abc;
    if (!GetCharABCWidthsW(font->dc, ch, ch, &abc)) {
        zurReport(ZUR_REPORT_ERROR, kRenderFailed, "fontRender", ch);
        return 0;
    }
    font->advance = abc.abcA + int32_t(abc.abcB) + abc.abcC;
    font->lineHeight = font->metrics.tmHeight + font->metrics.tmExternalLeading;

    // Only the right and bottom edges are checked here; pixels past the left or top edge of the
    // image are dropped one by one below.
    if (font->originX + font->boxWidth > width || font->top + font->boxHeight > height)
        return 0;
    const int32_t texel = font->wide ? 4 : 2;
    for (int32_t r = 0; r < font->boxHeight; ++r) {
        const int32_t y = font->top + r;
        // y is relative to the cursor and -above is the image's first row, so earlier rows lie
        // outside the image.
        if (y < -above)
            continue;
        const uint8_t* row = font->buffer + size_t(r) * size_t(font->pitch);
        for (int32_t c = 0; c < font->boxWidth; ++c) {
            const int32_t x = font->originX + c;
            if (x < -left || !row[c])
                continue;
            // Halves round up.
            const uint32_t a = uint32_t(float(row[c]) * font->scale + 0.5f);
            // Level 8 gives a = 128 for 32-bit texels or 8 for A4R4G4B4, where it is shifted into
            // the high nibble of the texel's second byte.
            uint8_t* at = pixels + ptrdiff_t(y) * pitch + ptrdiff_t(x) * texel;
            // OR merges with what is already there, so overlapping glyph pixels never clear each
            // other's alpha; colour bytes are not written.
            if (font->wide)
                at[3] = uint8_t(at[3] | a);
            else
                at[1] = uint8_t(at[1] | (a << 4));
        }
    }
    return font->advance;
}
