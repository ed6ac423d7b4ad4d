/*
 * Collects translucent geometry during a frame and draws it far to near. RegistZSD and
 * _RegistZSDGroup take a pooled group per call, stamp it with the squared distance of its position
 * and the current fog, and copy each request into a pooled element, sorting its triangles far
 * first unless kKeepOrder is set. DrawZSD sorts the groups with l3dRadixSort, walks them from the
 * farthest, merges runs of matching elements into one callback call, and returns every group and
 * element to the free lists. _ReleaseZSD frees the pools and all scratch buffers.
 */
#include "graphics3d/L3DZSort.h"

#include <cstring>

#include "graphics3d/L3DRenderer.h"

namespace {

// The sort's two index buffers live for the process (l3dTerm frees them).
zolt::DBuffer<uint32_t, 256>& SortRanks()
{
    static zolt::DBuffer<uint32_t, 256> ranks;
    return ranks;
}

zolt::DBuffer<uint32_t, 256>& SortOut()
{
    static zolt::DBuffer<uint32_t, 256> out;
    return out;
}

// Byte `byte` (0 the least significant) of key i's bit pattern, read through memcpy so the float
// is not aliased as an integer; for 1.0f, bits 0x3F800000, byte 3 is 0x3F and byte 2 is 0x80.
inline uint32_t KeyByte(const float* keys, uint32_t i, int byte)
{
    uint32_t bits;
    std::memcpy(&bits, &keys[i], 4);
    return bits >> (8 * byte) & 0xFF;
}

// A batch larger than this could not be addressed by 16-bit indices.
constexpr uint32_t kBatchVertices = 65536;

}  // namespace

// --- radix sort ---------------------------------------------------------------

const uint32_t* l3dRadixSort(const float* keys, uint32_t n)
{
    if (!keys || n == 0)
        return nullptr;
    // Stable counting passes over the three low bytes, then a pass that places the top byte by
    // sign. Traced: keys {1.0, -2.0, 0.5} have bits 3F800000, C0000000, 3F000000; the walk stops
    // at index 1, bytes 0 and 1 are all zero and skipped, byte 2 orders 1, 2, 0, and the top byte
    // puts the one negative key first, giving 1, 2, 0.
    zolt::DBuffer<uint32_t, 256>* ranksBuffer = &SortRanks();
    zolt::DBuffer<uint32_t, 256>* outBuffer = &SortOut();
    ranksBuffer->Reserve(n);
    outBuffer->Reserve(n);
    // ranks and out swap after every pass, so the returned pointer may lie in either buffer; both
    // stay valid until the next call or _l3dReleaseRadixSort.
    uint32_t* ranks = ranksBuffer->Get();
    uint32_t* out = outBuffer->Get();
    for (uint32_t i = 0; i < n; ++i)
        ranks[i] = i;

    uint32_t counts[4][256];
    std::memset(counts, 0, sizeof counts);
    auto histogram = [&](uint32_t i) {
        for (int byte = 0; byte < 4; ++byte)
            ++counts[byte][KeyByte(keys, i, byte)];
    };
    // Keys already in order need no pass; the walk fills the histograms of
    // the prefix it saw.
    uint32_t i = 0;
    // The walk starts by comparing keys[0] with itself, so index 0 is always counted; the first
    // key smaller than its predecessor ends it.
    for (float previous = keys[0]; i < n && keys[i] >= previous; ++i) {
        histogram(i);
        previous = keys[i];
    }
    if (i == n)
        return ranks;
    for (; i < n; ++i)
        histogram(i);

    uint32_t offsets[256];
    for (int byte = 0; byte < 3; ++byte) {
        const uint32_t* count = counts[byte];
        // When key 0's bucket holds all n keys, every key has the same value in this byte and the
        // pass would leave the order unchanged, so it is skipped.
        if (count[KeyByte(keys, 0, byte)] == n)
            continue;
        offsets[0] = 0;
        for (int b = 1; b < 256; ++b)
            offsets[b] = offsets[b - 1] + count[b - 1];
        // Walking ranks in their current order keeps equal bytes in the order of earlier passes,
        // which makes each pass stable.
        for (uint32_t r = 0; r < n; ++r)
            out[offsets[KeyByte(keys, ranks[r], byte)]++] = ranks[r];
        std::swap(ranks, out);
    }

    // The top byte holds the sign: negative keys come first, the most
    // negative (the largest pattern) first, each byte's keys reversed.
    const uint32_t* count = counts[3];
    const uint32_t top = KeyByte(keys, 0, 3);
    // All keys share one top byte: non-negative keys are already in order, while negative keys
    // sorted by their low bytes ascend in magnitude and so must be reversed.
    if (count[top] == n) {
        if (top >= 128) {
            for (uint32_t r = 0; r < n; ++r)
                out[r] = ranks[n - 1 - r];
            std::swap(ranks, out);
        }
        return ranks;
    }
    // Non-negative buckets 0 to 127 are laid out ascending after all negative keys; with 2
    // negative keys bucket 0 starts at offset 2.
    uint32_t negative = 0;
    for (int b = 128; b < 256; ++b)
        negative += count[b];
    offsets[0] = negative;
    for (int b = 1; b < 128; ++b)
        offsets[b] = offsets[b - 1] + count[b - 1];
    uint32_t ends[256];
    // Negative buckets run from 255 at the front down to 128 at the back, each filled from its end
    // backwards, which reverses the low-byte order so larger magnitudes come first; -0 (top byte
    // 128) lands last among them, just before +0.
    ends[255] = count[255];
    for (int b = 254; b >= 128; --b)
        ends[b] = ends[b + 1] + count[b];
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t b = KeyByte(keys, ranks[r], 3);
        if (b < 128)
            out[offsets[b]++] = ranks[r];
        else
            out[--ends[b]] = ranks[r];
    }
    std::swap(ranks, out);
    return ranks;
}

