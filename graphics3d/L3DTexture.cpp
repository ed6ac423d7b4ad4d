// Textures of L3DDevice: the texture table, the two texture formats, plain,
// image and compressed textures, and loading from packs.
#include "graphics3d/L3DTexture.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/DMFile.h"
#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "image/DimgBltAlpha.h"
#include "image/DimgInvertAlpha.h"
#include "image/DimgLoad.h"
#include "image/DimgResample.h"

using zolt::DpathBufferSize;
using zolt::DstrCompareNoCase;
using zolt::DstrCopyN;

// These are colon-separated extension lists handed to lfmFindPackDataExt. The texture list adds
// vqt to the image list, which serves the plain images that l3dLoadTextureImage reads.
const char* const kL3dTextureExtensions = "vqt:vqi:png:jpg:jpeg:bmp";
const char* const kL3dImageExtensions = "vqi:png:jpg:jpeg:bmp";

namespace {

// The image code's layout of a texture format; UINT32_MAX for none.
uint32_t PixelFormatOf(D3DFORMAT format)
{
    // Formats that differ only in whether their top bits are alpha or unused share one layout. Any
    // other format, such as a compressed one, gives UINT32_MAX.
    switch (format) {
    case D3DFMT_R8G8B8:
        return DIMG_FORMAT_BGR888;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
        return DIMG_FORMAT_BGRA8888;
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A8B8G8R8:
        return DIMG_FORMAT_RGBA8888;
    case D3DFMT_R5G6B5:
        return DIMG_FORMAT_RGB565;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return DIMG_FORMAT_ARGB1555;
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A4R4G4B4:
        return DIMG_FORMAT_ARGB4444;
    default:
        return UINT32_MAX;
    }
}

// The first candidate the adapter accepts as a texture in `display` format.
bool FirstTextureFormat(UINT adapter, D3DFORMAT display, const D3DFORMAT* candidates, size_t count,
                        D3DFORMAT& found)
{
    // With no Direct3D object no candidate is accepted and the result is false, which
    // _CreateTextureManager treats as fatal.
    IDirect3D9* d3d = l3dGetDirect3D();
    for (size_t i = 0; i < count; ++i)
        if (d3d && SUCCEEDED(d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE,
                                                    candidates[i]))) {
            found = candidates[i];
            return true;
        }
    return false;
}

// Smallest power of two at least `value` (1 for 0 and 1), in 64 bits so that
// no edge a file can give wraps or loops.
uint64_t PowerOfTwoAtLeast(uint64_t value)
{
    // For example, 100 gives 128. A value such as 0x80000001 gives 0x100000000, which still fits
    // in 64 bits; the caller clamps the result to the device maxima afterwards.
    uint64_t p = 1;
    while (p < value)
        p <<= 1;
    return p;
}

// Surfaces of a texture's levels as they are taken and locked; whatever was
// taken is unlocked and released on every path, the higher levels first.
class LockedLevels
{
public:
    // The vector holds `count` empty levels. Take, Holder, Desc and Rect must be given an index
    // below `count`.
    explicit LockedLevels(IDirect3DTexture9* texture, uint32_t count) : texture_(texture), levels_(count) {}
    ~LockedLevels()
    {
        // Levels are dropped from the highest index down. Levels never taken hold no surface, so
        // Drop does nothing for them.
        for (size_t i = levels_.size(); i > 0; --i)
            Drop(uint32_t(i - 1));
    }
    LockedLevels(const LockedLevels&) = delete;
    LockedLevels& operator=(const LockedLevels&) = delete;

