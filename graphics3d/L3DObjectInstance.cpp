/*
 * Builds and drives a live instance of a loaded 3D object: part, part-group, collision-group and
 * animation instances made from the object data, and the per-frame update over them. _Create sets
 * placement and effect data, then _Setup builds the instances in a fixed order (collision groups,
 * parts, part groups, spheres, events) and runs frame 0 with kBuilding set. SetAnim binds an
 * animation's motions, materials and event set. ForwardAnimFrame then updates parts, spheres, due
 * events, resident texture animations and the collision summary, and uploads the parts. Each event
 * set keeps a frame and next-event cursor, and frame -1 means the next advance runs frame 0.
 */
#include "graphics3d/L3DObjectInstance.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/DInit.h"
#include "base/DString.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DEffectManager.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dRandom.h"

using zolt::DList;
using zolt::DRef;

namespace {

// Visits every item in list order, passing a counted reference so the item stays alive for the
// length of the callback.
template <class T, class F>
void ForEach(DList<T>& list, F f)
{
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it)) {
        DRef<T> item = list.Get(it);
        f(item);
    }
}

template <class T>
void RemoveElement(DList<T>& list, const T* element)
{
    // Compares by address and removes only the first match; an element not in the list leaves it
    // unchanged.
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it))
        if (list.Get(it).Get() == element) {
            list.Remove(it);
            return;
        }
}

}  // namespace

// --- part groups -------------------------------------------------------------------

void L3DPartGroupInstance::Release()
{
    // Drops the built levels and the data reference; the owner is a plain pointer and is only
    // cleared.
    dataSets.Clear();
    data.Reset();
    owner = nullptr;
}

void L3DPartGroupInstance::_Create(L3DObjectInstance* newOwner, const DRef<L3DPartGroupData>& group)
{
    owner = newOwner;
    data = group;
    // A null previous level starts from the root level, the entries with no parent part.
    _CreateDataSet(nullptr, 0);
}

void L3DPartGroupInstance::_CreateDataSet(const L3D_PARTGROUPINST_DATASET* previous, uint32_t placed)
{
    // Levels are built in a loop; parent links that form a cycle would make
    // levels without end, so a level that holds a part already placed, or
    // more levels than parts, is refused as damaged data.
    const uint32_t entryCount = data->entries.GetCount();
    // Every part placed at any level so far, so a part reached twice is caught across levels and
    // not only within one.
    std::vector<const L3DPartData*> seen;
    uint32_t levels = 0;
    while (true) {
        std::vector<DRef<L3DPartInfoData>> picked;
        std::vector<uint32_t> parents;
        if (!previous) {
            ForEach(data->entries, [&](DRef<L3DPartInfoData>& e) {
                if (e->parentPart.IsEmpty())
                    picked.push_back(e);
            });
        } else {
            // Children are picked parent by parent, so a level lists the children of the previous
            // level's first entry, then of its second, and so on; parents[i] records which entry
            // of the previous level is the parent of picked[i].
            for (uint32_t i = 0; i < previous->count; ++i) {
                const L3DPartData* parent = previous->entries[i].part->data.Get();
                ForEach(data->entries, [&](DRef<L3DPartInfoData>& e) {
                    if (e->parentPart.Get() == parent) {
                        picked.push_back(e);
                        parents.push_back(i);
                    }
                });
            }
        }
        // The loop ends at the first level that picks nothing. For roots A, B with A→C and C→D,
        // three levels are made and the fourth picks none.
        if (picked.empty())
            return;
        // With A, B, C, D above there are 4 entries and 3 levels pass this check; a fifth level
        // could only come from a cycle.
        if (++levels > entryCount)
            l3dError("[L3DPartGroupInstance::_CreateDataSet] パーツグループの親子関係が異常");
        for (auto& e : picked) {
            for (const L3DPartData* s : seen)
                if (s == e->part.Get())
                    l3dError("[L3DPartGroupInstance::_CreateDataSet] パーツグループの親子関係が異常");
            seen.push_back(e->part.Get());
        }
        DRef<L3D_PARTGROUPINST_DATASET> set;
        set.Create(1);
        set->count = uint32_t(picked.size());
        // Levels are stored in order, so walking dataSets visits every parent before any of its
        // children.
        set->entries.Create(set->count);
        for (uint32_t i = 0; i < set->count; ++i) {
            L3D_PARTGROUPINST_ENTRY& out = set->entries[i];
            // GetPartInstance is fatal for a part with no instance, so the object's part instances
            // must already exist.
            out.part = owner->GetPartInstance(picked[i]->part.Get());
            if (previous) {
                out.parentPart = previous->entries[parents[i]].part;
                if (!picked[i]->parentBone.IsEmpty())
                    out.parentBone = out.parentPart->GetBone(picked[i]->parentBone.Get());
            }
        }
        dataSets.Add(set);
        // The new level becomes the parent level of the next pass.
        previous = set.Get();
        placed += set->count;
    }
}

