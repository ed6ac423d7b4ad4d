// Effect loading: the definition file ("EFSD": texture pages, image records,
// models) and the data files ("EFDT": effects made of parts with timed
// events). Everything that drawing and the events read unchecked is checked
// here.
#include "graphics3d/L3DEffectManager.h"

#include <algorithm>
#include <cstdio>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DEffectLocal.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dRead.h"

using l3deffect::FileName;
using l3deffect::kFirstBuiltInModel;
using l3deffect::NormaliseAxis;
using l3deffect::Turn;
using zolt::DFile;
using zolt::DRef;

namespace {

using E = L3D_EFFECT_EVENT;

constexpr uint32_t kDefinitionMagic = 0x44534645;  // "EFSD"
constexpr uint32_t kDataMagic = 0x54444645;  // "EFDT"
// Data files must carry exactly this version: _LoadData reports newer files and older files with
// different messages.
constexpr uint32_t kDataVersion = 5;

// Smallest records in the files, for bounding counts by the bytes left.
constexpr uint32_t kModelMinBytes = 4 + 4;
constexpr uint32_t kPartMinBytes = 4 + 4;
// A root record at its smallest: its flags, a root part with no events, and a part count of zero.
constexpr uint32_t kRootMinBytes = 4 + kPartMinBytes + 4;
// An event's frame and type; the argument values that follow depend on the type and are not
// counted here.
constexpr uint32_t kEventMinBytes = 4 + 4;

// Argument slots each event type fills, in file order; -1 ends the list.
struct SlotOrder {
    // Ten entries hold the longest order, nine slots, plus its -1 end.
    int8_t slots[10];
};

// Maps each value an event reads from the file to the argument slot it lands in. In the random
// ranges the file alternates between two halves: for kColourRandom the values go to slots 0, 4, 1,
// 5, 2, 6, 3, 7, so the first and second values fill args[0] and args[4], and the third fills
// args[1]. Types that are not listed read no arguments.
SlotOrder SlotsOf(uint32_t type)
{
    switch (type) {
    case E::kJump: case E::kSound: case E::kTrail:
        return {{0, 1, -1}};
    case E::kStartPart:
        return {{0, -1}};
    case E::kImage:
        return {{0, 1, 2, -1}};
    case E::kImageSequence: case E::kImageRandomSequence:
        return {{0, 1, 2, 3, 4, -1}};
    case E::kRandomImage: case E::kColourSet: case E::kColourStep: case E::kRotate: case E::kRotationStep:
        return {{0, 1, 2, 3, -1}};
    case E::kColourRandomEvery:
        return {{0, 4, 1, 5, 2, 6, 3, 7, 8, -1}};
    case E::kColourRandom: case E::kColourRandomStep:
        return {{0, 4, 1, 5, 2, 6, 3, 7, -1}};
    case E::kTranslationSet: case E::kTranslationStep: case E::kScaleSet: case E::kScaleStep:
        return {{0, 1, 2, -1}};
    case E::kTranslationRandomEvery: case E::kScaleRandomEvery:
        return {{0, 3, 1, 4, 2, 5, 6, -1}};
    case E::kTranslationRandom: case E::kScaleRandom: case E::kTranslationRandomStep: case E::kScaleRandomStep:
        return {{0, 3, 1, 4, 2, 5, -1}};
    case E::kRotationRandomEvery:
        return {{0, 3, 1, 4, 2, 5, 6, 7, 8, -1}};
    case E::kRotateRandom: case E::kRotationRandomStep:
        return {{0, 3, 1, 4, 2, 5, 6, 7, -1}};
    case E::kScalePairRandomEvery:
        return {{0, 2, 1, 3, 4, -1}};
    case E::kScalePairRandom: case E::kScalePairRandomStep:
        return {{0, 2, 1, 3, -1}};
    case E::kScaleUniformRandomEvery:
        return {{0, 1, 2, -1}};
    case E::kScaleUniformRandom: case E::kScaleUniformRandomStep:
        return {{0, 1, -1}};
    default:
        return {{-1}};  // the end, stop images and the four stops
    }
}

// The rotate and rotation-step events keep a quaternion of the stored axis
// and angle in degrees.
void StoreQuaternion(L3D_EFFECT_ARG* args)
{
    float axis[3] = {args[0].f, args[1].f, args[2].f};
    float angle = args[3].f * kRadiansPerDegree;
    // An axis that NormaliseAxis rejects (near zero or not a number) becomes the z axis with no
    // turn, so the stored value is the identity quaternion (0, 0, 0, 1).
    if (!NormaliseAxis(axis)) {
        axis[0] = axis[1] = 0;
        axis[2] = 1;
        angle = 0;
    }
    // Example: axis (0, 0, 2) at 90 degrees normalises to (0, 0, 1) with a half angle of 45
    // degrees, giving (0, 0, 0.7071, 0.7071) in args 0..3.
    LQuat q = Turn(axis, angle);
    args[0].f = q.x;
    args[1].f = q.y;
    args[2].f = q.z;
    args[3].f = q.w;
}


void CopyName(char* out, const char* name)
{
    // A null name is stored as an empty string, and the copy is bounded by kNameMax + 1.
    zolt::DstrCopyN(out, name ? name : "", L3DEffectManager::kNameMax + 1);
}

}  // namespace

