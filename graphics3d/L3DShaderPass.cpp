#include "graphics3d/L3DShaderPass.h"

#include <cstring>

#include <d3dx9math.h>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DNameRef.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DPartInstance.h"
#include "graphics3d/L3DRenderer.h"

using zolt::DRef;

namespace {

enum : uint32_t { kTypeNormal, kTypeHighlight, kTypeFurlight, kTypeTexlight, kTypeTexhighlight, kTypeTexfurlight };

// A null name matches anything; any other, unquoted, must equal the text
// ignoring ASCII case (so an empty name matches only an empty text).
bool NameFits(const L3D_NAMEREF& name, const char* text)
{
    if (!name.text)
        return true;
    char buffer[264];
    ltxtCopyUnquoted(buffer, name);
    return zolt::DstrCompareNoCase(buffer, text ? text : "") == 0;
}

// The option's extra textures are looked up without mip levels.
DRef<L3DTexture> OptionTexture(L3DObjectInstance* instance, const L3D_NAMEREF& name)
{
    DRef<L3DTexture> texture;
    if (instance && instance->texCallback.function) {
        char buffer[264];
        ltxtCopyUnquoted(buffer, name);
        instance->texCallback.function(texture, instance, buffer, 0);
    }
    return texture;
}

IDirect3DBaseTexture9* TextureOf(const DRef<L3DTexture>& texture)
{
    return texture.IsEmpty() ? nullptr : texture->texture;
}

// Constant rows of one pass, written from c0 in one call.
struct Rows
{
    float r[9][4];
    uint32_t n = 0;

