/*
 * Makes an animation record playable for one object instance. _Create sizes a motion array for
 * every part and bone of the object, and for each node _BuildMotion finds the record's motion and
 * runs the material-binding, key and morph builders. Only nodes that one of these builders fills
 * are kept, packed at the front by motionCount. __CreateEvents then resolves the record's events
 * against the owner's materials, motion sources, effect data and collision-group instances, and
 * sorts them by frame. The owner's part instances and collision-group instances must exist before
 * _Create runs, because every lookup happens once, at build time.
 */
#include "graphics3d/L3DAnimInstance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DBoneWalk.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DNameRef.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/LResManager.h"

using zolt::DList;
using zolt::DRef;

namespace {

// Reference to element i of the array that starts at `array`, made by offsetting the reference by
// i element sizes; there is no bounds check.
template <class T>
DRef<T> Element(const DRef<T>& array, uint32_t i)
{
    return DRef<T>::Offset(array, ptrdiff_t(i) * ptrdiff_t(sizeof(T)));
}

// Calls f with a reference to each list item, first to last.
template <class T, class F>
void ForEach(DList<T>& list, F f)
{
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it)) {
        DRef<T> item = list.Get(it);
        f(item);
    }
}

}  // namespace

// Empties the events and motions and zeroes their counts so the arrays and counts agree; owner is
// not counted, so it is only cleared.
void L3DAnimInstance::Release()
{
    eventSet.events.Reset();
    eventSet.count = 0;
    motions.Reset();
    motionCount = 0;
    data.Reset();
    owner = nullptr;
}

void L3DAnimInstance::_Create(const DRef<L3DAnimData>& anim, L3DObjectInstance* newOwner)
{
    if (!newOwner)
        l3dError("[L3DAnimInstance::_Create] オブジェクトがない");
    if (anim.IsEmpty())
        l3dError("[L3DAnimInstance::_Create] データがない");
    owner = newOwner;
    data = owner->data->GetValidAnimData(anim.Get());
    // Part roots take their base position from the part group, so an animation without one cannot
    // be built.
    if (data->partGroup.IsEmpty())
        l3dError("[L3DAnimInstance::_Create] パーツグループがない(%s)", data->name.Get() ? data->name.Get() : "");

    // Upper bound on the number of nodes: one per part plus one per bone the walk visits in the
    // part data. The array may end up only partly used.
    uint32_t nodes = 0;
    ForEach(owner->data->parts, [&](DRef<L3DPartData>& p) {
        nodes += 1;
        l3dWalkBones(p->bones, p->boneCount, [&](const DRef<L3D_PARTDATA_BONE>&, uint32_t, L3D_PARTDATA_BONE*) {
            nodes += 1;
            return false;
        });
    });
    motions.Create(nodes);
    motionCount = 0;
    ForEach(owner->data->parts, [&](DRef<L3DPartData>& p) {
        // GetInfo is fatal when the part group has no entry for this part, so the group must cover
        // every part of the object.
        DRef<L3DPartInfoData> info = data->partGroup->GetInfo(p.Get());
        DRef<L3DPartInstance> part = owner->GetPartInstance(p.Get());
        // A node is written at slot motionCount and kept only if built; a node that builds nothing
        // leaves its slot for the next node, so used entries stay packed.
        L3D_ANIMINST_MOTION& m = motions[motionCount];
        m.partInstance = part;
        m.bone.Reset();
        m.basePosition = info->offset;
        if (_BuildMotion(m, info.Get()))
            ++motionCount;
        // A part's bones follow its root, so each part's motions stay adjacent in the array.
        _BuildBoneMotions(part, part->bones, part->boneCount);
    });
    __CreateEvents(owner, eventSet, data->events, &data->texAreas);
}

void L3DAnimInstance::_BuildBoneMotions(const DRef<L3DPartInstance>& part, const DRef<L3D_PARTINST_BONE>& bones,
                                        uint32_t count)
{
    // In pre-order, the order the part poses its nodes in.
    l3dWalkBones(bones, count, [&](const DRef<L3D_PARTINST_BONE>& array, uint32_t i, L3D_PARTINST_BONE*) {
        L3D_ANIMINST_MOTION& m = motions[motionCount];
        m.partInstance = part;
        m.bone = Element(array, i);
        m.basePosition = array[i].basePosition;
        if (_BuildMotion(m, nullptr))
            ++motionCount;
        return false;
    });
}

