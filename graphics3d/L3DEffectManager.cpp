#include "graphics3d/L3DEffectManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dRandom.h"
#include "graphics3d/l3dRead.h"

using zolt::DFile;
using zolt::DRef;

namespace {

constexpr uint32_t kDefinitionMagic = 0x44534645;  // "EFSD"
constexpr uint32_t kDataMagic = 0x54444645;  // "EFDT"
constexpr uint32_t kDataVersion = 5;
constexpr uint32_t kLastEventType = 39;
constexpr int32_t kFirstBuiltInModel = -5;
constexpr int32_t kTrailModel = -5;
constexpr float kDegrees = 0.017453292f;  // pi / 180 as a float
constexpr float kTiny = 0.000001f;

// Smallest records in the files, for bounding counts by the bytes left.
constexpr uint32_t kModelMinBytes = 4 + 4;
constexpr uint32_t kPartMinBytes = 4 + 4;
constexpr uint32_t kRootMinBytes = 4 + kPartMinBytes + 4;
constexpr uint32_t kEventMinBytes = 4 + 4;

// Argument slots each event type fills, in file order; -1 ends the list.
struct SlotOrder {
    int8_t slots[10];
};

SlotOrder SlotsOf(uint32_t type)
{
    switch (type) {
    case 1: case 28: case 39: return {{0, 1, -1}};
    case 2: return {{0, -1}};
    case 3: return {{0, 1, 2, -1}};
    case 4: case 5: return {{0, 1, 2, 3, 4, -1}};
    case 6: case 8: case 9: case 23: case 24: return {{0, 1, 2, 3, -1}};
    case 10: return {{0, 4, 1, 5, 2, 6, 3, 7, 8, -1}};
    case 11: case 29: return {{0, 4, 1, 5, 2, 6, 3, 7, -1}};
    case 13: case 14: case 18: case 19: return {{0, 1, 2, -1}};
    case 15: case 20: return {{0, 3, 1, 4, 2, 5, 6, -1}};
    case 16: case 21: case 30: case 31: return {{0, 3, 1, 4, 2, 5, -1}};
    case 25: return {{0, 3, 1, 4, 2, 5, 6, 7, 8, -1}};
    case 26: case 32: return {{0, 3, 1, 4, 2, 5, 6, 7, -1}};
    case 33: return {{0, 2, 1, 3, 4, -1}};
    case 34: case 35: return {{0, 2, 1, 3, -1}};
    case 36: return {{0, 1, 2, -1}};
    case 37: case 38: return {{0, 1, -1}};
    default: return {{-1}};  // 0, 7, 12, 17, 22, 27
    }
}

LMat Identity()
{
    LMat m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
    return m;
}

LMat Scaling(const float* s)
{
    LMat m = Identity();
    m.m[0][0] = s[0];
    m.m[1][1] = s[1];
    m.m[2][2] = s[2];
    return m;
}

LMat Translation(const float* p)
{
    LMat m = Identity();
    m.m[3][0] = p[0];
    m.m[3][1] = p[1];
    m.m[3][2] = p[2];
    return m;
}

LMat Rotation(const LQuat& q)
{
    LMat m;
    return LMat::RotationQuaternion(m, q);
}

LQuat Turn(const float* axis, float angle)
{
    const float s = std::sin(angle * 0.5f);
    return LQuat{axis[0] * s, axis[1] * s, axis[2] * s, std::cos(angle * 0.5f)};
}

// Normalises `axis` in place; false when it is too short to give a direction.
bool NormaliseAxis(float* axis)
{
    if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < kTiny)
        return false;
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (int i = 0; i < 3; ++i)
        axis[i] /= length;
    return true;
}

// Types 23 and 24 keep a quaternion of the stored axis and angle in degrees.
void StoreQuaternion(L3D_EFFECT_ARG* args)
{
    float axis[3] = {args[0].f, args[1].f, args[2].f};
    float angle = args[3].f * kDegrees;
    if (!NormaliseAxis(axis)) {
        axis[0] = axis[1] = 0;
        axis[2] = 1;
        angle = 0;
    }
    LQuat q = Turn(axis, angle);
    args[0].f = q.x;
    args[1].f = q.y;
    args[2].f = q.z;
    args[3].f = q.w;
}

// Counts down one channel step; true when the step is due.
bool CountDown(int32_t& countdown, int32_t period)
{
    if (--countdown > 0)
        return false;
    countdown = period;
    return true;
}

// The data file of a data set, for messages and opening.
struct FileName {
    char text[L3DEffectManager::kNameMax + 5];
    explicit FileName(const char* name) { std::snprintf(text, sizeof text, "%s.dat", name); }
};

void CopyName(char* out, const char* name)
{
    zolt::DstrCopyN(out, name ? name : "", L3DEffectManager::kNameMax + 1);
}

}  // namespace

// --- definitions and data sets -----------------------------------------------------------

void L3DEffectManager::Init(L3DRenderer* owner)
{
    Release();
    renderer = owner;
}

void L3DEffectManager::_ReleaseAll()
{
    if (!renderer)
        return;
    while (firstRoot)
        _KillRoot(firstRoot);
    for (auto it = dataSets.GetFirst(); it.Get() != dataSets.GetEnd().Get(); it = dataSets.Next(it))
        _UnloadGroups(*dataSets.Get(it));
    dataSets.RemoveAll();
    definitionPack = 0;
    definitionName[0] = '\0';
    pageCount = 0;
    pages.Reset();
    imageCount = 0;
    images.Reset();
    modelCount = 0;
    models.Reset();
}

void L3DEffectManager::_UnloadGroups(L3D_EFFECT_DATA& data)
{
    if (renderer && renderer->seManager)
        renderer->seManager->UnloadGroups(data.seGroupCount, data.seGroups);
    data.seGroupCount = 0;
    data.seGroups.Reset();
}