// --- creation and release ----------------------------------------------------------

void L3DObjectInstance::_Create(L3DRenderer* newRenderer, const DRef<L3DObjectData>& newData,
                                const L3D_OBJINST_TEXCALLBACK& callback)
{
    renderer = newRenderer;
    data = newData;
    texCallback = callback;
    placement = {};
    // Identity quaternion (x, y, z, w) and unit scale, so _CalcWorldMatrix gives a pure
    // translation by the zero position until the placement is set.
    placement.rotation = placement.prevRotation = {0, 0, 0, 1};
    placement.scale = placement.prevScale = {1, 1, 1};
    commonEffectData = nullptr;
    ownEffectData = nullptr;
    if (renderer && !renderer->effectManager.IsEmpty()) {
        // Type 2 events use the manager's first data; type 3 events use the data looked up by
        // texCallback.nnid, none when nnid is 0.
        commonEffectData = renderer->effectManager->GetFirstData();
        ownEffectData = texCallback.nnid ? renderer->effectManager->GetData(texCallback.nnid) : nullptr;
    }
    // Clears kBuilding among others, so sound events may play after _Setup ends.
    flags = 0;
    _Setup();
}

void L3DObjectInstance::_Setup()
{
    // Drops any bound animation and resets pending events, resident events, collisions and playing
    // sounds and effects before the instances are rebuilt.
    SetAnim(DRef<L3DAnimInstance>(), 1);

    collGroupInstances.Clear();
    ForEach(data->collGroups, [&](DRef<L3DCollGroupData>& g) {
        DRef<L3DCollGroupInstance> instance;
        instance.Create(1);
        instance->Create(this, g);
        collGroupInstances.Add(instance);
    });

    // Part instances follow the object data's parts.
    for (auto it = partInstances.GetFirst(); it.Get() != partInstances.GetEnd().Get();) {
        // Instances whose part is no longer in the object data are removed; the rest keep their
        // state and are set up again.
        const L3DPartData* part = partInstances.Get(it)->data.Get();
        bool listed = false;
        ForEach(data->parts, [&](DRef<L3DPartData>& p) { listed = listed || p.Get() == part; });
        it = listed ? partInstances.Next(it) : partInstances.Remove(it);
    }
    ForEach(partInstances, [&](DRef<L3DPartInstance>& p) { p->_Setup(); });
    // Only parts with no instance yet get a new one, so each listed part ends with one instance.
    ForEach(data->parts, [&](DRef<L3DPartData>& p) {
        bool found = false;
        ForEach(partInstances, [&](DRef<L3DPartInstance>& i) { found = found || i->data.Get() == p.Get(); });
        if (found)
            return;
        DRef<L3DPartInstance> instance;
        instance.Create(1);
        instance->_Create(this, p);
        partInstances.Add(instance);
    });

    // Built after the part instances because _CreateDataSet looks each part's instance up.
    partGroupInstances.Clear();
    ForEach(data->partGroups, [&](DRef<L3DPartGroupData>& g) {
        DRef<L3DPartGroupInstance> instance;
        instance.Create(1);
        instance->_Create(this, g);
        partGroupInstances.Add(instance);
    });

    sphereCount = 0;
    uint32_t total = 0;
    // Counted first so the pointer array is sized once. Groups flagged per bone are left out of
    // it, and _UpdateSpheres places only the spheres in the array.
    ForEach(collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
        if (!(g->data->flags & L3DCollGroupData::kFlagPerBone))
            total += g->sphereCount;
    });
    spheres.Create(total);
    ForEach(collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
        if (g->data->flags & L3DCollGroupData::kFlagPerBone)
            return;
        for (uint32_t i = 0; i < g->sphereCount; ++i)
            spheres[sphereCount++] = &g->spheres[i];
    });

    // The object's own events, the set SetAnim always keeps pending.
    L3DAnimInstance::__CreateEvents(this, eventSet, data->events, nullptr);

    // Run again now that the part instances exist, so every node gets its reset.
    SetAnim(DRef<L3DAnimInstance>(), 1);
    // kBuilding stops sound events in _workEvent while frame 0 runs here; all other event types
    // still take effect.
    flags |= kBuilding;
    ResetAnim();
    ForwardAnimFrame();
    flags &= ~uint32_t(kBuilding);
}

