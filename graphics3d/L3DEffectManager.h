#pragma once
// The effect system of one engine run: the definition file (texture pages,
// image records, models), the effect data sets (numbered effects made of
// parts with timed events), and the live effects that Task advances once per
// frame. Owned and bound by the renderer; main thread only. Every malformed
// file and every bad number met while playing is fatal (l3dError).
//
// Live roots, parts and trackers come from pools that grow a block at a time
// and are kept until Release, so starting and ending effects only moves
// pointers.
#include <cstdint>

#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DMotionSource.h"
#include "graphics3d/L3DTexture.h"
#include "graphics3d/L3DVertex.h"
#include "graphics3d/L3DZSort.h"
#include "graphics3d/LResManager.h"
#include "sound/LSeManager.h"

class L3DRenderer;
struct IDirect3DTexture9;
namespace zolt {
class DRandom;
}

// --- definitions ------------------------------------------------------------------------

// Batching key of one page in one blend mode.
struct L3D_EFFECT_DRAWKEY
{
    uint32_t blend = 0;  // 0 to 5
    IDirect3DTexture9* deviceTexture = nullptr;
};

struct L3D_EFFECT_PAGE
{
    zolt::DRef<L3DTexture> texture;
    L3D_EFFECT_DRAWKEY drawKeys[6];  // key i holds blend i
};

// 56 bytes, as stored in the definition file.
struct L3D_EFFECT_IMAGE
{
    int32_t page;
    float left, top, right, bottom;  // texture coordinates
    float pivotX, pivotY;  // in quad units
    uint32_t unused[2];
    float colour[4];  // red, green, blue, alpha factors
    int32_t blend;  // 0 to 5
};
static_assert(sizeof(L3D_EFFECT_IMAGE) == 56, "image records are read as stored");

// 36 bytes, as stored.
struct L3D_EFFECT_MODELVERTEX
{
    float x, y, z;
    float red, green, blue, alpha;
    float s, t;
};
static_assert(sizeof(L3D_EFFECT_MODELVERTEX) == 36, "model vertices are read as stored");

struct L3D_EFFECT_MODEL
{
    uint32_t vertexCount = 0;
    zolt::DRef<L3D_EFFECT_MODELVERTEX> vertices;
    uint32_t indexCount = 0;  // three per triangle
    zolt::DRef<uint16_t> indices;
};

// One argument slot: an integer or a float by the event's type.
union L3D_EFFECT_ARG
{
    int32_t i;
    float f;
};

struct L3D_EFFECT_EVENT
{
    // Event types, numbered as stored. Colour, translation, scale and
    // rotation each have a run of five (set, step every frame, a random
    // value every period, a random value once, stop); the random steps came
    // later and sit at 29 to 32, scale's shaped draws at 33 to 38.
    enum Type : uint32_t {
        kEnd = 0,  // the part dies
        kJump = 1,  // to a frame: of this part (-1), the root part (-2) or every part of a number
        kStartPart = 2,
        kImage = 3,
        kImageSequence = 4,  // first to last image, one every period
        kImageRandomSequence = 5,  // a random image of the range every period
        kRandomImage = 6,  // one random image of the range
        kStopImages = 7,  // the current image stays
        kColourSet = 8,
        kColourStep = 9,
        kColourRandomEvery = 10,
        kColourRandom = 11,
        kColourStop = 12,
        kTranslationSet = 13,
        kTranslationStep = 14,
        kTranslationRandomEvery = 15,
        kTranslationRandom = 16,
        kTranslationStop = 17,
        kScaleSet = 18,
        kScaleStep = 19,
        kScaleRandomEvery = 20,
        kScaleRandom = 21,
        kScaleStop = 22,
        kRotate = 23,  // turns once by the stored quaternion
        kRotationStep = 24,
        kRotationRandomEvery = 25,
        kRotateRandom = 26,
        kRotationStop = 27,
        kSound = 28,
        kColourRandomStep = 29,
        kTranslationRandomStep = 30,
        kScaleRandomStep = 31,
        kRotationRandomStep = 32,
        kScalePairRandomEvery = 33,  // x and y share one draw, z has its own
        kScalePairRandom = 34,
        kScalePairRandomStep = 35,
        kScaleUniformRandomEvery = 36,  // one draw for all three
        kScaleUniformRandom = 37,
        kScaleUniformRandomStep = 38,
        kTrail = 39,
        kLastType = kTrail
    };