void _l3dReleaseRadixSort()
{
    SortRanks().Free();
    SortOut().Free();
}

// --- registration -------------------------------------------------------------

_L3D_RENDERER_ZSD_REGISTGROUP* L3DRenderer::_TakeZSDGroup()
{
    // The free list is empty: a new block of kCount groups is kept alive by zsdGroupBlocks, and
    // zsdFreeGroups is reserved for every group of every block, which lets DrawZSD push all groups
    // back without reserving.
    if (zsdFreeGroupCount == 0) {
        zolt::DRef<_L3D_RENDERER_ZSD_REGISTGROUP_ALLOC> block;
        block.Create(1);
        zsdGroupBlocks.Add(block);
        const uint32_t total = zsdGroupBlocks.GetCount() * _L3D_RENDERER_ZSD_REGISTGROUP_ALLOC::kCount;
        zsdFreeGroups.Reserve(total);
        for (auto& group : block->groups)
            zsdFreeGroups[zsdFreeGroupCount++] = &group;
    }
    // Groups are taken from the end of the free list, so the last one recycled is reused first.
    return zsdFreeGroups[--zsdFreeGroupCount];
}

_L3D_RENDERER_ZSD_REGISTELEMENT* L3DRenderer::_TakeZSDElement()
{
    // Same scheme as _TakeZSDGroup, with blocks of kCount elements.
    if (zsdFreeElementCount == 0) {
        zolt::DRef<_L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC> block;
        block.Create(1);
        zsdElementBlocks.Add(block);
        const uint32_t total = zsdElementBlocks.GetCount() * _L3D_RENDERER_ZSD_REGISTELEMENT_ALLOC::kCount;
        zsdFreeElements.Reserve(total);
        for (auto& element : block->elements)
            zsdFreeElements[zsdFreeElementCount++] = &element;
    }
    return zsdFreeElements[--zsdFreeElementCount];
}

void L3DRenderer::RegistZSD(const float position[3], uint32_t vertexCount,
                            const zolt::DRef<L3D_RENDERER_VERTEX>& vertices,
                            const zolt::DRef<L3D_RENDERER_VERTEX>& sortPositions,
                            const zolt::DRef<unsigned short>& indices, uint32_t indexCount,
                            L3D_RENDERER_ZSDCALLBACK callback, uintptr_t userData, uint32_t flags)
{
    // Zero-initialising leaves next null, so the group gets exactly one element.
    L3D_RENDERER_ZSDREQUEST request = {};
    request.vertexCount = vertexCount;
    request.vertices = vertices.Get();
    request.sortPositions = sortPositions.Get();
    request.indexCount = indexCount;
    request.indices = indices.Get();
    request.callback = callback;
    request.userData = userData;
    request.flags = flags;
    _RegistZSDGroup(position, &request);
}