void L3DObjectInstance::Release()
{
    // The instance's sounds and effects follow its placement and nodes: they
    // stop following before any of them goes.
    if (renderer) {
        // Sounds and effects keyed to this instance are released before the parts and nodes they
        // follow are cleared.
        if (renderer->seManager)
            renderer->seManager->ReleaseKey(this);
        if (!renderer->effectManager.IsEmpty())
            renderer->effectManager->ReleaseKey(this);
    }
    partGroup.Reset();
    pendingEventSets.Clear();
    residentEvents.Clear();
    animInstances.Clear();
    partGroupInstances.Clear();
    partInstances.Clear();
    spheres.Reset();
    sphereCount = 0;
    collGroupInstances.Clear();
    eventSet.events.Reset();
    eventSet.count = 0;
    // The sound groups referenced through SetSeGroup are handed back before the list is dropped.
    if (renderer && renderer->seManager && seGroupCount)
        renderer->seManager->UnloadGroups(seGroupCount, seGroups);
    seGroupCount = 0;
    seGroups.Reset();
    data.Reset();
    if (renderer) {
        // renderer is cleared before the removal, so nothing after the last reference goes reads
        // through it.
        L3DRenderer* r = renderer;
        renderer = nullptr;
        // May drop the last reference to this instance: nothing follows.
        RemoveElement(r->objectInstances, this);
    }
}

DRef<L3DPartInstance> L3DObjectInstance::GetPartInstance(const L3DPartData* part)
{
    DRef<L3DPartInstance> found;
    ForEach(partInstances, [&](DRef<L3DPartInstance>& p) {
        // Linear search that keeps the first match; a part with no instance is fatal rather than
        // giving an empty reference.
        if (found.IsEmpty() && p->data.Get() == part)
            found = p;
    });
    if (found.IsEmpty())
        l3dError("[L3DObjectInstance::GetPartInstance] 指定されたパーツのインスタンスは存在しません");
    return found;
}

void L3DObjectInstance::SetSeGroup(uint32_t count, const DRef<LSeManager::_GROUPINFO*>& groups)
{
    // The new groups are referenced first, so a group in both lists is never
    // unloaded on the way.
    DRef<LSeManager::_GROUPINFO*> list;
    // With count 0 the new list is empty and the old groups are still unloaded. Null entries are
    // copied but not counted.
    list.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        list[i] = groups[i];
        if (list[i])
            list[i]->references += 1;
    }
    if (renderer && renderer->seManager && seGroupCount)
        renderer->seManager->UnloadGroups(seGroupCount, seGroups);
    seGroupCount = count;
    seGroups = list;
}

L3D_MOTIONSOURCE* L3DObjectInstance::_GetMotionSource(const char* partName, const char* boneName)
{
    // A name with no matching part gives null rather than failing.
    DRef<L3DPartData> part = data->FindPartData(partName);
    if (part.IsEmpty())
        return nullptr;
    DRef<L3DPartInstance> instance = GetPartInstance(part.Get());
    // A null or empty bone name selects the part's own node.
    if (!boneName || !*boneName)
        return &instance->node.motionSource;
    DRef<L3D_PARTDATA_BONE> bone = part->FindBoneData(boneName);
    if (bone.IsEmpty())
        return nullptr;
    // A bone name missing from the part gives null, but a found bone goes through the instance's
    // GetBone.
    return &instance->GetBone(bone.Get())->node.motionSource;
}

DRef<L3D_PARTINST_MAT> L3DObjectInstance::_GetMat(const char* partName, const char* materialName)
{
    DRef<L3DPartData> part = data->FindPartData(partName);
    if (part.IsEmpty())
        return {};
    return GetPartInstance(part.Get())->GetMat(materialName);
}

void L3DObjectInstance::_ResetCollision()
{
    ForEach(collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
        // Keeps every bit of enabled except bit 0, then ORs in the data's kFlagOn bit, undoing
        // what SetColl events changed.
        g->enabled = (g->enabled & ~1u) | (g->data->flags & L3DCollGroupData::kFlagOn);
    });
}

