// Effect events: what one event does to a live part, and the frame step of
// the channels the events set moving. Random draws come from the renderer's
// generator in a fixed order (replays depend on it).
#include "graphics3d/L3DEffectManager.h"

#include <algorithm>
#include <cmath>

#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DEffectLocal.h"
#include "graphics3d/L3DRenderer.h"
#include "graphics3d/l3dRandom.h"

using l3deffect::FileName;
using l3deffect::kTiny;
using l3deffect::NormaliseAxis;
using l3deffect::Rotation;
using l3deffect::Turn;

namespace {

using E = L3D_EFFECT_EVENT;
using Colour = L3D_EFFECT_CHANNEL<4>;
using Vector = L3D_EFFECT_CHANNEL<3>;

// Counts down one channel step; true when the step is due.
bool CountDown(int32_t& countdown, int32_t period)
{
    // The countdown starts at 0 when a mode is set, so the first call is due at once. With period
    // 3, calls 1, 4 and 7 are due; a period of 0 or 1 is due on every call.
    if (--countdown > 0)
        return false;
    countdown = period;
    return true;
}

// The N values of a channel event: its first N arguments, each plus a draw
// of its range (the next N arguments) when a generator is given; the draws
// run in component order.
template <uint32_t N>
void ReadValues(float* out, const L3D_EFFECT_ARG* a, zolt::DRandom* random)
{
    // Arguments are laid out as N bases followed by N ranges. For a colour (N = 4), arguments 0-3
    // are the value and 4-7 the ranges.
    for (uint32_t k = 0; k < N; ++k)
        out[k] = random ? a[k].f + l3dRandomUnit(*random) * a[N + k].f : a[k].f;
}

// Scale's shaped draws: x and y share one draw and z has its own, or all
// three share one.
void DrawPair(float* out, float xy, float xyRange, float z, float zRange, zolt::DRandom& random)
{
    // Two draws per call, x-y first and then z; replays rely on this order.
    out[0] = out[1] = xy + l3dRandomUnit(random) * xyRange;
    out[2] = z + l3dRandomUnit(random) * zRange;
}

void DrawUniform(float* out, float base, float range, zolt::DRandom& random)
{
    // One draw sets all three components.
    out[0] = out[1] = out[2] = base + l3dRandomUnit(random) * range;
}

void RunTranslationEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, zolt::DRandom& random)
{
    Vector& t = part->translation;
    const L3D_EFFECT_ARG* a = event.args;
    switch (event.type) {
    // Set and Random change the value now and break to rebuild the matrix. The stepping modes
    // return and leave the value to _StepChannels.
    case E::kTranslationSet: t.Set(a); break;
    case E::kTranslationStep: t.Step(a); return;
    case E::kTranslationRandomEvery: t.RandomEvery(a); return;
    case E::kTranslationRandom: t.SetRandom(a, random); break;
    case E::kTranslationRandomStep: t.StepRandom(a, random); return;
    // The dispatcher sends only translation types here, so default is the stop event.
    default: t.Stop(); return;
    }
    part->translationMatrix = LMat::Translation(t.value);
}

void RunScaleEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, zolt::DRandom& random)
{
    Vector& s = part->scale;
    const L3D_EFFECT_ARG* a = event.args;
    switch (event.type) {
    case E::kScaleSet: s.Set(a); break;
    case E::kScaleStep: s.Step(a); return;
    case E::kScaleRandomEvery: s.RandomEvery(a); return;
    case E::kScaleRandom: s.SetRandom(a, random); break;
    case E::kScaleRandomStep: s.StepRandom(a, random); return;
    case E::kScaleStop: s.Stop(); return;
    // step[0] and step[2] hold the x-y and z bases, range[0] and range[2] their ranges, and
    // argument 4 the period. step[1] and range[1] are left as they were.
    case E::kScalePairRandomEvery:
        s.step[0] = a[0].f;
        s.step[2] = a[1].f;
        s.range[0] = a[2].f;
        s.range[2] = a[3].f;
        s.period = a[4].i;
        s.countdown = 0;
        // Advance does not handle this mode; _StepChannels draws it.
        s.mode = Vector::kRandomEveryPair;
        return;
    case E::kScalePairRandom:
        // The arguments are x-y base, z base, x-y range and z range, in that order.
        DrawPair(s.value, a[0].f, a[2].f, a[1].f, a[3].f, random);
        s.mode = Vector::kStill;
        break;
    case E::kScalePairRandomStep:
        DrawPair(s.step, a[0].f, a[2].f, a[1].f, a[3].f, random);
        s.mode = Vector::kStep;
        return;
    // Argument 0 is the base, 1 the range and 2 the period, kept in step[0] and range[0].
    case E::kScaleUniformRandomEvery:
        s.step[0] = a[0].f;
        s.range[0] = a[1].f;
        s.period = a[2].i;
        s.countdown = 0;
        s.mode = Vector::kRandomEveryUniform;
        return;
    case E::kScaleUniformRandom:
        DrawUniform(s.value, a[0].f, a[1].f, random);
        s.mode = Vector::kStill;
        break;
    // The dispatcher sends only scale types here, so default is the uniform random step.
    default:  // uniform random step
        DrawUniform(s.step, a[0].f, a[1].f, random);
        s.mode = Vector::kStep;
        return;
    }
    // Reached only by the cases that change the value now.
    part->scaleMatrix = LMat::Scaling(s.value);
}

// A random turn about a random axis, each from its base and range; nothing
// when the angle or the axis is too small or not a number (no axis is drawn
// for such an angle).
bool RandomTurn(const float* axisBase, const float* axisRange, float angleBase, float angleRange,
                zolt::DRandom& random, LQuat& turn)
{
    // The angle is drawn first. When it is rejected, the three axis draws are skipped, so the
    // generator moves by one draw instead of four.
    const float angle = angleBase + l3dRandomUnit(random) * angleRange;
    // Written as a negated >= so that NaN also returns false.
    if (!(std::fabs(angle) >= kTiny))
        return false;
    float axis[3];
    for (int k = 0; k < 3; ++k)
        axis[k] = axisBase[k] + l3dRandomUnit(random) * axisRange[k];
    if (!NormaliseAxis(axis))
        return false;
    turn = Turn(axis, angle);
    return true;
}

void RunRotationEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, zolt::DRandom& random)
{
    const L3D_EFFECT_ARG* a = event.args;
    switch (event.type) {
    // Arguments 0-3 are a quaternion composed onto the current rotation at once.
    case E::kRotate: {
        const LQuat q{a[0].f, a[1].f, a[2].f, a[3].f};
        LQuat::Multiply(part->rotation, q, part->rotation);
        part->rotationMatrix = Rotation(part->rotation);
        break;
    }
    case E::kRotationStep:
        part->rotationStep = LQuat{a[0].f, a[1].f, a[2].f, a[3].f};
        // Mode 1 composes rotationStep every frame step, mode 2 draws a random turn every period,
        // and mode 0 stops.
        part->rotationMode = 1;
        break;
    case E::kRotationRandomEvery:
        // Arguments: axis bases 0-2, axis ranges 3-5, angle base 6, angle range 7, period 8.
        // Because the countdown starts at 0, the first turn comes on the next frame step.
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
    case E::kRotateRandom: {
        const float axisBase[3] = {a[0].f, a[1].f, a[2].f};
        const float axisRange[3] = {a[3].f, a[4].f, a[5].f};
        LQuat turn;
        if (RandomTurn(axisBase, axisRange, a[6].f, a[7].f, random, turn))
            LQuat::Multiply(part->rotation, turn, part->rotation);
        // The matrix is rebuilt whether or not a turn was drawn.
        part->rotationMatrix = Rotation(part->rotation);
        break;
    }
    case E::kRotationRandomStep: {
        const float axisBase[3] = {a[0].f, a[1].f, a[2].f};
        const float axisRange[3] = {a[3].f, a[4].f, a[5].f};
        // Set to identity first, so a rejected draw leaves a step that turns nothing while the
        // mode still becomes 1.
        part->rotationStep = LQuat{0, 0, 0, 1};
        RandomTurn(axisBase, axisRange, a[6].f, a[7].f, random, part->rotationStep);
        part->rotationMode = 1;
        break;
    }
    default:  // stop
        part->rotationMode = 0;
        break;
    }
}

}  // namespace