void L3DEffectManager::Release()
{
    _ReleaseAll();
    dataSets.Clear();
    freeParts.Free();
    freePartCount = 0;
    partBlocks.Clear();
    freeRoots.Free();
    freeRootCount = 0;
    rootBlocks.Clear();
    freeTrackers.Free();
    freeTrackerCount = 0;
    trackerBlocks.Clear();
    keys.Free();
    keyCount = 0;
    drawParts.Free();
    drawPartCount = 0;
    drawPartBlocks.Clear();
    firstRoot = nullptr;
    pageCount = imageCount = modelCount = 0;
    pages.Reset();
    images.Reset();
    models.Reset();
    renderer = nullptr;
}

void L3DEffectManager::SetProp(uint32_t pack, const char* name)
{
    _ReleaseAll();
    definitionPack = pack;
    CopyName(definitionName, name);
    l3dMessagePack(definitionName, 3, "[L3DEffectManager::_LoadProp] load define prop \"%s\"", pack);
    FileName file(definitionName);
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
    if (lfmReadU32(file) > 0)
        l3dErrorPack(fileName.text, "[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のバージョンが異常",
                     definitionPack);

    const uint32_t newPages = l3dReadCount(file, 1);
    pages.Create(newPages);
    for (uint32_t i = 0; i < newPages; ++i) {
        const bool mip = lfmReadU8(file) != 0;
        char textureName[kNameMax + 16];
        std::snprintf(textureName, sizeof textureName, "%s%u", definitionName, unsigned(i));
        L3D_EFFECT_PAGE& page = pages[i];
        page.texture = renderer->GetTexture(definitionPack, textureName, mip);
        for (uint32_t blend = 0; blend < 6; ++blend) {
            page.drawKeys[blend].blend = blend;
            page.drawKeys[blend].deviceTexture = page.texture.IsEmpty() ? nullptr : page.texture->texture;
        }
        pageCount = i + 1;
    }

    // Images and models are checked here, so drawing can use them unchecked.
    const uint32_t newImages = l3dReadCount(file, sizeof(L3D_EFFECT_IMAGE));
    images.Create(newImages);
    lfmReadData(images.Get(), int32_t(newImages * sizeof(L3D_EFFECT_IMAGE)), file);
    for (uint32_t i = 0; i < newImages; ++i) {
        const L3D_EFFECT_IMAGE& image = images[i];
        if (image.page < 0 || uint32_t(image.page) >= pageCount || image.blend < 0 || image.blend > 5)
            l3dReadFailed(file);
    }
    imageCount = newImages;

    const uint32_t newModels = l3dReadCount(file, kModelMinBytes);
    models.Create(newModels);
    for (uint32_t i = 0; i < newModels; ++i) {
        L3D_EFFECT_MODEL& model = models[i];
        model.vertexCount = l3dReadCount(file, sizeof(L3D_EFFECT_MODELVERTEX));
        model.vertices.Create(model.vertexCount);
        lfmReadData(model.vertices.Get(), int32_t(model.vertexCount * sizeof(L3D_EFFECT_MODELVERTEX)), file);
        model.indexCount = l3dReadCount(file, 4);
        if (model.indexCount % 3 != 0)
            l3dReadFailed(file);
        model.indices.Create(model.indexCount);
        for (uint32_t k = 0; k < model.indexCount; ++k) {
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
    if (!nnid)
        l3dError("[L3DEffectManager::LoadData] 無効なNNID(%u)", 0u);
    if (GetData(nnid))
        l3dError("[L3DEffectManager::LoadData] すでに \"%s\" は読み込まれている", nnid->name);
    DRef<L3D_EFFECT_DATA> created;
    created.Create(1);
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

    const uint32_t rootCount = l3dReadCount(file, kRootMinBytes);
    data.roots.Create(rootCount);
    data.rootCount = rootCount;
    for (uint32_t r = 0; r < rootCount; ++r) {
        L3D_EFFECT_ROOTDEF& root = data.roots[r];
        root.flags = lfmReadU32(file);
        _LoadDataPart(data, root.rootPart, file, r, -1);
        root.rootPart.flags = 0;
        root.partCount = l3dReadCount(file, kPartMinBytes);
        root.parts.Create(root.partCount);
        bool partsDieWithKey = false;
        for (uint32_t p = 0; p < root.partCount; ++p) {
            _LoadDataPart(data, root.parts[p], file, r, int32_t(p));
            partsDieWithKey |= (root.parts[p].flags & L3D_EFFECT_PARTDEF::kFlagDieWithKey) != 0;
        }
        root.flags &= ~uint32_t(L3D_EFFECT_ROOTDEF::kFlagNeedsKey);
        if ((root.flags & (L3D_EFFECT_ROOTDEF::kFlagFollow | L3D_EFFECT_ROOTDEF::kFlagDieWithKey)) ||
            partsDieWithKey)
            root.flags |= L3D_EFFECT_ROOTDEF::kFlagNeedsKey;
    }
}

void L3DEffectManager::_LoadDataPart(L3D_EFFECT_DATA& data, L3D_EFFECT_PARTDEF& def, DFile& file, uint32_t root,
                                     int32_t part)
{
    def.flags = lfmReadU32(file);
    def.eventCount = l3dReadCount(file, kEventMinBytes);
    def.events.Create(def.eventCount);
    for (uint32_t i = 0; i < def.eventCount; ++i) {
        L3D_EFFECT_EVENT& event = def.events[i];
        event.frame = int32_t(lfmReadU32(file));
        event.type = lfmReadU32(file);
        if (event.type > kLastEventType) {
            l3dMessagePack(data.name, 0, "[L3DEffectManager::_LoadDataPart] エフェクトファイル \"%s\" 内でエラー発生",
                           data.pack);
            l3dError("[L3DEffectManager::_LoadDataPart] 不明な種類%d", int(event.type));
        }
        const SlotOrder order = SlotsOf(event.type);
        for (int k = 0; k < 10 && order.slots[k] >= 0; ++k)
            event.args[order.slots[k]].i = int32_t(lfmReadU32(file));
        L3D_EFFECT_ARG* a = event.args;
        switch (event.type) {
        case 3:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckModel(data, a[1].i, root, part, i);
            break;
        case 4: case 5:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckImage(data, a[1].i, root, part, i);
            _CheckModel(data, a[3].i, root, part, i);
            break;
        case 6:
            _CheckImage(data, a[0].i, root, part, i);
            _CheckImage(data, a[1].i, root, part, i);
            _CheckModel(data, a[2].i, root, part, i);
            break;
        case 23: case 24:
            StoreQuaternion(a);
            break;
        case 25: case 26: case 32:
            a[6].f *= kDegrees;
            a[7].f *= kDegrees;
            break;
        default:
            break;
        }
    }
    if (def.eventCount > 1)
        std::stable_sort(def.events.Get(), def.events.Get() + def.eventCount,
                         [](const L3D_EFFECT_EVENT& x, const L3D_EFFECT_EVENT& y) { return x.frame < y.frame; });
}

void L3DEffectManager::_CheckImage(const L3D_EFFECT_DATA& data, int32_t image, uint32_t root, int32_t part,
                                   uint32_t event)
{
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
    copied.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        copied[i] = groups[i];
        if (copied[i])
            ++copied[i]->references;
    }
    _UnloadGroups(*data);
    data->seGroupCount = count;
    data->seGroups = copied;
}

L3D_EFFECT_DATA* L3DEffectManager::GetData(const L3D_RENDERER_NNID* nnid)
{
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

// --- pools ---------------------------------------------------------------------------------

namespace {

// Takes the top of a free stack, first filling it from a new block when it is
// empty: the block's records go on in address order, so its last comes out
// first.
template <class Record, class Block, uint32_t N>
Record* TakeFrom(zolt::DList<Block>& blocks, zolt::DBuffer<Record*, N>& stack, uint32_t& count)
{
    if (count == 0) {
        DRef<Block> block;
        block.Create(1);
        blocks.Add(block);
        stack.Reserve(count + Block::kRecords);
        for (uint32_t i = 0; i < Block::kRecords; ++i)
            stack[count++] = &block->records[i];
    }
    return stack[--count];
}

template <class Record, uint32_t N>
void GiveBack(zolt::DBuffer<Record*, N>& stack, uint32_t& count, Record* record)
{
    stack.Reserve(count + 1);
    stack[count++] = record;
}

}  // namespace

L3D_EFFECT_WORKPART* L3DEffectManager::_TakePart()
{
    return TakeFrom(partBlocks, freeParts, freePartCount);
}

L3D_EFFECT_WORKROOT* L3DEffectManager::_TakeRoot()
{
    return TakeFrom(rootBlocks, freeRoots, freeRootCount);
}

L3D_EFFECT_TRACKER* L3DEffectManager::_TakeTracker()
{
    return TakeFrom(trackerBlocks, freeTrackers, freeTrackerCount);
}

// --- playing -------------------------------------------------------------------------------

void L3DEffectManager::Play(L3D_EFFECT_DATA* data, uint32_t number, uint32_t wait, int32_t life,
                            const float position[3], const LQuat& rotation, const float scale[3], const void* owner,
                            const L3D_MOTIONSOURCE* follow, const float* trailPointA, const float* trailPointB)
{
    if (!data)
        l3dError("[L3DEffectManager::Play] 無効なエフェクトデータ");
    if (number >= data->rootCount)
        l3dError("[L3DEffectManager::Play] 無効なエフェクト番号(%d/%d)", int(number), int(data->rootCount));

    L3D_EFFECT_WORKROOT* root = _TakeRoot();
    root->data = data;
    root->def = &data->roots[number];
    if (follow) {
        root->followPosition[0] = follow->position.x;
        root->followPosition[1] = follow->position.y;
        root->followPosition[2] = follow->position.z;
        root->followRotation = follow->rotation;
    } else {
        root->followPosition[0] = root->followPosition[1] = root->followPosition[2] = 0;
        root->followRotation = LQuat{0, 0, 0, 1};
    }
    root->follow = (root->def->flags & L3D_EFFECT_ROOTDEF::kFlagFollow) ? follow : nullptr;
    root->trailPointA = trailPointA;
    root->trailPointB = trailPointB;
    root->placeScale = Scaling(scale);
    LMat scaled;
    LMat::Multiply(root->placeScale, Rotation(rotation), scaled);
    LMat::Multiply(scaled, Translation(position), root->placeMatrix);
    root->placeRotation = rotation;
    root->wait = wait;
    root->life = life;
    root->holdFlags = 0;
    root->holdCounter = 0;
    _InitPart(&root->rootPart, root, &root->def->rootPart, 0);
    root->firstPart = nullptr;
    root->firstDrawn = nullptr;

    root->prev = nullptr;
    root->next = firstRoot;
    if (firstRoot)
        firstRoot->prev = root;
    firstRoot = root;
    root->keyIndex = -1;
    root->keyPrev = root->keyNext = nullptr;

    const bool needsKey = (root->def->flags & L3D_EFFECT_ROOTDEF::kFlagNeedsKey) || root->follow || trailPointA ||
                          trailPointB;
    if (!owner || !needsKey)
        return;
    uint32_t index = 0;
    while (index < keyCount && keys[index].owner != owner)
        ++index;
    if (index == keyCount) {
        if (keyCount >= 0xFFFFFFFEu)
            l3dError("[L3DEffectManager::Play] キーリストの最大数に達しました");
        keys.Reserve(keyCount + 1);
        keys[keyCount].owner = owner;
        keys[keyCount].firstRoot = nullptr;
        ++keyCount;
    }
    L3D_EFFECT_KEY& key = keys[index];
    root->keyIndex = int32_t(index);
    root->keyNext = key.firstRoot;
    if (key.firstRoot)
        key.firstRoot->keyPrev = root;
    key.firstRoot = root;
}

void L3DEffectManager::PlayWithOwner(L3D_EFFECT_DATA* data, uint32_t number, int32_t life, const float position[3],
                                     const LQuat& rotation, const float scale[3], const void* owner,
                                     const L3D_MOTIONSOURCE* follow)
{
    Play(data, number, 0, life, position, rotation, scale, owner, follow, nullptr, nullptr);
}

void L3DEffectManager::_InitPart(L3D_EFFECT_WORKPART* part, L3D_EFFECT_WORKROOT* root,
                                 const L3D_EFFECT_PARTDEF* def, int32_t basePriority)
{
    part->root = root;
    part->def = def;
    part->prev = part->next = nullptr;
    part->drawPrev = part->drawNext = nullptr;
    if (part != &root->rootPart) {
        part->next = root->firstPart;
        if (root->firstPart)
            root->firstPart->prev = part;
        root->firstPart = part;
    }
    part->jumpFrame = -1;
    part->frame = -1;
    part->nextEvent = 0;
    L3D_MOTIONSOURCE& source = part->motionSource;
    source.position = source.prevPosition = source.velocity = LVec3{0, 0, 0};
    source.rotation = source.prevRotation = LQuat{0, 0, 0, 1};
    source.scale = source.prevScale = LVec3{1, 1, 1};
    part->tracker = nullptr;
    part->image = -1;
    part->model = 0;
    part->displayMode = 0;
    part->basePriority = basePriority;
    part->priority = basePriority;
    for (float& c : part->colour)
        c = 1;
    for (float& c : part->drawColour)
        c = 1;
    part->colourMode = 0;
    const LMat identity = Identity();
    for (float& t : part->translation)
        t = 0;
    part->translationMatrix = identity;
    part->translationMode = 0;
    for (float& s : part->scale)
        s = 1;
    part->scaleMatrix = identity;
    part->scaleMode = 0;
    part->rotation = LQuat{0, 0, 0, 1};
    part->rotationMatrix = identity;
    part->rotationMode = 0;
    part->localMatrix = part->baseMatrix = part->worldMatrix = identity;
    part->localRotation = part->baseRotation = part->worldRotation = LQuat{0, 0, 0, 1};
}

L3D_EFFECT_WORKPART* L3DEffectManager::_CreatePart(L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDEF* def,
                                                   int32_t basePriority)
{
    L3D_EFFECT_WORKPART* part = _TakePart();
    _InitPart(part, root, def, basePriority);
    return part;
}

void L3DEffectManager::_SetPriority(L3D_EFFECT_WORKPART* part, int32_t priority)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    if (part->displayMode != 0) {
        if (part->priority == priority)
            return;
        if (part->drawPrev)
            part->drawPrev->drawNext = part->drawNext;
        else
            root->firstDrawn = part->drawNext;
        if (part->drawNext)
            part->drawNext->drawPrev = part->drawPrev;
    }
    part->priority = priority;
    L3D_EFFECT_WORKPART* before = nullptr;
    L3D_EFFECT_WORKPART* at = root->firstDrawn;
    while (at && at->priority < priority) {
        before = at;
        at = at->drawNext;
    }
    part->drawPrev = before;
    part->drawNext = at;
    if (before)
        before->drawNext = part;
    else
        root->firstDrawn = part;
    if (at)
        at->drawPrev = part;
}

void L3DEffectManager::_KillPart(L3D_EFFECT_WORKPART* part)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    if (!root)
        return;
    if (renderer && renderer->seManager)
        renderer->seManager->ReleaseKey(part);
    if (part->displayMode != 0) {
        if (part->drawPrev)
            part->drawPrev->drawNext = part->drawNext;
        else
            root->firstDrawn = part->drawNext;
        if (part->drawNext)
            part->drawNext->drawPrev = part->drawPrev;
        part->drawPrev = part->drawNext = nullptr;
    }
    if (part->tracker) {
        GiveBack(freeTrackers, freeTrackerCount, part->tracker);
        part->tracker = nullptr;
    }
    if (part != &root->rootPart) {
        if (part->prev)
            part->prev->next = part->next;
        else
            root->firstPart = part->next;
        if (part->next)
            part->next->prev = part->prev;
        part->prev = part->next = nullptr;
        GiveBack(freeParts, freePartCount, part);
    }
    part->root = nullptr;
}

