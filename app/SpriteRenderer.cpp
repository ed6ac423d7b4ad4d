/*
 * Implements the sprite renderers. The manager creates and destroys renderers and draws them in
 * list order after setting the shared device states once. Each renderer keeps pooled rects in
 * per-level lists, with the non-empty levels chained from low to high through previous/next. A
 * renderer's draw walks that chain, rebuilds only the flagged values of enabled rects, and copies
 * their quads into the manager's shared vertex and index scratch. It flushes one indexed triangle
 * list whenever the texture or blend kind changes or the scratch fills. The manager's blend field
 * remembers the kind last set on the device, so a repeated kind sets no states.
 */
#include "app/SpriteRenderer.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "app/Config.h"
#include "app/ScriptStd.h"
#include "app/System.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurReport.h"

namespace {

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// Maps 0..1 to a byte, rounding to nearest. For example, 0.5 gives 127.5 + 0.5 = 128, and -3 or
// NaN gives 0.
uint32_t colourByte(float value)
{
    if (!(value > 0.0f))  // also NaN
        value = 0.0f;
    if (value > 1.0f)
        value = 1.0f;
    return uint32_t(value * 255.0f + 0.5f);
}

// Right-handed off-centre orthographic projection of left 0, right w,
// bottom h, top 0, near -1, far 1 (row vectors).
LMat orthographic(float w, float h)
{
    const float left = 0.0f, right = w, bottom = h, top = 0.0f, zn = -1.0f, zf = 1.0f;
    // Maps x 0..w to -1..1 and y 0..h to 1..-1, so y runs down. For example, y = h gives -2h/h + 1
    // = -1, and z = 0 lands on 0.5.
    LMat m = {};
    m.m[0][0] = 2.0f / (right - left);
    m.m[1][1] = 2.0f / (top - bottom);
    m.m[2][2] = 1.0f / (zn - zf);
    m.m[3][0] = (left + right) / (left - right);
    m.m[3][1] = (top + bottom) / (bottom - top);
    m.m[3][2] = zn / (zn - zf);
    m.m[3][3] = 1.0f;
    return m;
}

}  // namespace

void spriteSetBlendStates(L3DDevice& d, uint32_t kind)
{
    // Kind 0 blends by source alpha and the alpha test drops fully transparent pixels. Kind 1 adds
    // source-alpha-weighted colour. Kind 2 takes colour as already multiplied by alpha. Kind 3
    // multiplies the destination by the source colour.
    switch (kind) {
    case 0:
        d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d.SetStateRender(D3DRS_ALPHATESTENABLE, TRUE);
        d.SetStateRender(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d.SetStateRender(D3DRS_ALPHAREF, 0);
        break;
    case 1:
        d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_ONE);
        d.SetStateRender(D3DRS_ALPHATESTENABLE, TRUE);
        d.SetStateRender(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d.SetStateRender(D3DRS_ALPHAREF, 0);
        break;
    case 2:
        d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_ONE);
        d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d.SetStateRender(D3DRS_ALPHATESTENABLE, FALSE);
        break;
    case 3:
        d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
        d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        d.SetStateRender(D3DRS_ALPHATESTENABLE, FALSE);
        break;
    default:
        break;
    }
}

// ---- manager: renderers and drawing ----------------------------------------------------------

SpriteRenderer* SpriteManager::createRenderer(int32_t width, int32_t height, int32_t levelCount)
{
    // Any count up to kMaxLevels passes. Zero or negative counts become one level below.
    if (!scriptCheckRange(levelCount, INT32_MIN, kMaxLevels, L"renderer level count"))
        return nullptr;
    auto* renderer = new SpriteRenderer();
    renderer->manager = this;
    zurListPushBack(&renderers, renderer);
    renderer->width = width;
    renderer->height = height;
    // Every rect starts on level 0, so there is always one.
    renderer->levelCount = levelCount > 0 ? levelCount : 1;
    renderer->levels = new SpriteLevel[size_t(renderer->levelCount)];
    for (int32_t i = 0; i < renderer->levelCount; ++i) {
        zurListInit(&renderer->levels[i].rects, offsetof(SpriteRect, link), nullptr, nullptr);
        renderer->levels[i].previous = -1;
        renderer->levels[i].next = -1;
    }
    renderer->firstLevel = -1;
    // halfX is half a screen pixel in renderer units. For example, a 640-unit renderer on a
    // 1280-pixel-wide video mode gives 0.5 * 640 / 1280 = 0.25. Without a config or video width it
    // falls back to 0.5.
    const Config* config = system ? system->config : nullptr;
    const float screenWidth = config && config->video.width > 0 ? float(config->video.width) : float(width);
    const float screenHeight = config && config->video.height > 0 ? float(config->video.height) : float(height);
    renderer->halfX = 0.5f * float(width) / screenWidth;
    renderer->halfY = 0.5f * float(height) / screenHeight;
    zurPoolInit(&renderer->rects, SpriteRenderer::kRectsPerBlock, sizeof(SpriteRect));
    renderer->handle = spriteHandleNew(kSpriteRenderer, renderer);
    return renderer;
}