void L3DObjectInstance::_CalcWorldMatrix(LMat& out) const
{
    // Translation sits in row 3, so points are row vectors. The product scale × rotation ×
    // translation scales a point, then rotates it, then moves it.
    LMat scale = LMat::Identity(), rotation, translation = LMat::Identity(), sr;
    scale.m[0][0] = placement.scale.x;
    scale.m[1][1] = placement.scale.y;
    scale.m[2][2] = placement.scale.z;
    LMat::RotationQuaternion(rotation, placement.rotation);
    translation.m[3][0] = placement.position.x;
    translation.m[3][1] = placement.position.y;
    translation.m[3][2] = placement.position.z;
    LMat::Multiply(scale, rotation, sr);
    LMat::Multiply(sr, translation, out);
}

// --- animations --------------------------------------------------------------------

DRef<L3DAnimInstance> L3DObjectInstance::CreateAnim(const char* name)
{
    DRef<L3DAnimData> found;
    ForEach(data->anims, [&](DRef<L3DAnimData>& a) {
        // Case-insensitive match where a null name on either side counts as empty text; the first
        // match in the object's animation order wins.
        if (found.IsEmpty() && zolt::DstrCompareNoCase(a->name.Get() ? a->name.Get() : "", name ? name : "") == 0)
            found = a;
    });
    if (found.IsEmpty())
        l3dError("[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"%s\"が見つかりません", name ? name : "");
    return CreateAnimByData(found);
}

DRef<L3DAnimInstance> L3DObjectInstance::CreateAnimByData(const DRef<L3DAnimData>& anim)
{
    // One instance per animation data: a second request returns the instance already made, with
    // its state.
    DRef<L3DAnimInstance> found;
    ForEach(animInstances, [&](DRef<L3DAnimInstance>& a) {
        if (found.IsEmpty() && a->data.Get() == anim.Get())
            found = a;
    });
    if (!found.IsEmpty())
        return found;
    found.Create(1);
    found->_Create(anim, this);
    animInstances.Add(found);
    return found;
}

namespace {

// An uncounted reference: the owner keeps the set alive.
DRef<L3D_OBJINST_EVENTSET> Uncounted(L3D_OBJINST_EVENTSET& set)
{
    // Built from a plain address, so the pending list does not own the set.
    return DRef<L3D_OBJINST_EVENTSET>(&set);
}

}  // namespace

void L3DObjectInstance::SetAnim(const DRef<L3DAnimInstance>& anim, uint8_t restart)
{
    // A non-restarting change keeps resident events, collision state, playing sounds and the
    // object's set with its cursor as it stands; only the previous animation's set leaves the
    // pending list.
    if (!restart && !anim.IsEmpty()) {
        pendingEventSets.RemoveAll();
        pendingEventSets.Add(Uncounted(eventSet));
    } else {
        residentEvents.RemoveAll();
        _ResetCollision();
        pendingEventSets.RemoveAll();
        // Frame -1 so the next ForwardAnimFrame advances to frame 0 and runs its events.
        eventSet.frame = -1;
        eventSet.next = 0;
        pendingEventSets.Add(Uncounted(eventSet));
        if (renderer && renderer->seManager)
            renderer->seManager->ReleaseKey(this);
        if (renderer && !renderer->effectManager.IsEmpty())
            renderer->effectManager->ReleaseKey(this);
    }

    if (anim.IsEmpty()) {
        partGroup.Reset();
        ForEach(partInstances, [&](DRef<L3DPartInstance>& p) {
            p->node.flags |= L3D_PARTINST_NODE::kResetPending;
            p->node.motion = nullptr;
            p->_ClearBoneMotions(p->bones, p->boneCount);
            for (uint32_t i = 0; i < p->matCount; ++i) {
                L3D_PARTINST_MAT& m = p->mats[i];
                // With no animation every material goes back to its own default binding, its base
                // texture and its unanimated UVs.
                m.binding = &m.defaultBinding;
                m.texture = m.defaultBinding.baseTexture;
            }
            p->_RestoreUV();
        });
    } else {
        if (restart)
            ForEach(partInstances, [&](DRef<L3DPartInstance>& p) {
                p->node.flags |= L3D_PARTINST_NODE::kResetPending;
                p->node.motion = nullptr;
                p->_ClearBoneMotions(p->bones, p->boneCount);
            });
        partGroup.Reset();
        ForEach(partGroupInstances, [&](DRef<L3DPartGroupInstance>& g) {
            // The first part-group instance made from the animation's part group drives the update
            // order. None leaves partGroup empty, and every part then updates from the object's
            // placement.
            if (partGroup.IsEmpty() && g->data.Get() == anim->data->partGroup.Get())
                partGroup = g;
        });
        for (uint32_t i = 0; i < anim->motionCount; ++i) {
            L3D_ANIMINST_MOTION& m = anim->motions[i];
            for (uint32_t b = 0; b < m.matBindCount; ++b) {
                L3D_ANIMINST_MATBIND& bind = m.matBinds[b];
                L3D_PARTINST_MAT& mat = *bind.mat;
                // The texture is swapped only while the material shows its current binding's base
                // texture, so a texture set some other way stays.
                if (mat.binding && mat.texture.Get() == mat.binding->baseTexture.Get())
                    mat.texture = bind.animMat.baseTexture;
                mat.binding = bind.current;
            }
            // Motions with neither keys nor morph groups leave the node as it is. A node gets a
            // pending reset only when its motion really changes.
            if (m.keyCount || m.morphGroupCount) {
                L3D_PARTINST_NODE& node = m.bone.IsEmpty() ? m.partInstance->node : m.bone->node;
                if (node.motion != &m) {
                    node.motion = &m;
                    node.flags |= L3D_PARTINST_NODE::kResetPending;
                }
            }
        }
        if (anim->eventSet.count) {
            anim->eventSet.frame = -1;
            anim->eventSet.next = 0;
            // Removed first so the set is never listed twice; it is reset and runs after the
            // object's own set.
            RemoveElement(pendingEventSets, &anim->eventSet);
            pendingEventSets.Add(Uncounted(anim->eventSet));
        }
    }

    ForEach(partInstances, [&](DRef<L3DPartInstance>& p) {
        if (p->node.flags & L3D_PARTINST_NODE::kResetPending) {
            // Parts flagged for reset take their vertices back and their base position from the
            // new motion, or zero with none.
            p->ResetVertices();
            for (int a = 0; a < 3; ++a)
                p->node.basePosition[a] = p->node.motion ? p->node.motion->basePosition[a] : 0;
        }
        p->_ResetNode(p->node, p->bones, p->boneCount);
    });
}