void L3DEffectManager::_KillRoot(L3D_EFFECT_WORKROOT* root)
{
    if (root->keyIndex != -1) {
        const uint32_t index = uint32_t(root->keyIndex);
        if (root->keyPrev)
            root->keyPrev->keyNext = root->keyNext;
        else
            keys[index].firstRoot = root->keyNext;
        if (root->keyNext)
            root->keyNext->keyPrev = root->keyPrev;
        root->keyPrev = root->keyNext = nullptr;
        root->keyIndex = -1;
        if (!keys[index].firstRoot) {
            const uint32_t last = keyCount - 1;
            if (index != last) {
                keys[index] = keys[last];
                for (L3D_EFFECT_WORKROOT* moved = keys[index].firstRoot; moved; moved = moved->keyNext)
                    moved->keyIndex = int32_t(index);
            }
            --keyCount;
        }
    }
    if (root->prev)
        root->prev->next = root->next;
    else
        firstRoot = root->next;
    if (root->next)
        root->next->prev = root->prev;
    root->prev = root->next = nullptr;
    GiveBack(freeRoots, freeRootCount, root);
    while (root->firstPart)
        _KillPart(root->firstPart);
    _KillPart(&root->rootPart);
}

void L3DEffectManager::ReleaseKey(const void* owner)
{
    uint32_t index = 0;
    while (index < keyCount && keys[index].owner != owner)
        ++index;
    if (index == keyCount)
        return;
    L3D_EFFECT_WORKROOT* root = keys[index].firstRoot;
    while (root) {
        L3D_EFFECT_WORKROOT* next = root->keyNext;
        root->follow = nullptr;
        root->trailPointA = nullptr;
        root->trailPointB = nullptr;
        if (root->def->flags & L3D_EFFECT_ROOTDEF::kFlagDieWithKey) {
            _KillRoot(root);
        } else {
            L3D_EFFECT_WORKPART* part = root->firstPart;
            while (part) {
                L3D_EFFECT_WORKPART* following = part->next;
                if (part->def->flags & L3D_EFFECT_PARTDEF::kFlagDieWithKey)
                    _KillPart(part);
                part = following;
            }
        }
        root = next;
    }
}