// --- definitions and data sets -----------------------------------------------------------

void L3DEffectManager::SetProp(uint32_t pack, const char* name)
{
    // Everything built on the old definition goes first: live effects, data sets with their sound
    // groups, pages, images and models, since events and drawing index into them.
    _ReleaseAll();
    definitionPack = pack;
    CopyName(definitionName, name);
    l3dMessagePack(definitionName, 3, "[L3DEffectManager::_LoadProp] load define prop \"%s\"", pack);
    FileName file(definitionName);
    // A missing file only produces a message. The manager is left with no pages, images or models,
    // so any data file that names an image will then fail its checks.
    if (!lfmIsPackDataExist(pack, file.text)) {
        l3dMessagePack(definitionName, 3, "[L3DEffectManager::_LoadProp] \"%s\" isn't exist.", pack);
        return;
    }
    DFile opened;
    lfmOpenPackData(pack, opened, file.text);
    _LoadProp(opened);
    opened.Close();
}

void L3DEffectManager::_LoadProp(DFile& file)
{
    FileName fileName(definitionName);
    if (lfmReadU32(file) != kDefinitionMagic)
        l3dErrorPack(fileName.text, "[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のヘッダが異常",
                     definitionPack);
    // Only version 0 is accepted.
    if (lfmReadU32(file) > 0)
        l3dErrorPack(fileName.text, "[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のバージョンが異常",
                     definitionPack);

    // Counts are bounded through l3dReadCount by each record's smallest size, which is one byte
    // for a page: its mip flag.
    const uint32_t newPages = l3dReadCount(file, 1);
    pages.Create(newPages);
    for (uint32_t i = 0; i < newPages; ++i) {
        const bool mip = lfmReadU8(file) != 0;
        char textureName[kNameMax + 16];
        // Each page's texture is fetched by name: the definition name followed by the page number,
        // so page 2 of "fx" is "fx2".
        std::snprintf(textureName, sizeof textureName, "%s%u", definitionName, unsigned(i));
        L3D_EFFECT_PAGE& page = pages[i];
        page.texture = renderer->GetTexture(definitionPack, textureName, mip);
        // There is one draw key per blend mode 0..5, the same range the image check below allows.
        // All of them share the page's device texture, or null when the texture is missing.
        for (uint32_t blend = 0; blend < 6; ++blend) {
            page.drawKeys[blend].blend = blend;
            page.drawKeys[blend].deviceTexture = page.texture.IsEmpty() ? nullptr : page.texture->texture;
        }
        // The count grows with each page set up, so it never covers a page whose texture was not
        // fetched.
        pageCount = i + 1;
    }

    // Images and models are checked here, so drawing can use them unchecked.
    const uint32_t newImages = l3dReadCount(file, sizeof(L3D_EFFECT_IMAGE));
    images.Create(newImages);
    // Image records are read as one raw block and only checked afterwards, so page and blend come
    // straight from the file.
    lfmReadData(images.Get(), int32_t(newImages * sizeof(L3D_EFFECT_IMAGE)), file);
    for (uint32_t i = 0; i < newImages; ++i) {
        const L3D_EFFECT_IMAGE& image = images[i];
        // An image's page must name a loaded page, and its blend must be one of the six draw keys.
        if (image.page < 0 || uint32_t(image.page) >= pageCount || image.blend < 0 || image.blend > 5)
            l3dReadFailed(file);
    }
    // imageCount is set only after every record has passed.
    imageCount = newImages;

    const uint32_t newModels = l3dReadCount(file, kModelMinBytes);
    models.Create(newModels);
    for (uint32_t i = 0; i < newModels; ++i) {
        L3D_EFFECT_MODEL& model = models[i];
        model.vertexCount = l3dReadCount(file, sizeof(L3D_EFFECT_MODELVERTEX));
        model.vertices.Create(model.vertexCount);
        lfmReadData(model.vertices.Get(), int32_t(model.vertexCount * sizeof(L3D_EFFECT_MODELVERTEX)), file);
        model.indexCount = l3dReadCount(file, 4);
        // Indices form triangles, so their count must be a multiple of three.
        if (model.indexCount % 3 != 0)
            l3dReadFailed(file);
        model.indices.Create(model.indexCount);
        for (uint32_t k = 0; k < model.indexCount; ++k) {
            // Each index takes four bytes in the file, but only its low 16 bits are kept, and it
            // must name one of this model's own vertices.
            const uint16_t index = uint16_t(lfmReadU32(file) & 0xFFFF);
            if (index >= model.vertexCount)
                l3dReadFailed(file);
            model.indices[k] = index;
        }
        modelCount = i + 1;
    }
}