void L3DObjectInstance::ResetAnim()
{
    ForEach(partInstances, [&](DRef<L3DPartInstance>& p) {
        p->ResetVertices();
        // Rewinds nodes and bones but keeps bound motions and materials. All pending sets restart
        // at frame -1 and resident texture animations stop.
        p->_RewindNode(p->node);
        p->_RewindBones(p->bones, p->boneCount);
    });
    ForEach(pendingEventSets, [&](DRef<L3D_OBJINST_EVENTSET>& s) {
        s->frame = -1;
        s->next = 0;
    });
    residentEvents.RemoveAll();
}

void L3DObjectInstance::ForwardAnimFrame()
{
    LMat world;
    _CalcWorldMatrix(world);
    // Part groups update level by level, so each child reads its parent's node matrix after that
    // parent's update in this same call.
    if (partGroup.IsEmpty()) {
        ForEach(partInstances, [&](DRef<L3DPartInstance>& p) { p->Update(world, placement); });
    } else {
        ForEach(partGroup->dataSets, [&](DRef<L3D_PARTGROUPINST_DATASET>& set) {
            for (uint32_t i = 0; i < set->count; ++i) {
                L3D_PARTGROUPINST_ENTRY& e = set->entries[i];
                if (e.parentPart.IsEmpty())
                    e.part->Update(world, placement);
                else if (e.parentBone.IsEmpty())
                    e.part->Update(e.parentPart->node.world, e.parentPart->node.motionSource);
                else
                    e.part->Update(e.parentBone->node.world, e.parentBone->node.motionSource);
            }
        });
    }
    // Spheres, events and the collision summary follow the part update. The summary comes after
    // the events, so SetColl events of this frame already count, and the upload comes after all UV
    // changes.
    _UpdateSpheres();
    ForEach(pendingEventSets, [&](DRef<L3D_OBJINST_EVENTSET>& s) { _RunEventSet(*s); });
    _RunResidentEvents();
    _UpdateCollSummary();
    ForEach(partInstances, [&](DRef<L3DPartInstance>& p) { p->Upload(); });
}

// --- collision ---------------------------------------------------------------------

void L3DObjectInstance::_UpdateSpheres()
{
    LMat m;
    _CalcWorldMatrix(m);
    const auto& a = m.m;
    // Each centre is transformed as a homogeneous row vector and divided by the resulting w, which
    // is 1 for the affine matrix built above.
    for (uint32_t i = 0; i < sphereCount; ++i) {
        L3D_COLLINST_SPHERE& s = *spheres[i];
        const float* c = s.data->centre;
        const float w = c[0] * a[0][3] + c[1] * a[1][3] + c[2] * a[2][3] + a[3][3];
        const float r = 1.0f / w;
        for (int k = 0; k < 3; ++k)
            s.centre[k] = (c[0] * a[0][k] + c[1] * a[1][k] + c[2] * a[2][k] + a[3][k]) * r;
    }
}