bool L3DAnimInstance::_BuildMotion(L3D_ANIMINST_MOTION& m, L3DPartInfoData* info)
{
    m.anim = this;
    // A node the animation has no motion for simply has none.
    m.motionData.Reset();
    const L3DPartData* part = m.partInstance->data.Get();
    const L3D_PARTDATA_BONE* bone = m.bone.IsEmpty() ? nullptr : m.bone->data.Get();
    // The first record motion naming this part and bone by address wins; a part root passes a null
    // bone, so it matches only motions with an empty bone.
    ForEach(data->motions, [&](DRef<L3D_ANIMDATA_MOT>& mot) {
        if (m.motionData.IsEmpty() && mot->part.Get() == part && mot->bone.Get() == bone)
            m.motionData = mot;
    });
    // All three builders run even after one succeeds, because each also resets its own fields of
    // m.
    const bool binds = _BuildMatBinds(m, info);
    const bool keys = _BuildKeys(m);
    const bool morphs = _BuildMorphs(m);
    return binds || keys || morphs;
}

bool L3DAnimInstance::_BuildMatBinds(L3D_ANIMINST_MOTION& m, L3DPartInfoData* info)
{
    m.matBindCount = 0;
    m.matBinds.Reset();
    // Only part roots get material bindings; bone motions never carry any.
    if (!m.bone.IsEmpty())
        return false;
    L3DPartInstance& part = *m.partInstance;
    m.matBinds.Create(part.matCount);
    const char* partName = part.data->name.Get() ? part.data->name.Get() : "";
    for (uint32_t i = 0; i < part.matCount; ++i) {
        L3D_PARTINST_MAT& mat = part.mats[i];
        // Bound materials are packed at the front: a material that matches nothing leaves its slot
        // to the next one.
        L3D_ANIMINST_MATBIND& bind = m.matBinds[m.matBindCount];
        const char* matName = mat.runtimeMat->material ? mat.runtimeMat->material->name : "";
        // The animation's own shader options are tried first; the part-group entry's options are
        // tried only when none of them match.
        bool matched = L3D_ANIMINST_MAT::Create(bind.animMat, data->shaderOpts, owner, mat, partName, matName);
        if (!matched && info)
            matched = L3D_ANIMINST_MAT::Create(bind.animMat, info->shaderOpts, owner, mat, partName, matName);
        if (matched) {
            bind.mat = &mat;
            // current points into this same array element, so matBinds must not be moved or copied
            // while in use.
            bind.current = &bind.animMat;
            m.matBindCount += 1;
        }
    }
    return m.matBindCount > 0;
}

