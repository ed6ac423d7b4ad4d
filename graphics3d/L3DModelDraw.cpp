// Model drawing: what one object instance puts on screen. Opaque materials
// and outlines are drawn at once; translucent materials are registered with
// the depth-sorted drawing and drawn by _DrawAlphaShader inside DrawZSD.
#include <cstring>

#include "base/l3dMessage.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DPartInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/L3DShaderPass.h"

using zolt::DRef;

namespace {

bool Hidden(const L3DPartInstance& part)
{
    return (part.node.keyFlags & L3D_ANIMINST_KEY::kHide) != 0;
}

}  // namespace

void L3DRenderer::DrawObjectInstance(const float first[4], const float second[4],
                                     const DRef<L3DObjectInstance>& instance)
{
    std::memcpy(defaultShaderOpt.color1, first, sizeof defaultShaderOpt.color1);
    std::memcpy(defaultShaderOpt.color0, second, sizeof defaultShaderOpt.color0);
    zolt::DList<L3DPartInstance>& parts = instance->partInstances;
    for (auto it = parts.GetFirst(); it.Get() != parts.GetEnd().Get(); it = parts.Next(it))
        _DrawAnimMotionInstance(parts.Get(it));
}

void L3DRenderer::_FillBonePalette(const L3DPartInstance& part)
{
    bonePalette.Reserve(part.paletteCount);
    for (uint32_t i = 0; i < part.paletteCount; ++i)
        LMat::Transpose(bonePalette[i], part.palette[i]);
}

void L3DRenderer::_DrawAnimMotionInstance(const DRef<L3DPartInstance>& partRef)
{
    L3DPartInstance& part = *partRef;
    if (Hidden(part))
        return;
    _FillBonePalette(part);
    L3DDevice& d = *device;

    for (uint32_t i = 0; i < part.matCount; ++i) {
        L3D_PARTINST_MAT& m = part.mats[i];
        if (m.binding->shaderOpt->alphaMode != 0)
            continue;
        for (uint32_t pass = 0; _SetShaderPass(pass, part, m); ++pass) {
            d.FlushState();
            _DrawMaterial(m);
        }
    }

    for (uint32_t i = 0; i < part.matCount; ++i) {
        L3D_PARTINST_MAT& m = part.mats[i];
        if (m.binding->shaderOpt->edgeWidth == 0)
            continue;
        _SetEdgePass(part, m);
        d.FlushState();
        _DrawMaterial(m);
    }

    for (uint32_t i = 0; i < part.matCount; ++i) {
        L3D_PARTINST_MAT& m = part.mats[i];
        if (m.binding->shaderOpt->alphaMode == 0)
            continue;
        const L3D_PARTDATA_RUNTIMEMAT& r = *m.runtimeMat;
        if (r.primitiveType != D3DPT_TRIANGLELIST)
            l3dError("[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない");
        _L3D_RENDERER_ALPHASHADER* entry = _TakeAlphaShader();
        ProcessVertexPoses(m.vertices.Get(), m.vertexCount, m.maxBlend, r.paletteCount, r.palette.Get(),
                           part.palette.Get(), part.paletteCount, view);
        entry->part = &part;
        entry->material = &m;

        // The pivot is a point of the part in model space: it goes through
        // the part root's matrix before the view, so materials of models
        // away from the origin sort by their real depth.
        LVec3 world, position;
        LVec3::TransformCoord(part.palette[0], r.material->pivot, world);
        LVec3::TransformCoord(view, world, position);
        const float key[3] = {position.x, position.y, position.z};

        L3D_RENDERER_ZSDREQUEST request = {};
        request.next = nullptr;
        request.vertexCount = m.vertexCount;
        request.vertices = m.vertices.Get();
        request.sortPositions = skinnedPositions.Get();
        // The loader checked the count against the index data and every
        // index against the vertex count.
        request.indexCount = r.primitiveCount * 3;
        request.indices = reinterpret_cast<const unsigned short*>(r.indexData.Get());
        request.callback = &L3DRenderer::_DrawAlphaShader;
        request.userData = reinterpret_cast<uintptr_t>(entry);
        request.flags = 0;
        _RegistZSDGroup(key, &request);
    }
}

_L3D_RENDERER_ALPHASHADER* L3DRenderer::_TakeAlphaShader()
{
    if (alphaShaderUsed == alphaShaderCount) {
        DRef<_L3D_RENDERER_ALPHASHADER_ALLOC> block;
        block.Create(1);
        alphaShaderBlocks.Add(block);
        alphaShaders.Reserve(alphaShaderCount + _L3D_RENDERER_ALPHASHADER_ALLOC::kCount);
        for (auto& entry : block->entries)
            alphaShaders[alphaShaderCount++] = &entry;
    }
    return alphaShaders[alphaShaderUsed++];
}