    // Takes and locks level i whole; false when Direct3D refuses either step.
    bool Take(uint32_t i)
    {
        Level& level = levels_[i];
        // If any step fails, the partly taken level stays recorded, and the destructor unlocks or
        // releases only what it holds.
        if (FAILED(texture_->GetSurfaceLevel(i, &level.surface)) || !level.surface)
            return false;
        if (FAILED(level.surface->GetDesc(&level.desc)))
            return false;
        if (FAILED(level.surface->LockRect(&level.rect, nullptr, 0)) || !level.rect.pBits)
            return false;
        level.locked = true;
        return true;
    }
    void Drop(uint32_t i)
    {
        Level& level = levels_[i];
        // The holder describes the locked texels, so it is freed before the lock is given up.
        level.holder.Free();
        if (level.locked)
            level.surface->UnlockRect();
        level.locked = false;
        if (level.surface)
            level.surface->Release();
        level.surface = nullptr;
    }
    // Describes the locked texels of level i in `format`.
    zolt::DImage& Holder(uint32_t i, uint32_t format)
    {
        Level& level = levels_[i];
        // The pitch comes from the lock, not the width, because locked rows may be padded.
        level.holder.Attach(static_cast<uint8_t*>(level.rect.pBits), level.desc.Width, level.desc.Height,
                            uint32_t(level.rect.Pitch), DIMG_FORMAT(format));
        return level.holder;
    }
    const D3DSURFACE_DESC& Desc(uint32_t i) const { return levels_[i].desc; }
    const D3DLOCKED_RECT& Rect(uint32_t i) const { return levels_[i].rect; }

private:
    struct Level
    {
        IDirect3DSurface9* surface = nullptr;
        D3DSURFACE_DESC desc = {};
        D3DLOCKED_RECT rect = {};
        bool locked = false;
        zolt::DImageHolder holder;
    };
    IDirect3DTexture9* texture_;
    std::vector<Level> levels_;
};

// This spells out a flag for the creation error messages.
const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}

// A new texture object around `texture`, released when the object cannot be made.
zolt::DRef<L3DTexture> WrapTexture(L3DDevice* device, IDirect3DTexture9* texture, const char* name)
{
    // If creating the object throws, the Direct3D texture is released before the exception is
    // rethrown. Otherwise the new object owns it.
    zolt::DRef<L3DTexture> object;
    try {
        object.Create(1);
    } catch (...) {
        texture->Release();
        throw;
    }
    object->device = device;
    object->texture = texture;
    // The name is cut to kNameMax characters, and a null name becomes empty.
    DstrCopyN(object->name, name ? name : "", L3DTexture::kNameMax + 1);
    // The level count is read back from Direct3D, because a request for 0 levels lets the device
    // choose the full chain.
    object->levels = texture->GetLevelCount();
    return object;
}

// Declared noreturn, so callers rely on l3dError ending the flow after these reports.
[[noreturn]] void FormatBroken(zolt::DFile& file)
{
    l3dError("[l3dGetTextureData] テクスチャファイル\"%s\"の形式が異常。", file.GetName());
}

[[noreturn]] void ReadFailed(zolt::DFile& file)
{
    l3dError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
}

// Texture names come from data files. One that would leave the pack (a ".."
// step, a drive, a leading separator, an environment token) is reported as
// missing before any lookup can resolve it.
void CheckDataName(const char* name)
{
    // A null name is treated as empty. Each path part is compared with ".." when a separator or
    // the end closes it. "a/../b" is rejected, "..a" is not, and any ':' or '%' anywhere rejects
    // the name.
    name = name ? name : "";
    bool leaves = name[0] == '/' || name[0] == '\\';
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == ':' || *p == '%')
            leaves = true;
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                leaves = true;
            part = p + 1;
        }
        if (!*p)
            break;
    }
    if (leaves)
        l3dError("ファイル \"%s\" を開けませんでした。", name);
}

// Opens the pack file `name` and reads it as an image; false when it is no
// image the loaders know.
bool LoadPackImage(uint32_t pack, const char* name, zolt::DImage& image)
{
    // The image format is decided by DimgLoad from the file's contents.
    zolt::DFile file;
    lfmOpenPackData(pack, file, name);
    return DimgLoad(file, image);
}

}  // namespace

// --- texture object -----------------------------------------------------------------