L3D_EFFECT_DATA* L3DEffectManager::LoadData(L3D_RENDERER_NNID* nnid, uint32_t pack, const char* name)
{
    // A data set is keyed by its NNID pointer: a null NNID, or one already loaded, is reported.
    if (!nnid)
        l3dError("[L3DEffectManager::LoadData] 無効なNNID(%u)", 0u);
    if (GetData(nnid))
        l3dError("[L3DEffectManager::LoadData] すでに \"%s\" は読み込まれている", nnid->name);
    DRef<L3D_EFFECT_DATA> created;
    created.Create(1);
    // The set is registered before its file is looked at, so a missing file still leaves a named
    // set with nothing read into it, and GetData can find that set.
    dataSets.Add(created);
    L3D_EFFECT_DATA& data = *created;
    data.nnid = nnid;
    data.pack = pack;
    CopyName(data.name, name);

    l3dMessagePack(data.name, 3, "[L3DEffectManager::_LoadData] load data prop \"%s\"", pack);
    FileName file(data.name);
    if (!lfmIsPackDataExist(pack, file.text)) {
        l3dMessagePack(data.name, 3, "[L3DEffectManager::_LoadData] \"%s\" isn't exist", pack);
        return &data;
    }
    DFile opened;
    lfmOpenPackData(pack, opened, file.text);
    _LoadData(data, opened);
    opened.Close();
    return &data;
}