    int32_t frame;
    uint32_t type;  // a Type
    L3D_EFFECT_ARG args[9];  // slots a type does not fill are never read
};

struct L3D_EFFECT_PARTDEF
{
    enum : uint32_t { kFlagFollowRoot = 0x1, kFlagDieWithKey = 0x2 };

    uint32_t flags = 0;
    uint32_t eventCount = 0;
    zolt::DRef<L3D_EFFECT_EVENT> events;  // ascending by frame, file order within a frame
};

struct L3D_EFFECT_ROOTDEF
{
    enum : uint32_t { kFlagFollow = 0x1, kFlagDieWithKey = 0x2, kFlagNeedsKey = 0x10000 };

    uint32_t flags = 0;
    L3D_EFFECT_PARTDEF rootPart;  // flags always 0
    uint32_t partCount = 0;
    zolt::DRef<L3D_EFFECT_PARTDEF> parts;
};

struct L3D_EFFECT_DATA
{
    L3D_RENDERER_NNID* nnid = nullptr;
    uint32_t pack = 0;
    char name[264] = {};  // without the extension
    uint32_t seGroupCount = 0;
    zolt::DRef<LSeManager::_GROUPINFO*> seGroups;  // each holds one group reference
    uint32_t rootCount = 0;
    zolt::DRef<L3D_EFFECT_ROOTDEF> roots;
};

// --- live effects -------------------------------------------------------------------------

struct L3D_EFFECT_TRACKPOINT
{
    int32_t life;
    float pointA[3];  // world space
    float pointB[3];
};

struct L3D_EFFECT_TRACKER
{
    static constexpr uint32_t kPoints = 64;

    int32_t countdown;
    int32_t life;  // frames a sample lives
    float lifeScale;  // 1 / life, 0 when life <= 0
    int32_t interval;  // frames between samples
    uint32_t pointCount;  // 0 to 64
    L3D_EFFECT_TRACKPOINT points[kPoints];  // oldest first
};

// A colour, translation or scale of a live part: its value (which indexing
// reads) and how the events move it. Each event fills what it uses; the
// value and mode are set when the part starts.
template <uint32_t N>
struct L3D_EFFECT_CHANNEL
{
    // Pair and uniform are scale's shaped draws, run by the manager.
    enum : int32_t { kStill = 0, kStep = 1, kRandomEvery = 2, kRandomEveryPair = 3, kRandomEveryUniform = 4 };

    float value[N];
    float step[N];  // added every frame, or the base of the random draws
    float range[N];  // a random draw is step + [0, 1) x range
    int32_t mode;
    int32_t period, countdown;  // frames between draws, frames to the next

    float& operator[](uint32_t i) { return value[i]; }
    const float& operator[](uint32_t i) const { return value[i]; }

    // The events' operations (L3DEffectEvent.cpp). Arguments in slot order:
    // N values, then N ranges, then a period.
    void Set(const L3D_EFFECT_ARG* args);
    void SetRandom(const L3D_EFFECT_ARG* args, zolt::DRandom& random);
    void Step(const L3D_EFFECT_ARG* args);
    void StepRandom(const L3D_EFFECT_ARG* args, zolt::DRandom& random);
    void RandomEvery(const L3D_EFFECT_ARG* args);
    void Stop() { mode = kStill; }
    // One frame of the step and random-every modes, the sum kept within 0
    // to 1 when `unitRange`; true when the value changed.
    bool Advance(zolt::DRandom& random, bool unitRange);
    // Counts down to the next draw; true when it is due.
    bool Due();
};

struct L3D_EFFECT_WORKROOT;

