// Sprite resources: the manager that owns everything one screen's scripts
// make for 2D drawing (images, glyph fonts, renderers), the images (a texture
// from the archives, or an empty one to draw text into) and the fonts. Every
// object is freed with its manager at the latest. Main thread only.
#pragma once

#include <cstdint>

#include "base/DRef.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/L3DVertex.h"
#include "platform/zurCore.h"

class System;
class SpriteManager;
class SpriteRenderer;
struct SpriteGlyphFont;

// Scripts hold sprite objects as handles: a slot number, the object's kind
// and a generation, so a handle of the wrong kind or of a freed object is
// told apart from a live one (it never reaches freed memory).
enum SpriteKind : uint32_t { kSpriteImage = 1, kSpriteFont = 2, kSpriteRenderer = 3, kSpriteRect = 4 };
void* spriteHandleNew(SpriteKind kind, void* object);
// The slot becomes free and the handle dead; a null handle is ignored.
void spriteHandleDrop(void* handle);
// The object of a live handle of that kind, else null.
void* spriteHandleFind(void* handle, SpriteKind kind);
// The kind written into a handle (0 for a value that is no sprite handle);
// says nothing about liveness.
uint32_t spriteHandleKind(void* handle);
// Live handles of every manager, for tests and leak checks.
uint32_t spriteHandleCount();

struct SpriteImage {
    SpriteManager* manager;
    ZurListNode link;
    zolt::DRef<L3DTexture> texture;  // empty: no texture, drawn untextured
    int32_t width;   // logical size for the rects' map coordinates
    int32_t height;
    uint8_t unscaled;  // dynamic images keep the texture's size
    // Rects of living renderers that show this image; a destroyed image that
    // is still shown stays until its last rect goes.
    uint32_t users;
    bool destroyed;
    void* handle;
};

struct SpriteFont {
    SpriteManager* manager;
    ZurListNode link;
    SpriteGlyphFont* font;
    void* handle;
};

class SpriteManager {
public:
    static constexpr uint32_t kVertexCapacity = 128;
    static constexpr uint32_t kIndexCapacity = 256;

    SpriteManager();
    ~SpriteManager();  // releases
    SpriteManager(const SpriteManager&) = delete;
    SpriteManager& operator=(const SpriteManager&) = delete;

    // Empty lists, the drawing scratch and blend kind 0.
    void init(System* system);
    // Frees every renderer, then every font, then every image; the manager
    // may be set up again. Nothing happens when it is not set up.
    void release();
    bool isSetUp() const { return system != nullptr; }

    // The texture `name` resolved against `folder`, from the default pack
    // through the renderer's texture table; its size times the resource
    // scale. A missing file is fatal in the pack layer.
    SpriteImage* createImage(const wchar_t* folder, const wchar_t* name);
    // The largest sizes scripts may ask for: texels per side of a dynamic
    // image, pixels of a font, levels of a renderer. Larger ones (and
    // negative font sizes) are script errors and create nothing.
    static constexpr int32_t kMaxImageSide = 8192;
    static constexpr int32_t kMaxFontSize = 1024;
    static constexpr int32_t kMaxLevels = 4096;

    // An empty texture with alpha of that size (negative sizes count as 0).
    SpriteImage* createDynamicImage(int32_t width, int32_t height);
    // A glyph font of `size` pixels for the device's alpha texture format.
    SpriteFont* createFont(int32_t size);
    // Part of the image family: renderer creation and drawing live in
    // SpriteRenderer.cpp. A level count below 1 gives one level.
    SpriteRenderer* createRenderer(int32_t width, int32_t height, int32_t levelCount);
    // Draws every renderer in creation order over what is on the target.
    void draw();

    // The image is unlinked and its texture reference let go; while rects of
    // a living renderer still show it, only its handle dies and the rest
    // waits for its last rect.
    void destroyImage(SpriteImage* image);
    void destroyFont(SpriteFont* font);
    void destroyRenderer(SpriteRenderer* renderer);

    // Clears the image to transparent white and draws the text (UTF-16,
    // up to its terminator) into its alpha; the text's width and height in
    // pixels.
    void drawImageText(SpriteImage* image, SpriteFont* font, const wchar_t* text, int32_t* width, int32_t* height);

    // A rect lets go of its image (SpriteRenderer.cpp calls this).
    void releaseImageUse(SpriteImage* image);

    System* system = nullptr;
    ZurList images;
    ZurList fonts;
    ZurList renderers;
    L3D_RENDERER_VERTEX* vertices = nullptr;  // kVertexCapacity
    uint16_t* indices = nullptr;              // kIndexCapacity
    uint32_t blend = 0;  // current blend kind while drawing

private:
    SpriteImage* newImage(const zolt::DRef<L3DTexture>& texture, bool unscaled);
    void freeImage(SpriteImage* image);
};
