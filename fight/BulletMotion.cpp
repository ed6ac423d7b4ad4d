/*
 * Turns the texts of a bullet motion event into MotionCommand records, and supplies the quaternion
 * and direction helpers that bullets use to run those commands. appendEventCommands is the entry
 * point: for each text present it builds one command in a fixed order, calling the move, lockon,
 * rotation, generation and collision readers. Each reader walks its text item by item through
 * firstItem and nextItem. Rotation commands keep an axis and an angle as minimum plus range, which
 * drawRotation later turns into a quaternion. A genPat command's pattern index selects one of the
 * static direction tables, which buildDirectionPattern turns into one quaternion per direction.
 */
#include "fight/BulletMotion.h"

#include <cmath>
#include <cwchar>

#include "app/SingleFloat.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace kw {

namespace {

// Below this value an angle, or the sum of the absolute axis components, counts as zero in
// drawRotation and in the fixed-rotation path of readRotationTexts.
constexpr float kTiny = 0.000001f;

// The number at the start of an item, as the run-time library reads it:
// reading stops at the first character that cannot continue a number.
float readFloat(const wchar_t* item)
{
    // A text with no leading number reads as 0, because wcstod returns 0 when nothing converts;
    // the end of a text reads as 0 in the same way.
    volatile float value = static_cast<float>(std::wcstod(item, nullptr));
    return value;
}

int32_t readInt(const wchar_t* item)
{
    // Base 0 lets the text pick the base: "010" reads as 8 and "0x10" as 16.
    return static_cast<int32_t>(std::wcstol(item, nullptr, 0));
}

float radians(float degrees)
{
    // For example, 180 degrees gives about 3.1415927.
    volatile float value = degrees * kRadiansPerDegree;
    return value;
}

void scriptError(const wchar_t* what, const wchar_t* text)
{
    // The context tag is left empty, and the offending text follows the message in parentheses.
    zurReport(0, L"[%ls] Script Error: %ls(%ls)", L"", what, text);
}

// The first item of a text, and the item after one; both stop at the end.
const wchar_t* firstItem(const wchar_t* text)
{
    return zurStrSkipBlank(text);
}

const wchar_t* nextItem(const wchar_t* item)
{
    // At the terminator the item stays put, so a reader that asks for more items than the text
    // holds keeps reading 0 instead of running past the end.
    return *item ? zurStrNextItem(item) : item;
}

// Four numbers x, y, z, degrees; the position after them.
const wchar_t* readAxisAngle(const wchar_t* p, float out[4])
{
    // Missing trailing numbers read as 0: "0 1 0" gives the axis (0, 1, 0) and 0 degrees.
    for (int i = 0; i < 4; ++i) {
        out[i] = readFloat(p);
        p = nextItem(p);
    }
    return p;
}

// r1 to r5, as (x, y, z) before normalisation.
const float kR1[][3] = {
    {0.816497f, -0.471405f, -0.333333f}, {-0.816497f, -0.471405f, -0.333333f}, {0, 0, 1}, {0, 0.609476f, 0}};
const float kR2[][3] = {{0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
const float kR3[][3] = {
    {-0.816497f, -0.472938f, 0.331154f}, {-0.816497f, 0.472938f, -0.331155f}, {0, 0.941261f, 0.337680f},
    {0, 0, 1},
    {0, -0.941261f, -0.337680f},
    {0, 0, -1},
    {0.816497f, 0.472938f, -0.331154f},
    {0.816497f, -0.472938f, 0.331155f}};
const float kR4[][3] = {
    {-0.356822f, -0.872678f, 0.333333f}, {0.356822f, -0.872678f, 0.333333f}, {0.577350f, -0.745356f, -0.333333f},
    {0, -0.666667f, -0.745356f},         {-0.577350f, -0.745356f, -0.333333f}, {-0.577350f, -0.333333f, 0.745356f},
    {0.577350f, -0.333333f, 0.745356f},  {0.934172f, -0.127322f, -0.333333f}, {0, 0, -1},
    {-0.934172f, -0.127322f, -0.333333f}, {-0.934172f, 0.127322f, 0.333333f}, {0, 0, 1},
    {0.934172f, 0.127322f, 0.333333f},   {0.577350f, 0.333333f, -0.745356f},  {-0.577350f, 0.333333f, -0.745356f},
    {-0.577350f, 0.745356f, 0.333333f},  {0, 0.666667f, 0.745356f},           {0.577350f, 0.745356f, 0.333333f},
    {0.356822f, 0.872678f, -0.333333f},  {-0.356822f, 0.872678f, -0.333333f}};
const float kR5[][3] = {
    {-0.525731f, -0.723607f, 0.447214f}, {-0.850651f, 0.276393f, 0.447214f}, {0, 0.894427f, 0.447214f},
    {0.850651f, 0.276393f, 0.447214f},   {0.525731f, -0.723607f, 0.447214f}, {0, -0.894427f, -0.447214f},
    {-0.850651f, -0.276393f, -0.447214f}, {-0.525731f, 0.723607f, -0.447214f}, {0.525731f, 0.723607f, -0.447214f},
    {0.850651f, -0.276393f, -0.447214f}, {0, 0, 1},                          {0, 0, -1}};

// A direction table and its row count.
struct Pattern {
    const float (*directions)[3];
    uint32_t count;
};
// Index i answers to the script name "r" followed by i + 1 in readGenerationText, and each count
// must equal the row count of its table.
const Pattern kPatterns[kDirectionPatterns] = {{kR1, 4}, {kR2, 6}, {kR3, 8}, {kR4, 20}, {kR5, 12}};

// Stored as x, y, z, w.
const LQuat kIdentity = {0, 0, 0, 1};

}  // namespace

// ---- quaternions ------------------------------------------------------------------------------

LQuat quatMultiply(const LQuat& a, const LQuat& b)
{
    // Hamilton product with w last; a kIdentity on either side returns the other operand
    // unchanged.
    LQuat out;
    out.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    out.y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    out.z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    out.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return out;
}

bool normalize3(float v[3])
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated comparison also rejects a NaN length, and the finiteness test rejects an
    // infinite one, so v is left as given in both cases.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
    return true;
}

LQuat quatAxisAngle(const float axis[3], float radians)
{
    float a[3] = {axis[0], axis[1], axis[2]};
    if (!normalize3(a))
        return kIdentity;
    // The half angle feeds sin and cos: 180 degrees about (0, 1, 0) gives about (0, 1, 0, 0).
    float h = radians * 0.5f;
    float s = std::sin(h);
    return LQuat{a[0] * s, a[1] * s, a[2] * s, std::cos(h)};
}

void quatRow(const LQuat& q, uint32_t row, float out[3])
{
    LMat m;
    // Builds the whole matrix on every call and copies one row; row is used unchecked, so it must
    // be 0, 1 or 2.
    LMat::RotationQuaternion(m, q);
    out[0] = m.m[row][0];
    out[1] = m.m[row][1];
    out[2] = m.m[row][2];
}

float angleBetween(const float a[3], const float b[3])
{
    float la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 0.0f;
    // Rounding can push the cosine just past ±1, where acos would give NaN, so those cases return
    // 0 and pi directly.
    float c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
    if (c > 1.0f)
        return 0.0f;
    if (c < -1.0f)
        return 3.1415927f;
    return std::acos(c);
}

// ---- texts ------------------------------------------------------------------------------------

void readMoveText(const wchar_t* text, MotionCommand& command)
{
    const wchar_t* p = firstItem(text);
    // A single number means constant speed, with the goal equal to the speed and no acceleration;
    // "2 5 0.1" gives speed 2, goal 5 and accel 0.1, each passed through toUnit.
    command.speed = toUnit(readFloat(p));
    command.speedGoal = command.speed;
    command.speedAccel = 0;
    p = nextItem(p);
    if (*p) {
        command.speedGoal = toUnit(readFloat(p));
        p = nextItem(p);
        if (*p)
            command.speedAccel = toUnit(readFloat(p));
    }
}

void readLockonText(const wchar_t* text, MotionCommand& command)
{
    const wchar_t* p = firstItem(text);
    // A single number means turn equals limit with no step. Further numbers are taken only while
    // the next item starts with a digit, so "30 continue" sets no limit and goes straight to the
    // words.
    command.turn = radians(readFloat(p));
    command.turnLimit = command.turn;
    command.turnStep = 0.0f;
    command.lockonWords = 0;
    p = nextItem(p);
    if (!*p)
        return;
    if (zurCharIsDigit(*p)) {
        command.turnLimit = radians(readFloat(p));
        p = nextItem(p);
        if (!*p)
            return;
        if (zurCharIsDigit(*p)) {
            command.turnStep = radians(readFloat(p));
            p = nextItem(p);
        }
    }
    // Words are matched without regard to case and unknown words are ignored; the loop ends when
    // the token reader returns an empty word.
    wchar_t word[33];
    for (;;) {
        p = zurStrReadToken(p, word, 33, false);
        if (!word[0])
            break;
        if (zurStrEqualNoCase(word, L"continue", 0xFFFFFFFFu))
            command.lockonWords |= kLockonWordContinue;
        else if (zurStrEqualNoCase(word, L"xz", 0xFFFFFFFFu))
            command.lockonWords |= kLockonWordXz;
        else if (zurStrEqualNoCase(word, L"rotx", 0xFFFFFFFFu))
            command.lockonWords |= kLockonWordRotx;
    }
}

void readRotationTexts(const wchar_t* const* texts, uint32_t count, MotionCommand& command)
{
    // Every range starts at 0, so a fixed rotation leaves both ranges at 0 and drawRotation then
    // reproduces axisMin and angleMin exactly.
    for (int i = 0; i < 3; ++i)
        command.axisMin[i] = command.axisRange[i] = 0.0f;
    command.angleMin = command.angleRange = 0.0f;
    // With one text, the first four numbers are the minimum axis and degrees, and an optional
    // second four give the maxima, stored as differences. "0 1 0 10 0 1 0 30" gives axisMin (0, 1,
    // 0), axisRange 0, angleMin 10° and angleRange 20°, both in radians.
    if (count == 1) {
        float first[4];
        const wchar_t* p = readAxisAngle(firstItem(texts[0]), first);
        for (int i = 0; i < 3; ++i)
            command.axisMin[i] = first[i];
        command.angleMin = radians(first[3]);
        if (!*p)
            return;
        for (int i = 0; i < 3; ++i) {
            command.axisRange[i] = readFloat(p) - first[i];
            p = nextItem(p);
        }
        if (*p)
            command.angleRange = radians(readFloat(p) - first[3]);
        return;
    }
    // With two or more texts, the axis-angle pairs are composed in order into one quaternion,
    // which is then turned back into a single axis and angle with no range.
    LQuat q = kIdentity;
    for (uint32_t n = 0; n < count; ++n) {
        float v[4];
        readAxisAngle(firstItem(texts[n]), v);
        q = quatMultiply(q, quatAxisAngle(v, wrapRadians(radians(v[3]))));
    }
    // Renormalises the product to remove rounding drift; a zero quaternion falls back to the
    // identity.
    float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (length > 0.0f) {
        q.x /= length;
        q.y /= length;
        q.z /= length;
        q.w /= length;
    } else {
        q = kIdentity;
    }
    float axis[3] = {q.x, q.y, q.z};
    // A nearly identity product has an axis too short to normalise; it becomes zero, which
    // drawRotation turns into the identity.
    if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < kTiny || !normalize3(axis))
        axis[0] = axis[1] = axis[2] = 0.0f;
    for (int i = 0; i < 3; ++i)
        command.axisMin[i] = axis[i];
    // Clamping keeps acos defined; w = 1 gives angle 0 and w = 0 gives pi.
    float w = q.w > 1.0f ? 1.0f : (q.w < -1.0f ? -1.0f : q.w);
    command.angleMin = 2.0f * std::acos(w);
}