void L3DEffectManager::Task()
{
    // An update that ended in a fatal report may have left these behind.
    m_runCount = 0;
    m_startDepth = 0;
    L3D_EFFECT_WORKROOT* root = firstRoot;
    while (root) {
        L3D_EFFECT_WORKROOT* next = root->next;
        if (root->holdFlags != 0) {
            if (root->holdCounter >= 1) {
                --root->holdCounter;
                if (root->holdFlags & 1) {
                    root = next;
                    continue;
                }
            } else {
                root->holdFlags = 0;
            }
        }
        if ((root->def->flags & L3D_EFFECT_ROOTDEF::kFlagFollow) && root->follow) {
            root->followPosition[0] = root->follow->position.x;
            root->followPosition[1] = root->follow->position.y;
            root->followPosition[2] = root->follow->position.z;
            root->followRotation = root->follow->rotation;
        }
        if (root->life != -1) {
            if (root->life == 0) {
                _KillRoot(root);
                root = next;
                continue;
            }
            --root->life;
        }
        if (root->wait > 0) {
            --root->wait;
        } else if (_TaskPart(&root->rootPart)) {
            _KillRoot(root);
        } else {
            L3D_EFFECT_WORKPART* part = root->firstPart;
            while (part) {
                L3D_EFFECT_WORKPART* following = part->next;
                _TaskPart(part);
                part = following;
            }
        }
        root = next;
    }
}