L3DTexture::~L3DTexture()
{
    // The Direct3D texture is released first, then the object removes its own entry from the
    // device's table. After _ReleaseTextures both fields are null, so neither step runs.
    if (texture)
        texture->Release();
    texture = nullptr;
    if (device)
        device->DeleteTexture(this);
    device = nullptr;
}

void* L3DTexture::Lock(uint32_t lockWidth, uint32_t lockHeight, uint32_t* pitch)
{
    // Only single-level plain textures with a live Direct3D texture can be locked. The lock covers
    // level 0 from the origin, lockWidth wide and lockHeight high.
    if (kind != kKindPlain || levels > 1 || !texture)
        l3dError("[L3DTexture::Lock] テクスチャをロックできません");
    RECT rect = {0, 0, LONG(lockWidth), LONG(lockHeight)};
    D3DLOCKED_RECT locked = {};
    if (FAILED(texture->LockRect(0, &locked, &rect, 0)))
        l3dError("[L3DTexture::Lock] テクスチャのロックに失敗しました");
    // The pitch is optional and is written only when a pointer is given.
    if (pitch)
        *pitch = uint32_t(locked.Pitch);
    return locked.pBits;
}

// --- device: formats, table, creation ----------------------------------------------------

void L3DDevice::_CreateTextureManager()
{
    // Candidates are checked against the back-buffer format of the current mode, windowed or
    // fullscreen.
    const D3DFORMAT display = windowed ? windowParams.BackBufferFormat : fullscreenParams.BackBufferFormat;
    static const D3DFORMAT kColorLow[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_X4R4G4B4,
                                          D3DFMT_A4R4G4B4, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
                                          D3DFMT_X8B8G8R8, D3DFMT_A8B8G8R8};
    static const D3DFORMAT kColorHigh[] = {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8B8G8R8,
                                           D3DFMT_A8B8G8R8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                           D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4};
    static const D3DFORMAT kAlphaLow[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8};
    static const D3DFORMAT kAlphaHigh[] = {D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_A4R4G4B4};
    // At 16 bits or fewer the 16-bit formats are tried first, otherwise the 32-bit ones. Both
    // orders hold the same formats.
    const bool low = colorDepth <= 16;
    const UINT adapter = caps.AdapterOrdinal;
    D3DFORMAT color, alpha;
    // The counts passed match the array sizes: ten colour candidates and three alpha candidates.
    if (!FirstTextureFormat(adapter, display, low ? kColorLow : kColorHigh, 10, color))
        l3dError("[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません");
    if (!FirstTextureFormat(adapter, display, low ? kAlphaLow : kAlphaHigh, 3, alpha))
        l3dError("[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません");
    // The colour format's Direct3D format and image layout go in entries 0 and 1, and the alpha
    // format's in entries 2 and 3. CreateTexture reads them in these pairs.
    textureFormats[0] = color;
    textureFormats[1] = PixelFormatOf(color);
    textureFormats[2] = alpha;
    textureFormats[3] = PixelFormatOf(alpha);
    char text[256];
    std::snprintf(text, sizeof text,
                  "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: %s\r\n\tAlpha texture format: %s\r\n",
                  _l3dGetFormatName(color), _l3dGetFormatName(alpha));
    l3dLog(text, 0);
}

void L3DDevice::_AdjustTextureSize(uint32_t& width, uint32_t& height) const
{
    // The sizes are widened to 64 bits so that the power-of-two rounding cannot wrap before the
    // clamp.
    uint64_t w = width, h = height;
    // The steps run in this order: round to powers of two, square up to the larger edge, clamp
    // each edge to the maximum, then square down to the smaller edge. For example, 300x100 on a
    // power-of-two, square-only device with a 256 maximum gives 512x128, then 512x512, then
    // 256x256.
    if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
        w = PowerOfTwoAtLeast(w);
        h = PowerOfTwoAtLeast(h);
    }
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
        w = h = w > h ? w : h;
    if (w > caps.MaxTextureWidth)
        w = caps.MaxTextureWidth;
    if (h > caps.MaxTextureHeight)
        h = caps.MaxTextureHeight;
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
        w = h = w < h ? w : h;
    width = uint32_t(w);
    height = uint32_t(h);
}

