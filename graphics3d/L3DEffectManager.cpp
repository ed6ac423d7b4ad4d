// The effect manager's life cycle: definitions and data sets held and
// released, the pools of live records, effects started and killed, and the
// per-frame update of each live part (its events in L3DEffectEvent.cpp).
#include "graphics3d/L3DEffectManager.h"

#include <cstring>

#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DEffectLocal.h"
#include "graphics3d/L3DRenderer.h"

using l3deffect::Rotation;
using zolt::DRef;

// --- holding and releasing ---------------------------------------------------------------

void L3DEffectManager::Init(L3DRenderer* owner)
{
    // Release drops everything held while the old renderer is still set, so sound groups and keys
    // are returned to it; the new renderer is set afterwards.
    Release();
    renderer = owner;
}

void L3DEffectManager::_ReleaseAll()
{
    // With no renderer set this does nothing, and Release then clears the containers itself.
    if (!renderer)
        return;
    // Live effects are killed before the data sets go, since each effect points into its data, and
    // _KillPart releases sound keys through the renderer.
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
    // Beyond _ReleaseAll, this also frees the pools: the free stacks and the blocks that own every
    // part, root and tracker record, plus the key list and the draw-part records.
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
    // renderer is cleared last because _ReleaseAll needs it.
    renderer = nullptr;
}

// --- pools ---------------------------------------------------------------------------------

