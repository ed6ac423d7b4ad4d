// Effect drawing: every live effect root becomes one depth-sorted group of
// the renderer, one element per visible part, built in view space. The
// renderer copies what is registered, so a handful of scratch draw parts
// serve every root of every frame.
#include <cstring>

#include "base/l3dMessage.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DRenderer.h"

namespace {

// The built-in models' index tables (triangle lists).
struct IndexTables
{
    // Built once by Tables(). Requests point into these arrays, and the function-local static
    // keeps them alive for every frame.
    unsigned short quad[6];
    unsigned short crossedQuads[24];
    unsigned short crossedGrids[72];
    unsigned short trail[402];

    IndexTables()
    {
        // Corner order is (0,0), (0,1), (1,0), (1,1), as in the quad model, so triangles 0-1-2 and
        // 2-1-3 share the diagonal 1-2.
        static const unsigned short kQuad[6] = {0, 1, 2, 2, 1, 3};
        std::memcpy(quad, kQuad, sizeof quad);
        // Each crossed quad is a strip of two quads: the halves of its plane.
        static const unsigned short kStrip[12] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
        // Plane s uses vertices 6s to 6s+5. kStrip's six points run in columns at a = 0, 0.5 and
        // 1, so the second plane's indices are the first's plus 6.
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 12; ++k)
                crossedQuads[12 * s + k] = static_cast<unsigned short>(6 * s + kStrip[k]);
        // Each grid is a plane of nine points split into four quarters.
        static const unsigned short kGrid[24] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5,
                                                 1, 6, 3, 3, 6, 7, 3, 7, 5, 5, 7, 8};
        // Grid g uses vertices 9g to 9g+8, laid out as kGrid in _BuildDrawPart. The quarters are
        // 0-1-2-3, 2-3-4-5, 1-6-3-7 and 3-7-5-8.
        for (int g = 0; g < 3; ++g)
            for (int k = 0; k < 24; ++k)
                crossedGrids[24 * g + k] = static_cast<unsigned short>(9 * g + kGrid[k]);
        // Segment k joins the vertex pair 2k, 2k+1 to the pair 2k+2, 2k+3. The table's 67 segments
        // give 402 indices over 136 vertices.
        for (int k = 0; k < 67; ++k) {
            const int b = 2 * k;
            const unsigned short strip[6] = {static_cast<unsigned short>(b), static_cast<unsigned short>(b + 1),
                                             static_cast<unsigned short>(b + 2), static_cast<unsigned short>(b + 2),
                                             static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 3)};
            std::memcpy(&trail[6 * k], strip, sizeof strip);
        }
    }
};

// Constructed on the first call; later calls return the same tables.
const IndexTables& Tables()
{
    static const IndexTables tables;
    return tables;
}

// A colour channel as a byte: saturated, then rounded half up (a NaN gives 0).
uint32_t ChannelByte(float c)
{
    // Example: 0.5 gives 127.5 + 0.5 = 128.0, truncated to 128; 1.2 gives 255.
    if (c >= 1)
        return 255;
    // The negated test catches zero, negatives and NaN in one comparison.
    if (!(c > 0))
        return 0;
    return uint32_t(c * 255.0f + 0.5f);
}

uint32_t ColourWord(float r, float g, float b, float a)
{
    // Alpha goes in the top byte, then red, green and blue: (1, 0, 0, 0.5) gives 0x80FF0000, the
    // D3DCOLOR byte order.
    return ChannelByte(a) << 24 | ChannelByte(r) << 16 | ChannelByte(g) << 8 | ChannelByte(b);
}

// Fills one effect vertex; the blend weights, slots and normal carry nothing
// and are left zero.
void Put(L3D_RENDERER_VERTEX& out, const LMat& m, float x, float y, float z, uint32_t colour, float u, float v)
{
    // Zeroing first leaves every field other than position, colour and texture coordinate at zero.
    std::memset(&out, 0, sizeof out);
    LVec3 p;
    // The point goes through m as a coordinate. Callers pass the part-to-view matrix for local
    // points, or the view alone for world points.
    LVec3::TransformCoord(m, {x, y, z}, p);
    out.x = p.x;
    out.y = p.y;
    out.z = p.z;
    out.color = colour;
    out.u = u;
    out.v = v;
}

// The image's frame: a point at fractions (a, b) lies at across H(a), up
// Y(b), with its texture coordinate.
struct Frame
{
    // Held by reference, so a Frame lives only within one _BuildDrawPart call.
    const L3D_EFFECT_IMAGE& image;

