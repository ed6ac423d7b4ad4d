/*
 * Reads notify and erase lists from script tables, applies them to a player's parameter table, and
 * gives Squirrel scripts native functions for attack defines. readPairList builds one list and
 * readNotifyLists fills both from their keys. applyNotifyPairs and addNotifyPairs walk a list in
 * order and write through Parameter::set. Each native finds the calling player as the owner of its
 * script context, hands defines out as integer handles through returnScriptHandle, and resolves
 * handles back only through the player's attackDefineOf before storing one in currentAttack.
 */
#include "fight/Attack.h"

#include <cmath>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "fight/Object.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

int32_t wrappingAdd(int32_t a, int32_t b)
{
    // Adding as unsigned wraps modulo 2^32 with no signed overflow; for example, 0x7fffffff + 1
    // gives -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool conditionHolds(const std::vector<Parameter>& parameters, const ParameterCondition& condition)
{
    // A 64-bit sum cannot overflow however many 32-bit values are added. Indices outside the table
    // add nothing, so a condition that names only such indices sums to 0 and holds whenever its
    // threshold is 0 or below.
    int64_t sum = 0;
    for (int32_t i : condition.indices)
        if (i >= 0 && static_cast<size_t>(i) < parameters.size())
            sum += parameters[i].value;
    return sum >= condition.threshold;
}

}  // namespace

NotifyList readPairList(const ScriptObject& value, bool clampCounts, uint32_t indexCount, const wchar_t* what)
{
    NotifyList list;
    // Integer halving drops an odd last element.
    int32_t n = value.size() / 2;
    for (int32_t i = 0; i < n; ++i) {
        NotifyPair pair{value.getIntAt(2 * i), value.getIntAt(2 * i + 1)};
        // The array's own end mark stops reading, and anything after it is ignored.
        if (pair.index == -1)
            break;
        // With kAnyParameterCount only negative indices are checked, against a bound of 0x7fffffff
        // that they fail anyway. With a real count, every index is checked against it. After a
        // refused index, reading stops with the pairs already read.
        if (indexCount != kAnyParameterCount || pair.index < 0) {
            if (!scriptCheckIndex(pair.index, indexCount == kAnyParameterCount ? 0x7fffffffu : indexCount,
                                  what))
                break;
        }
        if (clampCounts && pair.delta < 0)
            pair.delta = 0;
        list.push_back(pair);
    }
    // The end pair is always appended, so even an empty array gives a one-pair list, which is
    // different from the empty vector that means no list.
    list.push_back({-1, 0});
    return list;
}

NotifyLists readNotifyLists(const ScriptObject& table, bool allowNull, uint32_t parameterCount)
{
    NotifyLists lists;
    ScriptObject notify = table.get(L"notifyPlayers");
    // For example, a table without "notifyPlayers" gives an empty notify vector when allowNull is
    // true, and the list {-1, 0} when it is false.
    if (!notify.isNull())
        lists.notify = readPairList(notify, false, parameterCount, L"parameter");
    else if (!allowNull)
        lists.notify.push_back({-1, 0});
    ScriptObject erase = table.get(L"eraseScoretips");
    if (!erase.isNull())
        lists.erase = readPairList(erase, true, kAnyParameterCount, L"scoretip define");
    else if (!allowNull)
        lists.erase.push_back({-1, 0});
    return lists;
}

void applyNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list)
{
    for (const NotifyPair& pair : list) {
        // Stops at the end pair; a vector that has none is walked to its end.
        if (pair.index == -1)
            break;
        if (pair.index < 0 || static_cast<size_t>(pair.index) >= parameters.size())
            continue;
        Parameter& p = parameters[pair.index];
        // The sum uses current values, so earlier pairs of this list count. With condition indices
        // {1, 2}, a threshold of 10 and values 4 and 6, the sum 10 reaches the threshold and the
        // pair is skipped.
        if (p.condition.count() != 0 && conditionHolds(parameters, p.condition))
            continue;
        p.set(wrappingAdd(p.value, pair.delta));
    }
}

void addNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list)
{
    for (const NotifyPair& pair : list) {
        if (pair.index == -1)
            break;
        if (pair.index < 0 || static_cast<size_t>(pair.index) >= parameters.size())
            continue;
        Parameter& p = parameters[pair.index];
        p.set(wrappingAdd(p.value, pair.delta));
    }
}