zolt::DRef<L3DTexture> L3DDevice::FindTexture(const char* name)
{
    // A null or empty name never matches. Entries with empty names, such as temporary textures,
    // are skipped as well.
    if (!name || !*name)
        return {};
    for (auto node = textureTable.GetFirst(); node.Get() != textureTable.GetEnd().Get();
         node = textureTable.Next(node)) {
        zolt::rcptr_holder* holder = textureTable.Get(node).Get();
        if (!holder->pointer->name[0] || DstrCompareNoCase(holder->pointer->name, name) != 0)
            continue;
        zolt::DRef<L3DTexture> found;
        // Table entries are uncounted, so the count is raised by hand before Attach, which gives
        // the caller a counted reference. A null count block is attached as it is.
        if (holder->count)
            ++holder->count->count;
        found.Attach(holder->count, holder->pointer);
        return found;
    }
    return {};
}

// Appends an uncounted copy of the reference to the table.
static void AddToTable(zolt::DList<zolt::rcptr_holder>& table, const zolt::DRef<L3DTexture>& texture)
{
    // The count block and the pointer are copied without raising the count, so the table never
    // keeps a texture alive. The texture's destructor removes its entry through DeleteTexture.
    zolt::DRef<zolt::rcptr_holder> holder;
    holder.Create(1);
    holder->count = texture.GetCountBlock();
    holder->pointer = texture.Get();
    table.Add(holder);
}

zolt::DRef<L3DTexture> L3DDevice::CreateTexture(const char* name, uint32_t width, uint32_t height, bool alpha,
                                                bool mip)
{
    // A name already in the table is fatal. An empty name skips this check, because FindTexture
    // never finds one.
    if (!FindTexture(name).IsEmpty())
        l3dError("[L3DDevice::_CreateTexture] テクスチャ\"%s\"はすでに存在しています。", name);
    _AdjustTextureSize(width, height);
    // Without mipmap support only one level is made.
    if (!(capsFlags & kCapsMipmap))
        mip = false;
    const D3DFORMAT format = D3DFORMAT(alpha ? textureFormats[2] : textureFormats[0]);
    IDirect3DTexture9* texture = nullptr;
    // Passing 0 levels for a mipmapped texture asks Direct3D for the whole chain, in the managed
    // pool.
    if (!device || FAILED(device->CreateTexture(width, height, mip ? 0 : 1, 0, format, D3DPOOL_MANAGED, &texture,
                                                nullptr)) || !texture)
        l3dError("[L3DDevice::CreateTexture] テクスチャが作成できません。(%ux%u)(alpha: %s)(mip: %s)(pri: %d)", width,
                 height, TrueFalse(alpha), TrueFalse(mip), 0);
    texture->SetPriority(0);
    zolt::DRef<L3DTexture> object = WrapTexture(this, texture, name);
    // The object keeps the image layout, not the Direct3D format. CreateTextureFromImage uses it
    // to describe the locked texels.
    object->format = alpha ? textureFormats[3] : textureFormats[1];
    object->width = width;
    object->height = height;
    object->alpha = alpha;
    object->kind = L3DTexture::kKindPlain;
    AddToTable(textureTable, object);
    return object;
}

zolt::DRef<L3DTexture> L3DDevice::CreateTempTexture(uint32_t width, uint32_t height)
{
    // The empty name keeps these textures out of lookups and allows any number of them. They have
    // alpha and a single level.
    return CreateTexture("", width, height, true, false);
}