void SpriteManager::destroyRenderer(SpriteRenderer* renderer)
{
    // Rects must go before the levels array is freed, because unlinkRect reads and splices the
    // levels. destroyRect also returns each rect's image use to the manager.
    for (int32_t i = 0; i < renderer->levelCount; ++i) {
        while (auto* rect = static_cast<SpriteRect*>(zurListFirst(&renderer->levels[i].rects)))
            renderer->destroyRect(rect);
    }
    delete[] renderer->levels;
    renderer->levels = nullptr;
    zurListRemove(&renderers, renderer);
    zurPoolDestroy(&renderer->rects);
    spriteHandleDrop(renderer->handle);
    delete renderer;
}

void SpriteManager::draw()
{
    // Without a system there is no device, so nothing is drawn.
    if (!system)
        return;
    L3DDevice& d = system->device;
    d.SetStateDefault();
    d.SetStateRender(D3DRS_ZENABLE, D3DZB_FALSE);
    d.SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
    // Resets the remembered blend kind together with the device states, so that applyBlend's
    // comparison matches what the device really holds.
    blend = 0;
    spriteSetBlendStates(d, 0);
    for (auto* r = static_cast<SpriteRenderer*>(zurListFirst(&renderers)); r;
         r = static_cast<SpriteRenderer*>(zurListNext(&renderers, r)))
        r->draw();
}

// ---- rects -----------------------------------------------------------------------------------------

SpriteRect* SpriteRenderer::createRect(SpriteImage* image)
{
    void* memory = zurPoolTake(&rects);
    // An empty pool grows by one block of kRectsPerBlock rects and is asked again.
    if (!memory) {
        zurPoolGrow(&rects);
        memory = zurPoolTake(&rects);
    }
    // Value-initialises the rect, so every position, map and pivot value starts at 0.
    auto* rect = new (memory) SpriteRect();
    rect->renderer = this;
    rect->image = image;
    // Level -1 tells setLevel there is no list to unlink from yet.
    rect->level = -1;
    rect->flags = SpriteRect::kNew;
    for (L3D_RENDERER_VERTEX& v : rect->vertices)
        v.color = kOpaqueWhite;
    // The use keeps the image alive while the rect refers to it. destroyRect gives it back.
    ++image->users;
    rect->handle = spriteHandleNew(kSpriteRect, rect);
    rect->setLevel(0);
    return rect;
}

void SpriteRenderer::unlinkRect(SpriteRect* rect)
{
    SpriteLevel& level = levels[rect->level];
    zurListRemove(&level.rects, rect);
    // Once a level empties it is spliced out of the non-empty chain, and its links are cleared so
    // setLevel re-inserts it in order when it fills again.
    if (level.rects.count == 0) {
        if (level.previous >= 0)
            levels[level.previous].next = level.next;
        else
            firstLevel = level.next;
        if (level.next >= 0)
            levels[level.next].previous = level.previous;
        level.previous = -1;
        level.next = -1;
    }
    rect->level = -1;
}

void SpriteRenderer::destroyRect(SpriteRect* rect)
{
    // A null renderer marks an already destroyed rect, so a second destroy does nothing.
    if (!rect->renderer)
        return;
    unlinkRect(rect);
    rect->renderer = nullptr;
    spriteHandleDrop(rect->handle);
    rect->handle = nullptr;
    // The image is taken before the rect's memory goes back to the pool. The use is released last,
    // after the rect no longer refers to it.
    SpriteImage* image = rect->image;
    rect->image = nullptr;
    zurPoolRelease(&rects, rect);
    manager->releaseImageUse(image);
}

