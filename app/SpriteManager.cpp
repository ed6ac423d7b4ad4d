/*
 * Keeps the table behind the sprite handles scripts hold and the manager that creates and frees
 * images and fonts. A handle packs a slot index, a kind and the slot's generation; dropping it
 * bumps the generation so stale copies fail lookup. The manager links each object into its own
 * intrusive list and counts image users so a shown image outlives its destroy call. It also fills
 * dynamic images with text through the glyph font. The slot table, its free list and the live
 * count are shared by every manager.
 */
#include "app/SpriteManager.h"

#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <vector>

#include "app/AppMain.h"
#include "app/Config.h"
#include "app/LFmZurvo.h"
#include "app/ScriptStd.h"
#include "app/SpriteGlyphFont.h"
#include "app/SpriteRenderer.h"
#include "app/System.h"
#include "graphics3d/L3DRenderer.h"
#include "image/DImage.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

// ---- handles ---------------------------------------------------------------------------------

namespace {

// handle = generation << 32 | kind << 28 | (slot + 1); 0 is never a handle.
constexpr uint32_t kSlotBits = 28;
// The low 28 bits hold slot + 1 and the four above them the kind; e.g. slot index 4, kind 2,
// generation 3 gives 0x320000005.
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;

struct HandleSlot {
    void* object;  // null while free
    uint32_t kind;
    uint32_t generation;
};

// Function-local statics are built on first use, whatever the order of static initialisation.
std::vector<HandleSlot>& handleSlots()
{
    static std::vector<HandleSlot> slots;
    return slots;
}

std::vector<uint32_t>& freeSlots()
{
    static std::vector<uint32_t> slots;
    return slots;
}

uint32_t liveHandles = 0;

// Null for slot bits 0, an index past the table, a free slot, or a generation or kind other than
// the slot's current one.
HandleSlot* slotOf(void* handle)
{
    const uint64_t value = reinterpret_cast<uintptr_t>(handle);
    const uint32_t slot = uint32_t(value & kSlotMask);
    std::vector<HandleSlot>& slots = handleSlots();
    if (slot == 0 || slot > slots.size())
        return nullptr;
    HandleSlot& s = slots[slot - 1];
    if (!s.object || s.generation != uint32_t(value >> 32) || s.kind != ((value >> kSlotBits) & 0xF))
        return nullptr;
    return &s;
}

}  // namespace

void* spriteHandleNew(SpriteKind kind, void* object)
{
    std::vector<HandleSlot>& slots = handleSlots();
    uint32_t slot;
    // Freed slots are reused last-in first-out; their generation was already bumped when dropped.
    if (!freeSlots().empty()) {
        slot = freeSlots().back();
        freeSlots().pop_back();
    } else {
        // A new slot starts at generation 1.
        slots.push_back(HandleSlot{nullptr, 0, 1});
        slot = uint32_t(slots.size() - 1);
    }
    HandleSlot& s = slots[slot];
    s.object = object;
    s.kind = kind;
    ++liveHandles;
    const uint64_t value = uint64_t(s.generation) << 32 | uint64_t(kind) << kSlotBits | (slot + 1);
    return reinterpret_cast<void*>(uintptr_t(value));
}

void spriteHandleDrop(void* handle)
{
    HandleSlot* s = slotOf(handle);
    if (!s)
        return;
    s->object = nullptr;
    // A later handle of this slot never equals an earlier one.
    ++s->generation;
    --liveHandles;
    // The slot index is the pointer's distance from the table start; nothing resizes the vector in
    // between, so the pointer is still valid.
    freeSlots().push_back(uint32_t(s - handleSlots().data()));
}

void* spriteHandleFind(void* handle, SpriteKind kind)
{
    HandleSlot* s = slotOf(handle);
    // slotOf already matched the handle's kind bits against the slot; this also demands the kind
    // the caller asks for.
    return s && s->kind == kind ? s->object : nullptr;
}