zolt::DRef<L3DTexture> L3DDevice::CreateTextureFromImage(const char* name, const zolt::DImage& image, bool alpha,
                                                         bool mip)
{
    // The texture may end up smaller or larger than the image after _AdjustTextureSize. The image
    // is resized to fit level 0.
    zolt::DRef<L3DTexture> t = CreateTexture(name, image.GetWidth(), image.GetHeight(), alpha, mip);
    // A reported level count of 0 is treated as 1.
    const uint32_t count = t->levels ? t->levels : 1;
    // Every level is taken and locked before any is filled, so a refusal
    // leaves nothing half written; the levels taken so far are let go.
    LockedLevels levels(t->texture, count);
    for (uint32_t i = 0; i < count; ++i)
        if (!levels.Take(i))
            l3dError("[L3DDevice::CreateTexture] テクスチャが作成できません。(%ux%u)(alpha: %s)(mip: %s)(pri: %d)",
                     t->width, t->height, TrueFalse(alpha), TrueFalse(count > 1), 0);
    zolt::DImage& level0 = levels.Holder(0, t->format);
    DimgResize(level0, image, levels.Desc(0).Width, levels.Desc(0).Height, image.GetWidth(), image.GetHeight(), 0,
               0);
    zolt::DImage* previous = &level0;
    // Each level is reduced from the level before it, not from the source. A 256 level 0 gives
    // 128, then 64, and so on.
    for (uint32_t i = 1; i < count; ++i) {
        zolt::DImage& next = levels.Holder(i, t->format);
        DimgReduce(next, *previous, levels.Desc(i).Width, levels.Desc(i).Height, levels.Desc(i - 1).Width,
                   levels.Desc(i - 1).Height, 0, 0);
        previous = &next;
    }
    return t;
}

zolt::DRef<L3DTexture> L3DDevice::CreateTextureDXTn(const char* key, zolt::DFile& data, uint32_t edge, bool alpha,
                                                    bool mip)
{
    if (!FindTexture(key).IsEmpty())
        l3dError("[L3DDevice::CreateTextureDXTn] テクスチャ\"%s\"はすでに存在しています。", key);
    if (!(capsFlags & kCapsCompress))
        l3dError("[L3DDevice::CreateTextureDXTn] このパソコンは圧縮テクスチャに対応していません。");
    // The edge must already fit the device, because compressed data cannot be resized. For
    // example, an edge of 300 on a power-of-two device becomes 512, and the mismatch is fatal, as
    // is an edge of 0.
    uint32_t width = edge, height = edge;
    _AdjustTextureSize(width, height);
    if (width != edge || height != edge || edge == 0)
        l3dError("[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。", data.GetName());
    uint32_t levelCount = 1;
    // A level is added for each halving that stays at least 4 texels. An edge of 256 adds 128, 64,
    // 32, 16, 8 and 4, giving 7 levels.
    if (mip && (capsFlags & kCapsMipmap))
        for (uint32_t k = 1; k < 32 && (edge >> k) >= 4; ++k)
            ++levelCount;
    IDirect3DTexture9* texture = nullptr;
    if (!device || FAILED(device->CreateTexture(edge, edge, levelCount, 0, alpha ? D3DFMT_DXT3 : D3DFMT_DXT1,
                                                D3DPOOL_MANAGED, &texture, nullptr)) || !texture)
        l3dError("[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。", data.GetName());
    texture->SetPriority(0);
    zolt::DRef<L3DTexture> object = WrapTexture(this, texture, key);
    // For compressed textures this field holds only 0 or 1, by alpha, not an image layout.
    object->format = alpha ? 0 : 1;
    object->width = edge;
    object->height = edge;
    object->alpha = alpha;
    object->kind = L3DTexture::kKindCompressed;
    // A 4x4 block takes 16 bytes in DXT3 and 8 bytes in DXT1.
    const uint32_t blockBytes = alpha ? 16 : 8;
    for (uint32_t i = 0; i < object->levels; ++i) {
        // Each iteration locks only level i and releases it when the iteration ends.
        LockedLevels level(texture, i + 1);
        if (!level.Take(i))
            l3dError("[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。",
                     data.GetName());
        // One row of blocks at a time: the locked pitch may exceed the packed row.
        const D3DSURFACE_DESC& desc = level.Desc(i);
        // Levels smaller than 4 texels still hold one block. For example, a DXT1 level 8 wide has
        // 2 blocks across and a 16-byte row.
        const uint32_t across = desc.Width / 4 ? desc.Width / 4 : 1;
        const uint32_t down = desc.Height / 4 ? desc.Height / 4 : 1;
        const int32_t rowBytes = int32_t(across * blockBytes);
        uint8_t* row = static_cast<uint8_t*>(level.Rect(i).pBits);
        for (uint32_t y = 0; y < down; ++y, row += level.Rect(i).Pitch)
            if (data.Read(row, rowBytes) != rowBytes)
                ReadFailed(data);
    }
    AddToTable(textureTable, object);
    return object;
}