void SpriteRect::setLevel(int32_t target)
{
    SpriteRenderer* r = renderer;
    // Unlinking first means that moving a rect to its own level puts it at the end of that level.
    // If it was alone there, the level leaves the chain and is re-inserted.
    if (level >= 0)
        r->unlinkRect(this);
    SpriteLevel& into = r->levels[target];
    if (into.rects.count == 0) {
        // Finds the highest non-empty level below the target. For example, with levels 1 and 5
        // filled and a target of 3, the walk stops at 5 with lower = 1, so 3 goes between 1 and 5.
        int32_t lower = -1;
        for (int32_t i = r->firstLevel; i >= 0 && i < target; i = r->levels[i].next)
            lower = i;
        if (lower >= 0) {
            into.previous = lower;
            into.next = r->levels[lower].next;
            r->levels[lower].next = target;
        } else {
            into.previous = -1;
            into.next = r->firstLevel;
            r->firstLevel = target;
        }
        if (into.next >= 0)
            r->levels[into.next].previous = target;
    }
    zurListPushBack(&into.rects, this);
    level = target;
}

void SpriteRect::setColor(float red, float green, float blue)
{
    // Red goes in bits 16 to 23, green in 8 to 15, blue in 0 to 7. For example, (1, 0.5, 0) gives
    // 0xFF8000 under the kept alpha byte.
    const uint32_t rgb = colourByte(red) << 16 | colourByte(green) << 8 | colourByte(blue);
    for (L3D_RENDERER_VERTEX& v : vertices)
        v.color = (v.color & 0xFF000000u) | rgb;
}

void SpriteRect::setAlpha(float alpha)
{
    const uint32_t a = colourByte(alpha) << 24;
    for (L3D_RENDERER_VERTEX& v : vertices)
        v.color = (v.color & 0x00FFFFFFu) | a;
}

// ---- drawing -----------------------------------------------------------------------------------------

void SpriteRenderer::rebuildPositions(SpriteRect* rect) const
{
    float left, right, top, bottom;
    if (rect->flags & SpriteRect::kDrawReverseX) {
        // Mirroring measures from the right edge. For example, width 640, drawX 100, drawWidth 32
        // and pivot 0 give left 508 and right 540. The int64_t sums keep large int32 values from
        // overflowing.
        left = float(int64_t(width) - rect->drawX - rect->drawWidth + rect->pivotX);
        right = float(int64_t(width) - rect->drawX + rect->pivotX);
    } else {
        left = float(int64_t(rect->drawX) - rect->pivotX);
        right = float(int64_t(rect->drawX) - rect->pivotX + rect->drawWidth);
    }
    if (rect->flags & SpriteRect::kDrawReverseY) {
        top = float(int64_t(height) - rect->drawY - rect->drawHeight + rect->pivotY);
        bottom = float(int64_t(height) - rect->drawY + rect->pivotY);
    } else {
        top = float(int64_t(rect->drawY) - rect->pivotY);
        bottom = float(int64_t(rect->drawY) - rect->pivotY + rect->drawHeight);
    }
    // Pixel centres land on texel centres.
    left -= halfX;
    right -= halfX;
    top -= halfY;
    bottom -= halfY;
    const float xs[4] = {left, left, right, right};
    const float ys[4] = {top, bottom, top, bottom};
    // A positive angle turns the quad counterclockwise on the y-down screen. For example, a corner
    // one unit to the right of the centre ends one unit above it at a quarter turn.
    if (rect->rotation != 0.0f) {
        // About the draw position after mirroring and the half-unit shift.
        const float cx = (rect->flags & SpriteRect::kDrawReverseX) ? right - float(rect->pivotX)
                                                                   : left + float(rect->pivotX);
        const float cy = (rect->flags & SpriteRect::kDrawReverseY) ? bottom - float(rect->pivotY)
                                                                   : top + float(rect->pivotY);
        const float c = std::cos(rect->rotation);
        const float s = std::sin(rect->rotation);
        for (int k = 0; k < 4; ++k) {
            const float dx = xs[k] - cx, dy = ys[k] - cy;
            rect->vertices[k].x = cx + dx * c + dy * s;
            rect->vertices[k].y = cy - dx * s + dy * c;
            rect->vertices[k].z = 0.0f;
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            rect->vertices[k].x = xs[k];
            rect->vertices[k].y = ys[k];
            rect->vertices[k].z = 0.0f;
        }
    }
}