    // Across grows with a from the pivot, and up falls as b grows, so b = 0 is the image's top.
    // With pivot (0.5, 1), corner (0, 0) lies at (-0.5, 1).
    float H(float a) const { return a - image.pivotX; }
    float Y(float b) const { return image.pivotY - b; }
    // Fractions map linearly into the image's rectangle on its page: a = 0.5 gives the middle of
    // left..right.
    float U(float a) const { return image.left + a * (image.right - image.left); }
    float V(float b) const { return image.top + b * (image.bottom - image.top); }
};

}  // namespace

void L3DEffectManager::Draw()
{
    const LMat& view = renderer->view;
    for (L3D_EFFECT_WORKROOT* root = firstRoot; root; root = root->next) {
        // A root with the value-2 hold bit set registers nothing this frame.
        if (root->holdFlags & 2)
            continue;
        // used counts this root's draw parts. It restarts at zero for each root because the
        // renderer copied the previous root's group when it was registered.
        uint32_t used = 0;
        for (const L3D_EFFECT_WORKPART* part = root->firstDrawn; part; part = part->drawNext) {
            // Image and model numbers were checked when the data loaded, the
            // image's page and blend when the definitions loaded.
            const L3D_EFFECT_IMAGE& image = images[uint32_t(part->image)];
            LMat partView;
            // The part's world matrix comes first, then the view, taking part space to view space.
            LMat::Multiply(part->worldMatrix, view, partView);
            // The pool is full: a new block of kCount parts is kept alive in drawPartBlocks and
            // its addresses are appended, so pointers handed out earlier stay valid.
            if (used == drawPartCount) {
                zolt::DRef<_L3D_EFFECT_ZSDPART_ALLOC> block;
                block.Create(1);
                drawPartBlocks.Add(block);
                drawParts.Reserve(drawPartCount + _L3D_EFFECT_ZSDPART_ALLOC::kCount);
                for (_L3D_EFFECT_ZSDPART& created : block->parts) {
                    // The callback is fixed per part; only the request's data changes from use to
                    // use.
                    created.request.callback = &L3DEffectManager::_ZSDCallback;
                    drawParts[drawPartCount++] = &created;
                }
            }
            _L3D_EFFECT_ZSDPART& draw = *drawParts[used++];
            // userData addresses the page's draw key for this blend. _ZSDCallback reads the
            // texture and the blend from it at draw time.
            draw.request.userData = reinterpret_cast<uintptr_t>(&pages[uint32_t(image.page)].drawKeys[image.blend]);
            draw.request.flags = image.blend == 1 ? 3 : 1;
            // A part with nothing to show, such as an empty trail, gives its slot back so the next
            // part reuses it.
            if (!_BuildDrawPart(draw, *root, *part, image, partView, view)) {
                --used;
                continue;
            }
            // Taken after the build, which reserves the storage, so these pointers see its final
            // location. The same vertices also serve as sort positions.
            draw.request.vertices = draw.vertexBuffer.Get();
            draw.request.sortPositions = draw.vertexBuffer.Get();
        }
        if (used == 0)
            continue;
        LMat rootView;
        LMat::Multiply(root->rootPart.worldMatrix, view, rootView);
        // The homogeneous divide of the translation row gives the root's origin in view space.
        // That origin is the one sort position for the whole group.
        const float w = rootView.m[3][3];
        const float position[3] = {rootView.m[3][0] / w, rootView.m[3][1] / w, rootView.m[3][2] / w};
        // Chains the requests in build order; the last one ends the chain with null.
        for (uint32_t i = 0; i < used; ++i)
            drawParts[i]->request.next = i + 1 < used ? &drawParts[i + 1]->request : nullptr;
        renderer->_RegistZSDGroup(position, &drawParts[0]->request);
    }
}