// The file is found under any texture extension and opened. A container is read as compressed or
// raw data, depending on the device. Anything else falls back to separate colour and alpha images.
zolt::DRef<L3DTexture> L3DDevice::CreateTexturePack(const char* key, uint32_t pack, const char* fileName, bool mip)
{
    if (!FindTexture(key).IsEmpty())
        l3dError("[L3DDevice::CreateTexturePack] テクスチャ\"%s\"はすでに存在しています。", key);
    CheckDataName(fileName);
    char found[DpathBufferSize];
    lfmFindPackDataExt(found, pack, fileName, kL3dTextureExtensions);
    zolt::DFile file;
    zolt::DFile data;
    lfmOpenPackData(pack, file, found);
    uint32_t edge = 0;
    bool alpha = false;
    // The device's compression capability decides whether the container's "compress" or "raw" data
    // is opened.
    const bool compressed = capsFlags & kCapsCompress;
    zolt::DImage image;
    if (l3dGetTextureData(file, data, edge, alpha, compressed)) {
        if (compressed)
            return CreateTextureDXTn(key, data, edge, alpha, mip);
        if (!DimgLoad(data, image))
            l3dError("[L3DDevice::CreateTexturePack] テクスチャファイル\"%s\"の形式が異常。", file.GetName());
        // The stored image keeps its alpha inverted.
        uint8_t* top = image.GetTop();
        const uint32_t w = image.GetWidth(), h = image.GetHeight();
        // Every layout not listed here takes the 24-bit inversion.
        switch (image.GetFormat()) {
        case DIMG_FORMAT_RGBA8888:
        case DIMG_FORMAT_BGRA8888:
            DimgInvertAlpha32(top, image, top, image, w, h, 0);
            break;
        case DIMG_FORMAT_ARGB1555:
            DimgInvertAlpha1555(top, image, top, image, w, h, 0);
            break;
        case DIMG_FORMAT_ARGB4444:
            DimgInvertAlpha4444(top, image, top, image, w, h, 0);
            break;
        case DIMG_FORMAT_RGB565:
            DimgInvertAlpha565(top, image, top, image, w, h, 0);
            break;
        default:
            DimgInvertAlpha24(top, image, top, image, w, h, 0);
            break;
        }
        return CreateTextureFromImage(key, image, alpha, mip);
    }
    // Both files are closed first. The fallback searches again from the original fileName under
    // the image extensions.
    file.Close();
    data.Close();
    l3dLoadTextureImage(pack, image, alpha, fileName);
    return CreateTextureFromImage(key, image, alpha, mip);
}

void L3DDevice::DeleteTexture(L3DTexture* texture)
{
    // Only the first entry pointing at `texture` is removed. A texture with no entry leaves the
    // table unchanged.
    for (auto node = textureTable.GetFirst(); node.Get() != textureTable.GetEnd().Get();
         node = textureTable.Next(node))
        if (textureTable.Get(node)->pointer == texture) {
            textureTable.Remove(node);
            return;
        }
}