// --- one part's update -----------------------------------------------------------------------

float L3DEffectManager::_Unit()
{
    return l3dRandomUnit(renderer->random);
}

bool L3DEffectManager::_Ran(uint32_t base, uint32_t index) const
{
    for (uint32_t k = base; k < m_runCount; k += 2)
        if (index >= m_runs[k] && index < m_runs[k + 1])
            return true;
    return false;
}

bool L3DEffectManager::_TaskPart(L3D_EFFECT_WORKPART* first)
{
    // A part that event 2 starts from a part other than the root part runs
    // its first update at once, in the middle of its starter's events. The
    // starter's update then waits on m_waiting rather than on the machine
    // stack, and goes on with its next event when the started part's update
    // is done, so a long chain of such starts costs memory, not stack.
    const uint32_t outer = m_startDepth;
    struct Restore {
        uint32_t& depth;
        uint32_t outer;
        ~Restore() { depth = outer; }  // after a fatal report too
    } restore{m_startDepth, outer};

    _PartUpdate update = _BeginPart(first);
    for (;;) {
        L3D_EFFECT_WORKPART* part = update.part;
        const L3D_EFFECT_PARTDEF* def = part->def;
        bool partEnded = false;
        bool waits = false;
        for (;;) {
            if (update.ended || part->nextEvent >= def->eventCount) {
                m_runCount = update.base;
                _KillPart(part);
                partEnded = true;
                break;
            }
            const uint32_t index = part->nextEvent;
            const L3D_EFFECT_EVENT& event = def->events[index];
            // The run in progress lies below `index`: only closed runs can hold it.
            if (event.frame > part->frame || _Ran(update.base, index))
                break;
            ++part->nextEvent;
            L3D_EFFECT_WORKPART* started = nullptr;
            _RunEvent(part, event, update.colourChanged, update.ended, started);
            if (event.type == 1 && event.args[1].i == -1) {
                m_runs.Reserve(m_runCount + 2);
                m_runs[m_runCount++] = update.runStart;
                m_runs[m_runCount++] = index + 1;
                update.runStart = part->nextEvent;
            }
            if (started) {
                m_waiting.Reserve(m_startDepth + 1);
                m_waiting[m_startDepth++] = update;
                update = _BeginPart(started);
                waits = true;
                break;
            }
        }
        if (waits)
            continue;
        if (!partEnded) {
            m_runCount = update.base;
            _FinishPart(part, update.colourChanged);
        }
        if (m_startDepth == outer)
            return partEnded;
        // The started part's result is not the starter's: it simply goes on.
        update = m_waiting[--m_startDepth];
    }
}

L3DEffectManager::_PartUpdate L3DEffectManager::_BeginPart(L3D_EFFECT_WORKPART* part)
{
    const L3D_EFFECT_PARTDEF* def = part->def;
    if (part->jumpFrame >= 0) {
        part->frame = part->jumpFrame;
        part->jumpFrame = -1;
        uint32_t index = 0;
        while (index < def->eventCount && def->events[index].frame < part->frame)
            ++index;
        part->nextEvent = index;
    } else {
        ++part->frame;
    }

    // Each event runs at most once in this update. The events that ran form
    // runs of consecutive indices, a new run after each jump of this part;
    // the closed runs sit on the manager's run stack above `base`, so parts
    // updated from inside an event keep their own. A jump back into a run
    // that already went by ends this update's events instead of looping.
    _PartUpdate update;
    update.part = part;
    update.base = m_runCount;
    update.runStart = part->nextEvent;
    update.colourChanged = false;
    update.ended = false;
    return update;
}

void L3DEffectManager::_FinishPart(L3D_EFFECT_WORKPART* part, bool colourChanged)
{
    _StepChannels(part, colourChanged);
    _StepTransforms(part);
    if (colourChanged) {
        if (part->image < 0 || uint32_t(part->image) >= imageCount)
            l3dError("[L3DEffectManager::_TaskPart] img番号が不正(%d/%d)", int(part->image), int(imageCount));
        const L3D_EFFECT_IMAGE& image = images[uint32_t(part->image)];
        for (int c = 0; c < 4; ++c)
            part->drawColour[c] = image.colour[c] * part->colour[c];
    }
    if (part->tracker)
        _StepTracker(part);
}