bool L3DAnimInstance::_BuildKeys(L3D_ANIMINST_MOTION& m)
{
    m.keyCount = 0;
    m.loopKey = 0;
    m.keys.Reset();
    const float toBase[3] = {-m.basePosition[0], -m.basePosition[1], -m.basePosition[2]};
    // pivot is set even when there are no keys.
    m.pivot = LMat::Translation(toBase);
    if (m.motionData.IsEmpty() || m.motionData->keys.GetCount() == 0)
        return false;

    std::vector<L3D_ANIMDATA_KEY> table;
    std::vector<DRef<L3D_ANIMDATA_KEY>> file;
    ForEach(m.motionData->keys, [&](DRef<L3D_ANIMDATA_KEY>& k) { file.push_back(k); });
    table.reserve(file.size() + 3);
    // A track that begins after frame 0 gets a rest key at frame 0, with zero offset, identity
    // rotation (w = 1) and unit scale.
    if (file.front()->frame != 0) {
        L3D_ANIMDATA_KEY rest = {};
        rest.rotation[3] = 1;
        rest.scale[0] = rest.scale[1] = rest.scale[2] = 1;
        table.push_back(rest);
    }
    for (auto& k : file)
        table.push_back(*k);
    // n, the number of run-time keys, is fixed before two trailing keys are appended; those keys
    // exist only so k1 and k2 below are valid at i = n - 1. The reserve of 3 covers the rest key
    // plus these two.
    const uint32_t E = data->lastFrame, S = data->loopFrame;
    const size_t n = table.size();
    size_t p = file.size();
    for (size_t i = 0; i < file.size(); ++i)
        if (file[i]->frame > S) {
            p = i;
            break;
        }
    // When no key lies after the loop frame, the last pose is held: two copies of it are placed 60
    // and 120 frames past the end.
    if (p == file.size()) {
        L3D_ANIMDATA_KEY a = *file.back(), b = *file.back();
        a.frame = E + 60;
        b.frame = E + 120;
        table.push_back(a);
        table.push_back(b);
    } else {
        L3D_ANIMDATA_KEY a = *file[p];
        a.frame = file[p]->frame + (E - S);
        table.push_back(a);
        if (p + 1 < file.size()) {
            L3D_ANIMDATA_KEY b = *file[p + 1];
            b.frame = file[p + 1]->frame + (E - S);
            table.push_back(b);
        } else {
            // When p is the last key, its copy is repeated at twice the shift.
            L3D_ANIMDATA_KEY b = *file[p];
            b.frame = file[p]->frame + 2 * (E - S);
            table.push_back(b);
        }
    }

    m.keyCount = uint32_t(n);
    m.keys.Create(m.keyCount);
    const float* base = m.basePosition;
    for (size_t i = 0; i < n; ++i) {
        const L3D_ANIMDATA_KEY& k0 = table[i];
        const L3D_ANIMDATA_KEY& k1 = table[i + 1];
        const L3D_ANIMDATA_KEY& k2 = table[i + 2];
        // The first key is its own predecessor, so dPrev is 0 for it.
        const L3D_ANIMDATA_KEY& kp = table[i == 0 ? 0 : i - 1];
        L3D_ANIMINST_KEY& out = m.keys[uint32_t(i)];
        std::memset(&out, 0, sizeof out);
        // Duplicate frames give a zero length; the segment then runs to the last frame, and its
        // length is at least 1.
        out.duration = k1.frame - k0.frame;
        if (out.duration == 0) {
            out.duration = E - k0.frame;
            if (out.duration == 0)
                out.duration = 1;
        }
        out.flags = k0.flags;
        const uint32_t dPrev = k0.frame - kp.frame, dThis = k1.frame - k0.frame, dNext = k2.frame - k1.frame;
        auto quat = [](const L3D_ANIMDATA_KEY& k) { return LQuat{k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]}; };
        // Curved segment: Hermite coefficients per axis from the previous, current, next and
        // after-next keys and their frame gaps. Positions have the base added, so the stored
        // values include the node's base position.
        if (k0.flags & L3D_ANIMINST_KEY::kCubic) {
            for (int a = 0; a < 3; ++a) {
                L3DHermite h = l3dHermiteCoef(kp.position[a] + base[a], k0.position[a] + base[a],
                                              k1.position[a] + base[a], k2.position[a] + base[a], dPrev, dThis, dNext);
                out.pos0[a] = h.a;
                out.pos1[a] = h.b;
                out.pos2[a] = h.c;
                out.pos3[a] = h.d;
                L3DHermite s = l3dHermiteCoef(kp.scale[a], k0.scale[a], k1.scale[a], k2.scale[a], dPrev, dThis, dNext);
                out.scale0[a] = s.a;
                out.scale1[a] = s.b;
                out.scale2[a] = s.c;
                out.scale3[a] = s.d;
            }
            // The rotation keeps the squad control points of both ends plus the end quaternions,
            // with k1 in rot2 and k0 in rot3.
            out.rot0 = l3dSquadControl(quat(kp), quat(k0), quat(k1));
            out.rot1 = l3dSquadControl(quat(k0), quat(k1), quat(k2));
            out.rot2 = quat(k1);
            out.rot3 = quat(k0);
        } else {
            // Straight segment: the start value and the change over the segment; for example, a
            // scale going from 1 to 3 stores 1 and 2. The rotation keeps both ends.
            for (int a = 0; a < 3; ++a) {
                out.pos0[a] = k0.position[a] + base[a];
                out.pos1[a] = (k1.position[a] + base[a]) - (k0.position[a] + base[a]);
                out.scale0[a] = k0.scale[a];
                out.scale1[a] = k1.scale[a] - k0.scale[a];
            }
            out.rot0 = quat(k0);
            out.rot1 = quat(k1);
        }
    }
    // First key after the loop frame, counting a rest key; the frames 0, 10, 20, 30 with S = 5
    // give 1. With no key after it, loopKey is n - 1, the last key.
    m.loopKey = uint32_t(n - 1);
    for (size_t i = 0; i < n; ++i)
        if (S < table[i].frame) {
            m.loopKey = uint32_t(i);
            break;
        }
    return true;
}