bool L3DEffectManager::_BuildDrawPart(_L3D_EFFECT_ZSDPART& draw, const L3D_EFFECT_WORKROOT& root,
                                      const L3D_EFFECT_WORKPART& part, const L3D_EFFECT_IMAGE& image,
                                      const LMat& partView, const LMat& view)
{
    const IndexTables& tables = Tables();
    const Frame f = {image};
    const float* c = part.drawColour;
    const uint32_t colour = ColourWord(c[0], c[1], c[2], c[3]);
    L3D_RENDERER_ZSDREQUEST& r = draw.request;

    // Negative models are shapes built here; zero and up index loaded models.
    switch (part.model) {
    case -1:
    case -4: {
        LMat matrix = partView;
        // -1 is a flat quad in the part's own frame; -4 replaces the part's frame with one that
        // faces the camera.
        if (part.model == -4) {
            // Scale and rotation of the part, the camera's rotation undone,
            // then the part's world origin and the view: the quad faces the
            // screen with its local y up.
            LMat undo = LMat::Identity();
            // The transpose of the view's upper 3x3 block, which for a rotation is its inverse.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    undo.m[i][j] = view.m[j][i];
            const LMat& wm = part.worldMatrix;
            LMat move = LMat::Identity();
            // The world origin after the homogeneous divide; the part's own world rotation is
            // dropped here.
            move.m[3][0] = wm.m[3][0] / wm.m[3][3];
            move.m[3][1] = wm.m[3][1] / wm.m[3][3];
            move.m[3][2] = wm.m[3][2] / wm.m[3][3];
            LMat m;
            // The order is root placement scale, part scale, part rotation, undo, move, then view.
            // Undo and the view's rotation cancel each other.
            LMat::Multiply(root.placeScale, part.scaleMatrix, m);
            LMat::Multiply(m, part.rotationMatrix, m);
            LMat::Multiply(m, undo, m);
            LMat::Multiply(m, move, m);
            LMat::Multiply(m, view, matrix);
        }
        // Four corners, in the quad table's order.
        draw.vertexBuffer.Reserve(4);
        L3D_RENDERER_VERTEX* v = draw.vertexBuffer.Get();
        static const float kCorners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            const float a = kCorners[i][0], b = kCorners[i][1];
            Put(v[i], matrix, f.H(a), f.Y(b), 0, colour, f.U(a), f.V(b));
        }
        r.vertexCount = 4;
        r.indexCount = 6;
        r.indices = tables.quad;
        return true;
    }
    case -2: {
        // Two crossed planes that share the vertical axis: vertices 0-5 lie in the x-y plane, and
        // 6-11 put the across value on z.
        draw.vertexBuffer.Reserve(12);
        L3D_RENDERER_VERTEX* v = draw.vertexBuffer.Get();
        static const float kStrip[6][2] = {{0, 0}, {0, 1}, {0.5f, 0}, {0.5f, 1}, {1, 0}, {1, 1}};
        for (int i = 0; i < 6; ++i) {
            const float a = kStrip[i][0], b = kStrip[i][1];
            Put(v[i], partView, f.H(a), f.Y(b), 0, colour, f.U(a), f.V(b));
            Put(v[6 + i], partView, 0, f.Y(b), f.H(a), colour, f.U(a), f.V(b));
        }
        r.vertexCount = 12;
        r.indexCount = 24;
        r.indices = tables.crossedQuads;
        return true;
    }
    case -3: {
        // Three planes: x-y, z-y, and a horizontal one with up on x and across on z. Each is split
        // into four quarters.
        draw.vertexBuffer.Reserve(27);
        L3D_RENDERER_VERTEX* v = draw.vertexBuffer.Get();
        static const float kGrid[9][2] = {{0, 0}, {0, 0.5f}, {0.5f, 0}, {0.5f, 0.5f}, {1, 0},
                                          {1, 0.5f}, {0, 1}, {0.5f, 1}, {1, 1}};
        for (int i = 0; i < 9; ++i) {
            const float a = kGrid[i][0], b = kGrid[i][1];
            const float h = f.H(a), y = f.Y(b), u = f.U(a), t = f.V(b);
            Put(v[i], partView, h, y, 0, colour, u, t);
            Put(v[9 + i], partView, 0, y, h, colour, u, t);
            Put(v[18 + i], partView, y, 0, h, colour, u, t);
        }
        r.vertexCount = 27;
        r.indexCount = 72;
        r.indices = tables.crossedGrids;
        return true;
    }
    case -5: {
        // Trail points are in world space, so only the view is applied.
        const L3D_EFFECT_TRACKER* tracker = part.tracker;
        if (!tracker)
            return false;
        const uint32_t n = tracker->pointCount;
        // With both root trail points present, the current tip becomes an extra pair at the end.
        const bool live = root.trailPointA && root.trailPointB;
        if (n == 0)
            return false;
        // Not live: n recorded pairs give n - 1 segments, so a single point draws nothing. Live: n
        // pairs plus the tip give n segments and 2n + 2 vertices.
        const uint32_t segments = live ? n : n - 1;
        if (segments == 0)
            return false;
        r.vertexCount = 2 * segments + 2;
        r.indexCount = 6 * segments;
        r.indices = tables.trail;
        draw.vertexBuffer.Reserve(r.vertexCount);
        L3D_RENDERER_VERTEX* v = draw.vertexBuffer.Get();
        for (uint32_t k = 0; k < n; ++k) {
            const L3D_EFFECT_TRACKPOINT& point = tracker->points[k];
            // u walks across the image by the point's life. With life 10 (lifeScale 0.1), a point
            // of life 5 gets the middle of left..right. pointA takes the top edge and pointB the
            // bottom.
            const float u = image.left + float(point.life) * tracker->lifeScale * (image.right - image.left);
            Put(v[2 * k], view, point.pointA[0], point.pointA[1], point.pointA[2], colour, u, image.top);
            Put(v[2 * k + 1], view, point.pointB[0], point.pointB[1], point.pointB[2], colour, u, image.bottom);
        }
        if (live) {
            const float* a = root.trailPointA;
            const float* b = root.trailPointB;
            // The tip takes the image's right edge.
            Put(v[2 * n], view, a[0], a[1], a[2], colour, image.right, image.top);
            Put(v[2 * n + 1], view, b[0], b[1], b[2], colour, image.right, image.bottom);
        }
        return true;
    }
    default:
        break;
    }
    // Shapes -1 to -5 returned above, so any other negative model is fatal.
    if (part.model < 0)
        l3dError("[L3DEffectManager::Draw] 未対応のモデル(%d)", int(part.model));

    // A loaded model lends its own indices; they were checked against its
    // vertex count when the definitions loaded.
    const L3D_EFFECT_MODEL& model = models[uint32_t(part.model)];
    r.vertexCount = model.vertexCount;
    r.indexCount = model.indexCount;
    r.indices = model.indices.Get();
    draw.vertexBuffer.Reserve(model.vertexCount);
    L3D_RENDERER_VERTEX* v = draw.vertexBuffer.Get();
    for (uint32_t i = 0; i < model.vertexCount; ++i) {
        const L3D_EFFECT_MODELVERTEX& m = model.vertices[i];
        // The part colour tints each model vertex colour, channel by channel; the vertex's s and t
        // are fractions of the image rectangle.
        Put(v[i], partView, m.x, m.y, m.z,
            ColourWord(m.red * c[0], m.green * c[1], m.blue * c[2], m.alpha * c[3]), f.U(m.s), f.V(m.t));
    }
    return true;
}

