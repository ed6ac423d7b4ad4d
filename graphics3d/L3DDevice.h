#pragma once

// The one Direct3D 9 device of the main window, the process-wide adapter
// table, the device's render-state cache and its vertex buffers, index buffers
// and vertex shaders. Every failure that can only be a broken machine or a
// programming error is fatal through l3dError; the per-frame test and the
// screenshot report failure by their result. Main thread only.
#include <cstdint>

#include <windows.h>
#include <d3d9.h>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DRef.h"

class L3DDevice;
class L3DTexture;

namespace zolt {
class DImage;

// Element of the device's texture table: a copy of a counted reference made
// without adding a count, so the table sees every live texture but owns none.
struct rcptr_holder
{
    DRefCount* count = nullptr;
    L3DTexture* pointer = nullptr;
};
}  // namespace zolt

// --- adapters ---------------------------------------------------------------

struct L3D_ADAPTERINFO
{
    D3DCAPS9 caps;  // AdapterOrdinal is the Direct3D adapter number
    D3DADAPTER_IDENTIFIER9 identifier;
};

// Usable adapters in Direct3D order; a table index differs from the Direct3D
// number once an adapter was skipped.
struct L3D_ADAPTERTABLE
{
    uint32_t count = 0;
    zolt::DRef<L3D_ADAPTERINFO> records;  // room for every adapter, count valid
};

struct L3D_FORMATINFO
{
    uint32_t format;  // D3DFORMAT
    uint32_t colorBits;
    uint32_t depthBits;
    uint32_t stencilBits;
    uint8_t displayable;  // may serve as display and back-buffer format
    char name[11];
};

// Holds one reference to the given object (or creates one when given none)
// and builds the adapter table; a second call replaces the table.
void l3dInit(IDirect3D9* d3d);
IDirect3D9* l3dGetDirect3D();
const L3D_ADAPTERTABLE* l3dGetAdapterTable();  // null before l3dInit
// Teardown, in this order.
void l3dReleaseAdapterTable();
void l3dReleaseDirect3D();
// Frees the collected reports (l3dReleaseWarnings) and the depth sort's index
// buffers; runs on the main thread. The message facility still works after,
// and other threads may go on reporting while it runs.
void l3dTerm();

bool _l3dFindDisplayFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, D3DFORMAT* format);
bool _l3dFindDepthFormat(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, D3DFORMAT* format);
bool _l3dCanCompressTexture(uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height);
bool _l3dIsWindowModeUsable(const L3D_ADAPTERINFO& record);
bool _l3dFormatHasBits(D3DFORMAT format, uint32_t bits);
const char* _l3dGetFormatName(D3DFORMAT format);  // "unknown" without a row
const L3D_FORMATINFO* _l3dGetFormatTable();  // ends with a row whose name is empty

// Device loss cannot be produced on demand, so tests replace the device's
// cooperative-level test. Null restores the device's own; returns the previous.
namespace l3dseam {
using CooperativeTest = HRESULT (*)(IDirect3DDevice9* device);
CooperativeTest SetCooperativeTest(CooperativeTest test);
}  // namespace l3dseam

// --- buffers and shaders ----------------------------------------------------
// Shared through counted references; the device's lists hold uncounted ones and
// each object leaves its list when it dies. After the device is released an
// object still held elsewhere is an empty shell.

class L3DVBuffer
{
public:
    ~L3DVBuffer();
    void Write(const void* data, uint32_t bytes);  // at most the buffer's length

    L3DDevice* device = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    uint32_t length = 0;  // bytes
    uint32_t fvf = 0;  // always the renderer vertex format
};

class L3DIBuffer
{
public:
    ~L3DIBuffer();
    void Write(const void* data, uint32_t bytes);  // 16-bit indices

    L3DDevice* device = nullptr;
    IDirect3DIndexBuffer9* buffer = nullptr;
    uint32_t length = 0;
};

class L3DVShader
{
public:
    ~L3DVShader();

    L3DDevice* device = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
};

// --- render-state cache records ------------------------------------------------

// A record sits on the dirty list exactly while wanted differs from what the
// device last received, and on the changed list while wanted differs from the
// default. Both lists run through the records, so nothing is allocated.
template <class V>
struct L3D_STATERECORD
{
    uint32_t flags;  // kStateSupported | kStateDirty | kStateChanged
    uint32_t unit;  // sampler or stage; 0 for render states
    uint32_t state;
    V wanted;
    V device;
    V def;
    L3D_STATERECORD* dirtyPrev;
    L3D_STATERECORD* dirtyNext;
    L3D_STATERECORD* changedPrev;
    L3D_STATERECORD* changedNext;
};

template <class V>
struct L3D_STATELISTS
{
    L3D_STATERECORD<V>* dirty;
    L3D_STATERECORD<V>* changed;
};

// --- device -------------------------------------------------------------------