bool L3DAnimInstance::_BuildMorphs(L3D_ANIMINST_MOTION& m)
{
    m.morphGroupCount = 0;
    m.morphGroups.Reset();
    m.morphedMatCount = 0;
    // Morphs are built only for part roots whose motion has morph groups.
    if (!m.bone.IsEmpty() || m.motionData.IsEmpty() || m.motionData->morphGroups.GetCount() == 0)
        return false;
    L3DPartInstance& part = *m.partInstance;
    const uint32_t E = data->lastFrame, S = data->loopFrame;
    // One slot per record group; a group without morphs takes no slot, so morphGroupCount can be
    // smaller.
    m.morphGroups.Create(m.motionData->morphGroups.GetCount());
    ForEach(m.motionData->morphGroups, [&](DRef<L3D_ANIMDATA_MORPHGROUP>& g) {
        std::vector<DRef<L3D_ANIMDATA_MORPH>> morphs;
        ForEach(g->morphs, [&](DRef<L3D_ANIMDATA_MORPH>& x) { morphs.push_back(x); });
        if (morphs.empty())
            return;
        L3D_ANIMINST_MORPHGROUP& out = m.morphGroups[m.morphGroupCount++];
        out.data = g;
        out.keyCount = 0;
        // Room for the leading key, one key per morph, and the loop key.
        out.keys.Create(uint32_t(morphs.size()) + 2);
        size_t p = morphs.size() - 1;
        for (size_t i = 0; i < morphs.size(); ++i)
            if (morphs[i]->frame > S) {
                p = i;
                break;
            }
        auto mapOf = [&](const DRef<L3D_ANIMDATA_MORPH>& x) {
            return x->morphMap.IsEmpty() ? DRef<L3D_PARTINST_MMAP>() : part.GetMMap(x->morphMap.Get());
        };
        // Key 0 shows the frame-0 morph when there is one, otherwise the unmorphed shape (an empty
        // map).
        L3D_ANIMINST_MORPHKEY& first = out.keys[out.keyCount++];
        first.frames = 0;
        if (morphs[0]->frame == 0)
            first.mmap = mapOf(morphs[0]);
        for (size_t i = 0; i < morphs.size(); ++i) {
            if (i == 0 && morphs[0]->frame == 0)
                continue;
            L3D_ANIMINST_MORPHKEY& k = out.keys[out.keyCount++];
            k.mmap = mapOf(morphs[i]);
            // frames is the gap to the previous morph less one: morphs at 0, 10 and 25 give keys
            // with 0, 9 and 14.
            k.frames = morphs[i]->frame - (i == 0 ? 0 : morphs[i - 1]->frame) - 1;
        }
        // When a morph lies after the loop frame, a last key returns to morph p's shape, timed
        // from the last morph to where p recurs after the jump. With S = 5, E = 30 and morphs at
        // 0, 10 and 25, p = 1 and frames = 10 + 25 - 25 - 1 = 9.
        if (p != morphs.size() - 1) {
            L3D_ANIMINST_MORPHKEY& k = out.keys[out.keyCount++];
            k.mmap = mapOf(morphs[p]);
            k.frames = morphs[p]->frame + (E - S) - morphs.back()->frame - 1;
        }
        // Points the restart at the key after morph p's key; an added empty key 0 shifts every
        // morph one place later, hence the extra 1. If all three morphs in the example have maps,
        // loop = 2. When no morph follows S, p is the last morph and loop reaches keyCount.
        uint32_t loop = (out.keys[0].mmap.IsEmpty() || out.keyCount == 0 ? 1 : 0) + uint32_t(p) + 1;
        out.loopKey = std::min(loop, out.keyCount);
        out.currentKey = 0;
        out.framesLeft = out.keys[0].frames;
        // Collects each distinct material whose vertices any key's map touches, found by each
        // vertex's material index; a linear search skips duplicates.
        for (uint32_t k = 0; k < out.keyCount; ++k) {
            if (out.keys[k].mmap.IsEmpty())
                continue;
            const L3D_PARTINST_MMAP& map = *out.keys[k].mmap;
            for (uint32_t v = 0; v < map.vertexCount; ++v) {
                L3D_PARTINST_MAT* mat = &part.mats[map.vertices[v].entry->material];
                bool seen = false;
                for (uint32_t j = 0; j < m.morphedMatCount && !seen; ++j)
                    seen = m.morphedMats[j] == mat;
                if (!seen) {
                    m.morphedMats.Reserve(m.morphedMatCount + 1);
                    m.morphedMats[m.morphedMatCount++] = mat;
                }
            }
        }
    });
    return m.morphGroupCount > 0;
}

