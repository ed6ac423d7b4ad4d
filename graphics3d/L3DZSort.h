#pragma once
// Depth-sorted drawing: translucent geometry is registered during a frame as
// groups of elements that own copies of their vertices and indices, and drawn
// far to near at the end of the view. Groups and elements come from pooled
// blocks that live as long as the renderer. Main thread only.
#include <cstdint>

#include "base/DList.h"
#include "base/DObject.h"
#include "graphics3d/L3DVertex.h"

class L3DRenderer;

// Draws one batch: the indices (a triangle list) refer to the given vertices.
using L3D_RENDERER_ZSDCALLBACK = void (*)(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices,
                                          uint32_t vertexCount, const unsigned short* indices, uint32_t indexCount,
                                          uintptr_t userData);

// One element as the registering code describes it; the renderer copies what
// it needs, so the request and its arrays may go once the call returns.
struct L3D_RENDERER_ZSDREQUEST
{
    enum : uint32_t { kKeepOrder = 2 };

    L3D_RENDERER_ZSDREQUEST* next;  // next element of the same group; null ends
    uint32_t vertexCount;
    const L3D_RENDERER_VERTEX* vertices;  // drawn
    const L3D_RENDERER_VERTEX* sortPositions;  // view-space positions that order the triangles
    uint32_t indexCount;
    const unsigned short* indices;
    L3D_RENDERER_ZSDCALLBACK callback;
    uintptr_t userData;
    uint32_t flags;  // kKeepOrder: draw the triangles in the given order
};

struct _L3D_RENDERER_ZSD_REGISTELEMENT
{
    _L3D_RENDERER_ZSD_REGISTELEMENT* next = nullptr;
    L3D_RENDERER_ZSDCALLBACK callback = nullptr;
    uintptr_t userData = 0;
    uint32_t vertexCount = 0;
    zolt::DBuffer<L3D_RENDERER_VERTEX, 256> vertices;  // keeps its capacity when recycled
    uint32_t indexCount = 0;
    zolt::DBuffer<unsigned short, 768> indices;
};

struct _L3D_RENDERER_ZSD_REGISTGROUP
{
    _L3D_RENDERER_ZSD_REGISTGROUP* next = nullptr;  // next older group of the frame
    float key = 0;  // squared distance of the group's view-space position
    // The renderer's fog when the group was registered; its batches draw under it.
    uint8_t fogEnabled = 0;
    uint32_t fogColor = 0;
    float fogScale = 0;
    float fogOffset = 0;
    _L3D_RENDERER_ZSD_REGISTELEMENT* first = nullptr;
    _L3D_RENDERER_ZSD_REGISTELEMENT* last = nullptr;  // where the next element is appended
};

struct _L3D_RENDERER_ZSD_REGISTGROUP_ALLOC : public zolt::DObject
{
    static constexpr uint32_t kCount = 256;
    _L3D_RENDERER_ZSD_REGISTGROUP groups[kCount];
};

struct _L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC : public zolt::DObject
{
    static constexpr uint32_t kCount = 512;
    _L3D_RENDERER_ZSD_REGISTELEMENT elements[kCount];
};

// Indices of the keys in ascending order (least significant byte first over
// the keys' bit patterns): equal non-negative keys keep their input order,
// equal negative keys come out reversed, and -0 sorts before +0. Keys that
// are already in order return the identity at once. The result stays valid
// until the next call; null for no keys. Not reentrant.
const uint32_t* l3dRadixSort(const float* keys, uint32_t count);
// Frees the sort's index buffers (l3dTerm calls it).
void _l3dReleaseRadixSort();