void L3DEffectManager::_LoadData(L3D_EFFECT_DATA& data, DFile& file)
{
    FileName fileName(data.name);
    if (lfmReadU32(file) != kDataMagic)
        l3dErrorPack(fileName.text, "[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のヘッダが異常",
                     data.pack);
    const uint32_t version = lfmReadU32(file);
    if (version > kDataVersion)
        l3dErrorPack(fileName.text, "[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが異常",
                     data.pack);
    if (version < kDataVersion)
        l3dErrorPack(fileName.text, "[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが古すぎる",
                     data.pack);

    // Each root is laid out as its flags, the root part, a part count, and then that many parts.
    const uint32_t rootCount = l3dReadCount(file, kRootMinBytes);
    data.roots.Create(rootCount);
    data.rootCount = rootCount;
    for (uint32_t r = 0; r < rootCount; ++r) {
        L3D_EFFECT_ROOTDEF& root = data.roots[r];
        root.flags = lfmReadU32(file);
        _LoadDataPart(data, root.rootPart, file, r, -1);
        // The root part's own flags are cleared, so only the root record's flags govern it.
        root.rootPart.flags = 0;
        root.partCount = l3dReadCount(file, kPartMinBytes);
        root.parts.Create(root.partCount);
        bool partsDieWithKey = false;
        for (uint32_t p = 0; p < root.partCount; ++p) {
            _LoadDataPart(data, root.parts[p], file, r, int32_t(p));
            partsDieWithKey |= (root.parts[p].flags & L3D_EFFECT_PARTDEF::kFlagDieWithKey) != 0;
        }
        // kFlagNeedsKey is derived rather than taken from the file. It is set when the root
        // follows, dies with its key, or has any part that dies with the key. Play registers an
        // owner key only then, or when a follow source or trail points are passed.
        root.flags &= ~uint32_t(L3D_EFFECT_ROOTDEF::kFlagNeedsKey);
        if ((root.flags & (L3D_EFFECT_ROOTDEF::kFlagFollow | L3D_EFFECT_ROOTDEF::kFlagDieWithKey)) ||
            partsDieWithKey)
            root.flags |= L3D_EFFECT_ROOTDEF::kFlagNeedsKey;
    }
}

void L3DEffectManager::_LoadDataPart(L3D_EFFECT_DATA& data, L3D_EFFECT_PARTDEF& def, DFile& file, uint32_t root,
                                     int32_t part)
{
    // Each event is read as its frame, its type, and then the arguments its SlotsOf order lists.
    def.flags = lfmReadU32(file);
    def.eventCount = l3dReadCount(file, kEventMinBytes);
    def.events.Create(def.eventCount);
    for (uint32_t i = 0; i < def.eventCount; ++i) {
        L3D_EFFECT_EVENT& event = def.events[i];
        event.frame = int32_t(lfmReadU32(file));
        event.type = lfmReadU32(file);
        // A type past kLastType is fatal, after a message naming the file.
        if (event.type > E::kLastType) {
            l3dMessagePack(data.name, 0, "[L3DEffectManager::_LoadDataPart] エフェクトファイル \"%s\" 内でエラー発生",
                           data.pack);
            l3dError("[L3DEffectManager::_LoadDataPart] 不明な種類%d", int(event.type));
        }
        const SlotOrder order = SlotsOf(event.type);
        // Each value goes to the slot the order names, stopping at -1 or after ten values.
        for (int k = 0; k < 10 && order.slots[k] >= 0; ++k)
            event.args[order.slots[k]].i = int32_t(lfmReadU32(file));
        L3D_EFFECT_ARG* a = event.args;
        // Image and model indices are checked once here so that events can use them without
        // checks.
        switch (event.type) {
        case E::kImage:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckModel(data, a[1].i, root, part, i);
            break;
        case E::kImageSequence: case E::kImageRandomSequence:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckImage(data, a[1].i, root, part, i);
            _CheckModel(data, a[3].i, root, part, i);
            break;
        case E::kRandomImage:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckImage(data, a[1].i, root, part, i);
            _CheckModel(data, a[2].i, root, part, i);
            break;
        case E::kRotate: case E::kRotationStep:
            // The four stored values, an axis and an angle in degrees, are replaced by a
            // quaternion.
            StoreQuaternion(a);
            break;
        case E::kRotationRandomEvery: case E::kRotateRandom: case E::kRotationRandomStep:
            // Only slots 6 and 7 are angles and are turned from degrees to radians here; the other
            // slots stay as read.
            a[6].f *= kRadiansPerDegree;
            a[7].f *= kRadiansPerDegree;
            break;
        default:
            break;
        }
    }
    // Events are ordered by frame for _TaskPart and for the jump search in _BeginPart. The stable
    // sort keeps file order among events on the same frame, so they run in the order written.
    if (def.eventCount > 1)
        std::stable_sort(def.events.Get(), def.events.Get() + def.eventCount,
                         [](const L3D_EFFECT_EVENT& x, const L3D_EFFECT_EVENT& y) { return x.frame < y.frame; });
}

