/*
 * Binds shader options to materials and prepares a material's one drawing pass.
 * L3D_ANIMINST_MAT::Create takes the first listed option whose part and material names match and
 * fetches its textures through the instance's callback. _SetShaderPass turns the option type into
 * a Form, lowered on devices with few texture stages, and sets blend and stage states. It then
 * selects a vertex shader and writes constants, either for skinning on the device through
 * _SetBoneRegisters or for a rigid part in model space. When the device refuses the bone
 * registers, _PassVertices skins that pass's vertices on the processor; ProcessVertexPoses fills
 * view-space positions.
 */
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

// These are the values of an option's type field; they also index kForms and equal the renderer's
// first six shader kinds, so one number serves both.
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
    // Without an instance or a callback the reference stays empty, and TextureOf later turns that
    // into a null stage texture.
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
    // Nine rows is the most any form writes: a skinned pass has 1 + 4 rows plus four matrix rows,
    // and a rigid one has 5 plus four.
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
        // Appends the matrix's four rows in storage order.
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
    // The direction is multiplied as a row vector by the inverse's upper 3x3; the translation row
    // is left out, so only rotation and scale act on it.
    LVec3 out = {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                 v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
    return LVec3::Normalize(out, out);
}

// The clip-space point (0, 0, 0, 1) taken back through `inverse`, normalised.
LVec3 EyeVector(const LMat& inverse)
{
    // Row 3 of `inverse` is the image of (0, 0, 0, 1) as a row vector, and its three terms are
    // divided by w.
    const float w = inverse.m[3][3];
    LVec3 e = {inverse.m[3][0] / w, inverse.m[3][1] / w, inverse.m[3][2] / w};
    return LVec3::Normalize(e, e);
}

// What a pass's constants are made of: the option's values and the light,
// fur and eye directions in the space the shader works in.
struct PassValues
{
    const float* color0;
    const float* color1;
    float highlightValue, lightValue;
    float fogScale, fogOffset;
    LVec3 light, fur, eye;
};

PassValues OptionValues(const L3D_RENDERER_SHADEROPT& o)
{
    // White stands in for the colours of types 3 to 5, whose option records carry none.
    static const float kWhite[4] = {1, 1, 1, 1};
    PassValues v = {};
    v.color0 = v.color1 = kWhite;
    // Each cast below relies on `type` naming the record's real kind: types 0 to 2 derive from the
    // normal record, and 3 to 5 from the texlight one.
    if (o.type <= kTypeFurlight) {
        v.color0 = static_cast<const L3D_RENDERER_SHADEROPT_NORMAL&>(o).color0;
        v.color1 = static_cast<const L3D_RENDERER_SHADEROPT_NORMAL&>(o).color1;
    }
    if (o.type == kTypeHighlight || o.type == kTypeFurlight)
        v.highlightValue = static_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT&>(o).highlightValue;
    if (o.type == kTypeFurlight) {
        const float* f = static_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT&>(o).furVector;
        v.fur = {f[0], f[1], f[2]};
    }
    if (o.type >= kTypeTexlight)
        v.lightValue = static_cast<const L3D_RENDERER_SHADEROPT_TEXLIGHT&>(o).lightValue;
    // Types 4 and 5 take the highlight value of the texhighlight record, not of the normal-derived
    // one.
    if (o.type >= kTypeTexhighlight)
        v.highlightValue = static_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT&>(o).highlightValue;
    if (o.type == kTypeTexfurlight) {
        const float* f = static_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT&>(o).furVector;
        v.fur = {f[0], f[1], f[2]};
    }
    return v;
}

// One constant row of a pass, by what it holds.
enum Row : uint8_t {
    kEndRows,
    kLight,  // light, 0
    kLightHighlight,  // light, highlight value
    kLightLight,  // light, light value
    kHalfLight,  // light / 2, 1/2
    kColour0,
    kColour1,
    kEyeHalf,  // eye, 1/2
    kEyeHighlight,  // eye, highlight value
    kHalfFur,  // fur / 2, 1/2
    kFog,  // fog scale, fog offset, 0, 0
    kLightValue,  // light value, 0, 0, 0
    kLightValueFog,  // light value, fog scale, fog offset, 0
    kValues,  // light value, highlight value, 0, 0
    kValuesFog,  // light value, highlight value, fog scale, fog offset
};