bool readGenerationText(const wchar_t* text, uint32_t kind, MotionCommand& command)
{
    const wchar_t* p = firstItem(text);
    // The interval comes first, then the count; a missing count reads as 0.
    command.interval = readInt(p);
    p = nextItem(p);
    command.count = readInt(p);
    command.pattern = 0;
    // Only the count is checked, and the interval is accepted as read.
    if (command.count < 0) {
        scriptError(L"bullet generation count is negative", text);
        return false;
    }
    // Only genPat reads a pattern name; the other kinds keep pattern 0.
    if (kind != kCommandGenPat)
        return true;
    p = nextItem(p);
    wchar_t name[11];
    // The name is compared with r1 to r5 without regard to case, so "R3" gives pattern 2.
    zurStrReadToken(p, name, 11, false);
    static const wchar_t* const kNames[kDirectionPatterns] = {L"r1", L"r2", L"r3", L"r4", L"r5"};
    for (uint32_t i = 0; i < kDirectionPatterns; ++i) {
        if (zurStrEqualNoCase(name, kNames[i], 0xFFFFFFFFu)) {
            command.pattern = i;
            return true;
        }
    }
    scriptError(L"unknown bullet pattern", text);
    return false;
}

bool readCollisionText(const wchar_t* text, MotionCommand& command)
{
    wchar_t word[33];
    // The first token is the axis, and its index in kAxes is the kCollide code: "xz" gives 3.
    const wchar_t* p = zurStrReadToken(text, word, 33, false);
    static const wchar_t* const kAxes[] = {L"x", L"y", L"z", L"xz"};
    bool found = false;
    for (uint32_t i = 0; i < 4 && !found; ++i) {
        if (zurStrEqualNoCase(word, kAxes[i], 0xFFFFFFFFu)) {
            command.axisCode = i;
            found = true;
        }
    }
    if (!found) {
        scriptError(L"unknown bullet collision axis", text);
        return false;
    }
    // exit is cleared first and then set by any later "exit" token; other tokens are ignored.
    command.exit = false;
    for (;;) {
        p = zurStrReadToken(p, word, 33, false);
        if (!word[0])
            break;
        if (zurStrEqualNoCase(word, L"exit", 0xFFFFFFFFu))
            command.exit = true;
    }
    return true;
}