namespace {

// Takes the top of a free stack, first filling it from a new block when it is
// empty: the block's records go on in address order, so its last comes out
// first.
template <class Record, class Block, uint32_t N>
Record* TakeFrom(zolt::DList<Block>& blocks, zolt::DBuffer<Record*, N>& stack, uint32_t& count)
{
    // When the stack is empty, a new block is made. Its records stay in place while the block is
    // in the list, so pointers handed out stay valid until Release clears the blocks. With a
    // kRecords of 4, slots 0..3 are filled and the first take returns records[3].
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
    // The stack only grows; a record never goes back to its block.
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

    // Roots come from the pool. Every field read later is set below, since a reused record still
    // holds its last effect's values.
    L3D_EFFECT_WORKROOT* root = _TakeRoot();
    root->data = data;
    root->def = &data->roots[number];
    // The follow source's pose is copied once even when the root does not follow, so the starting
    // place includes it. Only a following root keeps the pointer and reads it every frame.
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
    // placeMatrix is the scale, then the given rotation, then the translation to position;
    // placeScale is also kept on its own.
    root->placeScale = LMat::Scaling(scale);
    LMat scaled;
    LMat::Multiply(root->placeScale, Rotation(rotation), scaled);
    LMat::Multiply(scaled, LMat::Translation(position), root->placeMatrix);
    root->placeRotation = rotation;
    root->wait = wait;
    root->life = life;
    root->holdFlags = 0;
    root->holdCounter = 0;
    // The root part lives inside the root record and is not taken from the part pool.
    _InitPart(&root->rootPart, root, &root->def->rootPart, 0);
    root->firstPart = nullptr;
    root->firstDrawn = nullptr;

    // New roots go to the head of the manager's list.
    root->prev = nullptr;
    root->next = firstRoot;
    if (firstRoot)
        firstRoot->prev = root;
    firstRoot = root;
    // A keyIndex of -1 means the root is in no owner's key list.
    root->keyIndex = -1;
    root->keyPrev = root->keyNext = nullptr;

    // A key ties the root to its owner so that ReleaseKey can find it. It is needed when the data
    // asks for it, when the root follows, or when trail points are passed, and it is made only
    // when an owner is given.
    const bool needsKey = (root->def->flags & L3D_EFFECT_ROOTDEF::kFlagNeedsKey) || root->follow || trailPointA ||
                          trailPointB;
    if (!owner || !needsKey)
        return;
    uint32_t index = 0;
    // Owners are found by pointer in a linear scan, and a new owner is appended.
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
    // The root goes to the head of its owner's list. keyIndex lets _KillRoot reach that list
    // without a scan.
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
    // This is Play with no wait and no trail points.
    Play(data, number, 0, life, position, rotation, scale, owner, follow, nullptr, nullptr);
}

void L3DEffectManager::_InitPart(L3D_EFFECT_WORKPART* part, L3D_EFFECT_WORKROOT* root,
                                 const L3D_EFFECT_PARTDEF* def, int32_t basePriority)
{
    part->root = root;
    part->def = def;
    part->prev = part->next = nullptr;
    part->drawPrev = part->drawNext = nullptr;
    // Only parts other than the root part join the root's part list, at its head.
    if (part != &root->rootPart) {
        part->next = root->firstPart;
        if (root->firstPart)
            root->firstPart->prev = part;
        root->firstPart = part;
    }
    part->jumpFrame = -1;
    // frame starts at -1 so that the first _BeginPart makes it 0, the frame _StepTransforms treats
    // as the first.
    part->frame = -1;
    part->nextEvent = 0;
    L3D_MOTIONSOURCE& source = part->motionSource;
    source.position = source.prevPosition = source.velocity = LVec3{0, 0, 0};
    source.rotation = source.prevRotation = LQuat{0, 0, 0, 1};
    source.scale = source.prevScale = LVec3{1, 1, 1};
    part->tracker = nullptr;
    // There is no image yet, and displayMode 0 means the part is not in the draw list.
    part->image = -1;
    part->model = 0;
    part->displayMode = 0;
    part->basePriority = basePriority;
    part->priority = basePriority;
    for (float& c : part->colour.value)
        c = 1;
    for (float& c : part->drawColour)
        c = 1;
    part->colour.mode = L3D_EFFECT_CHANNEL<4>::kStill;
    const LMat identity = LMat::Identity();
    for (float& t : part->translation.value)
        t = 0;
    part->translationMatrix = identity;
    part->translation.mode = L3D_EFFECT_CHANNEL<3>::kStill;
    for (float& s : part->scale.value)
        s = 1;
    part->scaleMatrix = identity;
    part->scale.mode = L3D_EFFECT_CHANNEL<3>::kStill;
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
    // A drawn part is unlinked first unless its priority is unchanged. A part with displayMode 0
    // is not in the list, so it is only inserted.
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
    // The part is inserted before the first part whose priority is not lower, so the newest of
    // equal priorities comes first: into 1, 3, 3, a new 3 lands between the 1 and the first 3.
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
    // A null root marks a part that was already killed, so a second kill does nothing.
    if (!root)
        return;
    // Sounds belonging to this part are released, with the part pointer as the key.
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
    // Only pooled parts are unlinked and given back; the root part stays inside its root.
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
    // The root is unhooked from its owner's key list, and an owner left with no roots loses its
    // key entry.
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
            // The last entry moves into the hole and its roots take the new index: with four keys,
            // emptying key 1 moves key 3 into slot 1 and keyCount becomes 3.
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
    // The record goes back to the pool before its parts are killed. Nothing takes from the pool in
    // between, so the parts can still reach it through part->root.
    GiveBack(freeRoots, freeRootCount, root);
    // _KillPart unlinks the head each time, so this loop ends once the list is empty.
    while (root->firstPart)
        _KillPart(root->firstPart);
    _KillPart(&root->rootPart);
}

void L3DEffectManager::ReleaseKey(const void* owner)
{
    // An owner with no key entry has nothing to release.
    uint32_t index = 0;
    while (index < keyCount && keys[index].owner != owner)
        ++index;
    if (index == keyCount)
        return;
    L3D_EFFECT_WORKROOT* root = keys[index].firstRoot;
    while (root) {
        // next is read first because _KillRoot clears keyNext.
        L3D_EFFECT_WORKROOT* next = root->keyNext;
        // The owner's pointers are dropped from every root in its list, whether that root then
        // dies or goes on.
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
        // While holdCounter is above zero it counts down, and the lowest bit of holdFlags skips
        // the whole update for that frame; at zero the hold ends.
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
        // A following root reads its source's pose each frame, before any of its parts update.
        if ((root->def->flags & L3D_EFFECT_ROOTDEF::kFlagFollow) && root->follow) {
            root->followPosition[0] = root->follow->position.x;
            root->followPosition[1] = root->follow->position.y;
            root->followPosition[2] = root->follow->position.z;
            root->followRotation = root->follow->rotation;
        }
        // A life of -1 lasts for ever. Otherwise life counts down, even while the root is waiting,
        // and the root is killed on the update after it reaches 0. With life 2 the root runs two
        // updates and dies in the third Task.
        if (root->life != -1) {
            if (root->life == 0) {
                _KillRoot(root);
                root = next;
                continue;
            }
            --root->life;
        }
        // wait holds back every part, the root part included, for that many Task calls.
        if (root->wait > 0) {
            --root->wait;
        } else if (_TaskPart(&root->rootPart)) {
            _KillRoot(root);
        } else {
            // Parts started during these updates go to the head of the list, ahead of this walk,
            // so none is updated twice in one Task. following is read first because _TaskPart may
            // kill the part.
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

bool L3DEffectManager::_Ran(uint32_t base, uint32_t index) const
{
    // Runs are pairs [start, end) of event indices stacked from base up; only the current update's
    // closed runs are checked.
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
            // A part ends when an event ended it or when its events are used up. Its runs are then
            // dropped from the stack and the part is killed.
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
            // nextEvent is advanced before the event runs and is read again after it as the start
            // of any new run.
            ++part->nextEvent;
            L3D_EFFECT_WORKPART* started = nullptr;
            _RunEvent(part, event, update.colourChanged, update.ended, started);
            // A jump whose second argument is -1 closes the current run at this event and starts a
            // new run wherever nextEvent now points. A later jump back into the closed run then
            // stops the events instead of looping.
            if (event.type == L3D_EFFECT_EVENT::kJump && event.args[1].i == -1) {
                m_runs.Reserve(m_runCount + 2);
                m_runs[m_runCount++] = update.runStart;
                m_runs[m_runCount++] = index + 1;
                update.runStart = part->nextEvent;
            }
            // A started part runs its first update at once: the starter's state is pushed onto
            // m_waiting, and the loop carries on with the new part.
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
        // A part that stopped at an event on a later frame finishes this frame: channels,
        // transforms, colour and tracker.
        if (!partEnded) {
            m_runCount = update.base;
            _FinishPart(part, update.colourChanged);
        }
        // Back at the depth this call began with, the first part's result is returned; true means
        // that part was killed.
        if (m_startDepth == outer)
            return partEnded;
        // The started part's result is not the starter's: it simply goes on.
        update = m_waiting[--m_startDepth];
    }
}

L3DEffectManager::_PartUpdate L3DEffectManager::_BeginPart(L3D_EFFECT_WORKPART* part)
{
    const L3D_EFFECT_PARTDEF* def = part->def;
    // A pending jump sets the frame outright and restarts from the first event at or after it:
    // with events at frames 0, 5, 5, 9, a jump to 5 gives nextEvent 1. Without a jump, the frame
    // advances by one.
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
    // A colour change needs a valid image, since the drawn colour is the image's colour times the
    // part's colour, channel by channel.
    if (colourChanged) {
        if (part->image < 0 || uint32_t(part->image) >= imageCount)
            l3dError("[L3DEffectManager::_TaskPart] img番号が不正(%d/%d)", int(part->image), int(imageCount));
        const L3D_EFFECT_IMAGE& image = images[uint32_t(part->image)];
        for (int c = 0; c < 4; ++c)
            part->drawColour[c] = image.colour[c] * part->colour[c];
    }
    // The tracker steps after the transforms, so it sees this frame's state.
    if (part->tracker)
        _StepTracker(part);
}

void L3DEffectManager::_StepTransforms(L3D_EFFECT_WORKPART* part)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    LMat scaledTurned;
    // The local transform is the scale, then the rotation, then the translation.
    LMat::Multiply(part->scaleMatrix, part->rotationMatrix, scaledTurned);
    LMat::Multiply(scaledTurned, part->translationMatrix, part->localMatrix);
    part->localRotation = part->rotation;

    if (part == &root->rootPart) {
        // The root part's base is its place matrix combined with the follow pose. It is rebuilt
        // every frame for a following root; otherwise it is built only on frame 0 and then kept.
        if ((root->def->flags & L3D_EFFECT_ROOTDEF::kFlagFollow) || part->frame == 0) {
            LMat turned;
            LMat::Multiply(root->placeMatrix, Rotation(root->followRotation), turned);
            LMat::Multiply(turned, LMat::Translation(root->followPosition), part->baseMatrix);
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

    // The position is the matrix's translation row divided by its w.
    const float w = part->worldMatrix.m[3][3];
    const LVec3 p{part->worldMatrix.m[3][0] / w, part->worldMatrix.m[3][1] / w, part->worldMatrix.m[3][2] / w};
    L3D_MOTIONSOURCE& source = part->motionSource;
    // velocity is the movement since the last update; frame 0 sets the previous pose to the
    // current one, so velocity starts at zero.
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
    // Only a drawn part with the trail model keeps points; any other part empties its list.
    if (part->displayMode == 0 || part->model != l3deffect::kTrailModel) {
        tracker->pointCount = 0;
        return;
    }
    // A point is taken when the countdown runs out or the list is empty, and only while both trail
    // points are set. With an interval of 3, a new point comes every third frame.
    --tracker->countdown;
    if (tracker->countdown <= 0 || tracker->pointCount == 0) {
        tracker->countdown = tracker->interval;
        if (root->trailPointA && root->trailPointB) {
            // A full list drops its oldest point to make room.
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
    // Every point except the newest ages by one frame. The oldest is dropped once its life is
    // below zero, at most one point per frame.
    for (uint32_t i = 0; i + 1 < tracker->pointCount; ++i)
        --tracker->points[i].life;
    if (tracker->pointCount != 0 && tracker->points[0].life < 0) {
        std::memmove(&tracker->points[0], &tracker->points[1],
                     sizeof(L3D_EFFECT_TRACKPOINT) * (tracker->pointCount - 1));
        --tracker->pointCount;
    }
}