// --- channels ----------------------------------------------------------------------------

template <uint32_t N>
void L3D_EFFECT_CHANNEL<N>::Set(const L3D_EFFECT_ARG* a)
{
    ReadValues<N>(value, a, nullptr);
    mode = kStill;
}

template <uint32_t N>
void L3D_EFFECT_CHANNEL<N>::SetRandom(const L3D_EFFECT_ARG* a, zolt::DRandom& random)
{
    ReadValues<N>(value, a, &random);
    mode = kStill;
}

template <uint32_t N>
void L3D_EFFECT_CHANNEL<N>::Step(const L3D_EFFECT_ARG* a)
{
    ReadValues<N>(step, a, nullptr);
    mode = kStep;
}

template <uint32_t N>
void L3D_EFFECT_CHANNEL<N>::StepRandom(const L3D_EFFECT_ARG* a, zolt::DRandom& random)
{
    ReadValues<N>(step, a, &random);
    mode = kStep;
}

template <uint32_t N>
void L3D_EFFECT_CHANNEL<N>::RandomEvery(const L3D_EFFECT_ARG* a)
{
    // step holds the bases and range the ranges. Argument 2N is the period, so a colour's period
    // is argument 8.
    for (uint32_t k = 0; k < N; ++k) {
        step[k] = a[k].f;
        range[k] = a[N + k].f;
    }
    period = a[2 * N].i;
    countdown = 0;
    mode = kRandomEvery;
}

template <uint32_t N>
bool L3D_EFFECT_CHANNEL<N>::Due()
{
    return CountDown(countdown, period);
}

template <uint32_t N>
bool L3D_EFFECT_CHANNEL<N>::Advance(zolt::DRandom& random, bool unitRange)
{
    // Step mode adds step on every call. With unitRange, each component is held within 0 to 1, so
    // 0.9 + 0.3 gives 1.
    if (mode == kStep) {
        if (unitRange) {
            for (uint32_t k = 0; k < N; ++k)
                value[k] = std::min(1.0f, std::max(0.0f, value[k] + step[k]));
        } else {
            for (uint32_t k = 0; k < N; ++k)
                value[k] += step[k];
        }
        return true;
    }
    // When due, the random-every mode draws a fresh value around base step[k] with range range[k].
    // The still mode and any other mode report no change.
    if (mode == kRandomEvery && Due()) {
        for (uint32_t k = 0; k < N; ++k)
            value[k] = step[k] + l3dRandomUnit(random) * range[k];
        return true;
    }
    return false;
}

// Instantiated here for the vector and colour channels, because the member definitions live in
// this file.
template struct L3D_EFFECT_CHANNEL<3>;
template struct L3D_EFFECT_CHANNEL<4>;

// --- events ------------------------------------------------------------------------------