    void Add(float x, float y, float z, float w)
    {
        r[n][0] = x;
        r[n][1] = y;
        r[n][2] = z;
        r[n][3] = w;
        ++n;
    }
    void Add(const LVec3& v, float w) { Add(v.x, v.y, v.z, w); }
    void Add(const float v[4]) { Add(v[0], v[1], v[2], v[3]); }
    void AddMatrix(const LMat& m)
    {
        for (const auto& row : m.m)
            Add(row);
    }
};

LVec3 Scaled(const LVec3& v, float s)
{
    return {v.x * s, v.y * s, v.z * s};
}

// The direction through the upper 3x3 of the inverse of `world`, normalised.
LVec3 IntoModel(const LVec3& v, const LMat& world)
{
    LMat inverse;
    LMat::Inverse(world, inverse);
    const auto& m = inverse.m;
    LVec3 out = {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                 v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
    return LVec3::Normalize(out, out);
}

// The clip-space point (0, 0, 0, 1) taken back through `inverse`, normalised.
LVec3 EyeVector(const LMat& inverse)
{
    const float w = inverse.m[3][3];
    LVec3 e = {inverse.m[3][0] / w, inverse.m[3][1] / w, inverse.m[3][2] / w};
    return LVec3::Normalize(e, e);
}

LMat IdentityMatrix()
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

}  // namespace

// --- shading records ----------------------------------------------------------

bool L3D_ANIMINST_MAT::Create(L3D_ANIMINST_MAT& out, zolt::DList<L3D_RENDERER_SHADEROPT>& options,
                              L3DObjectInstance* instance, const L3D_PARTINST_MAT& material, const char* partName,
                              const char* materialName)
{
    DRef<L3D_RENDERER_SHADEROPT> option;
    for (auto it = options.GetFirst(); it.Get() != options.GetEnd().Get(); it = options.Next(it)) {
        DRef<L3D_RENDERER_SHADEROPT> candidate = options.Get(it);
        if (NameFits(candidate->partName, partName) && NameFits(candidate->materialName, materialName)) {
            option = candidate;
            break;
        }
    }
    if (option.IsEmpty())
        return false;

    out.shaderOpt = option;
    out.baseTexture.Reset();
    out.stage1Texture.Reset();
    out.stage2Texture.Reset();
    if (instance && instance->texCallback.function)
        instance->texCallback.function(out.baseTexture, instance, material.runtimeMat->material->textureName, 1);
    switch (option->type) {
    case kTypeNormal:
        break;
    case kTypeHighlight:
    case kTypeFurlight:
        out.stage1Texture =
            OptionTexture(instance, static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT&>(*option).highlightTexture);
        break;
    case kTypeTexlight:
        out.stage1Texture =
            OptionTexture(instance, static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT&>(*option).lightTexture);
        break;
    case kTypeTexhighlight:
    case kTypeTexfurlight: {
        const auto& o = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT&>(*option);
        out.stage1Texture = OptionTexture(instance, o.lightTexture);
        out.stage2Texture = OptionTexture(instance, o.highlightTexture);
        break;
    }
    default:
        l3dError("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", int(option->type));
    }
    return true;
}

void L3D_ANIMINST_MAT::CreateDefault(L3D_ANIMINST_MAT& out, L3DRenderer& renderer)
{
    out.shaderOpt = DRef<L3D_RENDERER_SHADEROPT>(&renderer.defaultShaderOpt);
    out.baseTexture.Reset();
    out.stage1Texture.Reset();
    out.stage2Texture.Reset();
}

// --- passes -------------------------------------------------------------------

uint32_t L3DRenderer::_SkinnedRegisters(uint32_t kind, uint32_t paletteCount) const
{
    return baseConstants[kind] + variantConstants[kind] * (paletteCount + 1);
}

bool L3DRenderer::_SetShaderPass(uint32_t pass, L3DPartInstance& part, L3D_PARTINST_MAT& material)
{
    const L3D_RENDERER_SHADEROPT& o = *material.binding->shaderOpt;
    if (o.type > kTypeTexfurlight)
        l3dError("[L3DRenderer::_SetShaderPass] サポートしていない形式");
    if (pass != 0)
        return false;

    // The form that draws: devices with fewer stages fall back to simpler ones.
    L3DDevice& d = *device;
    const uint32_t stages = d.caps.MaxSimultaneousTextures;
    uint32_t form = o.type;
    if (stages < 2)
        form = kNormal;
    else if (stages == 2 && (o.type == kTypeTexhighlight || o.type == kTypeTexfurlight))
        form = kTexlight;
    static const float kWhite[4] = {1, 1, 1, 1};
    const float* color0 = kWhite;
    const float* color1 = kWhite;
    if (o.type <= kTypeFurlight) {
        color0 = static_cast<const L3D_RENDERER_SHADEROPT_NORMAL&>(o).color0;
        color1 = static_cast<const L3D_RENDERER_SHADEROPT_NORMAL&>(o).color1;
    }
    float highlightValue = 0, lightValue = 0;
    LVec3 fur = {0, 0, 0};
    if (o.type == kTypeHighlight || o.type == kTypeFurlight)
        highlightValue = static_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT&>(o).highlightValue;
    if (o.type == kTypeFurlight) {
        const float* v = static_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT&>(o).furVector;
        fur = {v[0], v[1], v[2]};
    }
    if (o.type >= kTypeTexlight)
        lightValue = static_cast<const L3D_RENDERER_SHADEROPT_TEXLIGHT&>(o).lightValue;
    if (o.type >= kTypeTexhighlight)
        highlightValue = static_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT&>(o).highlightValue;
    if (o.type == kTypeTexfurlight) {
        const float* v = static_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT&>(o).furVector;
        fur = {v[0], v[1], v[2]};
    }

    d.SetStateDefault();
    if (fogEnabled) {
        d.SetStateRender(D3DRS_FOGENABLE, TRUE);
        d.SetStateRender(D3DRS_FOGCOLOR, fogColor);
    } else {
        d.SetStateRender(D3DRS_FOGENABLE, FALSE);
    }
    if (o.alphaMode >= 1 && o.alphaMode <= 6) {
        static const uint32_t kBlend[6][2] = {
            {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
            {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},      {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
            {D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCALPHA}, {D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
        };
        d.SetStateRender(D3DRS_ZWRITEENABLE, FALSE);
        d.SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
        d.SetStateRender(D3DRS_SRCBLEND, kBlend[o.alphaMode - 1][0]);
        d.SetStateRender(D3DRS_DESTBLEND, kBlend[o.alphaMode - 1][1]);
    }
    switch (form) {
    case kHighlight:
    case kFurlight:
        d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_ADD);
        d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        break;
    case kTexlight:
        d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        break;
    case kTexhighlight:
    case kTexfurlight:
        d.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d.SetStateTexStage(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d.SetStateTexStage(2, D3DTSS_COLOROP, D3DTOP_ADD);
        d.SetStateTexStage(2, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        break;
    default:
        break;
    }

    // The device skins only when every register the pass writes fits; the
    // variant test alone would let a long bone palette run past the end.
    const uint32_t variant = material.maxBlend;
    const L3D_PARTDATA_RUNTIMEMAT& runtime = *material.runtimeMat;
    uint32_t registers = baseConstants[form];
    if (variant != 0) {
        registers += variantConstants[form] * variant;
        const uint32_t all = _SkinnedRegisters(form, runtime.paletteCount);
        registers = all > registers ? all : registers;
    }
    _SelectVShader(form, variant, registers);

    if (!material.texture.IsEmpty()) {
        if (material.flags & L3D_PARTINST_MAT::kUVAnimated) {
            d.SetStateSampler(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
            d.SetStateSampler(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        }
        d.SetStateTexture(0, material.texture->texture);
    } else {
        d.SetStateTexture(0, nullptr);
    }

    // Constants.
    const LVec3 light = {lightDirection[0], lightDirection[1], lightDirection[2]};
    IDirect3DDevice9* dev = d.device;
    passProcessorMat = nullptr;
    bool rigid = variant == 0;
    if (!rigid) {
        if ((passCacheFlags & 1) == 0) {
            LMat::Inverse(viewProjection, inverseViewProjection);
            passCacheFlags |= 1;
        }
        const LVec3 eye = EyeVector(inverseViewProjection);
        const float cw[4] = {1, fogScale, fogOffset, 765.01f};
        Rows c;
        c.Add(cw);
        switch (form) {
        case kNormal:
            c.Add(light, 0);
            c.Add(color0);
            c.Add(color1);
            break;
        case kHighlight:
        case kFurlight:
            c.Add(light, highlightValue);
            c.Add(color0);
            c.Add(color1);
            if (form == kHighlight)
                c.Add(eye, 0.5f);
            else
                c.Add(Scaled(fur, 0.5f), 0.5f);
            break;
        case kTexlight:
            c.Add(Scaled(light, 0.5f), 0.5f);
            c.Add(lightValue, 0, 0, 0);
            break;
        case kTexhighlight:
            c.Add(light, lightValue);
            c.Add(Scaled(light, 0.5f), 0.5f);
            c.Add(eye, highlightValue);
            break;
        default:
            c.Add(Scaled(light, 0.5f), 0.5f);
            c.Add(Scaled(fur, 0.5f), 0.5f);
            c.Add(lightValue, highlightValue, 0, 0);
            break;
        }
        c.AddMatrix(viewProjectionT);
        dev->SetVertexShaderConstantF(0, &c.r[0][0], c.n);
        // A device may refuse registers it reported (Wine refuses every one
        // past 255 with software processing): such a material is skinned on
        // the processor and drawn rigid.
        const uint32_t p = c.n;
        bool accepted = SUCCEEDED(dev->SetVertexShaderConstantF(p, &bonePalette[0].m[0][0], 3));
        for (uint32_t j = 0; accepted && j < runtime.paletteCount; ++j) {
            const LMat& bone = bonePalette[runtime.palette[j]];
            accepted = SUCCEEDED(dev->SetVertexShaderConstantF(p + 3 + 3 * j, &bone.m[0][0], 3));
        }
        if (!accepted) {
            passProcessorMat = &runtime;
            passProcessorBlend = variant;
            rigid = true;
            _SelectVShader(form, 0);
        }
    }
    if (rigid) {
        const LMat world = passProcessorMat ? IdentityMatrix() : part.GetPalette()[0];
        LMat worldView, wvp, wvpT, inverse;
        LMat::Multiply(world, view, worldView);
        LMat::Multiply(worldView, projection, wvp);
        LMat::Transpose(wvpT, wvp);
        LMat::Inverse(wvp, inverse);
        const LVec3 eye = EyeVector(inverse);
        const LVec3 lightM = IntoModel(light, world);
        const LVec3 furM = form == kFurlight || form == kTexfurlight ? IntoModel(fur, world) : fur;
        Rows c;
        switch (form) {
        case kNormal:
            c.Add(lightM, 0);
            c.Add(color0);
            c.Add(color1);
            c.Add(fogScale, fogOffset, 0, 0);
            break;
        case kHighlight:
        case kFurlight:
            c.Add(lightM, highlightValue);
            c.Add(color0);
            c.Add(color1);
            if (form == kHighlight)
                c.Add(eye, 0.5f);
            else
                c.Add(Scaled(furM, 0.5f), 0.5f);
            c.Add(fogScale, fogOffset, 0, 0);
            break;
        case kTexlight:
            c.Add(Scaled(lightM, 0.5f), 0.5f);
            c.Add(lightValue, fogScale, fogOffset, 0);
            break;
        case kTexhighlight:
            c.Add(lightM, lightValue);
            c.Add(Scaled(lightM, 0.5f), 0.5f);
            c.Add(eye, highlightValue);
            c.Add(fogScale, fogOffset, 0, 0);
            break;
        default:
            c.Add(Scaled(lightM, 0.5f), 0.5f);
            c.Add(Scaled(furM, 0.5f), 0.5f);
            c.Add(lightValue, highlightValue, fogScale, fogOffset);
            break;
        }
        c.AddMatrix(wvpT);
        dev->SetVertexShaderConstantF(0, &c.r[0][0], c.n);
    }

    // The highlight and fur forms take their lookup from the material's own
    // shading even while an animation substitutes another.
    switch (form) {
    case kHighlight:
    case kFurlight:
        d.SetStateTexture(1, TextureOf(material.defaultBinding.stage1Texture));
        break;
    case kTexlight:
        d.SetStateTexture(1, TextureOf(material.binding->stage1Texture));
        break;
    case kTexhighlight:
    case kTexfurlight:
        d.SetStateTexture(1, TextureOf(material.binding->stage1Texture));
        d.SetStateTexture(2, TextureOf(material.binding->stage2Texture));
        break;
    default:
        break;
    }
    return true;
}

const L3D_RENDERER_VERTEX* L3DRenderer::_PassVertices(const L3D_RENDERER_VERTEX* vertices, uint32_t count)
{
    if (!passProcessorMat)
        return vertices;
    // The skinned shaders' sums, in world space: position and normal through
    // the first three rows of each slot's transposed bone matrix.
    const L3D_PARTDATA_RUNTIMEMAT& runtime = *passProcessorMat;
    passVertices.Reserve(count);
    const uint32_t terms = passProcessorBlend;
    for (uint32_t i = 0; i < count; ++i) {
        const L3D_RENDERER_VERTEX& in = vertices[i];
        L3D_RENDERER_VERTEX& out = passVertices[i];
        out = in;
        float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        for (uint32_t t = 0; t < terms; ++t) {
            const uint8_t slot = in.slots[t];
            const LMat& m = bonePalette[slot == 0 ? 0 : runtime.palette[slot - 1]];
            const float weight = terms == 1 ? 1.0f : in.weights[t];
            for (int k = 0; k < 3; ++k) {
                const float* row = m.m[k];
                p[k] += weight * (in.x * row[0] + in.y * row[1] + in.z * row[2] + row[3]);
                n[k] += weight * (in.nx * row[0] + in.ny * row[1] + in.nz * row[2]);
            }
        }
        out.x = p[0];
        out.y = p[1];
        out.z = p[2];
        out.nx = n[0];
        out.ny = n[1];
        out.nz = n[2];
    }
    return passVertices.Get();
}

// --- processor skinning -------------------------------------------------------

void L3DRenderer::ProcessVertexPoses(const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount, uint32_t maxBlend,
                                     uint32_t slotCount, const uint32_t* slots, const LMat* matrices,
                                     uint32_t matrixCount, const LMat& viewMatrix)
{
    if (matrixCount == 0)
        l3dError("[L3DRenderer::ProcessVertexPoses] matcountが0");
    poseTable.Reserve(slotCount + 1);
    LMat::Multiply(matrices[0], viewMatrix, poseTable[0]);
    for (uint32_t s = 1; s <= slotCount; ++s)
        LMat::Multiply(matrices[slots[s - 1]], viewMatrix, poseTable[s]);
    skinnedPositions.Reserve(vertexCount);
    L3D_RENDERER_VERTEX* out = skinnedPositions.Get();

    if (maxBlend == 0) {
        if (vertexCount != 0)
            D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(out), sizeof(L3D_RENDERER_VERTEX),
                                        reinterpret_cast<const D3DXVECTOR3*>(vertices), sizeof(L3D_RENDERER_VERTEX),
                                        reinterpret_cast<const D3DXMATRIX*>(&poseTable[0]), vertexCount);
        return;
    }
    if (maxBlend > 4)
        l3dError("[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(%d)", int(maxBlend));
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const L3D_RENDERER_VERTEX& v = vertices[i];
        const LVec3 p = {v.x, v.y, v.z};
        LVec3 sum;
        LVec3::TransformCoord(poseTable[v.slots[0]], p, sum);
        if (maxBlend >= 2) {
            sum = Scaled(sum, v.weights[0]);
            for (uint32_t t = 1; t < maxBlend; ++t) {
                LVec3 term;
                LVec3::TransformCoord(poseTable[v.slots[t]], p, term);
                sum.x += v.weights[t] * term.x;
                sum.y += v.weights[t] * term.y;
                sum.z += v.weights[t] * term.z;
            }
        }
        out[i].x = sum.x;
        out[i].y = sum.y;
        out[i].z = sum.z;
    }
}