// One live part. Records are handed out uninitialised by the pool and
// filled by _InitPart and by the events before they are read.
struct L3D_EFFECT_WORKPART
{
    L3D_EFFECT_WORKROOT* root;  // null once dead
    L3D_EFFECT_WORKPART* prev;  // neighbours in the root's part list
    L3D_EFFECT_WORKPART* next;
    L3D_EFFECT_WORKPART* drawPrev;  // neighbours in the root's draw list
    L3D_EFFECT_WORKPART* drawNext;
    const L3D_EFFECT_PARTDEF* def;
    int32_t jumpFrame;  // -1 none
    int32_t frame;  // -1 before the first update
    uint32_t nextEvent;
    LMat localMatrix;
    LQuat localRotation;
    LMat baseMatrix;
    LQuat baseRotation;
    LMat worldMatrix;
    LQuat worldRotation;
    L3D_MOTIONSOURCE motionSource;
    L3D_EFFECT_TRACKER* tracker;
    int32_t image;  // -1 none
    int32_t model;  // -5 to -1 built in, 0 and up loaded
    int32_t priority;
    uint32_t displayMode;  // 0 hidden, 1 still, 2 sequence, 3 random images
    int32_t firstImage, lastImage, imagePeriod, imageCountdown;
    int32_t basePriority;
    L3D_EFFECT_CHANNEL<4> colour;  // red, green, blue, alpha factors
    float drawColour[4];  // image colour times part colour
    L3D_EFFECT_CHANNEL<3> translation;
    LMat translationMatrix;
    L3D_EFFECT_CHANNEL<3> scale;
    LMat scaleMatrix;
    LQuat rotation;
    LMat rotationMatrix;
    int32_t rotationMode;
    LQuat rotationStep;
    float rotationAxis[3];
    float rotationAxisRange[3];
    float rotationAngle, rotationAngleRange;  // radians
    int32_t rotationPeriod, rotationCountdown;
};

struct L3D_EFFECT_WORKROOT
{
    L3D_EFFECT_DATA* data;
    const L3D_MOTIONSOURCE* follow;  // null when the effect does not follow
    float followPosition[3];
    LQuat followRotation;
    const float* trailPointA;  // 3 floats each, or null
    const float* trailPointB;
    LMat placeMatrix;  // S x R x T of the Play arguments
    LMat placeScale;
    LQuat placeRotation;
    uint32_t wait;
    uint32_t holdFlags;  // bit 0 freezes the root in Task, bit 1 hides it
    uint32_t holdCounter;
    int32_t life;  // -1 endless
    const L3D_EFFECT_ROOTDEF* def;
    L3D_EFFECT_WORKPART rootPart;
    L3D_EFFECT_WORKPART* firstPart;  // the other live parts, newest first
    L3D_EFFECT_WORKPART* firstDrawn;  // ascending priority
    L3D_EFFECT_WORKROOT* prev;  // neighbours in the live list
    L3D_EFFECT_WORKROOT* next;
    int32_t keyIndex;  // -1 none
    L3D_EFFECT_WORKROOT* keyPrev;  // neighbours in the key entry's chain
    L3D_EFFECT_WORKROOT* keyNext;
};

struct L3D_EFFECT_KEY
{
    const void* owner;
    L3D_EFFECT_WORKROOT* firstRoot;
};

struct L3D_EFFECT_WORKPART_ALLOC
{
    static constexpr uint32_t kRecords = 256;
    L3D_EFFECT_WORKPART records[kRecords];
};

struct L3D_EFFECT_WORKROOT_ALLOC
{
    static constexpr uint32_t kRecords = 128;
    L3D_EFFECT_WORKROOT records[kRecords];
};

struct L3D_EFFECT_TRACKER_ALLOC
{
    static constexpr uint32_t kRecords = 256;
    L3D_EFFECT_TRACKER records[kRecords];
};

// --- drawing ------------------------------------------------------------------------------

// Scratch draw part: the element request for one visible effect part, with
// its own vertex storage (whose capacity only grows, in steps of 256).
struct _L3D_EFFECT_ZSDPART
{
    L3D_RENDERER_ZSDREQUEST request = {};
    zolt::DBuffer<L3D_RENDERER_VERTEX, 256> vertexBuffer;
};

