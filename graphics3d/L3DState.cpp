// Render-state cache of L3DDevice. Several defaults differ from the device's
// power-on values (clockwise culling, lighting off, clamped and linearly
// filtered samplers with a mip bias of -1.5), so a reset device is always sent
// the whole default set.
#include "graphics3d/L3DDevice.h"

#include "base/l3dMessage.h"

namespace {

// Bits of the 32-bit floats used as defaults.
constexpr uint32_t kFloat0 = 0x00000000;
// Direct3D 9 takes float-valued states as the float's bit pattern in a DWORD, so these constants
// go into the tables as raw bits and are never converted.
constexpr uint32_t kFloat1 = 0x3F800000;
constexpr uint32_t kFloat64 = 0x42800000;
constexpr uint32_t kFloatMinus1_5 = 0xBFC00000;

// Pairs a state with its default. `state` is used directly as the index into the record arrays in
// _InitState, so every entry must lie below that array's bound.
struct StateDefault
{
    uint32_t state;
    uint32_t value;
};

// Every Direct3D 9 render state except D3DRS_POINTSIZE and D3DRS_DEBUGMONITORTOKEN.
const StateDefault kRenderDefaults[] = {
    {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_ALPHAREF, 0}, {D3DRS_DITHERENABLE, 0}, {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0}, {D3DRS_SPECULARENABLE, 0}, {D3DRS_FOGCOLOR, 0}, {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_RANGEFOGENABLE, 0}, {D3DRS_STENCILENABLE, 0}, {D3DRS_STENCILREF, 0},
    {D3DRS_WRAP0, 0}, {D3DRS_WRAP1, 0}, {D3DRS_WRAP2, 0}, {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0}, {D3DRS_WRAP5, 0}, {D3DRS_WRAP6, 0}, {D3DRS_WRAP7, 0},
    {D3DRS_LIGHTING, 0}, {D3DRS_AMBIENT, 0}, {D3DRS_FOGVERTEXMODE, 0}, {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_AMBIENTMATERIALSOURCE, 0}, {D3DRS_EMISSIVEMATERIALSOURCE, 0}, {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0}, {D3DRS_POINTSPRITEENABLE, 0}, {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_PATCHEDGESTYLE, 0}, {D3DRS_INDEXEDVERTEXBLENDENABLE, 0}, {D3DRS_SCISSORTESTENABLE, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, 0}, {D3DRS_ENABLEADAPTIVETESSELLATION, 0}, {D3DRS_TWOSIDEDSTENCILMODE, 0},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_WRAP8, 0}, {D3DRS_WRAP9, 0}, {D3DRS_WRAP10, 0}, {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0}, {D3DRS_WRAP13, 0}, {D3DRS_WRAP14, 0}, {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, 0},
    {D3DRS_ZENABLE, 1}, {D3DRS_ZWRITEENABLE, 1}, {D3DRS_LASTPIXEL, 1}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP}, {D3DRS_CLIPPING, 1}, {D3DRS_COLORVERTEX, 1}, {D3DRS_LOCALVIEWER, 1},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_MULTISAMPLEANTIALIAS, 1}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR}, {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP}, {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_CULLMODE, D3DCULL_CW},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE, 15}, {D3DRS_COLORWRITEENABLE1, 15}, {D3DRS_COLORWRITEENABLE2, 15},
    {D3DRS_COLORWRITEENABLE3, 15},
    {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF}, {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_FOGSTART, kFloat0}, {D3DRS_POINTSCALE_B, kFloat0}, {D3DRS_POINTSCALE_C, kFloat0},
    {D3DRS_TWEENFACTOR, kFloat0}, {D3DRS_SLOPESCALEDEPTHBIAS, kFloat0}, {D3DRS_ADAPTIVETESS_X, kFloat0},
    {D3DRS_ADAPTIVETESS_Y, kFloat0}, {D3DRS_ADAPTIVETESS_W, kFloat0}, {D3DRS_DEPTHBIAS, kFloat0},
    {D3DRS_FOGEND, kFloat1}, {D3DRS_FOGDENSITY, kFloat1}, {D3DRS_POINTSIZE_MIN, kFloat1},
    {D3DRS_POINTSCALE_A, kFloat1}, {D3DRS_MINTESSELLATIONLEVEL, kFloat1}, {D3DRS_MAXTESSELLATIONLEVEL, kFloat1},
    {D3DRS_ADAPTIVETESS_Z, kFloat1},
    {D3DRS_POINTSIZE_MAX, kFloat64},
};