bool appendEventCommands(const MotionEvent& event, std::vector<MotionCommand>& commands)
{
    // An event with a negative frame adds nothing and still counts as success.
    if (event.frame < 0)
        return true;
    // Built aside first, so that a rejected event leaves nothing behind.
    std::vector<MotionCommand> built;
    // base carries only the frame, and every command starts as a copy of it.
    MotionCommand base;
    base.frame = static_cast<uint32_t>(event.frame);
    if (*event.move) {
        built.push_back(base);
        built.back().kind = kCommandMove;
        readMoveText(event.move, built.back());
    }
    if (*event.lockon) {
        built.push_back(base);
        built.back().kind = kCommandLockon;
        readLockonText(event.lockon, built.back());
    }
    if (event.rotationCount > 0) {
        built.push_back(base);
        built.back().kind = kCommandRot;
        readRotationTexts(event.rotation, event.rotationCount, built.back());
    }
    if (event.frameRotationCount > 0) {
        built.push_back(base);
        built.back().kind = kCommandDrot;
        readRotationTexts(event.frameRotation, event.frameRotationCount, built.back());
    }
    if (event.rotYTop) {
        built.push_back(base);
        built.back().kind = kCommandRotYTop;
    }
    // Without binds, the genRand, genSet, genPat and genColl texts are ignored.
    if (!event.binds.empty()) {
        const wchar_t* const texts[3] = {event.genRand, event.genSet, event.genPat};
        for (uint32_t i = 0; i < 3; ++i) {
            if (!*texts[i])
                continue;
            MotionCommand command = base;
            // Relies on genRand, genSet and genPat having consecutive kinds, in the same order as
            // texts.
            command.kind = kCommandGenRand + i;
            if (!readGenerationText(texts[i], command.kind, command))
                return false;
            command.binds = event.binds;
            built.push_back(std::move(command));
        }
        if (*event.genColl) {
            MotionCommand command = base;
            command.kind = kCommandGenColl;
            if (!readCollisionText(event.genColl, command))
                return false;
            command.binds = event.binds;
            built.push_back(std::move(command));
        }
    }
    // Moved into commands only after every reader has succeeded.
    for (MotionCommand& command : built)
        commands.push_back(std::move(command));
    return true;
}