uint32_t spriteHandleKind(void* handle)
{
    const uint64_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & kSlotMask) == 0)
        return 0;
    const uint32_t kind = uint32_t((value >> kSlotBits) & 0xF);
    // Kinds outside 1-4 read as 0, as does any value whose slot bits are 0.
    return kind >= kSpriteImage && kind <= kSpriteRect ? kind : 0;
}

uint32_t spriteHandleCount()
{
    return liveHandles;
}

// ---- manager -----------------------------------------------------------------------------------

SpriteManager::SpriteManager()
{
    // The lists are set up here so release can walk them even before init.
    zurListInit(&images, offsetof(SpriteImage, link), nullptr, nullptr);
    zurListInit(&fonts, offsetof(SpriteFont, link), nullptr, nullptr);
    zurListInit(&renderers, offsetof(SpriteRenderer, link), nullptr, nullptr);
}

SpriteManager::~SpriteManager()
{
    release();
}

void SpriteManager::init(System* owner)
{
    // Releasing first lets init run again on a set-up manager without losing its earlier objects
    // or scratch arrays.
    release();
    zurListInit(&images, offsetof(SpriteImage, link), nullptr, nullptr);
    zurListInit(&fonts, offsetof(SpriteFont, link), nullptr, nullptr);
    zurListInit(&renderers, offsetof(SpriteRenderer, link), nullptr, nullptr);
    vertices = static_cast<L3D_RENDERER_VERTEX*>(
        zurCheckAlloc(std::calloc(kVertexCapacity, sizeof(L3D_RENDERER_VERTEX))));
    indices = static_cast<uint16_t*>(zurCheckAlloc(std::calloc(kIndexCapacity, sizeof(uint16_t))));
    blend = 0;
    system = owner;
}

void SpriteManager::release()
{
    // system is set only by init, so a manager never set up, or already released, frees nothing.
    if (!system)
        return;
    std::free(vertices);
    std::free(indices);
    vertices = nullptr;
    indices = nullptr;
    // Renderers go before images; the last loop frees every image still linked, destroyed or not,
    // since freeImage does not look at users.
    while (auto* renderer = static_cast<SpriteRenderer*>(zurListFirst(&renderers)))
        destroyRenderer(renderer);
    while (auto* font = static_cast<SpriteFont*>(zurListFirst(&fonts)))
        destroyFont(font);
    while (auto* image = static_cast<SpriteImage*>(zurListFirst(&images)))
        freeImage(image);
    system = nullptr;
}

SpriteImage* SpriteManager::newImage(const zolt::DRef<L3DTexture>& texture, bool unscaled)
{
    auto* image = new SpriteImage();
    image->manager = this;
    zurListPushBack(&images, image);
    image->texture = texture;
    image->unscaled = unscaled ? 1 : 0;
    // An empty texture still gets a 1×1 logical size, so map sizes taken from it are never 0.
    if (texture.IsEmpty()) {
        image->width = 1;
        image->height = 1;
    } else {
        // Archive images are sized by the resource scale: a 256×128 texture at scale 2 is 512×256
        // in map coordinates; without a config the scale is 1.
        const int32_t scale = unscaled || !system->config ? 1 : system->config->resourceScale;
        image->width = int32_t(texture->width) * scale;
        image->height = int32_t(texture->height) * scale;
    }
    image->handle = spriteHandleNew(kSpriteImage, image);
    return image;
}

void SpriteManager::freeImage(SpriteImage* image)
{
    zurListRemove(&images, image);
    // An image whose handle destroyImage already dropped has a null handle here, which
    // spriteHandleDrop ignores.
    spriteHandleDrop(image->handle);
    image->texture.Reset();
    delete image;
}

SpriteImage* SpriteManager::createImage(const wchar_t* folder, const wchar_t* name)
{
    // The name against the folder (at most 128 characters), as an 8-bit
    // pack path in the system's code page.
    wchar_t path[128];
    // A null folder or name counts as an empty string.
    zurPathMakeAbsolute(path, folder ? folder : L"", 128, name ? name : L"");
    char narrow[128];
    packPathToBytes(narrow, sizeof narrow, path);
    zolt::DRef<L3DTexture> texture = system->renderer->GetTexture(g_defaultPack, narrow, false);
    return newImage(texture, false);
}