void AddRows(Rows& c, const Row* rows, uint32_t count, const PassValues& v)
{
    // A form lists fewer rows than its array holds; the unused tail is zero, which is kEndRows,
    // and that ends the loop.
    for (uint32_t i = 0; i < count && rows[i] != kEndRows; ++i) {
        switch (rows[i]) {
        case kLight: c.Add(v.light, 0); break;
        case kLightHighlight: c.Add(v.light, v.highlightValue); break;
        case kLightLight: c.Add(v.light, v.lightValue); break;
        case kHalfLight: c.Add(Scaled(v.light, 0.5f), 0.5f); break;
        case kColour0: c.Add(v.color0); break;
        case kColour1: c.Add(v.color1); break;
        case kEyeHalf: c.Add(v.eye, 0.5f); break;
        case kEyeHighlight: c.Add(v.eye, v.highlightValue); break;
        case kHalfFur: c.Add(Scaled(v.fur, 0.5f), 0.5f); break;
        case kFog: c.Add(v.fogScale, v.fogOffset, 0, 0); break;
        case kLightValue: c.Add(v.lightValue, 0, 0, 0); break;
        case kLightValueFog: c.Add(v.lightValue, v.fogScale, v.fogOffset, 0); break;
        case kValues: c.Add(v.lightValue, v.highlightValue, 0, 0); break;
        default: c.Add(v.lightValue, v.highlightValue, v.fogScale, v.fogOffset); break;
        }
    }
}

// One drawing form of the passes (normal to texfurlight, in order).
struct Form
{
    // Colour operations of texture stages 1 and 2 (0: the stage keeps its
    // default); a stage that has one modulates alpha.
    uint32_t stageOps[2];
    uint32_t textureStages;  // stages from 1 that take the shading's textures
    // The highlight and fur forms take their lookup from the material's own
    // shading even while an animation substitutes another.
    bool ownShading;
    // Constant rows from c0, before the transposed transform: the skinned
    // forms after a row of 1, the fog terms and the palette scale; the
    // rigid ones in model space.
    Row skinned[4];
    Row rigid[5];
};

// Indexed by form. The skinned rows plus the leading row and four matrix rows equal that kind's
// base register count: normal writes c0 to c7, so its bone palette starts at c8.
const Form kForms[] = {
    {{0, 0}, 0, false, {kLight, kColour0, kColour1}, {kLight, kColour0, kColour1, kFog}},
    {{D3DTOP_ADD, 0}, 1, true, {kLightHighlight, kColour0, kColour1, kEyeHalf},
     {kLightHighlight, kColour0, kColour1, kEyeHalf, kFog}},
    {{D3DTOP_ADD, 0}, 1, true, {kLightHighlight, kColour0, kColour1, kHalfFur},
     {kLightHighlight, kColour0, kColour1, kHalfFur, kFog}},
    {{D3DTOP_MODULATE, 0}, 1, false, {kHalfLight, kLightValue}, {kHalfLight, kLightValueFog}},
    {{D3DTOP_MODULATE, D3DTOP_ADD}, 2, false, {kLightLight, kHalfLight, kEyeHighlight},
     {kLightLight, kHalfLight, kEyeHighlight, kFog}},
    {{D3DTOP_MODULATE, D3DTOP_ADD}, 2, false, {kHalfLight, kHalfFur, kValues}, {kHalfLight, kHalfFur, kValuesFog}},
};
static_assert(sizeof kForms / sizeof kForms[0] == kTypeTexfurlight + 1, "one form per option type");

}  // namespace

// --- shading records ----------------------------------------------------------

bool L3D_ANIMINST_MAT::Create(L3D_ANIMINST_MAT& out, zolt::DList<L3D_RENDERER_SHADEROPT>& options,
                              L3DObjectInstance* instance, const L3D_PARTINST_MAT& material, const char* partName,
                              const char* materialName)
{
    DRef<L3D_RENDERER_SHADEROPT> option;
    // The first match in list order wins.
    for (auto it = options.GetFirst(); it.Get() != options.GetEnd().Get(); it = options.Next(it)) {
        DRef<L3D_RENDERER_SHADEROPT> candidate = options.Get(it);
        if (NameFits(candidate->partName, partName) && NameFits(candidate->materialName, materialName)) {
            option = candidate;
            break;
        }
    }
    // When no option matches, `out` is left untouched and the result is false.
    if (option.IsEmpty())
        return false;

    out.shaderOpt = option;
    out.baseTexture.Reset();
    out.stage1Texture.Reset();
    out.stage2Texture.Reset();
    // The base texture is looked up by the material's own texture name with the flag 1, where the
    // option's textures use 0.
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
        // Unknown types go to l3dError after the base texture has already been fetched into `out`.
        l3dError("[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", int(option->type));
    }
    return true;
}

void L3D_ANIMINST_MAT::CreateDefault(L3D_ANIMINST_MAT& out, L3DRenderer& renderer)
{
    // With all three textures empty, any form that reads this binding for stage textures sets null
    // there.
    out.shaderOpt = DRef<L3D_RENDERER_SHADEROPT>(&renderer.defaultShaderOpt);
    out.baseTexture.Reset();
    out.stage1Texture.Reset();
    out.stage2Texture.Reset();
}