// ---- rotations --------------------------------------------------------------------------------

LQuat bindRotation(const float axis[3], float degrees)
{
    // A null axis or a near-zero angle gives the identity without reading the axis.
    if (!axis || std::fabs(degrees) < 0.0001f)
        return kIdentity;
    float a[3] = {axis[0], axis[1], axis[2]};
    if (!normalize3(a))
        return kIdentity;
    // Half the angle, converted from degrees to radians, as quatAxisAngle does.
    volatile float h = degrees * kRadiansPerDegree * 0.5f;
    float s = std::sin(h);
    return LQuat{a[0] * s, a[1] * s, a[2] * s, std::cos(h)};
}

LQuat drawRotation(const MotionCommand& command, ZurRandom* random)
{
    // With angleMin 0.2, angleRange 0.4 and randomUnit giving 0.5, the angle is 0.4 radians before
    // wrapping.
    volatile float angle = command.angleMin + command.angleRange * randomUnit(random);
    float wrapped = wrapRadians(angle);
    if (std::fabs(wrapped) < kTiny)
        return kIdentity;
    float axis[3];
    for (int i = 0; i < 3; ++i) {
        // Each component is axisMin plus a random fraction of axisRange.
        volatile float component = randomUnit(random) * command.axisRange[i] + command.axisMin[i];
        axis[i] = component;
    }
    if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) < kTiny)
        return kIdentity;
    return quatAxisAngle(axis, wrapped);
}