SpriteImage* SpriteManager::createDynamicImage(int32_t width, int32_t height)
{
    // The lower bound INT32_MIN lets negative sizes through to be turned into 0 below; only sizes
    // above 8192 are refused.
    if (!scriptCheckRange(width, INT32_MIN, kMaxImageSide, L"image width") ||
        !scriptCheckRange(height, INT32_MIN, kMaxImageSide, L"image height"))
        return nullptr;
    zolt::DRef<L3DTexture> texture =
        system->device.CreateTempTexture(uint32_t(width > 0 ? width : 0), uint32_t(height > 0 ? height : 0));
    // Dynamic images are unscaled, so their logical size equals the texture's.
    return newImage(texture, true);
}

SpriteFont* SpriteManager::createFont(int32_t size)
{
    if (!scriptCheckRange(size, 0, kMaxFontSize, L"font size"))
        return nullptr;
    // The glyph writer uses 32-bit texels unless this entry of the device's format table is
    // A4R4G4B4; drawImageText refuses textures that do not match this choice.
    const bool wide = system->device.textureFormats[3] != DIMG_FORMAT_ARGB4444;
    SpriteGlyphFont* glyphs = fontCreate(size, wide);
    if (!glyphs)
        return nullptr;
    auto* font = new SpriteFont();
    font->manager = this;
    font->font = glyphs;
    zurListPushBack(&fonts, font);
    font->handle = spriteHandleNew(kSpriteFont, font);
    return font;
}

void SpriteManager::destroyImage(SpriteImage* image)
{
    // Destroying an image that is already waiting for its last rect does nothing more, since its
    // handle is gone.
    if (image->destroyed)
        return;
    if (image->users) {
        // Still shown: the script's handle dies now, the image with its last rect.
        image->destroyed = true;
        spriteHandleDrop(image->handle);
        image->handle = nullptr;
        return;
    }
    freeImage(image);
}

void SpriteManager::releaseImageUse(SpriteImage* image)
{
    // Only an image the script destroyed is freed when its last user leaves; one still held by its
    // handle stays with zero users.
    if (--image->users == 0 && image->destroyed)
        freeImage(image);
}

void SpriteManager::destroyFont(SpriteFont* font)
{
    fontDestroy(font->font);
    zurListRemove(&fonts, font);
    spriteHandleDrop(font->handle);
    delete font;
}