void L3DObjectInstance::_UpdateCollSummary()
{
    float low[kSummarySlots][3], high[kSummarySlots][3];
    // low and high are read only once any[t] has been set, so their first values never matter.
    bool any[kSummarySlots] = {};
    ForEach(collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
        const uint32_t t = g->data->type;
        // Only enabled groups whose type is below kSummarySlots count. Per-bone groups count too,
        // since their own spheres are read.
        if (!(g->enabled & 1) || t >= kSummarySlots)
            return;
        for (uint32_t i = 0; i < g->sphereCount; ++i) {
            const L3D_COLLINST_SPHERE& s = g->spheres[i];
            for (int k = 0; k < 3; ++k) {
                const float lo = s.centre[k] - s.radius, hi = s.centre[k] + s.radius;
                if (!any[t] || lo < low[t][k])
                    low[t][k] = lo;
                if (!any[t] || hi > high[t][k])
                    high[t][k] = hi;
            }
            any[t] = true;
        }
    });
    for (uint32_t t = 0; t < kSummarySlots; ++t) {
        for (int k = 0; k < 3; ++k)
            collSummary[t][k] = any[t] ? (low[t][k] + high[t][k]) * 0.5f : 0;
        collSummary[t][3] = 0;
    }
    ForEach(collGroupInstances, [&](DRef<L3DCollGroupInstance>& g) {
        const uint32_t t = g->data->type;
        if (!(g->enabled & 1) || t >= kSummarySlots)
            return;
        for (uint32_t i = 0; i < g->sphereCount; ++i) {
            const L3D_COLLINST_SPHERE& s = g->spheres[i];
            const float dx = s.centre[0] - collSummary[t][0], dy = s.centre[1] - collSummary[t][1],
                        dz = s.centre[2] - collSummary[t][2];
            // Distance to the sphere's far side. In that example each sphere gives 2 + 1, so the
            // slot's radius is 3. A slot with no spheres keeps centre and radius 0.
            const float reach = std::sqrt(dx * dx + dy * dy + dz * dz) + s.radius;
            if (reach > collSummary[t][3])
                collSummary[t][3] = reach;
        }
    });
}

// --- events ------------------------------------------------------------------------

void L3DObjectInstance::_RunEventSet(L3D_OBJINST_EVENTSET& set)
{
    // A jump taken in this call is not taken again in it: jumps that lead
    // back within one frame would otherwise repeat without end.
    std::vector<const L3D_OBJINST_EVENT*> taken;
    while (true) {
        // Each call advances one frame and runs every event due up to it. Events must be stored in
        // frame order, since the scan stops at the first later one.
        set.frame += 1;
        bool jumped = false;
        int32_t target = 0;
        while (set.next < set.count && set.events[set.next].frame <= set.frame) {
            L3D_OBJINST_EVENT& e = set.events[set.next];
            // The cursor moves past the event before it runs, so a skipped repeated jump is still
            // used up.
            set.next += 1;
            if (e.type == L3D_OBJINST_EVENT::kGoFrame) {
                bool again = false;
                for (const L3D_OBJINST_EVENT* t : taken)
                    again = again || t == &e;
                if (again)
                    continue;
                taken.push_back(&e);
            }
            int32_t jumpTarget = 0;
            // Events after a jump in the same frame still run, and when several jumps fire the
            // last one's target wins.
            if (_workEvent(jumpTarget, e)) {
                jumped = true;
                target = jumpTarget;
            }
        }
        if (!jumped)
            return;
        // Set one frame short because the loop top adds one. A GoFrame at 30 targeting 10 sets
        // frame 9, moves next to the first event at frame 10 or later, and runs frame 10's events
        // in this same call.
        set.frame = target - 1;
        set.next = 0;
        while (set.next < set.count && set.events[set.next].frame < target)
            set.next += 1;
    }
}