class L3DDevice
{
public:
    // Capability flags.
    enum : uint32_t {
        kCapsFullscreen = 0x01,
        kCapsWindow = 0x02,
        kCapsStencil = 0x04,  // never set
        kCapsCompress = 0x08,
        kCapsVertexShader = 0x10,  // hardware shaders through mixed vertex processing
        kCapsPixelShader = 0x20,
        kCapsMipmap = 0x40,
    };
    // Input flags of Create.
    enum : uint32_t { kPreferWindow = 1, kWantCompress = 2, kWantMipmap = 4 };
    enum : uint32_t { kStateSupported = 1, kStateDirty = 2, kStateChanged = 4 };
    static constexpr uint32_t kRenderStates = 210;
    static constexpr uint32_t kSamplerStates = 14;
    static constexpr uint32_t kStageStates = 33;
    static constexpr uint32_t kStages = 4;
    static constexpr uint32_t kVertexFvf = 0x815E;
    static constexpr uint32_t kVertexBytes = 56;

    L3DDevice();
    ~L3DDevice();
    L3DDevice(const L3DDevice&) = delete;
    L3DDevice& operator=(const L3DDevice&) = delete;

    void Create(HWND window, uint32_t adapter, uint32_t bits, uint32_t width, uint32_t height, uint32_t flags);
    bool CheckReset(bool windowWanted);
    void SetViewport();
    bool SaveBackBuffer(zolt::DFile& file);
    void Release();

    // Render-state cache: the Set calls record wishes, FlushState sends them.
    void SetStateRender(D3DRENDERSTATETYPE state, uint32_t value);
    void SetStateSampler(int sampler, D3DSAMPLERSTATETYPE state, uint32_t value);
    void SetStateTexStage(int stage, D3DTEXTURESTAGESTATETYPE state, uint32_t value);
    void SetStateTexture(int stage, IDirect3DBaseTexture9* texture);
    void FlushState();
    void SetStateDefault();
    void _InitState();
    void _ResetState();
    void _UnbindAll();

    zolt::DRef<L3DVBuffer> _CreateVBuffer(uint32_t bytes);
    zolt::DRef<L3DVBuffer> CreateVBuffer(const void* data, uint32_t bytes);
    zolt::DRef<L3DIBuffer> _CreateIBuffer(uint32_t bytes);
    zolt::DRef<L3DIBuffer> CreateIBuffer(const void* data, uint32_t bytes);
    zolt::DRef<L3DVShader> CreateVShader(zolt::DFile& file);
    void _RemoveVBuffer(L3DVBuffer* buffer);
    void _RemoveIBuffer(L3DIBuffer* buffer);
    void _RemoveVShader(L3DVShader* shader);

    // Textures (L3DTexture.cpp). Every failure is fatal.
    void _CreateTextureManager();
    void _AdjustTextureSize(uint32_t& width, uint32_t& height) const;
    zolt::DRef<L3DTexture> FindTexture(const char* name);
    zolt::DRef<L3DTexture> CreateTexture(const char* name, uint32_t width, uint32_t height, bool alpha, bool mip);
    zolt::DRef<L3DTexture> CreateTempTexture(uint32_t width, uint32_t height);
    zolt::DRef<L3DTexture> CreateTextureFromImage(const char* name, const zolt::DImage& image, bool alpha, bool mip);
    zolt::DRef<L3DTexture> CreateTexturePack(const char* key, uint32_t pack, const char* fileName, bool mip);
    zolt::DRef<L3DTexture> CreateTextureDXTn(const char* key, zolt::DFile& data, uint32_t edge, bool alpha, bool mip);
    void DeleteTexture(L3DTexture* texture);
    void _ReleaseTextures();

    IDirect3DDevice9* device = nullptr;
    bool windowed = false;
    bool notReady = false;
    HWND window = nullptr;
    uint32_t adapterIndex = 0;
    D3DPRESENT_PARAMETERS fullscreenParams = {};
    D3DPRESENT_PARAMETERS windowParams = {};
    uint32_t capsFlags = 0;
    uint32_t colorDepth = 0;  // 16, 24 or 32
    D3DCAPS9 caps = {};
    uint32_t textureFormats[4] = {};  // colour format and its pixel format, alpha format and its pixel format
    zolt::DList<L3DVBuffer> vbuffers;
    zolt::DList<L3DIBuffer> ibuffers;
    zolt::DList<L3DVShader> vshaders;
    zolt::DList<zolt::rcptr_holder> textureTable;  // oldest first

    // State cache.
    L3D_STATERECORD<uint32_t> renderStates[kRenderStates] = {};
    L3D_STATELISTS<uint32_t> renderLists = {};
    L3D_STATERECORD<uint32_t> samplerStates[kStages][kSamplerStates] = {};
    L3D_STATELISTS<uint32_t> samplerLists = {};
    L3D_STATERECORD<uint32_t> stageStates[kStages][kStageStates] = {};
    L3D_STATELISTS<uint32_t> stageLists = {};
    L3D_STATERECORD<IDirect3DBaseTexture9*> textures[kStages] = {};
    L3D_STATELISTS<IDirect3DBaseTexture9*> textureLists = {};
    uint32_t wantedFvf = 0;
    uint32_t deviceFvf = 0;
    // Bound by their users after comparing with these.
    IDirect3DVertexShader9* boundVShader = nullptr;
    bool softwareProcessing = false;
    IDirect3DVertexBuffer9* boundStream = nullptr;
    IDirect3DIndexBuffer9* boundIndices = nullptr;
};