// --- events ------------------------------------------------------------------------

namespace {

// Names are compared unquoted and case-insensitively.
bool NameIs(const L3D_NAMEREF& name, const char* text)
{
    char buffer[264];
    ltxtCopyUnquoted(buffer, name);
    return zolt::DstrCompareNoCase(buffer, text) == 0;
}

// The animation's areas are searched first (when given), then the object's own; the first match
// wins, and the result is null when none matches.
const L3D_OBJDATA_TEXAREA* FindArea(const L3D_NAMEREF& name, DList<L3D_OBJDATA_TEXAREA>* areas,
                                    DList<L3D_OBJDATA_TEXAREA>& own)
{
    char wanted[264];
    ltxtCopyUnquoted(wanted, name);
    const L3D_OBJDATA_TEXAREA* found = nullptr;
    auto look = [&](DList<L3D_OBJDATA_TEXAREA>& list) {
        ForEach(list, [&](DRef<L3D_OBJDATA_TEXAREA>& a) {
            if (!found && NameIs(a->name, wanted))
                found = a.Get();
        });
    };
    if (areas)
        look(*areas);
    if (!found)
        look(own);
    return found;
}

// Null when the owner has no motion source for those names; callers that need one fall back to the
// object's placement.
const L3D_MOTIONSOURCE* Source(L3DObjectInstance* o, const L3D_NAMEREF& partName, const L3D_NAMEREF& boneName)
{
    char part[264], bone[264];
    ltxtCopyUnquoted(part, partName);
    ltxtCopyUnquoted(bone, boneName);
    return o->_GetMotionSource(part, bone);
}

}  // namespace