void L3DEffectManager::_RunEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, bool& colourChanged,
                                 bool& ended, L3D_EFFECT_WORKPART*& runNow)
{
    const L3D_EFFECT_ARG* a = event.args;
    // All draws come from the renderer's one generator, in event order.
    zolt::DRandom& random = renderer->random;
    switch (event.type) {
    case E::kEnd:
        // Only raises the flag; the caller acts on it.
        ended = true;
        break;
    case E::kJump:
        _Jump(part, a[0].i, a[1].i);
        break;
    case E::kStartPart:
        // Non-null when the started part must run at once; see _StartPart.
        runNow = _StartPart(part, a[0].i);
        break;
    case E::kImage: case E::kImageSequence: case E::kImageRandomSequence: case E::kRandomImage:
    case E::kStopImages:
        _RunImageEvent(part, event, colourChanged);
        break;
    case E::kColourSet:
        // Set and random change the colour now and mark it changed. The stepping events change it
        // only in _StepChannels.
        part->colour.Set(a);
        colourChanged = true;
        break;
    case E::kColourStep:
        part->colour.Step(a);
        break;
    case E::kColourRandomEvery:
        part->colour.RandomEvery(a);
        break;
    case E::kColourRandom:
        part->colour.SetRandom(a, random);
        colourChanged = true;
        break;
    case E::kColourRandomStep:
        part->colour.StepRandom(a, random);
        break;
    case E::kColourStop:
        part->colour.Stop();
        break;
    case E::kTranslationSet: case E::kTranslationStep: case E::kTranslationRandomEvery:
    case E::kTranslationRandom: case E::kTranslationStop: case E::kTranslationRandomStep:
        RunTranslationEvent(part, event, random);
        break;
    case E::kScaleSet: case E::kScaleStep: case E::kScaleRandomEvery: case E::kScaleRandom: case E::kScaleStop:
    case E::kScaleRandomStep: case E::kScalePairRandomEvery: case E::kScalePairRandom:
    case E::kScalePairRandomStep: case E::kScaleUniformRandomEvery: case E::kScaleUniformRandom:
    case E::kScaleUniformRandomStep:
        RunScaleEvent(part, event, random);
        break;
    case E::kRotate: case E::kRotationStep: case E::kRotationRandomEvery: case E::kRotateRandom:
    case E::kRotationStop: case E::kRotationRandomStep:
        RunRotationEvent(part, event, random);
        break;
    case E::kSound: {
        // Without a sound manager the event is skipped and makes no draws.
        if (!renderer->seManager)
            break;
        const L3D_EFFECT_DATA* data = part->root->data;
        LSeManager::_GROUPINFO* group = nullptr;
        // An out-of-range group number passes a null group to Play instead of failing.
        if (a[0].i >= 0 && uint32_t(a[0].i) < data->seGroupCount)
            group = data->seGroups[uint32_t(a[0].i)];
        renderer->seManager->Play(group, uint32_t(a[1].i), part, l3dSeSource(&part->motionSource));
        break;
    }
    case E::kTrail: {
        // A part keeps its tracker across trail events; a repeated event restarts it.
        if (!part->tracker)
            part->tracker = _TakeTracker();
        L3D_EFFECT_TRACKER* tracker = part->tracker;
        tracker->countdown = 1;
        tracker->life = a[0].i;
        // lifeScale is 1/life, turning a point's life into a fraction for u when the trail is
        // drawn. A life of zero or less gives 0 instead of a division by zero.
        tracker->lifeScale = a[0].i > 0 ? 1.0f / float(a[0].i) : 0.0f;
        tracker->interval = a[1].i;
        // Dropping the recorded points restarts the trail empty.
        tracker->pointCount = 0;
        break;
    }
    default:
        break;  // the loader admits no other type
    }
}

void L3DEffectManager::_Jump(L3D_EFFECT_WORKPART* part, int32_t frame, int32_t which)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    const L3D_EFFECT_ROOTDEF* rootDef = root->def;
    // -1 moves this part now; -2 sets the root part's jumpFrame; 0 and up set jumpFrame on every
    // live part made from that definition; anything else is fatal.
    if (which == -1) {
        part->frame = frame;
        uint32_t index = 0;
        // The scan stops at the first event not before the frame. With events at 0, 5 and 10, a
        // jump to 5 gives index 1, so the frame-5 event runs again.
        while (index < part->def->eventCount && part->def->events[index].frame < frame)
            ++index;
        part->nextEvent = index;
    } else if (which == -2) {
        root->rootPart.jumpFrame = frame;
    } else if (which >= 0 && uint32_t(which) < rootDef->partCount) {
        const L3D_EFFECT_PARTDEF* wanted = &rootDef->parts[uint32_t(which)];
        for (L3D_EFFECT_WORKPART* other = root->firstPart; other; other = other->next)
            if (other->def == wanted)
                other->jumpFrame = frame;
    } else {
        l3dError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", int(which), int(rootDef->partCount));
    }
}

L3D_EFFECT_WORKPART* L3DEffectManager::_StartPart(L3D_EFFECT_WORKPART* part, int32_t number)
{
    L3D_EFFECT_WORKROOT* root = part->root;
    const L3D_EFFECT_ROOTDEF* rootDef = root->def;
    if (number < 0 || uint32_t(number) >= rootDef->partCount)
        l3dError("[L3DEffectManager::_TaskPart] パーツ番号が範囲外(%d/%d)", int(number), int(rootDef->partCount));
    // The new part takes the starting part's priority.
    L3D_EFFECT_WORKPART* started = _CreatePart(root, &rootDef->parts[uint32_t(number)], part->priority);
    if (part == &root->rootPart)
        return nullptr;  // the root's walk over its parts reaches the new one this frame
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
    return started;
}

