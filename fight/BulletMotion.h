// Bullet types and motions: what a player script defines before it fires.
// A type names the model, the pool size and how bullets of the two players
// cancel; a motion is a small timed program for one bullet of a type. The
// motion language is read here from the texts of a definition's events into
// commands; the bullets run them (Bullet.h). Texts give world units, degrees
// and frames; commands hold game units (1/1024), radians and frames.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "fight/Attack.h"
#include "graphics3d/L3DMath.h"

struct ZurRandom;

namespace kw {

class Bullet;
struct BulletMotion;
struct LevelGroup;

// Kinds of motion commands.
enum MotionCommandKind : uint32_t {
    kCommandMove = 0,
    kCommandLockon = 1,
    kCommandRot = 2,
    kCommandDrot = 3,
    kCommandRotYTop = 4,
    kCommandGenRand = 5,
    kCommandGenSet = 6,
    kCommandGenPat = 7,
    kCommandGenColl = 8,
};

// The lockon words of a command, as the text names them.
enum : uint32_t { kLockonWordContinue = 0x1, kLockonWordXz = 0x2, kLockonWordRotx = 0x4 };

// Axis codes of a collision generation.
enum : uint32_t { kCollideX = 0, kCollideY = 1, kCollideZ = 2, kCollideXz = 3 };

// The number of direction patterns ("r1" to "r5").
constexpr uint32_t kDirectionPatterns = 5;

// A child bullet template: its motion, where it starts and how it is turned
// in its parent's axes, and its aim offset from the target.
struct BulletBind {
    BulletMotion* motion = nullptr;
    int32_t offset[3] = {0, 0, 0};        // game units
    LQuat rotation = {0, 0, 0, 1};
    int32_t targetOffset[3] = {0, 0, 0};  // game units
};

struct MotionCommand {
    uint32_t frame = 0;  // the age in the normal state at which it runs
    uint32_t kind = kCommandMove;
    // move: game units per frame.
    int32_t speed = 0, speedGoal = 0, speedAccel = 0;
    // lockon: kLockonWord* bits and radians.
    uint32_t lockonWords = 0;
    float turn = 0.0f, turnLimit = 0.0f, turnStep = 0.0f;
    // rot and drot: a random rotation, radians.
    float axisMin[3] = {0, 0, 0}, axisRange[3] = {0, 0, 0};
    float angleMin = 0.0f, angleRange = 0.0f;
    // genRand, genSet, genPat: frames between generations, how many, and
    // the pattern index (genPat).
    int32_t interval = 0, count = 0;
    uint32_t pattern = 0;
    // genColl: a kCollide* code and the exit word.
    uint32_t axisCode = kCollideX;
    bool exit = false;
    // Generation commands: the event's binds, copied.
    std::vector<BulletBind> binds;
};

class BulletManager;

// Owned by the manager's type list; scripts hold its address as a handle.
struct BulletType {
    uint32_t owner = 0;  // the defining player's index; its bullets are that player's
    NotifyList notifyList;  // applied to the opposing player on a hit
    NotifyList eraseList;   // scoretips an erased bullet leaves
    int32_t victimLevel = 0, victimCost = 0;
    LevelGroup* victimGroup = nullptr;
    int32_t erosionLevel = 0, erosionCost = 0;
    LevelGroup* erosionGroup = nullptr;  // only with level and cost above 0
    int32_t poolSize = 0;
    std::vector<Bullet*> bullets;  // every bullet of the pool, owned
    // The free bullets: a ring over poolSize slots, taken at freeStart and
    // returned behind the last free one.
    std::vector<Bullet*> freeRing;
    uint32_t freeStart = 0;
    uint32_t freeCount = 0;
    uint32_t queued = 0;  // requests of this type waiting in the queue
};

// Motion flags.
enum : uint32_t { kMotionNoCollision = 0x1, kMotionFreeOfBox = 0x2 };

// Owned by the manager's motion list; scripts hold its address as a handle.
struct BulletMotion {
    BulletType* type = nullptr;
    uint32_t flags = 0;
    int32_t timeout = 0;  // frames in the normal state; 0 never
    // Empty: the type's list serves.
    NotifyList notifyList;
    NotifyList eraseList;
    std::vector<MotionCommand> commands;
};

// One event of a motion definition as the script gave it. Texts are never
// null (the empty text when absent); a rotation is none, one text ("rot")
// or an array of texts ("rots"), told apart by rotationCount.
struct MotionEvent {
    int32_t frame = 0;
    const wchar_t* move = L"";
    const wchar_t* lockon = L"";
    const wchar_t* const* rotation = nullptr;
    uint32_t rotationCount = 0;
    const wchar_t* const* frameRotation = nullptr;
    uint32_t frameRotationCount = 0;
    bool rotYTop = false;
    const wchar_t* genRand = L"";
    const wchar_t* genSet = L"";
    const wchar_t* genPat = L"";
    const wchar_t* genColl = L"";
    std::vector<BulletBind> binds;
};

// Appends the commands of one event in the language's order: move, lockon,
// rot, drot, rotYTop, then (only with binds) genRand, genSet, genPat,
// genColl. A genPat without a pattern name, a genColl without an axis or a
// negative count is reported as a script error and gives false; nothing of
// the event is appended then.
bool appendEventCommands(const MotionEvent& event, std::vector<MotionCommand>& commands);

// The readers of single texts, each filling the fields of its kind; the
// generation readers give false after a script error.
void readMoveText(const wchar_t* text, MotionCommand& command);
void readLockonText(const wchar_t* text, MotionCommand& command);
// One text: a random rotation; two or more: a fixed rotation. Needs count > 0.
void readRotationTexts(const wchar_t* const* texts, uint32_t count, MotionCommand& command);
bool readGenerationText(const wchar_t* text, uint32_t kind, MotionCommand& command);
bool readCollisionText(const wchar_t* text, MotionCommand& command);

// A bind's rotation: identity for a zero axis or |degrees| < 0.0001.
LQuat bindRotation(const float axis[3], float degrees);

// A rot or drot command's rotation: the angle drawn first, then the axis
// x, y, z, each from one output of the generator; an angle under 0.000001
// draws nothing more. A zero axis gives the identity.
LQuat drawRotation(const MotionCommand& command, ZurRandom* random);

// The direction pattern `index` (0 to 4): quaternions that turn +Z onto its
// directions. Counts 4, 6, 8, 20 and 12.
uint32_t directionCount(uint32_t index);
void buildDirectionPattern(uint32_t index, LQuat* out);

// Quaternion helpers with defined results for degenerate input.
LQuat quatMultiply(const LQuat& a, const LQuat& b);  // a x b: b turns first
LQuat quatAxisAngle(const float axis[3], float radians);  // identity for a zero axis
// Row `row` (0 x, 1 y, 2 forward) of the rotation matrix of q.
void quatRow(const LQuat& q, uint32_t row, float out[3]);
// The angle between two directions: 0 when either has length 0; the cosine
// clamped to [-1, 1].
float angleBetween(const float a[3], const float b[3]);
// Normalises in place; false (and v left) for a zero length.
bool normalize3(float v[3]);

}  // namespace kw