void L3DEffectManager::_RunEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, bool& colourChanged,
                                 bool& ended, L3D_EFFECT_WORKPART*& runNow)
{
    const L3D_EFFECT_ARG* a = event.args;
    L3D_EFFECT_WORKROOT* root = part->root;
    const L3D_EFFECT_ROOTDEF* rootDef = root->def;
    switch (event.type) {
    case 0:
        ended = true;
        break;
    case 1: {
        const int32_t target = a[0].i;
        const int32_t which = a[1].i;
        if (which == -1) {
            part->frame = target;
            uint32_t index = 0;
            while (index < part->def->eventCount && part->def->events[index].frame < target)
                ++index;
            part->nextEvent = index;
        } else if (which == -2) {
            root->rootPart.jumpFrame = target;
        } else if (which >= 0 && uint32_t(which) < rootDef->partCount) {
            const L3D_EFFECT_PARTDEF* wanted = &rootDef->parts[uint32_t(which)];
            for (L3D_EFFECT_WORKPART* other = root->firstPart; other; other = other->next)
                if (other->def == wanted)
                    other->jumpFrame = target;
        } else {
            l3dError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", int(which), int(rootDef->partCount));
        }
        break;
    }
    case 2: {
        const int32_t number = a[0].i;
        if (number < 0 || uint32_t(number) >= rootDef->partCount)
            l3dError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", int(number), int(rootDef->partCount));
        L3D_EFFECT_WORKPART* started = _CreatePart(root, &rootDef->parts[uint32_t(number)], part->priority);
        if (part == &root->rootPart)
            break;  // the root's walk over its parts reaches the new one this frame
        // The new part heads the list the walk has passed: it runs now (the
        // caller's update waits for it). A chain of such starts deeper than
        // the root has parts must repeat a part, and a part's first update
        // always runs the same events, so the chain would never end.
        if (m_startDepth >= rootDef->partCount) {
            char path[zolt::DpathBufferSize];
            FileName fileName(root->data->name);
            l3dError("[L3DEffectManager::_TaskPart] エフェクトファイル \"%s\" のパーツ起動が循環している(%d)",
                     lfmGetPackFileName(root->data->pack, path, fileName.text), int(rootDef->partCount));
        }
        runNow = started;
        break;
    }
    case 3:
        _SetPriority(part, part->basePriority + a[2].i);
        part->image = a[0].i;
        part->model = a[1].i;
        part->displayMode = 1;
        colourChanged = true;
        break;
    case 4: case 5:
        _SetPriority(part, part->basePriority + a[4].i);
        part->firstImage = a[0].i;
        part->lastImage = a[1].i;
        part->imagePeriod = a[2].i;
        part->model = a[3].i;
        part->imageCountdown = 0;
        if (event.type == 4) {
            part->image = a[0].i - 1;
            part->displayMode = 2;
        } else {
            part->displayMode = 3;
        }
        break;
    case 6:
        _SetPriority(part, part->basePriority + a[3].i);
        part->image = l3dRandomRange(renderer->random, a[0].i, a[1].i);
        part->model = a[2].i;
        part->displayMode = 1;
        colourChanged = true;
        break;
    case 7:
        if (part->displayMode != 0)
            part->displayMode = 1;
        break;
    case 8:
        for (int c = 0; c < 4; ++c)
            part->colour[c] = a[c].f;
        part->colourMode = 0;
        colourChanged = true;
        break;
    case 9:
        for (int c = 0; c < 4; ++c)
            part->colourStep[c] = a[c].f;
        part->colourMode = 1;
        break;
    case 10:
        for (int c = 0; c < 4; ++c) {
            part->colourStep[c] = a[c].f;
            part->colourRange[c] = a[4 + c].f;
        }
        part->colourPeriod = a[8].i;
        part->colourCountdown = 0;
        part->colourMode = 2;
        break;
    case 11:
        for (int c = 0; c < 4; ++c)
            part->colour[c] = a[c].f + _Unit() * a[4 + c].f;
        part->colourMode = 0;
        colourChanged = true;
        break;
    case 12:
        part->colourMode = 0;
        break;
    case 13:
        for (int k = 0; k < 3; ++k)
            part->translation[k] = a[k].f;
        part->translationMode = 0;
        part->translationMatrix = Translation(part->translation);
        break;
    case 14:
        for (int k = 0; k < 3; ++k)
            part->translationStep[k] = a[k].f;
        part->translationMode = 1;
        break;
    case 15:
        for (int k = 0; k < 3; ++k) {
            part->translationStep[k] = a[k].f;
            part->translationRange[k] = a[3 + k].f;
        }
        part->translationPeriod = a[6].i;
        part->translationCountdown = 0;
        part->translationMode = 2;
        break;
    case 16:
        for (int k = 0; k < 3; ++k)
            part->translation[k] = a[k].f + _Unit() * a[3 + k].f;
        part->translationMode = 0;
        part->translationMatrix = Translation(part->translation);
        break;
    case 17:
        part->translationMode = 0;
        break;
    case 18:
        for (int k = 0; k < 3; ++k)
            part->scale[k] = a[k].f;
        part->scaleMode = 0;
        part->scaleMatrix = Scaling(part->scale);
        break;
    case 19:
        for (int k = 0; k < 3; ++k)
            part->scaleStep[k] = a[k].f;
        part->scaleMode = 1;
        break;
    case 20:
        for (int k = 0; k < 3; ++k) {
            part->scaleStep[k] = a[k].f;
            part->scaleRange[k] = a[3 + k].f;
        }
        part->scalePeriod = a[6].i;
        part->scaleCountdown = 0;
        part->scaleMode = 2;
        break;
    case 21:
        for (int k = 0; k < 3; ++k)
            part->scale[k] = a[k].f + _Unit() * a[3 + k].f;
        part->scaleMode = 0;
        part->scaleMatrix = Scaling(part->scale);
        break;
    case 22:
        part->scaleMode = 0;
        break;
    case 23: {
        const LQuat q{a[0].f, a[1].f, a[2].f, a[3].f};
        LQuat::Multiply(part->rotation, q, part->rotation);
        part->rotationMatrix = Rotation(part->rotation);
        break;
    }
    case 24:
        part->rotationStep = LQuat{a[0].f, a[1].f, a[2].f, a[3].f};
        part->rotationMode = 1;
        break;
    case 25:
        for (int k = 0; k < 3; ++k) {
            part->rotationAxis[k] = a[k].f;
            part->rotationAxisRange[k] = a[3 + k].f;
        }
        part->rotationAngle = a[6].f;
        part->rotationAngleRange = a[7].f;
        part->rotationPeriod = a[8].i;
        part->rotationCountdown = 0;
        part->rotationMode = 2;
        break;
    case 26: {
        const float angle = a[6].f + _Unit() * a[7].f;
        if (std::fabs(angle) >= kTiny) {
            float axis[3];
            for (int k = 0; k < 3; ++k)
                axis[k] = a[k].f + _Unit() * a[3 + k].f;
            if (NormaliseAxis(axis))
                LQuat::Multiply(part->rotation, Turn(axis, angle), part->rotation);
        }
        part->rotationMatrix = Rotation(part->rotation);
        break;
    }
    case 27:
        part->rotationMode = 0;
        break;
    case 28: {
        if (!renderer->seManager)
            break;
        const L3D_EFFECT_DATA* data = root->data;
        LSeManager::_GROUPINFO* group = nullptr;
        if (a[0].i >= 0 && uint32_t(a[0].i) < data->seGroupCount)
            group = data->seGroups[uint32_t(a[0].i)];
        renderer->seManager->Play(group, uint32_t(a[1].i), part, l3dSeSource(&part->motionSource));
        break;
    }
    case 29:
        for (int c = 0; c < 4; ++c)
            part->colourStep[c] = a[c].f + _Unit() * a[4 + c].f;
        part->colourMode = 1;
        break;
    case 30:
        for (int k = 0; k < 3; ++k)
            part->translationStep[k] = a[k].f + _Unit() * a[3 + k].f;
        part->translationMode = 1;
        break;
    case 31:
        for (int k = 0; k < 3; ++k)
            part->scaleStep[k] = a[k].f + _Unit() * a[3 + k].f;
        part->scaleMode = 1;
        break;
    case 32: {
        const float angle = a[6].f + _Unit() * a[7].f;
        part->rotationStep = LQuat{0, 0, 0, 1};
        if (std::fabs(angle) >= kTiny) {
            float axis[3];
            for (int k = 0; k < 3; ++k)
                axis[k] = a[k].f + _Unit() * a[3 + k].f;
            if (NormaliseAxis(axis))
                part->rotationStep = Turn(axis, angle);
        }
        part->rotationMode = 1;
        break;
    }
    case 33:
        part->scaleStep[0] = a[0].f;
        part->scaleStep[2] = a[1].f;
        part->scaleRange[0] = a[2].f;
        part->scaleRange[2] = a[3].f;
        part->scalePeriod = a[4].i;
        part->scaleCountdown = 0;
        part->scaleMode = 3;
        break;
    case 34: case 35: {
        float* out = event.type == 34 ? part->scale : part->scaleStep;
        out[0] = out[1] = a[0].f + _Unit() * a[2].f;
        out[2] = a[1].f + _Unit() * a[3].f;
        if (event.type == 34) {
            part->scaleMode = 0;
            part->scaleMatrix = Scaling(part->scale);
        } else {
            part->scaleMode = 1;
        }
        break;
    }
    case 36:
        part->scaleStep[0] = a[0].f;
        part->scaleRange[0] = a[1].f;
        part->scalePeriod = a[2].i;
        part->scaleCountdown = 0;
        part->scaleMode = 4;
        break;
    case 37: case 38: {
        float* out = event.type == 37 ? part->scale : part->scaleStep;
        out[0] = out[1] = out[2] = a[0].f + _Unit() * a[1].f;
        if (event.type == 37) {
            part->scaleMode = 0;
            part->scaleMatrix = Scaling(part->scale);
        } else {
            part->scaleMode = 1;
        }
        break;
    }
    case 39: {
        if (!part->tracker)
            part->tracker = _TakeTracker();
        L3D_EFFECT_TRACKER* tracker = part->tracker;
        tracker->countdown = 1;
        tracker->life = a[0].i;
        tracker->lifeScale = a[0].i > 0 ? 1.0f / float(a[0].i) : 0.0f;
        tracker->interval = a[1].i;
        tracker->pointCount = 0;
        break;
    }
    default:
        break;  // the loader admits no other type
    }
}