struct _L3D_EFFECT_ZSDPART_ALLOC : public zolt::DObject
{
    static constexpr uint32_t kCount = 64;
    _L3D_EFFECT_ZSDPART parts[kCount];
};

class L3DEffectManager
{
public:
    static constexpr uint32_t kNameMax = 263;

    L3DEffectManager() = default;
    ~L3DEffectManager() { Release(); }
    L3DEffectManager(const L3DEffectManager&) = delete;
    L3DEffectManager& operator=(const L3DEffectManager&) = delete;

    void Init(L3DRenderer* renderer);
    // Everything loaded and live goes, then the definition file `name` +
    // ".dat" of `pack` loads (a missing file leaves no definitions).
    void SetProp(uint32_t pack, const char* name);
    // The data file `name` + ".dat" of `pack` as the data set of `nnid`; a
    // missing file gives a data set without effects.
    L3D_EFFECT_DATA* LoadData(L3D_RENDERER_NNID* nnid, uint32_t pack, const char* name);
    void SetSeGroup(L3D_EFFECT_DATA* data, uint32_t count, const zolt::DRef<LSeManager::_GROUPINFO*>& groups);
    L3D_EFFECT_DATA* GetData(const L3D_RENDERER_NNID* nnid);
    L3D_EFFECT_DATA* GetFirstData();
    void Release();

    // Starts effect `number` of `data`. `owner` may be null; `follow` and the
    // trail points are the caller's, kept until ReleaseKey of `owner`.
    void Play(L3D_EFFECT_DATA* data, uint32_t number, uint32_t wait, int32_t life, const float position[3],
              const LQuat& rotation, const float scale[3], const void* owner, const L3D_MOTIONSOURCE* follow,
              const float* trailPointA, const float* trailPointB);
    void PlayWithOwner(L3D_EFFECT_DATA* data, uint32_t number, int32_t life, const float position[3],
                       const LQuat& rotation, const float scale[3], const void* owner,
                       const L3D_MOTIONSOURCE* follow);
    void ReleaseKey(const void* owner);
    void Task();
    // Registers one depth-sorted group per live root with the renderer, in
    // the view it holds now (L3DEffectDraw.cpp).
    void Draw();
    // The depth-sorted drawing's callback of effect elements; `userData` is
    // the address of a page's L3D_EFFECT_DRAWKEY.
    static void _ZSDCallback(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                             const unsigned short* indices, uint32_t indexCount, uintptr_t userData);

    void _ReleaseAll();
    void _KillRoot(L3D_EFFECT_WORKROOT* root);
    L3D_EFFECT_WORKPART* _CreatePart(L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDEF* def,
                                     int32_t basePriority);
    void _InitPart(L3D_EFFECT_WORKPART* part, L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDEF* def,
                   int32_t basePriority);
    void _KillPart(L3D_EFFECT_WORKPART* part);
    void _SetPriority(L3D_EFFECT_WORKPART* part, int32_t priority);
    bool _TaskPart(L3D_EFFECT_WORKPART* part);

    L3DRenderer* renderer = nullptr;
    uint32_t definitionPack = 0;
    char definitionName[kNameMax + 1] = {};
    uint32_t pageCount = 0;
    zolt::DRef<L3D_EFFECT_PAGE> pages;
    uint32_t imageCount = 0;
    zolt::DRef<L3D_EFFECT_IMAGE> images;
    uint32_t modelCount = 0;
    zolt::DRef<L3D_EFFECT_MODEL> models;
    zolt::DList<L3D_EFFECT_DATA> dataSets;  // oldest first