// --- passes -------------------------------------------------------------------

bool L3DRenderer::_SetBoneRegisters(uint32_t kind, uint32_t variant, uint32_t first,
                                    const L3D_PARTDATA_RUNTIMEMAT& runtime)
{
    // A device may refuse registers it reported (Wine refuses every one past
    // 255 with software processing): such a material is skinned on the
    // processor and drawn rigid.
    IDirect3DDevice9* dev = device->device;
    // Palette entry 0 takes the three rows at `first`, and palette slot j takes first + 3 + 3 * j.
    // In a normal skinned pass from c8, entry 0 sits at c8 to c10, slot 0 at c11 and slot 1 at
    // c14.
    bool accepted = SUCCEEDED(dev->SetVertexShaderConstantF(first, &bonePalette[0].m[0][0], 3));
    // Stops at the first refusal.
    for (uint32_t j = 0; accepted && j < runtime.paletteCount; ++j) {
        const LMat& bone = bonePalette[runtime.palette[j]];
        accepted = SUCCEEDED(dev->SetVertexShaderConstantF(first + 3 + 3 * j, &bone.m[0][0], 3));
    }
    if (accepted)
        return true;
    // Kept for _PassVertices: the material's palette and, taken from the variant, how many blend
    // terms each vertex sums.
    passProcessorMat = &runtime;
    passProcessorBlend = variant;
    // Variant 0 of the same kind is the rigid shader; _SetShaderPass then writes its constants
    // with an identity world.
    _SelectVShader(kind, 0);
    return false;
}