void L3DEffectManager::_StepChannels(L3D_EFFECT_WORKPART* part, bool& colourChanged)
{
    if (part->displayMode == 2) {
        if (CountDown(part->imageCountdown, part->imagePeriod)) {
            ++part->image;
            if (part->image == part->lastImage)
                part->displayMode = 1;
            colourChanged = true;
        }
    } else if (part->displayMode == 3) {
        if (CountDown(part->imageCountdown, part->imagePeriod)) {
            part->image = l3dRandomRange(renderer->random, part->firstImage, part->lastImage);
            colourChanged = true;
        }
    }

    if (part->colourMode == 1) {
        for (int c = 0; c < 4; ++c)
            part->colour[c] = std::min(1.0f, std::max(0.0f, part->colour[c] + part->colourStep[c]));
        colourChanged = true;
    } else if (part->colourMode == 2 && CountDown(part->colourCountdown, part->colourPeriod)) {
        for (int c = 0; c < 4; ++c)
            part->colour[c] = part->colourStep[c] + _Unit() * part->colourRange[c];
        colourChanged = true;
    }

    if (part->translationMode == 1) {
        for (int k = 0; k < 3; ++k)
            part->translation[k] += part->translationStep[k];
        part->translationMatrix = Translation(part->translation);
    } else if (part->translationMode == 2 && CountDown(part->translationCountdown, part->translationPeriod)) {
        for (int k = 0; k < 3; ++k)
            part->translation[k] = part->translationStep[k] + _Unit() * part->translationRange[k];
        part->translationMatrix = Translation(part->translation);
    }

    if (part->scaleMode == 1) {
        for (int k = 0; k < 3; ++k)
            part->scale[k] += part->scaleStep[k];
        part->scaleMatrix = Scaling(part->scale);
    } else if (part->scaleMode >= 2 && part->scaleMode <= 4 && CountDown(part->scaleCountdown, part->scalePeriod)) {
        if (part->scaleMode == 2) {
            for (int k = 0; k < 3; ++k)
                part->scale[k] = part->scaleStep[k] + _Unit() * part->scaleRange[k];
        } else if (part->scaleMode == 3) {
            part->scale[0] = part->scale[1] = part->scaleStep[0] + _Unit() * part->scaleRange[0];
            part->scale[2] = part->scaleStep[2] + _Unit() * part->scaleRange[2];
        } else {
            part->scale[0] = part->scale[1] = part->scale[2] = part->scaleStep[0] + _Unit() * part->scaleRange[0];
        }
        part->scaleMatrix = Scaling(part->scale);
    }

    if (part->rotationMode == 1) {
        LQuat::Multiply(part->rotation, part->rotationStep, part->rotation);
        part->rotationMatrix = Rotation(part->rotation);
    } else if (part->rotationMode == 2 && CountDown(part->rotationCountdown, part->rotationPeriod)) {
        const float angle = part->rotationAngle + _Unit() * part->rotationAngleRange;
        if (std::fabs(angle) >= kTiny) {
            float axis[3];
            for (int k = 0; k < 3; ++k)
                axis[k] = part->rotationAxis[k] + _Unit() * part->rotationAxisRange[k];
            if (NormaliseAxis(axis))
                LQuat::Multiply(part->rotation, Turn(axis, angle), part->rotation);
        }
        part->rotationMatrix = Rotation(part->rotation);
    }
}