    L3D_EFFECT_WORKROOT* firstRoot = nullptr;  // newest live root
    zolt::DList<L3D_EFFECT_WORKPART_ALLOC> partBlocks;
    uint32_t freePartCount = 0;
    zolt::DBuffer<L3D_EFFECT_WORKPART*, 256> freeParts;
    zolt::DList<L3D_EFFECT_WORKROOT_ALLOC> rootBlocks;
    uint32_t freeRootCount = 0;
    zolt::DBuffer<L3D_EFFECT_WORKROOT*, 128> freeRoots;
    uint32_t keyCount = 0;
    zolt::DBuffer<L3D_EFFECT_KEY, 64> keys;
    zolt::DList<L3D_EFFECT_TRACKER_ALLOC> trackerBlocks;
    uint32_t freeTrackerCount = 0;
    zolt::DBuffer<L3D_EFFECT_TRACKER*, 256> freeTrackers;
    // Draw parts, kept until Release and reused by every root of every Draw.
    zolt::DList<_L3D_EFFECT_ZSDPART_ALLOC> drawPartBlocks;
    zolt::DBuffer<_L3D_EFFECT_ZSDPART*, 64> drawParts;  // creation order
    uint32_t drawPartCount = 0;

private:
    // Fills the draw part for `part`; false when a trail has nothing to draw.
    bool _BuildDrawPart(_L3D_EFFECT_ZSDPART& draw, const L3D_EFFECT_WORKROOT& root, const L3D_EFFECT_WORKPART& part,
                        const L3D_EFFECT_IMAGE& image, const LMat& partView, const LMat& view);
    // Loading (L3DEffectLoad.cpp).
    void _LoadProp(zolt::DFile& file);
    void _LoadData(L3D_EFFECT_DATA& data, zolt::DFile& file);
    void _LoadDataPart(L3D_EFFECT_DATA& data, L3D_EFFECT_PARTDEF& def, zolt::DFile& file, uint32_t root,
                       int32_t part);
    void _CheckImage(const L3D_EFFECT_DATA& data, int32_t image, uint32_t root, int32_t part, uint32_t event);
    void _CheckModel(const L3D_EFFECT_DATA& data, int32_t model, uint32_t root, int32_t part, uint32_t event);
    // One update of a part in progress: its place on the run stack, where
    // its current run began and what its events did so far.
    struct _PartUpdate
    {
        L3D_EFFECT_WORKPART* part;
        uint32_t base;
        uint32_t runStart;
        bool colourChanged;
        bool ended;
    };
    // The frame step of an update, and its channels, transforms, colour and
    // trail once the events have run.
    _PartUpdate _BeginPart(L3D_EFFECT_WORKPART* part);
    void _FinishPart(L3D_EFFECT_WORKPART* part, bool colourChanged);
    // Runs one event (L3DEffectEvent.cpp); a part that must run its first
    // update at once is handed back in `runNow`.
    void _RunEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, bool& colourChanged, bool& ended,
                   L3D_EFFECT_WORKPART*& runNow);
    void _Jump(L3D_EFFECT_WORKPART* part, int32_t frame, int32_t which);
    // The started part when it must run at once, else null.
    L3D_EFFECT_WORKPART* _StartPart(L3D_EFFECT_WORKPART* part, int32_t number);
    void _RunImageEvent(L3D_EFFECT_WORKPART* part, const L3D_EFFECT_EVENT& event, bool& colourChanged);
    void _StepChannels(L3D_EFFECT_WORKPART* part, bool& colourChanged);
    void _StepTransforms(L3D_EFFECT_WORKPART* part);
    void _StepTracker(L3D_EFFECT_WORKPART* part);
    L3D_EFFECT_WORKPART* _TakePart();
    L3D_EFFECT_WORKROOT* _TakeRoot();
    L3D_EFFECT_TRACKER* _TakeTracker();
    void _UnloadGroups(L3D_EFFECT_DATA& data);

    // True when event `index` lies in a closed run of the update whose runs
    // start at `base` on the run stack.
    bool _Ran(uint32_t base, uint32_t index) const;

    // Updates waiting for a part they started at once (event 2), innermost last.
    uint32_t m_startDepth = 0;
    zolt::DBuffer<_PartUpdate, 16> m_waiting;
    // Closed runs of events that ran in the updates in progress: pairs of
    // {first index, index past the last}, each update above its caller's.
    uint32_t m_runCount = 0;
    zolt::DBuffer<uint32_t, 64> m_runs;
};