void L3DRenderer::_DrawMaterial(L3D_PARTINST_MAT& m)
{
    L3DDevice& d = *device;
    const L3D_PARTDATA_RUNTIMEMAT& r = *m.runtimeMat;
    if (m.vertexCount == 0 || r.primitiveCount == 0)
        return;
    const L3D_RENDERER_VERTEX* vertices = _PassVertices(m.vertices.Get(), m.vertexCount);
    // Vertices that change this frame, a device in software processing (the
    // buffers are made for the hardware) and a copy skinned on the processor
    // are drawn from memory.
    const bool fromMemory = (m.flags & L3D_PARTINST_MAT::kChangesThisFrame) || d.softwareProcessing ||
                            vertices != m.vertices.Get() || m.vertexBuffer.IsEmpty() || m.indexBuffer.IsEmpty();
    if (fromMemory) {
        d.device->DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE(r.primitiveType), 0, m.vertexCount, r.primitiveCount,
                                         r.indexData.Get(), D3DFMT_INDEX16, vertices, sizeof(L3D_RENDERER_VERTEX));
        // Direct3D leaves neither buffer bound after a draw from memory.
        d.boundStream = nullptr;
        d.boundIndices = nullptr;
        return;
    }
    if (d.boundStream != m.vertexBuffer->buffer) {
        d.device->SetStreamSource(0, m.vertexBuffer->buffer, 0, sizeof(L3D_RENDERER_VERTEX));
        d.boundStream = m.vertexBuffer->buffer;
    }
    if (d.boundIndices != m.indexBuffer->buffer) {
        d.device->SetIndices(m.indexBuffer->buffer);
        d.boundIndices = m.indexBuffer->buffer;
    }
    d.device->DrawIndexedPrimitive(D3DPRIMITIVETYPE(r.primitiveType), 0, 0, m.vertexCount, 0, r.primitiveCount);
}

void L3DRenderer::_SetEdgePass(L3DPartInstance& part, L3D_PARTINST_MAT& material)
{
    L3DDevice& d = *device;
    const L3D_RENDERER_SHADEROPT& o = *material.binding->shaderOpt;
    d.SetStateDefault();
    if (fogEnabled) {
        d.SetStateRender(D3DRS_FOGENABLE, TRUE);
        d.SetStateRender(D3DRS_FOGCOLOR, fogColor);
    } else {
        d.SetStateRender(D3DRS_FOGENABLE, FALSE);
    }
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_CCW);

    const uint32_t variant = material.maxBlend;
    const L3D_PARTDATA_RUNTIMEMAT& runtime = *material.runtimeMat;
    _SelectVShader(kEdge, variant,
                   l3dPassRegisters(baseConstants[kEdge], variantConstants[kEdge], variant, runtime.paletteCount));

    // The outline's width in clip space: x by the width, y by the width
    // times the projection's aspect, so the ring looks equally wide.
    if ((passCacheFlags & 4) == 0) {
        if ((passCacheFlags & 2) == 0) {
            LMat::Inverse(projection, inverseProjection);
            passCacheFlags |= 2;
        }
        const auto& m = inverseProjection.m;
        const float x = m[0][0] + m[1][0] + m[3][0];
        const float y = m[0][1] + m[1][1] + m[3][1];
        const float w = m[0][3] + m[1][3] + m[3][3];
        aspectXY = (x / w) / (y / w);
        passCacheFlags |= 4;
    }
    const float width = o.edgeWidth;
    const float edge[4] = {width, width * aspectXY, 0, 0};

    IDirect3DDevice9* dev = d.device;
    passProcessorMat = nullptr;
    bool rigid = variant == 0;
    if (!rigid) {
        float c[7][4] = {{1, fogScale, fogOffset, 765.01f}};
        std::memcpy(c[1], edge, sizeof edge);
        std::memcpy(c[2], o.edgeColor, sizeof o.edgeColor);
        std::memcpy(c[3], &viewProjectionT, sizeof viewProjectionT);
        dev->SetVertexShaderConstantF(0, &c[0][0], 7);
        // Refused registers leave the outline rigid, as they do the passes.
        rigid = !_SetBoneRegisters(kEdge, variant, 7, runtime);
    }
    if (rigid) {
        const LMat world = passProcessorMat ? LMat::Identity() : part.palette[0];
        LMat worldView, wvp;
        float c[7][4] = {};
        std::memcpy(c[0], edge, sizeof edge);
        std::memcpy(c[1], o.edgeColor, sizeof o.edgeColor);
        c[2][0] = fogScale;
        c[2][1] = fogOffset;
        LMat::Multiply(world, view, worldView);
        LMat::Multiply(worldView, projection, wvp);
        LMat wvpT;
        LMat::Transpose(wvpT, wvp);
        std::memcpy(c[3], &wvpT, sizeof wvpT);
        dev->SetVertexShaderConstantF(0, &c[0][0], 7);
    }
}

void L3DRenderer::_DrawAlphaShader(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                   const unsigned short* indices, uint32_t indexCount, uintptr_t userData)
{
    L3DRenderer& self = *renderer;
    auto* entry = reinterpret_cast<_L3D_RENDERER_ALPHASHADER*>(userData);
    L3DDevice& d = *self.device;
    // The skinned forms read the renderer's bone palette, which holds the
    // part drawn last by now: refill it from the entry's own part.
    self._FillBonePalette(*entry->part);
    for (uint32_t pass = 0; self._SetShaderPass(pass, *entry->part, *entry->material); ++pass) {
        d.FlushState();
        const L3D_RENDERER_VERTEX* drawn = self._PassVertices(vertices, vertexCount);
        d.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3, indices, D3DFMT_INDEX16,
                                         drawn, sizeof(L3D_RENDERER_VERTEX));
        d.boundStream = nullptr;
        d.boundIndices = nullptr;
    }
}