void L3DEffectManager::_ZSDCallback(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                    const unsigned short* indices, uint32_t indexCount, uintptr_t userData)
{
    // Keeps a counted reference to the device for the length of the draw.
    const zolt::DRef<L3DDevice> held = renderer->device;
    L3DDevice& d = *held;
    const auto* key = reinterpret_cast<const L3D_EFFECT_DRAWKEY*>(userData);
    // kBlend has six rows, so a larger blend is fatal before it is used as an index.
    if (key->blend > 5)
        l3dError("[L3DEffectManager::Draw] 未対応のblend(%d)", int(key->blend));

    // Starts from the default state so nothing the previous element set carries over. FlushState
    // then sends only what differs.
    d.SetStateDefault();
    // No culling draws both faces of every shape. With depth writes off, translucent layers do not
    // hide each other.
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetStateRender(D3DRS_ZWRITEENABLE, FALSE);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
    // The vertices are in view space already.
    const LMat identity = LMat::Identity();
    renderer->SetNoLightShader(identity, identity, renderer->projection);
    static const uint32_t kBlend[6][2] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
        {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
        {D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA}, {D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
    };
    d.SetStateRender(D3DRS_SRCBLEND, kBlend[key->blend][0]);
    d.SetStateRender(D3DRS_DESTBLEND, kBlend[key->blend][1]);
    // Blends 0 and 1 weight by source alpha, so the alpha test discards fully transparent texels
    // instead of blending them.
    if (key->blend <= 1) {
        d.SetStateRender(D3DRS_ALPHATESTENABLE, TRUE);
        d.SetStateRender(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        d.SetStateRender(D3DRS_ALPHAREF, 0);
    }
    d.SetStateTexture(0, key->deviceTexture);
    d.FlushState();
    // A triangle list drawn from memory: indexCount / 3 triangles, with a stride of one renderer
    // vertex.
    d.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3, indices, D3DFMT_INDEX16,
                                     vertices, sizeof(L3D_RENDERER_VERTEX));
    // Direct3D leaves neither buffer bound after a draw from memory.
    d.boundStream = nullptr;
    d.boundIndices = nullptr;
}
