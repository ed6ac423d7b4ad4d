/*
 * Script natives that define bullet types and motions from script tables and queue bullets to be
 * fired. Every native first resolves the engine, the calling player and the bullet manager through
 * callerOf. bulletDefineType creates a type. bulletDefineMotion reads each event table into a
 * MotionEvent and passes it to appendEventCommands. bulletAdd queues one spawn. Handles coming
 * back from scripts are looked up with typeOf or motionOf before use. On the first failed read, a
 * native stops and leaves result unset or returns false.
 */
#include "fight/BulletNatives.h"

#include <cmath>
#include <memory>
#include <vector>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "fight/BulletManager.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"

namespace {

// The fields stay null unless callerOf finds a context with both a host and an owner.
struct Caller {
    kw::Engine* engine = nullptr;
    kw::Player* player = nullptr;
    kw::BulletManager* bullets = nullptr;
};

// The engine, the calling player and the manager; false (after a script
// error) when the context has none of them.
bool callerOf(HSQUIRRELVM vm, Caller& caller)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // Needs both host and owner; otherwise the fields stay null and the missing manager is
    // reported below.
    if (context && context->foreign().host && context->foreign().owner) {
        // The host pointer reaches kw::Engine through ::Engine, so kw::Engine must derive from
        // ::Engine for this static_cast.
        caller.engine = static_cast<kw::Engine*>(static_cast<Engine*>(context->foreign().host));
        caller.player = static_cast<kw::Player*>(context->foreign().owner);
        caller.bullets = caller.engine->bullets.get();
    }
    if (!caller.bullets) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: no bullet manager", L"");
        return false;
    }
    return true;
}

using kw::returnScriptHandle;
using kw::scriptHandleValue;

kw::BulletMotion* liveMotion(const Caller& caller, const ScriptObject& value)
{
    // motionOf gives null for a value that is not in the manager's motion list.
    kw::BulletMotion* motion = caller.bullets->motionOf(scriptHandleValue(value));
    if (!motion)
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: not a bullet motion(%lld)", L"",
                  static_cast<long long>(scriptHandleValue(value)));
    return motion;
}

// A Vec3 in game units; zero for null. False after a script error.
bool readOffset(const ScriptObject& value, int32_t out[3])
{
    // The offset is zeroed first, so a null value gives (0, 0, 0) and a failed read leaves zeros
    // behind.
    out[0] = out[1] = out[2] = 0;
    if (value.isNull())
        return true;
    float* v = value.getVec3();
    if (!v)
        return false;
    // Converts world units to game units.
    kw::toUnit3(v, out);
    return true;
}

int32_t sizeOf(const ScriptObject& value)
{
    // Callers treat a negative size as a failed read.
    return value.size();
}

// ---- definitions ------------------------------------------------------------------------------

void bulletDefineType(ScriptObject& result, HSQUIRRELVM vm, ScriptObject table)
{
    Caller caller;
    if (!callerOf(vm, caller))
        return;
    const wchar_t* geometryName = table.getString(L"geometryName");
    kw::NotifyLists lists =
        kw::readNotifyLists(table, false, static_cast<uint32_t>(caller.player->parameters.size()));
    int32_t count = table.getInt(L"count");
    // On a rejected count the native returns before any type is created.
    if (!scriptCheckCount(count, kw::BulletManager::kMaxPool, L"bullet count"))
        return;
    kw::BulletType* type = caller.bullets->defineType(
        caller.player->index, caller.player->folder, geometryName, table.getInt(L"victimLevel"),
        table.getInt(L"victimCost"), table.getInt(L"erosionLevel"), table.getInt(L"erosionCost"),
        count);
    // The lists are moved into the new type after defineType has created it.
    type->notifyList = std::move(lists.notify);
    type->eraseList = std::move(lists.erase);
    returnScriptHandle(result, vm, type);
}

// The texts of a rotation: "rot" alone, else the strings of "rots".
bool readRotation(const ScriptObject& event, const wchar_t* single, const wchar_t* many,
                  std::vector<const wchar_t*>& texts)
{
    // Cleared first, because bulletDefineMotion reuses the same vector for every event.
    texts.clear();
    // When "rot" is present it wins, and "rots" is not read.
    if (event.has(single)) {
        texts.push_back(event.getString(single));
        return true;
    }
    if (!event.has(many))
        return true;
    ScriptObject list = event.get(many);
    int32_t n = sizeOf(list);
    if (n < 0)
        return false;
    for (int32_t i = 0; i < n; ++i)
        texts.push_back(list.getStringAt(i));
    return true;
}

bool readBinds(const Caller& caller, const ScriptObject& event, std::vector<kw::BulletBind>& binds)
{
    if (!event.has(L"binds"))
        return true;
    ScriptObject list = event.get(L"binds");
    int32_t n = sizeOf(list);
    if (n < 0)
        return false;
    // The binds list is flat, with five entries per bind: motion, offset, axis, degrees and target
    // offset. Leftover entries are ignored, so a list of 7 gives one bind.
    for (int32_t i = 0; i + 5 <= n; i += 5) {
        kw::BulletBind bind;
        bind.motion = liveMotion(caller, list.getAt(i));
        if (!bind.motion || !readOffset(list.getAt(i + 1), bind.offset))
            return false;
        ScriptObject axis = list.getAt(i + 2);
        // A null axis keeps the identity rotation and skips the degrees entry.
        if (!axis.isNull()) {
            float* a = axis.getVec3();
            if (!a)
                return false;
            bind.rotation = kw::bindRotation(a, list.getFloatAt(i + 3));
        }
        if (!readOffset(list.getAt(i + 4), bind.targetOffset))
            return false;
        binds.push_back(bind);
    }
    return true;
}