void SpriteManager::drawImageText(SpriteImage* image, SpriteFont* font, const wchar_t* text, int32_t* outWidth,
                                  int32_t* outHeight)
{
    SpriteGlyphFont* glyphs = font->font;
    int32_t textWidth = 0;
    int32_t textHeight = 0;
    L3DTexture* texture = image->texture.Get();
    if (!texture) {
        // Nothing to draw into: only the measure of one empty line.
        *outWidth = 0;
        *outHeight = glyphs->lineHeight;
        return;
    }
    const uint32_t w = texture->width;
    const uint32_t h = texture->height;
    // Both 32-bit orders are treated alike: the clear sets bytes 0-2 to 0xFF and the glyph writer
    // touches only byte 3.
    const bool wide = texture->format == DIMG_FORMAT_RGBA8888 || texture->format == DIMG_FORMAT_BGRA8888;
    const bool narrow = texture->format == DIMG_FORMAT_ARGB4444;
    // The glyph writer steps and writes by the font's texel (alpha in the
    // top byte of 32 bits, or in the top 4 bits of A4R4G4B4). Any other
    // image, from the archives in a colour format, would be written past
    // its rows or in its colour bits.
    const bool writable = texture->kind == L3DTexture::kKindPlain && (glyphs->wide ? wide : narrow);
    if (!writable) {
        // A texture that is not plain reports format 0xFFFFFFFF; like the missing texture, it gets
        // the measure of one empty line.
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: %ls can't write an image of format(%u)", L"",
                  L"spriteDrawImageText", texture->kind == L3DTexture::kKindPlain ? texture->format : 0xFFFFFFFFu);
        *outWidth = 0;
        *outHeight = glyphs->lineHeight;
        return;
    }

    // Transparent white: alpha 0, every colour bit set.
    uint32_t pitch = 0;
    // First lock: every texel becomes white with alpha 0, so the glyph alpha ORed in later starts
    // from nothing.
    uint8_t* bits = static_cast<uint8_t*>(texture->Lock(w, h, &pitch));
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = bits + size_t(y) * pitch;
        for (uint32_t x = 0; x < w; ++x) {
            if (wide) {
                row[x * 4 + 0] = 0xFF;
                row[x * 4 + 1] = 0xFF;
                row[x * 4 + 2] = 0xFF;
                row[x * 4 + 3] = 0x00;
            } else if (narrow) {
                row[x * 2 + 0] = 0xFF;
                // A4R4G4B4 as 0x0FFF in little-endian order: byte 0 holds green and blue, byte 1
                // red in its low nibble and alpha 0 in its high one.
                row[x * 2 + 1] = 0x0F;
            }
        }
    }
    texture->texture->UnlockRect(0);

    // Second lock, for drawing: the cursor is rowStart rows down and x texels across, with the
    // room left to its right and below it.
    bits = static_cast<uint8_t*>(texture->Lock(w, h, &pitch));
    const int32_t texel = narrow ? 2 : 4;
    int32_t rowStart = 0;  // rows above the cursor's line
    int32_t x = 0;
    int32_t availableWidth = int32_t(w);
    int32_t availableHeight = int32_t(h);
    int32_t lineWidth = 0;
    for (const wchar_t* p = text; *p; ++p) {
        const wchar_t ch = *p;
        if (ch == L'\n') {
            if (lineWidth > textWidth)
                textWidth = lineWidth;
            textHeight += glyphs->lineHeight;
            // The line step is clamped to the rows left, so the cursor never passes the bottom: 40
            // rows at line height 18 put it at rows 18, 36, then 40 with no room, after which
            // every glyph with ink fails the fit check and advances 0.
            const int32_t down = glyphs->lineHeight < availableHeight ? glyphs->lineHeight : availableHeight;
            rowStart += down;
            availableHeight -= down;
            x = 0;
            availableWidth = int32_t(w);
            lineWidth = 0;
            continue;
        }
        if (ch == L'\r')
            continue;
        // x and rowStart double as the texels left of and above the cursor, so glyph pixels
        // reaching before the image start are dropped.
        int32_t advance;
        // Spaces are not rendered: a space takes the advance of 'W', and U+3000 twice that.
        if (ch == L' ')
            advance = fontGetSpaceSize(glyphs);
        else if (ch == L'\u3000')
            advance = 2 * fontGetSpaceSize(glyphs);
        else
            advance = fontRender(glyphs, bits + size_t(rowStart) * pitch + size_t(x) * texel, availableWidth,
                                 availableHeight, int32_t(pitch), ch, x, rowStart);
        // The width counts the full advance even where the cursor is clamped; a glyph that did not
        // fit returned 0 and adds nothing.
        lineWidth += advance;
        // The cursor stops at the right edge: with 5 texels left an advance of 12 moves it 5 and
        // leaves no room.
        const int32_t step = advance < availableWidth ? advance : availableWidth;
        if (step > 0) {
            x += step;
            availableWidth -= step;
        }
    }
    if (lineWidth > textWidth)
        textWidth = lineWidth;
    // The last line, even an empty one, adds one line height, so empty text measures 0 wide and
    // one line high.
    textHeight += glyphs->lineHeight;
    texture->texture->UnlockRect(0);
    *outWidth = textWidth;
    *outHeight = textHeight;
}