void L3DDevice::_ReleaseTextures()
{
    // The first entry is taken out directly, so a texture whose link was
    // already cleared cannot keep the loop going.
    while (textureTable.GetCount() != 0) {
        // Each Direct3D texture is released and its object is detached from the device. The
        // objects' destructors then neither release the texture again nor call DeleteTexture.
        L3DTexture* texture = textureTable.Get(textureTable.GetFirst())->pointer;
        if (texture->texture)
            texture->texture->Release();
        texture->texture = nullptr;
        texture->device = nullptr;
        textureTable.Remove(textureTable.GetFirst());
    }
    textureTable.RemoveAll();
}

// --- texture files and images ---------------------------------------------------------

bool l3dGetTextureData(zolt::DFile& file, zolt::DFile& data, uint32_t& edge, bool& alpha, bool compressed)
{
    // The container is read from the start, whatever the file's current position.
    file.Seek(0, zolt::DFile::kBegin);
    zolt::DMFile container;
    // A file that is not a container gives false, so the caller falls back to plain images. After
    // this point every format error is fatal.
    if (!container.Open(file))
        return false;
    zolt::DFile spec;
    if (!container.OpenData(spec, "spec"))
        FormatBroken(file);
    uint8_t head[8];
    if (spec.Read(head, 4) != 4)
        ReadFailed(file);
    if (std::memcmp(head, "TXCC", 4) == 0)
        alpha = false;
    else if (std::memcmp(head, "TXCA", 4) == 0)
        alpha = true;
    else
        FormatBroken(file);
    if (spec.Read(head + 4, 4) != 4)
        ReadFailed(file);
    // The edge is a little-endian 32-bit value. For example, bytes 00 01 00 00 give 256.
    edge = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24;
    spec.Close();
    // `data` is closed before it is reopened on the chosen entry.
    data.Close();
    if (!container.OpenData(data, compressed ? "compress" : "raw"))
        FormatBroken(file);
    return true;
}

void l3dLoadTextureImage(uint32_t pack, zolt::DImage& image, bool& alpha, const char* name)
{
    CheckDataName(name);
    char found[DpathBufferSize];
    lfmFindPackDataExt(found, pack, name, kL3dImageExtensions);
    zolt::DImage color;
    if (!LoadPackImage(pack, found, color))
        l3dErrorPack(name, "[l3dLoadTextureImage] カラー画像(%s)を読み込めません", pack);
    char cut[L3DTexture::kNameMax + 1];
    // The base name is cut to kNameMax characters before "_a" is appended to form the alpha
    // image's name.
    DstrCopyN(cut, name, sizeof cut);
    char alphaName[L3DTexture::kNameMax + 1];
    std::snprintf(alphaName, sizeof alphaName, "%s_a", cut);
    zolt::DImage alphaImage;
    // The texture has alpha only when a matching "_a" image exists. That image must be the same
    // size as the colour image.
    alpha = lfmFindPackDataExt(found, pack, alphaName, kL3dImageExtensions);
    if (alpha) {
        if (!LoadPackImage(pack, found, alphaImage))
            l3dErrorPack(alphaName, "[l3dLoadTextureImage] アルファ画像(%s)を読み込めません", pack);
        if (alphaImage.GetWidth() != color.GetWidth() || alphaImage.GetHeight() != color.GetHeight())
            l3dErrorPack(name, "[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(%s)", pack);
    }
    const uint32_t w = color.GetWidth(), h = color.GetHeight();
    image.Free();
    // The result is always BGRA8888, whatever layouts the two source images have.
    if (!image.Create(w, h, DIMG_FORMAT_BGRA8888))
        l3dErrorPack(name, "[l3dLoadTextureImage] カラー画像(%s)を読み込めません", pack);
    if (alpha) {
        // The colour is copied, then the alpha image's green channel becomes the alpha. Without an
        // alpha image, alpha is set to 255 throughout.
        DimgBltColor(image, color, w, h, w, h, 0, 0);
        DimgBltGreenToAlpha(image, alphaImage, w, h, w, h, 0, 0);
    } else {
        DimgBltSetAlpha(image, color, w, h, w, h, 255, 0);
    }
}
