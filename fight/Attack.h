// Attacks and their hits as the fighting engine applies them: notify lists
// (pairs of a player parameter index and a signed delta) change a victim's
// parameters, erase lists (pairs of a scoretip define index and a count)
// name the scoretips a cancelled bullet releases. Both lists end with a pair
// whose first value is -1. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ScriptObject.h"
#include "fight/Parameter.h"

class ScriptContext;

namespace kw {

struct NotifyPair {
    int32_t index;
    int32_t delta;  // the count in an erase list, never negative
};

// A list ending with its {-1, 0} pair; an empty vector is "no list".
using NotifyList = std::vector<NotifyPair>;

// The pairs before the end pair.
inline size_t notifyCount(const NotifyList& list)
{
    return list.empty() ? 0 : list.size() - 1;
}

struct NotifyLists {
    NotifyList notify;
    NotifyList erase;
};

// Parameter count of readNotifyLists when the parameters are not known yet:
// only negative indices other than the end mark are refused.
constexpr uint32_t kAnyParameterCount = 0xffffffffu;

// Reads "notifyPlayers" and "eraseScoretips" of a script table: an array read
// as consecutive pairs (an odd last element ignored, floats truncated), a
// pair with index -1 ends it; erase counts below 1 become 0. A key that is
// absent or null gives no list with allowNull, else a list of the end pair
// alone. A notify index at or above parameterCount (or negative) is a fatal
// script error, as is a value without a size.
NotifyLists readNotifyLists(const ScriptObject& table, bool allowNull, uint32_t parameterCount);
// One such list from an array value; `what` names the index in the error.
NotifyList readPairList(const ScriptObject& value, bool clampCounts, uint32_t indexCount, const wchar_t* what);

// One attack of a player: the lists copied from its table, both present.
class AttackDefine {
public:
    NotifyList notify;
    NotifyList erase;
};

// Applies the pairs in order to the table: a pair whose parameter has a
// condition is skipped while the values of the listed parameters add up to
// its threshold or more; otherwise value + delta is stored, clamped when the
// parameter is ranged. A later pair sees what earlier pairs changed. Indices
// outside the table are skipped.
void applyNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list);

// The same without conditions, as a scoretip's arrival applies its list.
void addNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list);

// The facing that looks back along d (victim position minus attacker or
// bullet, game units): the victim's own rotation when d has no horizontal
// part, else atan2(-d.x, -d.z) in [0, 2 pi] as a stored angle.
int32_t damageRotation(const int32_t d[3], int32_t ownRotation);

// Sets a parameter's condition from a script array of indices and a
// threshold; an empty array removes it (threshold 0). An index outside
// [0, parameterCount) is a fatal script error and leaves the condition as
// it was.
void setParameterCondition(Parameter& parameter, const ScriptObject& indices, int32_t threshold,
                           uint32_t parameterCount);

// Records cross to scripts as integers holding their address (all 64 bits);
// natives look every handle a script gives back up in the owner's lists and
// never follow one. A value that is not a number reads as -1, which no
// record has as its address.
int64_t scriptHandleValue(const ScriptObject& value);
void returnScriptHandle(ScriptObject& result, HSQUIRRELVM vm, const void* record);

// Registers playerDefineAttack, playerGetAttackDefine, playerSetAttackDefine,
// playerClearAttackDefine and playerSetParameterCondition into a player's
// context (the owner of the calling context is the player). Attack handles
// are looked up in the calling player's own list: playerSetAttackDefine takes
// 0 or a live define of that list, anything else is a script error; a
// parameter index outside the player's table is one too.
void defineAttackNatives(ScriptContext& context);

}  // namespace kw