namespace {

uint32_t ScrollCount(float scroll, float end, float smallest, float largest)
{
    // Gives how many scroll steps stay before the end value. Scroll 0.25, end 1.0 and largest 0.5
    // give (1.0 - 0.5) / 0.25 = 2, truncated plus 1 = 3. Scroll -0.25, end 0 and smallest 0.5 give
    // -2 + 1 = -1, stored as 0xFFFFFFFF.
    if (scroll == 0)
        return 0;
    const double steps = scroll > 0 ? double(end - largest) / scroll : double(smallest - end) / scroll;
    const double truncated = std::trunc(steps) + 1;
    // Stored as an unsigned 32-bit value: negative counts wrap, as the data asks.
    if (!(truncated > -2147483648.0 && truncated < 4294967296.0))
        return 0;
    return truncated < 0 ? uint32_t(int32_t(truncated)) : uint32_t(truncated);
}

uint32_t SwayStep(uint32_t k, uint32_t period)
{
    // A period of 0 or 1 always looks up entry 0.
    if (period <= 1)
        return 0;
    const long double turn = (long double)6.2831855f * 651.8986469044033L;
    // k runs from 0 to period - 1, as _RunResidentEvents wraps it, so k = 0 looks up entry 0. The
    // result is masked to 12 bits, which keeps the index from 0 to 4095.
    const long double x = (long double)k / (long double)(period - 1) * turn;
    return uint32_t(uint64_t(x)) & 0xFFF;
}

}  // namespace

bool L3DObjectInstance::_workEvent(int32_t& jumpTarget, L3D_OBJINST_EVENT& e)
{
    switch (e.type) {
    case L3D_OBJINST_EVENT::kTexSet: {
        L3D_PARTINST_MAT& mat = *e.mat;
        // The texture becomes the event's own texture, else the binding's base texture, else stays
        // empty.
        mat.texture.Reset();
        if (!e.texture.IsEmpty())
            mat.texture = e.texture;
        else if (mat.binding)
            mat.texture = mat.binding->baseTexture;
        const L3D_RENDERER_VERTEX* source = mat.runtimeMat->vertices.Get();
        for (uint32_t v = 0; v < mat.vertexCount; ++v) {
            // UVs are remapped from the runtime material's unchanged vertices, not the current
            // ones, so repeated events do not add up. fromU 0, scaleU 1 and toU 0.5 take u 0.25 to
            // 0.75.
            mat.vertices[v].u = (source[v].u - e.fromU) * e.scaleU + e.toU;
            mat.vertices[v].v = (source[v].v - e.fromV) * e.scaleV + e.toV;
        }
        mat.flags |= L3D_PARTINST_MAT::kChanged | L3D_PARTINST_MAT::kUVChanged;
        return false;
    }
    case L3D_OBJINST_EVENT::kSe: {
        if ((flags & kBuilding) || !renderer || !renderer->seManager)
            return false;
        uint32_t number = e.soundNumber;
        if (e.choiceCount > 0)
            number = e.choices[l3dRandomRange(renderer->random, 0, int32_t(e.choiceCount - 1))];
        LSeManager::_GROUPINFO* group = nullptr;
        // A negative group index or one past the loaded groups plays with no group.
        if (e.groupIndex >= 0 && uint32_t(e.groupIndex) < seGroupCount)
            group = seGroups[uint32_t(e.groupIndex)];
        renderer->seManager->Play(group, number, this, l3dSeSource(e.follow));
        return false;
    }
    case L3D_OBJINST_EVENT::kEffectCommon:
    case L3D_OBJINST_EVENT::kEffectOwn: {
        if (!e.effectData || !renderer || renderer->effectManager.IsEmpty())
            return false;
        auto& s = static_cast<const L3D_OBJDATA_EVENT_EFFECT&>(*e.source);
        const LQuat rotation = {s.rotation[0], s.rotation[1], s.rotation[2], s.rotation[3]};
        // life goes through int32_t, so the endless value 0xFFFFFFFF is passed as -1.
        renderer->effectManager->Play(e.effectData, e.effectNumber, 0, int32_t(s.life), s.offset, rotation, s.scale,
                                      this, e.follow, e.follow2 ? &e.follow2->position.x : nullptr,
                                      e.follow3 ? &e.follow3->position.x : nullptr);
        return false;
    }
    case L3D_OBJINST_EVENT::kSetColl:
        // Bit 0 turns the group on and takes precedence; otherwise bit 1 turns it off; neither bit
        // leaves it unchanged.
        if (e.mode & 1)
            e.collGroup->enabled |= 1;
        else if (e.mode & 2)
            e.collGroup->enabled &= ~1u;
        return false;
    case L3D_OBJINST_EVENT::kGoFrame:
        jumpTarget = e.targetFrame;
        // Only this event type returns true; _RunEventSet performs the jump after the frame's due
        // events.
        return true;
    case L3D_OBJINST_EVENT::kTexAnim: {
        DRef<L3D_OBJINST_TSR> record;
        record.Create(1);  // plain data: not initialised by Create
        *record = L3D_OBJINST_TSR();
        record->event = &e;
        const L3D_PARTINST_MAT& mat = *e.mat;
        // Scroll counts come from the UV bounds of the runtime material's vertices. A material
        // with no vertices keeps counts of 0.
        if (e.scrollOn && mat.vertexCount) {
            const L3D_RENDERER_VERTEX* source = mat.runtimeMat->vertices.Get();
            float minU = source[0].u, maxU = source[0].u, minV = source[0].v, maxV = source[0].v;
            for (uint32_t v = 1; v < mat.vertexCount; ++v) {
                minU = std::fmin(minU, source[v].u);
                maxU = std::fmax(maxU, source[v].u);
                minV = std::fmin(minV, source[v].v);
                maxV = std::fmax(maxV, source[v].v);
            }
            record->scrollCountU = ScrollCount(e.scrollU, e.scrollEndU, minU, maxU);
            record->scrollCountV = ScrollCount(e.scrollV, e.scrollEndV, minV, maxV);
        }
        // The record runs every frame from now on, in _RunResidentEvents, until the resident list
        // is cleared.
        residentEvents.Add(record);
        return false;
    }
    default:
        l3dError("[L3DObjectInstance::_workEvent] 未対応のイベント種類(%d)", int(e.type));
    }
}