void SpriteRenderer::rebuildMap(SpriteRect* rect)
{
    // Map values are divided by the image's width and height to give texture coordinates in 0..1.
    const float inverseWidth = 1.0f / float(rect->image->width);
    const float inverseHeight = 1.0f / float(rect->image->height);
    float uL = float(rect->mapX) * inverseWidth;
    float uR = float(int64_t(rect->mapX) + rect->mapWidth) * inverseWidth;
    float vT = float(rect->mapY) * inverseHeight;
    float vB = float(int64_t(rect->mapY) + rect->mapHeight) * inverseHeight;
    // Swapping the edges flips the texture within the quad without moving the quad.
    if (rect->flags & SpriteRect::kMapReverseX)
        std::swap(uL, uR);
    if (rect->flags & SpriteRect::kMapReverseY)
        std::swap(vT, vB);
    const float us[4] = {uL, uL, uR, uR};
    const float vs[4] = {vT, vB, vT, vB};
    for (int k = 0; k < 4; ++k) {
        rect->vertices[k].u = us[k];
        rect->vertices[k].v = vs[k];
    }
}

void SpriteRenderer::applyBlend(uint32_t kind)
{
    if (kind == manager->blend)
        return;
    manager->blend = kind;
    spriteSetBlendStates(manager->system->device, kind);
}

void SpriteRenderer::flush(const zolt::DRef<L3DTexture>& texture, uint32_t& vertexCount, uint32_t& indexCount)
{
    L3DDevice& d = manager->system->device;
    // An empty batch draws with no texture bound.
    d.SetStateTexture(0, texture.IsEmpty() ? nullptr : texture->texture);
    d.FlushState();
    // The primitive count is indexCount / 3, i.e. two triangles per quad. vertexCount bounds the
    // vertices the indices may reach.
    d.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3, manager->indices,
                                     D3DFMT_INDEX16, manager->vertices, L3DDevice::kVertexBytes);
    // Drawing from memory unbinds the stream and the indices.
    d.boundStream = nullptr;
    d.boundIndices = nullptr;
    // The caller resets the batch texture itself.
    vertexCount = 0;
    indexCount = 0;
}

void SpriteRenderer::draw()
{
    const LMat world = LMat::Identity();
    // Identity world and view with the orthographic projection, so the vertices are in renderer
    // units.
    manager->system->renderer->SetNoLightShader(world, world, orthographic(float(width), float(height)));
    zolt::DRef<L3DTexture> batch;
    uint32_t v = 0, i = 0;
    L3D_RENDERER_VERTEX* vertexOut = manager->vertices;
    uint16_t* indexOut = manager->indices;
    for (int32_t l = firstLevel; l >= 0; l = levels[l].next) {
        ZurList& list = levels[l].rects;
        for (auto* rect = static_cast<SpriteRect*>(zurListFirst(&list)); rect;
             rect = static_cast<SpriteRect*>(zurListNext(&list, rect))) {
            // A disabled rect keeps its pending rebuild flags until it is drawn again.
            if (!(rect->flags & SpriteRect::kEnabled))
                continue;
            const zolt::DRef<L3DTexture>& texture = rect->image->texture;
            // A non-empty batch is flushed on a texture or blend change or when the next quad
            // would not fit. With the 128-vertex scratch, 31 quads fill 124 vertices, and a 32nd
            // would need 124 + 4 = 128 > 127.
            if ((v > 0 && (texture.Get() != batch.Get() || rect->blend != manager->blend)) ||
                v + 4 > SpriteManager::kVertexCapacity - 1 || i + 6 > SpriteManager::kIndexCapacity - 1) {
                flush(batch, v, i);
                batch.Reset();
            }
            if (rect->flags & SpriteRect::kRebuildPositions)
                rebuildPositions(rect);
            if (rect->flags & SpriteRect::kRebuildMap)
                rebuildMap(rect);
            // Only the rebuild flags are cleared. Enabled and mirror flags stay.
            rect->flags &= ~uint32_t(SpriteRect::kRebuildPositions | SpriteRect::kRebuildMap);
            if (batch.Get() != texture.Get())
                batch = texture;
            std::memcpy(vertexOut + v, rect->vertices, sizeof rect->vertices);
            const uint16_t base = uint16_t(v);
            // Two triangles: top-left, bottom-left, top-right, and top-right, bottom-left,
            // bottom-right.
            const uint16_t quad[6] = {base, uint16_t(base + 1), uint16_t(base + 2), uint16_t(base + 2),
                                      uint16_t(base + 1), uint16_t(base + 3)};
            std::memcpy(indexOut + i, quad, sizeof quad);
            v += 4;
            i += 6;
            // Set after the quad is queued. A rect of a different kind flushes the earlier quads
            // first, so each flush draws under the kind of its own quads.
            applyBlend(rect->blend);
        }
    }
    // Draws the quads still queued after the last level.
    if (v > 0)
        flush(batch, v, i);
    batch.Reset();
}