void L3DRenderer::_RegistZSDGroup(const float position[3], const L3D_RENDERER_ZSDREQUEST* request)
{
    _L3D_RENDERER_ZSD_REGISTGROUP* group = _TakeZSDGroup();
    // The squared length orders groups as the distance does, without a square root.
    group->key = position[0] * position[0] + position[1] * position[1] + position[2] * position[2];
    group->fogEnabled = fogEnabled;
    group->fogColor = fogColor;
    group->fogScale = fogScale;
    group->fogOffset = fogOffset;
    group->first = group->last = nullptr;
    group->next = zsdGroups;
    zsdGroups = group;
    ++zsdGroupCount;

    for (; request; request = request->next) {
        _L3D_RENDERER_ZSD_REGISTELEMENT* element = _TakeZSDElement();
        element->next = nullptr;
        element->callback = request->callback;
        element->userData = request->userData;
        element->vertexCount = request->vertexCount;
        element->vertices.Reserve(request->vertexCount);
        if (request->vertexCount != 0)
            std::memcpy(static_cast<void*>(element->vertices.Get()), request->vertices,
                        size_t(request->vertexCount) * sizeof(L3D_RENDERER_VERTEX));

        const uint32_t n = request->indexCount;
        // Fewer than three indices form no triangle to sort and are copied as they are.
        if ((request->flags & L3D_RENDERER_ZSDREQUEST::kKeepOrder) || n < 3) {
            element->indexCount = n;
            element->indices.Reserve(n);
            if (n != 0)
                std::memcpy(element->indices.Get(), request->indices, size_t(n) * sizeof(unsigned short));
        } else {
            // Far triangles first; a key is nine times the squared distance
            // of the triangle's centre, which orders them the same way.
            const uint32_t triangles = n / 3;
            // A trailing partial triangle is dropped here: 7 indices give 2 triangles and an
            // indexCount of 6. sortPositions is read through the same indices, so it needs an
            // entry for every index used.
            zsdTriangleKeys.Reserve(triangles);
            const unsigned short* in = request->indices;
            const L3D_RENDERER_VERTEX* p = request->sortPositions;
            for (uint32_t t = 0; t < triangles; ++t) {
                const L3D_RENDERER_VERTEX& a = p[in[3 * t]];
                const L3D_RENDERER_VERTEX& b = p[in[3 * t + 1]];
                const L3D_RENDERER_VERTEX& c = p[in[3 * t + 2]];
                // Summing the three corners gives three times the centre, so the key is nine times
                // its squared distance and never negative.
                const float x = a.x + b.x + c.x, y = a.y + b.y + c.y, z = a.z + b.z + c.z;
                zsdTriangleKeys[t] = x * x + y * y + z * z;
            }
            const uint32_t* order = l3dRadixSort(zsdTriangleKeys.Get(), triangles);
            element->indexCount = 3 * triangles;
            element->indices.Reserve(3 * triangles);
            unsigned short* out = element->indices.Get();
            // The sort ascends, so reading it backwards emits the farthest triangle first; equal
            // keys come out with the later triangle first.
            for (uint32_t k = 0; k < triangles; ++k) {
                const uint32_t t = order[triangles - 1 - k];
                out[3 * k] = in[3 * t];
                out[3 * k + 1] = in[3 * t + 1];
                out[3 * k + 2] = in[3 * t + 2];
            }
        }

        // Appending at the tail keeps elements in request order for drawing.
        if (group->last)
            group->last->next = element;
        else
            group->first = element;
        group->last = element;
    }
}

// --- drawing ------------------------------------------------------------------

namespace {

// One pending callback call: its arrays point into the opening element until a second element
// merges, after which they point at the renderer's merge buffers.
struct Batch
{
    L3D_RENDERER_ZSDCALLBACK callback = nullptr;
    uintptr_t userData = 0;
    const L3D_RENDERER_VERTEX* vertices = nullptr;
    uint32_t vertexCount = 0;
    const unsigned short* indices = nullptr;
    uint32_t indexCount = 0;
    // The group that opened the batch; its fog is applied for the whole batch, including elements
    // merged from later groups.
    const _L3D_RENDERER_ZSD_REGISTGROUP* group = nullptr;
    bool merged = false;
    bool open = false;
};

}  // namespace