int32_t damageRotation(const int32_t d[3], int32_t ownRotation)
{
    // Only the x and z parts count; a difference that is purely vertical keeps the victim's
    // facing.
    if (d[0] == 0 && d[2] == 0)
        return ownRotation;
    const float k = 1.0f / 1024.0f;
    // Widening to 64 bits lets -INT32_MIN be formed without overflow. volatile makes each value be
    // stored as a float, so every step is rounded to float precision.
    volatile float x = static_cast<float>(-static_cast<int64_t>(d[0])) * k;
    volatile float z = static_cast<float>(-static_cast<int64_t>(d[2])) * k;
    // For example, d = (0, 0, -1024) gives x = 0, z = 1 and atan2 = 0.
    volatile float a = static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(z)));
    return toUnit(wrapRadians(a));
}

void setParameterCondition(Parameter& parameter, const ScriptObject& indices, int32_t threshold,
                           uint32_t parameterCount)
{
    // Every index is checked before anything is stored, so a bad index returns with the condition
    // still as it was.
    int32_t n = indices.size();
    std::vector<int32_t> copy;
    for (int32_t i = 0; i < n; ++i) {
        int32_t index = indices.getIntAt(i);
        if (!scriptCheckIndex(index, parameterCount, L"parameter"))
            return;
        copy.push_back(index);
    }
    parameter.condition.indices = copy;
    parameter.condition.threshold = copy.empty() ? 0 : threshold;
}

int64_t scriptHandleValue(const ScriptObject& value)
{
    const HSQOBJECT& o = value.handle();
    // Integers pass through unchanged, floats are truncated toward zero, and any other type gives
    // -1.
    if (o._type == OT_INTEGER)
        return o._unVal.nInteger;
    if (o._type == OT_FLOAT)
        return static_cast<int64_t>(o._unVal.fFloat);
    return -1;
}

void returnScriptHandle(ScriptObject& result, HSQUIRRELVM vm, const void* record)
{
    sq_pushinteger(vm, static_cast<SQInteger>(reinterpret_cast<intptr_t>(record)));
    // The integer is pushed only to be captured as an object; popping it afterwards leaves the VM
    // stack as it was.
    result = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
}

namespace {

// The player that owns the calling context; null (after a script error)
// when the context has none.
Player* callingPlayer(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // The owner is taken to be a Player; a context without an owner reports the error in
    // callingPlayer.
    Player* player = context ? static_cast<Player*>(context->foreign().owner) : nullptr;
    if (!player)
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: no player owns this script", L"");
    return player;
}

void playerDefineAttack(ScriptObject& result, HSQUIRRELVM vm, ScriptObject table)
{
    Player* player = callingPlayer(vm);
    if (!player)
        return;
    // allowNull is false, so both lists exist, each ending with at least its end pair.
    NotifyLists lists = readNotifyLists(table, false, static_cast<uint32_t>(player->parameters.size()));
    returnScriptHandle(result, vm, player->defineAttack(lists));
}

void playerGetAttackDefine(ScriptObject& result, HSQUIRRELVM vm)
{
    Player* player = callingPlayer(vm);
    if (player)
        returnScriptHandle(result, vm, player->currentAttack);
}

void playerSetAttackDefine(HSQUIRRELVM vm, ScriptObject handle)
{
    Player* player = callingPlayer(vm);
    if (!player)
        return;
    int64_t value = scriptHandleValue(handle);
    // Handle 0 clears the current attack.
    if (value == 0) {
        player->currentAttack = nullptr;
        return;
    }
    // The handle is looked up in this player's own defines, so a stale handle or one from another
    // player is refused and never followed.
    AttackDefine* define = player->attackDefineOf(value);
    if (!define) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: not an attack define(%lld)", L"",
                  static_cast<long long>(value));
        return;
    }
    player->currentAttack = define;
}

void playerClearAttackDefine(HSQUIRRELVM vm)
{
    Player* player = callingPlayer(vm);
    if (player)
        player->currentAttack = nullptr;
}

void playerSetParameterCondition(HSQUIRRELVM vm, int32_t index, ScriptObject indices, int32_t threshold)
{
    Player* player = callingPlayer(vm);
    if (!player)
        return;
    const uint32_t count = static_cast<uint32_t>(player->parameters.size());
    // index is checked before it is used to pick the parameter; setParameterCondition then checks
    // each listed index against the same count.
    if (!scriptCheckIndex(index, count, L"parameter"))
        return;
    setParameterCondition(player->parameters[index], indices, threshold, count);
}

}  // namespace

void defineAttackNatives(ScriptContext& context)
{
    ScriptObject root = context.getRootTable();
    root.bindNative(L"playerDefineAttack", playerDefineAttack);
    root.bindNative(L"playerGetAttackDefine", playerGetAttackDefine);
    root.bindNative(L"playerSetAttackDefine", playerSetAttackDefine);
    root.bindNative(L"playerClearAttackDefine", playerClearAttackDefine);
    root.bindNative(L"playerSetParameterCondition", playerSetParameterCondition);
}

}  // namespace kw
