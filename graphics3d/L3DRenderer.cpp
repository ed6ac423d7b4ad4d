/*
 * Sets up and tears down the renderer and holds its simpler per-draw settings. Create rewinds the
 * shader archive, opens it as a container and builds one vertex shader per kind and variant into a
 * flat array indexed kind * kVariants + variant. It then makes the registry's system name, the
 * optional sound-effect manager and the effect manager; Release undoes all of it, listed instances
 * first and the device last. _SelectVShader chooses hardware or software vertex processing from
 * each draw's register count, and caches the mode and the bound shader on the device so unchanged
 * state is not sent again.
 */
#include "graphics3d/L3DRenderer.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/DMFile.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DObjectInstance.h"
#include "sound/Dsnd.h"
#include "sound/LSeManager.h"

// Entry-name prefixes in the order of the kind enum; Create joins each with its variant, so kind
// kTexlight at variant 3 reads the entry "texlight_b3".
const char* const L3DRenderer::kKindNames[kKinds] = {"normal", "highlight", "furlight", "texlight", "texhighlight",
                                                     "texfurlight", "edge", "line", "linecolor", "nolight"};

namespace {

// Constant registers each kind needs: the bone palette of a skinned variant
// starts at the base count, and each variant adds one bone of three rows.
const uint32_t kBaseConstants[L3DRenderer::kKinds] = {8, 9, 9, 7, 8, 8, 7, 5, 6, 5};
// Worked example: the normal kind at variant 2 needs 8 + 3 * 2 = 14 registers, the count
// _SelectVShader checks against the device limit.
constexpr uint32_t kConstantsPerVariant = 3;

}  // namespace

L3DRenderer::L3DRenderer() = default;

L3DRenderer::~L3DRenderer()
{
    Release();
}

void L3DRenderer::Create(const zolt::DRef<L3DDevice>& newDevice, const zolt::DRef<zolt::DsndManager>& sound,
                         zolt::DFile& archive)
{
    device = newDevice;
    frameRate = 60;
    soundManager = sound;
    random.Seed(uint32_t(std::time(nullptr)));
    fogEnabled = 0;
    names.Clear();

    zolt::DMFile container;
    archive.Seek(0, zolt::DFile::kBegin);
    if (!container.Open(archive))
        l3dError("[L3DRenderer::Create] レンダリングシェーダファイルが開けない");
    for (uint32_t kind = 0; kind < kKinds; ++kind) {
        baseConstants[kind] = kBaseConstants[kind];
        variantConstants[kind] = kConstantsPerVariant;
        for (uint32_t variant = 0; variant < kVariants; ++variant) {
            char entry[64];
            std::snprintf(entry, sizeof entry, "%s_b%d", kKindNames[kind], int(variant));
            zolt::DFile file;
            // A missing entry ends in l3dError; otherwise each of the 50 slots gets a shader.
            if (!container.OpenData(file, entry))
                l3dError("[L3DRenderer::Create] レンダリングシェーダファイル\"%s\"が開けない", kKindNames[kind]);
            vertexShaders[kind * kVariants + variant] = device->CreateVShader(file);
        }
    }

    defaultShaderOpt.type = 0;
    defaultShaderOpt.alphaMode = 0;
    defaultShaderOpt.edgeWidth = 0;
    _ReleaseZSD();
    alphaShaderUsed = 0;

    systemNnid = names.AddNnid("system");
    // Made only when a sound manager was given; StopAll tests the pointer before use, so it may
    // stay null.
    if (!soundManager.IsEmpty())
        seManager.reset(new LSeManager(soundManager.Get(), 0, float(frameRate)));
    effectManager.Create(1);
    effectManager->Init(this);
}

void L3DRenderer::Release()
{
    // Instances still listed release their keys and groups while both
    // managers exist.
    while (objectInstances.GetCount() != 0) {
        zolt::DRef<L3DObjectInstance> instance = objectInstances.Get(objectInstances.GetFirst());
        instance->Release();
        // Release may already have unlisted the instance, so it is removed here only while it is
        // still at the head; another instance is never dropped unreleased.
        if (objectInstances.GetCount() != 0 && objectInstances.Get(objectInstances.GetFirst()).Get() == instance.Get())
            objectInstances.Remove(objectInstances.GetFirst());
    }
    objectInstances.Clear();
    if (!effectManager.IsEmpty())
        effectManager->Release();
    effectManager.Reset();
    seManager.reset();
    names.Clear();
    systemNnid = nullptr;
    _ReleaseZSD();
    alphaShaderBlocks.RemoveAll();
    alphaShaders.Free();
    alphaShaderCount = 0;
    alphaShaderUsed = 0;
    skinnedPositions.Free();
    passVertices.Free();
    passProcessorMat = nullptr;
    for (auto& shader : vertexShaders)
        shader.Reset();
    soundManager.Reset();
    device.Reset();
}