void L3DEffectManager::_CheckImage(const L3D_EFFECT_DATA& data, int32_t image, uint32_t root, int32_t part,
                                   uint32_t event)
{
    // Valid images are 0..imageCount-1. Anything else is fatal, with a message naming the root,
    // the part and the 1-based event number, or only the root and event for the root part (part
    // -1).
    if (image >= 0 && uint32_t(image) < imageCount)
        return;
    l3dMessagePack(data.name, 0, "[L3DEffectManager::_CheckImage] エフェクトファイル \"%s\" 内でエラー発生", data.pack);
    if (part < 0)
        l3dError("[L3DEffectManager::_CheckImage] root%dの%d個目のeventにおいて使用イメージが異常(%d/%u)", int(root),
                 int(event + 1), int(image), unsigned(imageCount));
    l3dError("[L3DEffectManager::_CheckImage] root%d/part%dの%d個目のeventにおいて使用イメージが異常(%d/%u)",
             int(root), int(part), int(event + 1), int(image), unsigned(imageCount));
}

void L3DEffectManager::_CheckModel(const L3D_EFFECT_DATA& data, int32_t model, uint32_t root, int32_t part,
                                   uint32_t event)
{
    // Accepted models run from kFirstBuiltInModel up: -5..-1 are built in, and 0..modelCount-1
    // come from the definition. With two models, -5..1 pass, while -6 and 2 fail.
    if (model >= kFirstBuiltInModel && (model < 0 || uint32_t(model) < modelCount))
        return;
    l3dMessagePack(data.name, 0, "[L3DEffectManager::_CheckModel] エフェクトファイル \"%s\" 内でエラー発生", data.pack);
    if (part < 0)
        l3dError("[L3DEffectManager::_CheckModel] root%dの%d個目のeventにおいて使用モデルが異常(%d)", int(root),
                 int(event + 1), int(model));
    l3dError("[L3DEffectManager::_CheckModel] root%d/part%dの%d個目のeventにおいて使用モデルが異常(%d)", int(root),
             int(part), int(event + 1), int(model));
}

void L3DEffectManager::SetSeGroup(L3D_EFFECT_DATA* data, uint32_t count,
                                  const DRef<LSeManager::_GROUPINFO*>& groups)
{
    if (!data)
        l3dError("[L3DEffectManager::Play] 無効なエフェクトデータ");
    // The new groups gain their references before the old ones lose theirs,
    // so a group in both lists is never unloaded in between.
    DRef<LSeManager::_GROUPINFO*> copied;
    // groups may hold null entries; these are copied but not counted.
    copied.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        copied[i] = groups[i];
        if (copied[i])
            ++copied[i]->references;
    }
    // The old groups are unloaded only now, after the new references have been taken.
    _UnloadGroups(*data);
    data->seGroupCount = count;
    data->seGroups = copied;
}

L3D_EFFECT_DATA* L3DEffectManager::GetData(const L3D_RENDERER_NNID* nnid)
{
    // This is a linear search by NNID pointer identity, returning null when nothing matches.
    for (auto it = dataSets.GetFirst(); it.Get() != dataSets.GetEnd().Get(); it = dataSets.Next(it)) {
        L3D_EFFECT_DATA* data = dataSets.Get(it).Get();
        if (data->nnid == nnid)
            return data;
    }
    return nullptr;
}

L3D_EFFECT_DATA* L3DEffectManager::GetFirstData()
{
    if (dataSets.GetCount() == 0)
        return nullptr;
    return dataSets.Get(dataSets.GetFirst()).Get();
}