void L3DObjectInstance::_RunResidentEvents()
{
    ForEach(residentEvents, [&](DRef<L3D_OBJINST_TSR>& r) {
        L3D_OBJINST_EVENT& e = *r->event;
        if (e.type != L3D_OBJINST_EVENT::kTexAnim)
            l3dError("[L3DObjectInstance::ForwardAnimFrame] 未対応の常駐イベント種類(%d)", int(e.type));
        L3D_PARTINST_MAT& mat = *e.mat;
        const L3D_RENDERER_VERTEX* source = mat.runtimeMat->vertices.Get();
        // Each frame starts again from the source UVs, so offsets never add up across frames.
        for (uint32_t v = 0; v < mat.vertexCount; ++v) {
            mat.vertices[v].u = source[v].u;
            mat.vertices[v].v = source[v].v;
        }
        mat.flags |= L3D_PARTINST_MAT::kChangesThisFrame | L3D_PARTINST_MAT::kChanged |
                     L3D_PARTINST_MAT::kUVChanged | L3D_PARTINST_MAT::kUVAnimated;
        if (e.scrollOn) {
            if (r->scrollStepU != 0) {
                // The offset is the step times the per-frame scroll. With a count of 3 the steps
                // run 0, 1, 2 and back to 0, giving offsets 0, 0.25 and 0.5 for scroll 0.25.
                const float du = float(r->scrollStepU) * e.scrollU;
                for (uint32_t v = 0; v < mat.vertexCount; ++v)
                    mat.vertices[v].u += du;
            }
            // A count of 0 resets the step every frame, so scrolling stays at offset 0.
            if (++r->scrollStepU >= r->scrollCountU)
                r->scrollStepU = 0;
            if (r->scrollStepV != 0) {
                const float dv = float(r->scrollStepV) * e.scrollV;
                for (uint32_t v = 0; v < mat.vertexCount; ++v)
                    mat.vertices[v].v += dv;
            }
            if (++r->scrollStepV >= r->scrollCountV)
                r->scrollStepV = 0;
        }
        if (e.swayOn) {
            // The U and V offsets are read from DsinTable with their own step counters, and the V
            // index is shifted by 1024.
            const float a = e.swayU * DsinTable[SwayStep(r->swayStepU, e.swayPeriodU)];
            const float b = e.swayV * DsinTable[SwayStep(r->swayStepV, e.swayPeriodV) + 1024];
            for (uint32_t v = 0; v < mat.vertexCount; ++v) {
                if (e.swayByHeight) {
                    // Height mode scales the offset by the source vertex's y minus the base, so
                    // vertices at the base height do not move.
                    mat.vertices[v].u += (source[v].y - e.swayBaseU) * a;
                    mat.vertices[v].v += (source[v].y - e.swayBaseV) * b;
                } else {
                    mat.vertices[v].u += a;
                    mat.vertices[v].v += b;
                }
            }
            // Each counter wraps at its period, so SwayStep always sees a step below the period.
            if (++r->swayStepU >= e.swayPeriodU)
                r->swayStepU = 0;
            if (++r->swayStepV >= e.swayPeriodV)
                r->swayStepV = 0;
        }
    });
}