// ---- direction patterns -----------------------------------------------------------------------

uint32_t directionCount(uint32_t index)
{
    // An unknown index gives 0, so callers size out as 0.
    return index < kDirectionPatterns ? kPatterns[index].count : 0;
}

void buildDirectionPattern(uint32_t index, LQuat* out)
{
    // out must hold directionCount(index) quaternions; an unknown index writes nothing.
    if (index >= kDirectionPatterns)
        return;
    const Pattern& pattern = kPatterns[index];
    for (uint32_t i = 0; i < pattern.count; ++i) {
        const float* d = pattern.directions[i];
        // A direction already along +Z needs no turn.
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] >= 0.999f) {
            out[i] = kIdentity;
            continue;
        }
        // For a direction along -Z, the cross product below would be zero, so a half turn about Y
        // is used instead: sin(pi/2) = 1 and cos(pi/2) ≈ 0 give about (0, 1, 0, 0).
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] <= -0.999f) {
            out[i] = LQuat{0.0f, std::sin(1.5707964f), 0.0f, std::cos(1.5707964f)};
            continue;
        }
        float u[3] = {d[0], d[1], d[2]};
        // Table rows are not all unit length, so each is normalised before its angle is measured.
        normalize3(u);
        const float forward[3] = {0.0f, 0.0f, 1.0f};
        // (0, 0, 1) x u.
        float axis[3] = {-u[1], u[0], 0.0f};
        // Turning by the angle between +Z and u about their common perpendicular; u = (1, 0, 0)
        // gives the axis (0, 1, 0) and the angle pi/2.
        out[i] = quatAxisAngle(axis, angleBetween(forward, u));
    }
}

}  // namespace kw