void L3DRenderer::DrawZSD()
{
    // Groups are copied out in the list's newest-first order; with no groups the sort returns null
    // and the drawing loop does not run.
    zsdSortGroups.Reserve(zsdGroupCount);
    zsdSortKeys.Reserve(zsdGroupCount);
    uint32_t n = 0;
    for (_L3D_RENDERER_ZSD_REGISTGROUP* g = zsdGroups; g; g = g->next, ++n) {
        zsdSortGroups[n] = g;
        zsdSortKeys[n] = g->key;
    }
    const uint32_t* order = l3dRadixSort(zsdSortKeys.Get(), n);

    // Each batch sets the renderer's fog to its group's; the frame's own fog is restored after the
    // last callback.
    const uint8_t savedEnabled = fogEnabled;
    const uint32_t savedColor = fogColor;
    const float savedScale = fogScale, savedOffset = fogOffset;

    Batch batch;
    auto close = [&]() {
        // A batch with no vertices makes no call.
        if (!batch.open || batch.vertexCount == 0)
            return;
        fogEnabled = batch.group->fogEnabled;
        fogColor = batch.group->fogColor;
        fogScale = batch.group->fogScale;
        fogOffset = batch.group->fogOffset;
        batch.callback(this, batch.vertices, batch.vertexCount, batch.indices, batch.indexCount, batch.userData);
    };
    auto append = [&](const _L3D_RENDERER_ZSD_REGISTELEMENT& e) {
        // First merge: the opening element's arrays are copied into the merge buffers, since they
        // belong to the element and cannot be extended in place.
        if (!batch.merged) {
            zsdMergeVertices.Reserve(batch.vertexCount + e.vertexCount);
            zsdMergeIndices.Reserve(batch.indexCount + e.indexCount);
            if (batch.vertexCount != 0)
                std::memcpy(static_cast<void*>(zsdMergeVertices.Get()), batch.vertices,
                            size_t(batch.vertexCount) * sizeof(L3D_RENDERER_VERTEX));
            if (batch.indexCount != 0)
                std::memcpy(zsdMergeIndices.Get(), batch.indices, size_t(batch.indexCount) * sizeof(unsigned short));
            batch.merged = true;
        } else {
            zsdMergeVertices.Reserve(batch.vertexCount + e.vertexCount);
            zsdMergeIndices.Reserve(batch.indexCount + e.indexCount);
        }
        // The new element's indices are shifted past the vertices already in the batch: with 10
        // vertices merged, its index 2 becomes 12.
        unsigned short* indices = zsdMergeIndices.Get() + batch.indexCount;
        for (uint32_t k = 0; k < e.indexCount; ++k)
            indices[k] = static_cast<unsigned short>(e.indices[k] + batch.vertexCount);
        if (e.vertexCount != 0)
            std::memcpy(static_cast<void*>(zsdMergeVertices.Get() + batch.vertexCount), e.vertices.Get(),
                        size_t(e.vertexCount) * sizeof(L3D_RENDERER_VERTEX));
        batch.vertexCount += e.vertexCount;
        batch.indexCount += e.indexCount;
        batch.vertices = zsdMergeVertices.Get();
        batch.indices = zsdMergeIndices.Get();
    };

    // Walking the order from the end draws the largest key, the farthest group, first. Equal keys
    // keep the newest-first list order in the stable sort, so reversed they draw in registration
    // order.
    for (uint32_t k = n; k > 0; --k) {
        const _L3D_RENDERER_ZSD_REGISTGROUP* group = zsdSortGroups[order[k - 1]];
        for (const _L3D_RENDERER_ZSD_REGISTELEMENT* e = group->first; e; e = e->next) {
            // An element joins the open batch only with the same callback and user data and while
            // the total stays within kBatchVertices, so the highest rebased index is at most
            // 65535; 65000 plus 600 vertices starts a new batch.
            if (batch.open && e->callback == batch.callback && e->userData == batch.userData &&
                batch.vertexCount + e->vertexCount <= kBatchVertices) {
                append(*e);
                continue;
            }
            // Otherwise the pending batch is drawn and this element opens a new one that points at
            // its own arrays.
            close();
            batch = Batch();
            batch.open = true;
            batch.callback = e->callback;
            batch.userData = e->userData;
            batch.vertices = e->vertices.Get();
            batch.vertexCount = e->vertexCount;
            batch.indices = e->indices.Get();
            batch.indexCount = e->indexCount;
            batch.group = group;
        }
    }
    close();

    fogEnabled = savedEnabled;
    fogColor = savedColor;
    fogScale = savedScale;
    fogOffset = savedOffset;

    // Recycle, newest group first, each group's elements in order.
    for (_L3D_RENDERER_ZSD_REGISTGROUP* g = zsdGroups; g;) {
        _L3D_RENDERER_ZSD_REGISTGROUP* next = g->next;
        // The take functions reserved both free lists for every pooled object, so these pushes
        // stay in bounds.
        for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e; e = e->next)
            zsdFreeElements[zsdFreeElementCount++] = e;
        g->first = g->last = nullptr;
        zsdFreeGroups[zsdFreeGroupCount++] = g;
        g = next;
    }
    zsdGroups = nullptr;
    zsdGroupCount = 0;
    alphaShaderUsed = 0;
}

void L3DRenderer::_ReleaseZSD()
{
    // Groups still registered are dropped undrawn; zero free counts make the next take allocate a
    // fresh block.
    zsdGroups = nullptr;
    zsdGroupCount = 0;
    zsdFreeGroupCount = 0;
    zsdFreeElementCount = 0;
    zsdFreeGroups.Free();
    zsdFreeElements.Free();
    zsdGroupBlocks.RemoveAll();
    zsdElementBlocks.RemoveAll();
    zsdSortGroups.Free();
    zsdSortKeys.Free();
    zsdTriangleKeys.Free();
    zsdMergeVertices.Free();
    zsdMergeIndices.Free();
}