void L3DEffectManager::_StepTransforms(L3D_EFFECT_WORKPART* part)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    LMat scaledTurned;
    LMat::Multiply(part->scaleMatrix, part->rotationMatrix, scaledTurned);
    LMat::Multiply(scaledTurned, part->translationMatrix, part->localMatrix);
    part->localRotation = part->rotation;

    if (part == &root->rootPart) {
        if ((root->def->flags & L3D_EFFECT_ROOTDEF::kFlagFollow) || part->frame == 0) {
            LMat turned;
            LMat::Multiply(root->placeMatrix, Rotation(root->followRotation), turned);
            LMat::Multiply(turned, Translation(root->followPosition), part->baseMatrix);
            LQuat::Multiply(root->followRotation, root->placeRotation, part->baseRotation);
        }
    } else if (part->def->flags & L3D_EFFECT_PARTDEF::kFlagFollowRoot) {
        part->baseMatrix = root->rootPart.worldMatrix;
        part->baseRotation = root->rootPart.worldRotation;
    } else if (part->frame == 0) {
        part->baseMatrix = root->rootPart.baseMatrix;
        part->baseRotation = root->rootPart.baseRotation;
    }
    LMat::Multiply(part->localMatrix, part->baseMatrix, part->worldMatrix);
    LQuat::Multiply(part->baseRotation, part->localRotation, part->worldRotation);

    const float w = part->worldMatrix.m[3][3];
    const LVec3 p{part->worldMatrix.m[3][0] / w, part->worldMatrix.m[3][1] / w, part->worldMatrix.m[3][2] / w};
    L3D_MOTIONSOURCE& source = part->motionSource;
    if (part->frame != 0) {
        source.prevPosition = source.position;
        source.position = p;
        source.velocity = LVec3{p.x - source.prevPosition.x, p.y - source.prevPosition.y, p.z - source.prevPosition.z};
        source.prevRotation = source.rotation;
        source.rotation = part->worldRotation;
    } else {
        source.position = source.prevPosition = p;
        source.velocity = LVec3{0, 0, 0};
        source.rotation = source.prevRotation = part->worldRotation;
    }
}

void L3DEffectManager::_StepTracker(L3D_EFFECT_WORKPART* part)
{
    L3D_EFFECT_TRACKER* tracker = part->tracker;
    L3D_EFFECT_WORKROOT* root = part->root;
    if (part->displayMode == 0 || part->model != kTrailModel) {
        tracker->pointCount = 0;
        return;
    }
    --tracker->countdown;
    if (tracker->countdown <= 0 || tracker->pointCount == 0) {
        tracker->countdown = tracker->interval;
        if (root->trailPointA && root->trailPointB) {
            if (tracker->pointCount == L3D_EFFECT_TRACKER::kPoints) {
                std::memmove(&tracker->points[0], &tracker->points[1],
                             sizeof(L3D_EFFECT_TRACKPOINT) * (L3D_EFFECT_TRACKER::kPoints - 1));
                --tracker->pointCount;
            }
            L3D_EFFECT_TRACKPOINT& point = tracker->points[tracker->pointCount++];
            point.life = tracker->life;
            std::memcpy(point.pointA, root->trailPointA, sizeof point.pointA);
            std::memcpy(point.pointB, root->trailPointB, sizeof point.pointB);
        }
    }
    for (uint32_t i = 0; i + 1 < tracker->pointCount; ++i)
        --tracker->points[i].life;
    if (tracker->pointCount != 0 && tracker->points[0].life < 0) {
        std::memmove(&tracker->points[0], &tracker->points[1],
                     sizeof(L3D_EFFECT_TRACKPOINT) * (tracker->pointCount - 1));
        --tracker->pointCount;
    }
}
