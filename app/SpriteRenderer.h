// Sprite renderers: a layered set of rects with its own coordinate space
// (width x height units over the whole viewport, y down) and a fixed number
// of levels. Rects are drawn from the lowest level up and, within a level, in
// the order they were put there; consecutive rects of one texture and blend
// kind go to the device in one indexed draw (at most 31 rects). Positions and
// texture coordinates are rebuilt lazily, at draw time, only for enabled
// rects whose values changed. Main thread only.
#pragma once

#include <cstdint>

#include "app/SpriteManager.h"
#include "graphics3d/L3DVertex.h"
#include "platform/zurCore.h"

class SpriteRenderer;

struct SpriteRect {
    enum : uint32_t {
        kEnabled = 0x01,
        kDrawReverseX = 0x02,
        kDrawReverseY = 0x04,
        kMapReverseX = 0x08,
        kMapReverseY = 0x10,
        kRebuildPositions = 0x20,
        kRebuildMap = 0x40,
        kNew = kEnabled | kRebuildPositions | kRebuildMap,
    };

    // Takes the rect out of its level and appends it to `level` (which the
    // caller has checked against the renderer's level count).
    void setLevel(int32_t level);
    // Floats clamped to 0..1, times 255, rounded; the alpha byte is kept.
    void setColor(float red, float green, float blue);
    // The alpha byte the same way; the colour bytes are kept.
    void setAlpha(float alpha);

    SpriteRenderer* renderer;  // null once destroyed
    SpriteImage* image;
    int32_t level;  // -1 while in no level
    ZurListNode link;
    uint32_t flags;
    L3D_RENDERER_VERTEX vertices[4];  // top-left, bottom-left, top-right, bottom-right
    int32_t pivotX, pivotY;
    int32_t drawX, drawY, drawWidth, drawHeight;
    float rotation;  // radians
    int32_t mapX, mapY, mapWidth, mapHeight;  // image's logical units
    uint32_t blend;  // 0 to 3
    void* handle;
};

struct SpriteLevel {
    ZurList rects;
    int32_t previous;  // next lower non-empty level, -1 none
    int32_t next;      // next higher non-empty level, -1 none
};

class SpriteRenderer {
public:
    static constexpr uint32_t kRectsPerBlock = 64;
    // Rects per draw call: four vertices each within the 128-vertex scratch.
    static constexpr uint32_t kBatchRects = 31;

    // A new rect for the image on level 0: opaque white, enabled, both
    // rebuilds pending, every value 0.
    SpriteRect* createRect(SpriteImage* image);
    // Nothing when the rect has already gone.
    void destroyRect(SpriteRect* rect);
    void draw();

    SpriteManager* manager;
    ZurListNode link;
    int32_t width;
    int32_t height;
    int32_t levelCount;
    SpriteLevel* levels;
    int32_t firstLevel;  // lowest non-empty level, -1 when all are empty
    float halfX;  // half a screen pixel in renderer units
    float halfY;
    ZurPool rects;
    void* handle;

private:
    friend class SpriteManager;
    friend struct SpriteRect;
    void unlinkRect(SpriteRect* rect);
    void rebuildPositions(SpriteRect* rect) const;
    static void rebuildMap(SpriteRect* rect);
    void flush(const zolt::DRef<L3DTexture>& texture, uint32_t& vertexCount, uint32_t& indexCount);
    void applyBlend(uint32_t kind);
};

// The device states of a blend kind (0 to 3); other kinds change nothing.
void spriteSetBlendStates(class L3DDevice& device, uint32_t kind);