void L3DAnimInstance::__CreateEvents(L3DObjectInstance* o, L3D_OBJINST_EVENTSET& set, DList<L3D_OBJDATA_EVENT>& events,
                                     DList<L3D_OBJDATA_TEXAREA>* areas)
{
    set.events.Reset();
    // frame -1 and next 0 place the set before its first frame.
    set.frame = -1;
    set.next = 0;
    set.count = 0;
    // Sized for every event. A skipped event returns before count grows, so the next event
    // overwrites its slot; the reset below clears its leftover fields.
    set.events.Create(events.GetCount());
    ForEach(events, [&](DRef<L3D_OBJDATA_EVENT>& source) {
        L3D_OBJINST_EVENT& e = set.events[set.count];
        e = L3D_OBJINST_EVENT();
        e.frame = int32_t(source->frame);
        e.source = source.Get();
        e.type = source->type;
        switch (source->type) {
        case L3D_OBJINST_EVENT::kTexSet: {
            auto& s = static_cast<const L3D_OBJDATA_EVENT_TEXSET&>(*source);
            const L3D_OBJDATA_TEXAREA* from = FindArea(s.fromArea, areas, o->data->texAreas);
            const L3D_OBJDATA_TEXAREA* to = FindArea(s.toArea, areas, o->data->texAreas);
            // An area of zero size cannot be mapped: left out like a missing one.
            if (!from || !to || from->width == 0 || from->height == 0 || to->width == 0 || to->height == 0)
                return;
            char part[264], material[264];
            ltxtCopyUnquoted(part, from->partName);
            ltxtCopyUnquoted(material, from->materialName);
            // The material is named by the source area; when it is missing, the event is dropped.
            DRef<L3D_PARTINST_MAT> mat = o->_GetMat(part, material);
            if (mat.IsEmpty())
                return;
            e.mat = mat.Get();
            // The texture comes only through the owner's callback; without one, e.texture stays
            // empty.
            if (o->texCallback.function) {
                char texture[264];
                ltxtCopyUnquoted(texture, to->textureName);
                o->texCallback.function(e.texture, o, texture, 1);
            }
            e.fromU = from->u;
            // The ratio of target size to source size: a source 32 wide and a target 64 wide give
            // 2.
            e.scaleU = to->width / from->width;
            e.toU = to->u;
            e.fromV = from->v;
            e.scaleV = to->height / from->height;
            e.toV = to->v;
            break;
        }
        case L3D_OBJINST_EVENT::kSe: {
            auto& s = static_cast<const L3D_OBJDATA_EVENT_SE&>(*source);
            e.follow = Source(o, s.partName, s.boneName);
            // Falls back to the object's placement when the part and bone names resolve to
            // nothing.
            if (!e.follow)
                e.follow = &o->placement;
            e.groupIndex = int32_t(s.groupIndex);
            e.soundNumber = s.soundNumber;
            e.choiceCount = s.soundChoiceCount;
            // Points into the event record, not a copy.
            e.choices = s.soundChoices.Get();
            break;
        }
        case L3D_OBJINST_EVENT::kEffectCommon:
        case L3D_OBJINST_EVENT::kEffectOwn: {
            auto& s = static_cast<const L3D_OBJDATA_EVENT_EFFECT&>(*source);
            e.follow = Source(o, s.partName, s.boneName);
            if (!e.follow)
                e.follow = &o->placement;
            // The second and third sources may stay null.
            e.follow2 = Source(o, s.partName2, s.boneName2);
            e.follow3 = Source(o, s.partName3, s.boneName3);
            e.effectData = source->type == L3D_OBJINST_EVENT::kEffectCommon ? o->commonEffectData : o->ownEffectData;
            // Missing effect data is fatal; the message names the resource when texCallback.nnid
            // is set.
            if (!e.effectData) {
                if (!o->texCallback.nnid)
                    l3dError("[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない");
                l3dError("[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(%s)",
                         LResManager::GetNnidName(o->texCallback.nnid));
            }
            e.effectNumber = s.effectNumber;
            break;
        }
        case L3D_OBJINST_EVENT::kSetColl: {
            auto& s = static_cast<const L3D_OBJDATA_EVENT_SETCOLL&>(*source);
            char wanted[264];
            ltxtCopyUnquoted(wanted, s.collGroupName);
            // The first collision-group instance of the owner whose name matches
            // case-insensitively wins; finding none is fatal, so these instances must exist first.
            ForEach(o->collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
                if (!e.collGroup && zolt::DstrCompareNoCase(g->data->name.Get() ? g->data->name.Get() : "", wanted) == 0)
                    e.collGroup = g.Get();
            });
            if (!e.collGroup)
                l3dError("[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
            e.mode = s.mode;
            break;
        }
        case L3D_OBJINST_EVENT::kGoFrame:
            e.targetFrame = int32_t(static_cast<const L3D_OBJDATA_EVENT_GOFRAME&>(*source).targetFrame);
            break;
        case L3D_OBJINST_EVENT::kTexAnim: {
            auto& s = static_cast<const L3D_OBJDATA_EVENT_TEXANIM&>(*source);
            char part[264], material[264];
            ltxtCopyUnquoted(part, s.partName);
            ltxtCopyUnquoted(material, s.materialName);
            DRef<L3D_PARTINST_MAT> mat = o->_GetMat(part, material);
            if (mat.IsEmpty())
                return;
            e.mat = mat.Get();
            e.swayOn = s.swayOn;
            e.swayU = s.swayU;
            e.swayV = s.swayV;
            e.swayByHeight = s.swayByHeight;
            e.swayBaseU = s.swayBaseU;
            e.swayBaseV = s.swayBaseV;
            e.swayPeriodU = s.swayPeriodU;
            e.swayPeriodV = s.swayPeriodV;
            e.scrollOn = s.scrollOn;
            e.scrollU = s.scrollU;
            e.scrollV = s.scrollV;
            e.scrollEndU = s.scrollEndU;
            e.scrollEndV = s.scrollEndV;
            break;
        }
        default:
            // An unknown event type is fatal.
            l3dError("[L3DAnimInstance::__CreateEvents] 未対応のイベント種類(%d)", int(source->type));
        }
        set.count += 1;
    });
    L3D_OBJINST_EVENT* first = set.events.Get();
    if (set.count > 1) {
        // Sorting moves events; build an order and rebuild the array in it.
        std::vector<uint32_t> order(set.count);
        for (uint32_t i = 0; i < set.count; ++i)
            order[i] = i;
        // std::sort is not stable, so events on the same frame come out in no fixed order.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return first[a].frame < first[b].frame; });
        std::vector<L3D_OBJINST_EVENT> sorted(set.count);
        for (uint32_t i = 0; i < set.count; ++i)
            sorted[i] = first[order[i]];
        for (uint32_t i = 0; i < set.count; ++i)
            first[i] = sorted[i];
    }
}