// The same on every sampler; state 0 is unsupported.
const StateDefault kSamplerDefaults[] = {
    {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
    {D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP}, {D3DSAMP_BORDERCOLOR, 0},
    {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
    {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}, {D3DSAMP_MIPMAPLODBIAS, kFloatMinus1_5},
    {D3DSAMP_MAXMIPLEVEL, 0}, {D3DSAMP_MAXANISOTROPY, 1}, {D3DSAMP_SRGBTEXTURE, 0},
    {D3DSAMP_ELEMENTINDEX, 0}, {D3DSAMP_DMAPOFFSET, 0},
};

// Stages 1 to 3 differ in the operations (disabled) and the coordinate index
// (the stage number); see StageDefault.
const StateDefault kStageDefaults[] = {
    {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE}, {D3DTSS_COLORARG2, D3DTA_CURRENT},
    {D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_CURRENT},
    {D3DTSS_BUMPENVMAT00, kFloat0}, {D3DTSS_BUMPENVMAT01, kFloat0}, {D3DTSS_BUMPENVMAT10, kFloat0},
    {D3DTSS_BUMPENVMAT11, kFloat0}, {D3DTSS_TEXCOORDINDEX, 0}, {D3DTSS_BUMPENVLSCALE, kFloat0},
    {D3DTSS_BUMPENVLOFFSET, kFloat0}, {D3DTSS_TEXTURETRANSFORMFLAGS, 0}, {D3DTSS_COLORARG0, D3DTA_CURRENT},
    {D3DTSS_ALPHAARG0, D3DTA_CURRENT}, {D3DTSS_RESULTARG, D3DTA_CURRENT}, {D3DTSS_CONSTANT, 0},
};

// Stage 0 keeps the table value. On other stages the colour and alpha operations become
// D3DTOP_DISABLE and the coordinate index becomes the stage number. For example, stage 2 gives
// TEXCOORDINDEX 2 and COLOROP D3DTOP_DISABLE, but COLORARG1 stays D3DTA_TEXTURE.
uint32_t StageDefault(uint32_t stage, const StateDefault& entry)
{
    if (stage == 0)
        return entry.value;
    if (entry.state == D3DTSS_COLOROP || entry.state == D3DTSS_ALPHAOP)
        return D3DTOP_DISABLE;
    if (entry.state == D3DTSS_TEXCOORDINDEX)
        return stage;
    return entry.value;
}

template <class V>
using Record = L3D_STATERECORD<V>;

// Links `r` at the front of the intrusive doubly linked dirty list in constant time and sets the
// dirty flag. `r` must not already be on the list; Wish checks the flag first, because pushing a
// record twice would corrupt the links.
template <class V>
void PushDirty(Record<V>* r, Record<V>*& head)
{
    r->dirtyPrev = nullptr;
    r->dirtyNext = head;
    if (head)
        head->dirtyPrev = r;
    head = r;
    r->flags |= L3DDevice::kStateDirty;
}

// Unlinks `r` from any position. A record with no `dirtyPrev` is the head, so the head moves on to
// its successor. `r` must be on the list.
template <class V>
void TakeDirty(Record<V>* r, Record<V>*& head)
{
    if (r->dirtyPrev)
        r->dirtyPrev->dirtyNext = r->dirtyNext;
    else
        head = r->dirtyNext;
    if (r->dirtyNext)
        r->dirtyNext->dirtyPrev = r->dirtyPrev;
    r->dirtyPrev = r->dirtyNext = nullptr;
    r->flags &= ~L3DDevice::kStateDirty;
}

// Works like PushDirty, but for the changed list. That list holds the records whose wanted value
// differs from their default.
template <class V>
void PushChanged(Record<V>* r, Record<V>*& head)
{
    r->changedPrev = nullptr;
    r->changedNext = head;
    if (head)
        head->changedPrev = r;
    head = r;
    r->flags |= L3DDevice::kStateChanged;
}

// The counterpart of TakeDirty for the changed list, with the same precondition that `r` is on it.
template <class V>
void TakeChanged(Record<V>* r, Record<V>*& head)
{
    if (r->changedPrev)
        r->changedPrev->changedNext = r->changedNext;
    else
        head = r->changedNext;
    if (r->changedNext)
        r->changedNext->changedPrev = r->changedPrev;
    r->changedPrev = r->changedNext = nullptr;
    r->flags &= ~L3DDevice::kStateChanged;
}

// Records the wish and keeps both list memberships true to it.
template <class V>
void Wish(Record<V>* r, V value, L3D_STATELISTS<V>& lists)
{
    // Wishing for the value already wanted changes nothing, so neither list is touched.
    if (value == r->wanted)
        return;
    r->wanted = value;
    // Dirty means the wanted value differs from what the device was last sent. Returning to the
    // sent value takes the record off the dirty list, so nothing is sent. For example, with device
    // 0, a wish for 1 makes the record dirty, and a later wish for 0 makes it clean again.
    if (value == r->device) {
        if (r->flags & L3DDevice::kStateDirty)
            TakeDirty(r, lists.dirty);
    } else if (!(r->flags & L3DDevice::kStateDirty)) {
        PushDirty(r, lists.dirty);
    }
    // Changed means the wanted value differs from the default. SetStateDefault walks this list, so
    // membership must follow every wish.
    if (value == r->def) {
        if (r->flags & L3DDevice::kStateChanged)
            TakeChanged(r, lists.changed);
    } else if (!(r->flags & L3DDevice::kStateChanged)) {
        PushChanged(r, lists.changed);
    }
}

// Sends every dirty record through `send` and empties the dirty list.
template <class V, class Send>
void Flush(L3D_STATELISTS<V>& lists, Send send)
{
    // `next` is read first because the loop clears the record's own links before moving on.
    for (Record<V>* r = lists.dirty; r;) {
        Record<V>* next = r->dirtyNext;
        send(*r);
        // The sent value becomes the device value, so a later Wish for the same value finds the
        // record clean. The changed list is not touched: it tracks the default, not the device.
        r->device = r->wanted;
        r->flags &= ~L3DDevice::kStateDirty;
        r->dirtyPrev = r->dirtyNext = nullptr;
        r = next;
    }
    lists.dirty = nullptr;
}

// Back to the default, sent, off both lists.
template <class V>
void Restore(Record<V>& r)
{
    // The flags go back to supported only, which drops the dirty and changed bits. Only this
    // record's links are cleared, so the caller must also clear the list heads, as _ResetState
    // does after each group.
    r.wanted = r.device = r.def;
    r.flags = L3DDevice::kStateSupported;
    r.dirtyPrev = r.dirtyNext = r.changedPrev = r.changedNext = nullptr;
}

}  // namespace

// Records become supported only through kRenderDefaults, so a state outside that table, or a value
// past the array, is fatal. The value reaches the device only at the next FlushState.
void L3DDevice::SetStateRender(D3DRENDERSTATETYPE state, uint32_t value)
{
    const uint32_t s = uint32_t(state);
    if (s >= kRenderStates)
        l3dError("[L3DDevice::SetStateRender] サポート外のレンダーステート");
    Record<uint32_t>* r = &renderStates[s];
    if (!(r->flags & kStateSupported))
        l3dError("[L3DDevice::SetStateRender] サポート外のレンダーステート2");
    Wish(r, value, renderLists);
}

// The sampler unit must lie in 0..kStages-1. The state must be below kSamplerStates and listed in
// kSamplerDefaults.
void L3DDevice::SetStateSampler(int sampler, D3DSAMPLERSTATETYPE state, uint32_t value)
{
    const uint32_t s = uint32_t(state);
    if (sampler < 0 || sampler >= int(kStages))
        l3dError("[L3DDevice::SetStateSampler] サポート外のテクスチャ番号");
    if (s >= kSamplerStates)
        l3dError("[L3DDevice::SetStateSampler] サポート外のサンプラーステート");
    Record<uint32_t>* r = &samplerStates[sampler][s];
    if (!(r->flags & kStateSupported))
        l3dError("[L3DDevice::SetStateSampler] サポート外のサンプラーステート2");
    Wish(r, value, samplerLists);
}

// This takes the same path as SetStateSampler, but for texture-stage records, whose defaults per
// unit come from StageDefault.
void L3DDevice::SetStateTexStage(int stage, D3DTEXTURESTAGESTATETYPE state, uint32_t value)
{
    const uint32_t s = uint32_t(state);
    if (stage < 0 || stage >= int(kStages))
        l3dError("[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号");
    if (s >= kStageStates)
        l3dError("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート");
    Record<uint32_t>* r = &stageStates[stage][s];
    if (!(r->flags & kStateSupported))
        l3dError("[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2");
    Wish(r, value, stageLists);
}

// There is no supported check because _InitState marks every texture record supported. Only the
// raw pointer is compared and stored, so binding the same texture again sends nothing.
void L3DDevice::SetStateTexture(int stage, IDirect3DBaseTexture9* texture)
{
    if (stage < 0 || stage >= int(kStages))
        l3dError("[L3DDevice::SetStateTexture] 不正なテクスチャ番号");
    Wish(&textures[stage], texture, textureLists);
}

void L3DDevice::FlushState()
{
    // The device pointer is copied into a local so that each lambda captures it by value.
    IDirect3DDevice9* d = device;
    Flush(renderLists, [d](const Record<uint32_t>& r) { d->SetRenderState(D3DRENDERSTATETYPE(r.state), r.wanted); });
    Flush(samplerLists, [d](const Record<uint32_t>& r) {
        d->SetSamplerState(r.unit, D3DSAMPLERSTATETYPE(r.state), r.wanted);
    });
    Flush(stageLists, [d](const Record<uint32_t>& r) {
        d->SetTextureStageState(r.unit, D3DTEXTURESTAGESTATETYPE(r.state), r.wanted);
    });
    Flush(textureLists, [d](const Record<IDirect3DBaseTexture9*>& r) { d->SetTexture(r.unit, r.wanted); });
    // The FVF is cached as a plain wanted/device pair, not as a record. It is sent only when the
    // two differ, and it is sent after the texture lists.
    if (wantedFvf != deviceFvf) {
        deviceFvf = wantedFvf;
        device->SetFVF(wantedFvf);
    }
}

void L3DDevice::SetStateDefault()
{
    // Each call wishes for the record's default, so Wish takes the record off the changed list and
    // the head advances until the list is empty. Records whose device value differs become dirty
    // and are sent at the next FlushState.
    while (Record<uint32_t>* r = renderLists.changed)
        SetStateRender(D3DRENDERSTATETYPE(r->state), r->def);
    while (Record<uint32_t>* r = samplerLists.changed)
        SetStateSampler(int(r->unit), D3DSAMPLERSTATETYPE(r->state), r->def);
    while (Record<uint32_t>* r = stageLists.changed)
        SetStateTexStage(int(r->unit), D3DTEXTURESTAGESTATETYPE(r->state), r->def);
    // A texture record's default is null, since its record is value-initialized in _InitState, so
    // this loop empties the list the same way.
    while (Record<IDirect3DBaseTexture9*>* r = textureLists.changed)
        SetStateTexture(int(r->unit), nullptr);
    // Only the wanted FVF changes here. The device receives it at the next FlushState.
    wantedFvf = kVertexFvf;
}

void L3DDevice::_InitState()
{
    // Every slot is cleared first, so states that no table lists keep flags 0 and are rejected by
    // the setters.
    for (auto& r : renderStates)
        r = {};
    for (const StateDefault& entry : kRenderDefaults) {
        // This indexes directly with the state value. The record's `unit` stays 0 for render
        // states.
        Record<uint32_t>& r = renderStates[entry.state];
        r.flags = kStateSupported;
        r.state = entry.state;
        r.def = entry.value;
    }
    for (uint32_t unit = 0; unit < kStages; ++unit) {
        for (auto& r : samplerStates[unit])
            r = {};
        for (auto& r : stageStates[unit])
            r = {};
        for (const StateDefault& entry : kSamplerDefaults) {
            Record<uint32_t>& r = samplerStates[unit][entry.state];
            r.flags = kStateSupported;
            r.unit = unit;
            r.state = entry.state;
            r.def = entry.value;
        }
        for (const StateDefault& entry : kStageDefaults) {
            Record<uint32_t>& r = stageStates[unit][entry.state];
            r.flags = kStateSupported;
            r.unit = unit;
            r.state = entry.state;
            // Each unit gets its own stage defaults: operations disabled and the coordinate index
            // equal to the unit, except on unit 0.
            r.def = StageDefault(unit, entry);
        }
        // Every texture unit is supported, with a null default.
        textures[unit] = {};
        textures[unit].flags = kStateSupported;
        textures[unit].unit = unit;
    }
    // The device is then sent the whole default set at once.
    _ResetState();
}

void L3DDevice::_ResetState()
{
    // Defaults go straight to the device rather than through Wish. The records' device values are
    // set to match the defaults here rather than taken from the device, so every supported state
    // is resent.
    for (auto& r : renderStates) {
        if (!(r.flags & kStateSupported))
            continue;
        Restore(r);
        device->SetRenderState(D3DRENDERSTATETYPE(r.state), r.def);
    }
    // Restore cleared only the records' own links, so the list heads are dropped here too.
    renderLists = {};
    for (auto& sampler : samplerStates)
        for (auto& r : sampler) {
            if (!(r.flags & kStateSupported))
                continue;
            Restore(r);
            device->SetSamplerState(r.unit, D3DSAMPLERSTATETYPE(r.state), r.def);
        }
    samplerLists = {};
    for (auto& stage : stageStates)
        for (auto& r : stage) {
            if (!(r.flags & kStateSupported))
                continue;
            Restore(r);
            device->SetTextureStageState(r.unit, D3DTEXTURESTAGESTATETYPE(r.state), r.def);
        }
    stageLists = {};
    // Every texture unit is unbound on the device and reset to a null default.
    for (auto& r : textures) {
        Restore(r);
        device->SetTexture(r.unit, nullptr);
    }
    textureLists = {};
    // The FVF, vertex shader, processing mode, pixel shader, stream 0 and indices are set on the
    // device together with their cached copies, so that each cache matches what was just sent.
    wantedFvf = deviceFvf = kVertexFvf;
    device->SetFVF(kVertexFvf);
    boundVShader = nullptr;
    device->SetVertexShader(nullptr);
    softwareProcessing = false;
    device->SetSoftwareVertexProcessing(FALSE);
    device->SetPixelShader(nullptr);
    boundStream = nullptr;
    device->SetStreamSource(0, nullptr, 0, 0);
    boundIndices = nullptr;
    device->SetIndices(nullptr);
}