bool L3DRenderer::_SetShaderPass(uint32_t pass, L3DPartInstance& part, L3D_PARTINST_MAT& material)
{
    const L3D_RENDERER_SHADEROPT& o = *material.binding->shaderOpt;
    if (o.type > kTypeTexfurlight)
        l3dError("[L3DRenderer::_SetShaderPass] サポートしていない形式");
    // Only pass 0 exists, so a caller stepping through passes stops at 1.
    if (pass != 0)
        return false;

    // The form that draws: devices with fewer stages fall back to simpler ones.
    L3DDevice& d = *device;
    const uint32_t stages = d.caps.MaxSimultaneousTextures;
    uint32_t form = o.type;
    // Example: with two stages a texfurlight option draws as texlight, and with one stage any type
    // draws as normal; the option's values are still read by its own type.
    if (stages < 2)
        form = kNormal;
    else if (stages == 2 && (o.type == kTypeTexhighlight || o.type == kTypeTexfurlight))
        form = kTexlight;
    const Form& f = kForms[form];
    PassValues v = OptionValues(o);
    v.fogScale = fogScale;
    v.fogOffset = fogOffset;

    d.SetStateDefault();
    if (fogEnabled) {
        d.SetStateRender(D3DRS_FOGENABLE, TRUE);
        d.SetStateRender(D3DRS_FOGCOLOR, fogColor);
    } else {
        d.SetStateRender(D3DRS_FOGENABLE, FALSE);
    }
    // Modes 1 to 6 pick a row of the table and turn off depth writes; 0 and any other value leave
    // the blend states as SetStateDefault set them.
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
    // Form stage s drives texture stage s + 1; stage 0 is not changed here.
    for (uint32_t s = 0; s < 2; ++s) {
        if (f.stageOps[s] == 0)
            continue;
        d.SetStateTexStage(int(s + 1), D3DTSS_COLOROP, f.stageOps[s]);
        d.SetStateTexStage(int(s + 1), D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    }

    // The material's maximum blend count picks the variant; 0 means a rigid part drawn with
    // model-space constants.
    const uint32_t variant = material.maxBlend;
    const L3D_PARTDATA_RUNTIMEMAT& runtime = *material.runtimeMat;
    _SelectVShader(form, variant,
                   l3dPassRegisters(baseConstants[form], variantConstants[form], variant, runtime.paletteCount));

    if (!material.texture.IsEmpty()) {
        // UV-animated materials wrap on both axes, so coordinates outside 0 to 1 repeat the
        // texture.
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
    // Cleared for each pass, so _PassVertices returns the caller's vertices unless this pass's
    // bone registers are refused.
    passProcessorMat = nullptr;
    bool rigid = variant == 0;
    if (!rigid) {
        // Bit 1 keeps inverseViewProjection cached until SetViewProjection clears it.
        if ((passCacheFlags & 1) == 0) {
            LMat::Inverse(viewProjection, inverseViewProjection);
            passCacheFlags |= 1;
        }
        v.light = light;
        v.eye = EyeVector(inverseViewProjection);
        Rows c;
        c.Add(1, fogScale, fogOffset, 765.01f);
        AddRows(c, f.skinned, 4, v);
        c.AddMatrix(viewProjectionT);
        dev->SetVertexShaderConstantF(0, &c.r[0][0], c.n);
        // A refusal falls through to the rigid block below, which writes over c0 onward for the
        // rigid shader.
        rigid = !_SetBoneRegisters(form, variant, c.n, runtime);
    }
    if (rigid) {
        // Processor-skinned vertices are already in world space, so the world is the identity;
        // otherwise the part's palette entry 0 serves as its world.
        const LMat world = passProcessorMat ? LMat::Identity() : part.GetPalette()[0];
        LMat worldView, wvp, wvpT, inverse;
        LMat::Multiply(world, view, worldView);
        LMat::Multiply(worldView, projection, wvp);
        LMat::Transpose(wvpT, wvp);
        LMat::Inverse(wvp, inverse);
        v.eye = EyeVector(inverse);
        // Rigid constants are in model space: the light, and for the fur forms the fur vector, go
        // through the inverse of the world.
        v.light = IntoModel(light, world);
        if (form == kFurlight || form == kTexfurlight)
            v.fur = IntoModel(v.fur, world);
        Rows c;
        AddRows(c, f.rigid, 5, v);
        c.AddMatrix(wvpT);
        dev->SetVertexShaderConstantF(0, &c.r[0][0], c.n);
    }

    const L3D_ANIMINST_MAT& shading = f.ownShading ? material.defaultBinding : *material.binding;
    if (f.textureStages >= 1)
        d.SetStateTexture(1, TextureOf(shading.stage1Texture));
    if (f.textureStages >= 2)
        d.SetStateTexture(2, TextureOf(shading.stage2Texture));
    return true;
}

const L3D_RENDERER_VERTEX* L3DRenderer::_PassVertices(const L3D_RENDERER_VERTEX* vertices, uint32_t count)
{
    // Null when the device accepted the palette, and then the caller's vertices are drawn as they
    // are.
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
            // Slot 0 uses palette entry 0 and slot s uses runtime.palette[s - 1], the same mapping
            // _SetBoneRegisters wrote into registers.
            const LMat& m = bonePalette[slot == 0 ? 0 : runtime.palette[slot - 1]];
            // A single term ignores the stored weight and uses 1.
            const float weight = terms == 1 ? 1.0f : in.weights[t];
            for (int k = 0; k < 3; ++k) {
                const float* row = m.m[k];
                // Each row of the transposed bone matrix is dotted with (x, y, z, 1) for the
                // position and with (nx, ny, nz, 0) for the normal, so normals get no translation
                // and are not renormalised.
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
    // Zero matrices go to l3dError, because entry 0 is read below in every case.
    if (matrixCount == 0)
        l3dError("[L3DRenderer::ProcessVertexPoses] matcountが0");
    // Pose 0 is matrices[0] times view and pose s is matrices[slots[s - 1]] times view, so a
    // vertex's slot byte indexes this table directly.
    poseTable.Reserve(slotCount + 1);
    LMat::Multiply(matrices[0], viewMatrix, poseTable[0]);
    for (uint32_t s = 1; s <= slotCount; ++s)
        LMat::Multiply(matrices[slots[s - 1]], viewMatrix, poseTable[s]);
    skinnedPositions.Reserve(vertexCount);
    L3D_RENDERER_VERTEX* out = skinnedPositions.Get();

    // For a rigid part every vertex goes through pose 0 in one D3DX call that strides over whole
    // vertices; only the three position floats of each output are written.
    if (maxBlend == 0) {
        if (vertexCount != 0)
            D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(out), sizeof(L3D_RENDERER_VERTEX),
                                        reinterpret_cast<const D3DXVECTOR3*>(vertices), sizeof(L3D_RENDERER_VERTEX),
                                        reinterpret_cast<const D3DXMATRIX*>(&poseTable[0]), vertexCount);
        return;
    }
    // At most four blend terms are supported; more go to l3dError.
    if (maxBlend > 4)
        l3dError("[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(%d)", int(maxBlend));
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const L3D_RENDERER_VERTEX& v = vertices[i];
        const LVec3 p = {v.x, v.y, v.z};
        LVec3 sum;
        // With one term the first slot's pose is used unweighted. With two or more each term is
        // weighted: weights 0.25 and 0.75 give a quarter of the first pose's point plus three
        // quarters of the second's.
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
        // Only positions are written here too; the other fields of skinnedPositions keep whatever
        // they held.
        out[i].x = sum.x;
        out[i].y = sum.y;
        out[i].z = sum.z;
    }
}