void L3DEffectManager::_RunImageEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event,
                                      bool& colourChanged)
{
    const L3D_EFFECT_ARG* a = event.args;
    switch (event.type) {
    case E::kImage:
        // Argument 2 offsets the priority from the part's base. Mode 1 shows one fixed image.
        _SetPriority(part, part->basePriority + a[2].i);
        part->image = a[0].i;
        part->model = a[1].i;
        part->displayMode = 1;
        colourChanged = true;
        break;
    case E::kImageSequence: case E::kImageRandomSequence:
        _SetPriority(part, part->basePriority + a[4].i);
        part->firstImage = a[0].i;
        part->lastImage = a[1].i;
        part->imagePeriod = a[2].i;
        part->model = a[3].i;
        part->imageCountdown = 0;
        if (event.type == E::kImageSequence) {
            // One before the first image: the countdown starts at 0, so the first frame step is
            // due and advances to the first image.
            part->image = a[0].i - 1;
            part->displayMode = 2;
        } else {
            // Mode 3 draws a new image from first..last each period.
            part->displayMode = 3;
        }
        break;
    case E::kRandomImage:
        _SetPriority(part, part->basePriority + a[3].i);
        part->image = l3dRandomRange(renderer->random, a[0].i, a[1].i);
        part->model = a[2].i;
        part->displayMode = 1;
        colourChanged = true;
        break;
    default:  // stop images
        // Stop holds the current image; a part in mode 0 stays in mode 0.
        if (part->displayMode != 0)
            part->displayMode = 1;
        break;
    }
}

// --- the frame step ----------------------------------------------------------------------

void L3DEffectManager::_StepChannels(L3D_EFFECT_WORKPART* part, bool& colourChanged)
{
    zolt::DRandom& random = renderer->random;
    if (part->displayMode == 2) {
        if (CountDown(part->imageCountdown, part->imagePeriod)) {
            // Example: first 3, last 5, period 2. The image becomes 3, 4 and 5 on steps 1, 3 and
            // 5, then mode 1 holds 5.
            ++part->image;
            if (part->image == part->lastImage)
                part->displayMode = 1;
            colourChanged = true;
        }
    } else if (part->displayMode == 3) {
        if (CountDown(part->imageCountdown, part->imagePeriod)) {
            part->image = l3dRandomRange(random, part->firstImage, part->lastImage);
            colourChanged = true;
        }
    }

    // Colour is clamped to 0..1 per channel.
    if (part->colour.Advance(random, true))
        colourChanged = true;
    if (part->translation.Advance(random, false))
        part->translationMatrix = LMat::Translation(part->translation.value);

    Vector& s = part->scale;
    bool scaled;
    // The pair and uniform random modes keep their bases in step and range and are drawn here,
    // because Advance knows only the step and random-every modes.
    if (s.mode == Vector::kRandomEveryPair || s.mode == Vector::kRandomEveryUniform) {
        scaled = s.Due();
        if (scaled && s.mode == Vector::kRandomEveryPair)
            DrawPair(s.value, s.step[0], s.range[0], s.step[2], s.range[2], random);
        else if (scaled)
            DrawUniform(s.value, s.step[0], s.range[0], random);
    } else {
        scaled = s.Advance(random, false);
    }
    if (scaled)
        part->scaleMatrix = LMat::Scaling(s.value);

    // Mode 1 turns by rotationStep every frame step. Mode 2 turns by a fresh random turn when due
    // and rebuilds the matrix even when the draw gave no turn.
    if (part->rotationMode == 1) {
        LQuat::Multiply(part->rotation, part->rotationStep, part->rotation);
        part->rotationMatrix = Rotation(part->rotation);
    } else if (part->rotationMode == 2 && CountDown(part->rotationCountdown, part->rotationPeriod)) {
        LQuat turn;
        if (RandomTurn(part->rotationAxis, part->rotationAxisRange, part->rotationAngle, part->rotationAngleRange,
                       random, turn))
            LQuat::Multiply(part->rotation, turn, part->rotation);
        part->rotationMatrix = Rotation(part->rotation);
    }
}