void L3DRenderer::StopAll()
{
    if (seManager)
        while (LSeManager::_VOICEINFO* voice = seManager->GetPlaying())
            seManager->StopVoice(voice);
    if (!effectManager.IsEmpty())
        while (effectManager->firstRoot)
            effectManager->_KillRoot(effectManager->firstRoot);
}

void L3DRenderer::SetViewProjection(const LMat& newView, const LMat& newProjection)
{
    view = newView;
    projection = newProjection;
    // Row-vector order, view then projection; the transposed copy is the form that skinned passes
    // write into shader constants.
    LMat::Multiply(view, projection, viewProjection);
    LMat::Transpose(viewProjectionT, viewProjection);
    // Clearing the cache bit makes the next skinned pass recompute inverseViewProjection for the
    // new matrices.
    passCacheFlags = 0;
}

void L3DRenderer::SetFogColor(float red, float green, float blue)
{
    // Rounded to nearest with ties to even; only the low 8 bits enter, so
    // values outside 0 to 1 wrap.
    auto channel = [](float value) { return uint32_t(std::lrint(double(value * 255.0f))) & 0xFF; };
    // Example: (1, 0.5, 0) gives 255, lrint(127.5) = 128 and 0, so fogColor becomes 0x00FF8000.
    fogColor = channel(red) << 16 | channel(green) << 8 | channel(blue);
}

void L3DRenderer::_SelectVShader(uint32_t kind, uint32_t variant)
{
    // The register count comes from the tables Create fills; for example, highlight at variant 4
    // needs 9 + 3 * 4 = 21.
    _SelectVShader(kind, variant, baseConstants[kind] + variantConstants[kind] * variant);
}

void L3DRenderer::_SelectVShader(uint32_t kind, uint32_t variant, uint32_t registers)
{
    L3DDevice& d = *device;
    // Hardware processing is used only when the device reports vertex shader support and every
    // register fits its constant limit; any other case goes to software.
    const bool hardware = (d.capsFlags & L3DDevice::kCapsVertexShader) && registers <= d.caps.MaxVertexShaderConst;
    const bool software = !hardware;
    if (d.softwareProcessing != software) {
        d.device->SetSoftwareVertexProcessing(software);
        d.softwareProcessing = software;
    }
    IDirect3DVertexShader9* shader = vertexShaders[kind * kVariants + variant]->shader;
    if (d.boundVShader != shader) {
        d.device->SetVertexShader(shader);
        d.boundVShader = shader;
    }
}

void L3DRenderer::SetNoLightShader(const LMat& world, const LMat& viewMatrix, const LMat& projectionMatrix)
{
    L3DDevice& d = *device;
    if (fogEnabled) {
        d.SetStateRender(D3DRS_FOGENABLE, TRUE);
        d.SetStateRender(D3DRS_FOGCOLOR, fogColor);
    } else {
        d.SetStateRender(D3DRS_FOGENABLE, FALSE);
    }
    // Nolight at variant 0 needs 5 registers, matching the fog row at c0 and the four matrix rows
    // at c1 to c4 written below.
    _SelectVShader(kNolight, 0);
    LMat worldView, wvp, wvpT;
    LMat::Multiply(world, viewMatrix, worldView);
    LMat::Multiply(worldView, projectionMatrix, wvp);
    LMat::Transpose(wvpT, wvp);
    const float fog[4] = {fogScale, fogOffset, 0, 0};
    d.device->SetVertexShaderConstantF(0, fog, 1);
    d.device->SetVertexShaderConstantF(1, &wvpT.m[0][0], 4);
}

zolt::DRef<L3DTexture> L3DRenderer::GetTexture(uint32_t pack, const char* name, bool mip)
{
    char key[L3DTexture::kNameMax + 1];
    // Key example: pack 3 with name "a.bmp" gives "3/a.bmp", and a null name gives "3/"; longer
    // keys are cut to kNameMax characters.
    std::snprintf(key, sizeof key, "%u/%s", pack, name ? name : "");
    zolt::DRef<L3DTexture> found = device->FindTexture(key);
    if (!found.IsEmpty())
        return found;
    return device->CreateTexturePack(key, pack, name, mip);
}

zolt::DRef<L3DObjectInstance> L3DRenderer::CreateObjectInstance(const zolt::DRef<L3DObjectData>& data,
                                                             const L3D_OBJINST_TEXCALLBACK& callback)
{
    zolt::DRef<L3DObjectInstance> instance;
    instance.Create(1);
    instance->_Create(this, data, callback);
    objectInstances.Add(instance);
    return instance;
}