void bulletDefineMotion(ScriptObject& result, HSQUIRRELVM vm, ScriptObject table)
{
    Caller caller;
    if (!callerOf(vm, caller))
        return;
    ScriptObject typeValue = table.get(L"type");
    kw::BulletType* type = caller.bullets->typeOf(scriptHandleValue(typeValue));
    if (!type) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: not a bullet type(%lld)", L"",
                  static_cast<long long>(scriptHandleValue(typeValue)));
        return;
    }
    // Held by unique_ptr until addMotion, so any early return frees the motion and the manager
    // never sees a partly built one.
    auto motion = std::make_unique<kw::BulletMotion>();
    motion->type = type;
    motion->flags = static_cast<uint32_t>(table.getInt(L"flags"));
    motion->timeout = table.getInt(L"timeout");
    kw::NotifyLists lists =
        kw::readNotifyLists(table, true, static_cast<uint32_t>(caller.player->parameters.size()));
    motion->notifyList = std::move(lists.notify);
    motion->eraseList = std::move(lists.erase);

    if (table.has(L"events")) {
        ScriptObject events = table.get(L"events");
        int32_t n = sizeOf(events);
        if (n < 0)
            return;
        // Reused for every event; event points into them only until the next readRotation, and
        // appendEventCommands reads them before that.
        std::vector<const wchar_t*> rotation, frameRotation;
        for (int32_t i = 0; i < n; ++i) {
            ScriptObject e = events.getAt(i);
            kw::MotionEvent event;
            event.frame = e.getInt(L"frame");
            // Negative frames are clamped to 0, so appendEventCommands never skips an event from
            // here.
            if (event.frame < 0)
                event.frame = 0;
            event.move = e.getString(L"move");
            event.lockon = e.getString(L"lockon");
            if (!readRotation(e, L"rot", L"rots", rotation) || !readRotation(e, L"drot", L"drots", frameRotation))
                return;
            // An empty vector may give a null pointer here; its count of 0 makes
            // appendEventCommands skip the rotation.
            event.rotation = rotation.data();
            event.rotationCount = static_cast<uint32_t>(rotation.size());
            event.frameRotation = frameRotation.data();
            event.frameRotationCount = static_cast<uint32_t>(frameRotation.size());
            event.rotYTop = e.getBool(L"rotYTop");
            event.genRand = e.getString(L"genRand");
            event.genSet = e.getString(L"genSet");
            event.genPat = e.getString(L"genPat");
            event.genColl = e.getString(L"genColl");
            if (!readBinds(caller, e, event.binds))
                return;
            if (!kw::appendEventCommands(event, motion->commands))
                return;
        }
    }
    // Ownership passes to the manager, and the script gets the motion's address as its handle.
    returnScriptHandle(result, vm, caller.bullets->addMotion(std::move(motion)));
}

// ---- firing -----------------------------------------------------------------------------------

bool bulletCanAdd(HSQUIRRELVM vm, ScriptObject handle)
{
    Caller caller;
    if (!callerOf(vm, caller))
        return false;
    kw::BulletMotion* motion = liveMotion(caller, handle);
    // A handle that is not a live motion gives false after its error report.
    return motion && caller.bullets->canAdd(motion);
}

bool bulletAdd(HSQUIRRELVM vm, ScriptObject handle, ScriptObject table)
{
    Caller caller;
    if (!callerOf(vm, caller))
        return false;
    kw::BulletMotion* motion = liveMotion(caller, handle);
    if (!motion)
        return false;
    int32_t position[3], targetOffset[3];
    if (!readOffset(table.get(L"pos"), position))
        return false;
    LQuat rotation = {0, 0, 0, 1};
    // A rotation is read only when both the axis and the angle are present, and the angle is in
    // degrees.
    if (table.has(L"rotAxis") && table.has(L"rotAngle")) {
        float* axis = table.get(L"rotAxis").getVec3();
        if (!axis)
            return false;
        rotation = kw::bindRotation(axis, table.getFloat(L"rotAngle"));
    }
    uintptr_t target = 0;
    if (table.has(L"target")) {
        // A negative index casts to a large value and fails the range check, as does an empty
        // player slot; either way target stays 0.
        uint32_t index = static_cast<uint32_t>(table.getInt(L"target"));
        if (index < kw::Engine::kPlayers && caller.engine->players[index])
            target = caller.engine->players[index]->id;
    }
    if (!readOffset(table.get(L"targetOffset"), targetOffset))
        return false;
    bool track = table.getBool(L"playerTrack");
    // Defaults to 1 when the table gives no bias.
    float bias = table.has(L"lockonBias") ? table.getFloat(L"lockonBias") : 1.0f;
    // playerTrack selects mode 2 instead of 1.
    return caller.bullets->queueSpawn(rotation, motion, track ? 2 : 1, position, target, targetOffset, bias);
}

}  // namespace

void defineBulletNatives(ScriptContext& context)
{
    // Adds the four natives to the root table under their script names.
    ScriptObject root = context.getRootTable();
    root.bindNative(L"bulletDefineType", bulletDefineType);
    root.bindNative(L"bulletDefineMotion", bulletDefineMotion);
    root.bindNative(L"bulletCanAdd", bulletCanAdd);
    root.bindNative(L"bulletAdd", bulletAdd);
}
