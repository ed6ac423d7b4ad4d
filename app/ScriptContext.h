// Script contexts: one virtual machine per script with the standard natives,
// Vec3 and the handlers, stepped once per frame (the file's body at load,
// "init" right after, "work" from the first step on, resumed while it
// suspends). Contexts live in a list that interns folder names for them and
// spreads garbage collection over the frames. Main thread only.
#pragma once

#include <cstdint>

#include <squirrel.h>

#include "app/ScriptObject.h"
#include "app/ScriptVm.h"
#include "platform/zurCore.h"

class ScriptContext;
class ScriptContextList;

// What every native of a machine finds through its foreign pointer. Host and
// owner are untyped: the engine, input mapper or configuration record whose
// natives the context serves, and the game object the script belongs to.
struct ScriptForeign {
    ScriptContext* context;
    void* host;
    void* owner;
    // Interned in the context's list (lower case, ending in '/'); null before
    // a file is loaded or after a load found none.
    const wchar_t* folder;
};

// A node of the list's ring; the list's own head has no context.
struct ScriptLink {
    ScriptLink* next;
    ScriptLink* prev;
    ScriptContext* context;
};

class ScriptContextList {
public:
    static constexpr int32_t kGcInterval = 180;

    ScriptContextList();
    ~ScriptContextList();
    ScriptContextList(const ScriptContextList&) = delete;
    ScriptContextList& operator=(const ScriptContextList&) = delete;

    // Deletes the contexts still in the list, first to last, and frees every
    // interned name; the list can be used again afterwards.
    void clear();
    // Lower case with a trailing '/' (when it fits in 127 characters); equal
    // folders give the same pointer, so folders compare by pointer.
    const wchar_t* internFolder(const wchar_t* text);
    // Lower case, nothing appended.
    const wchar_t* internName(const wchar_t* text);
    // Once per frame: every 181st call collects one machine, the contexts
    // taking turns in list order.
    void collectGarbageStep();

    uint32_t count() const { return count_; }
    ScriptContext* first() const;

private:
    friend class ScriptContext;
    const wchar_t* intern(const wchar_t* text, bool asFolder);

    ScriptLink head_;
    uint32_t count_ = 0;
    ZurHashTable names_;
    int32_t gcCountdown_ = kGcInterval;
    ScriptLink* gcCursor_;
};

class ScriptContext {
public:
    // Opens and prepares the machine, then joins the list at its end. When a
    // step fails the game ends through the fatal hook; the context then never
    // joins the list and its machine is closed.
    explicit ScriptContext(ScriptContextList& list);
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // The context of the machine a native runs on; null when it has none.
    static ScriptContext* fromVm(HSQUIRRELVM vm);

    ScriptObject getRootTable() const;
    // Loads "<path>.cnut" and runs its body, then "init" when asked; returns
    // what "init" returned. A missing file is no script: nothing is reported
    // and the context stays idle.
    ScriptObject loadFile(const wchar_t* path, void* host, void* owner, bool runInit);
    ScriptObject load(const wchar_t* path, void* host, void* owner) { return loadFile(path, host, owner, true); }
    // The name taken relative to the folder (see scriptResolveName).
    ScriptObject loadInFolder(const wchar_t* name, const wchar_t* folder, void* host, void* owner);
    // Starts "work" after a load, else resumes it while it is suspended.
    ScriptObject step();

    // Reads "<path>.cnut" from the archives or the disk into `closure`;
    // returns the path's folder interned in the list, null when there is no
    // such file. A file that cannot be opened or read is an error report.
    const wchar_t* readScriptFile(const wchar_t* path, ScriptObject& closure);
    // A new instance of this machine's Vec3 class.
    ScriptObject newVec3(float x, float y, float z);

    ScriptContextList* list() const { return list_; }
    ScriptVm& vm() { return vm_; }
    const ScriptForeign& foreign() const { return foreign_; }

private:
    friend class ScriptContextList;
    // Steps of construction after the machine is open; may end the game.
    void prepareMachine();

    ScriptContextList* list_;
    ScriptVm vm_;
    ScriptForeign foreign_;
    bool workPending_ = false;
    ScriptLink link_;
    ScriptObject vec3Class_;
};

// Resolves a script name against a folder into `out` (128 characters). A
// name may begin with "./" and "../" steps, which never climb above the
// folder's root; the rest must be a plain relative name (no drive, token,
// "//" or inner ".."), else the result is false and `out` is empty. Against
// a relative folder the result stays relative to the program folder.
bool scriptResolveName(wchar_t* out, const wchar_t* name, const wchar_t* folder);

// Opening a machine cannot be made to fail on demand, so tests replace it.
// Null restores sq_open; returns the previous opener.
namespace scriptseam {
using VmOpener = HSQUIRRELVM (*)(SQInteger initialStack);
VmOpener SetVmOpener(VmOpener opener);
}  // namespace scriptseam

class File;
// Reads one compiled closure from the open file onto the machine; a null
// holder (after an error report) when the file is short or damaged.
ScriptObject scriptReadClosure(File& file, HSQUIRRELVM vm);
// The same from the whole file's bytes in memory. The stream is checked
// whole first: a file that ends inside a field is a short read ("File::read"),
// any count or length beyond the bytes left, a wrong tag or an unknown object
// type is a damaged closure ("can't read a closure"); Squirrel's reader only
// ever sees a stream that passed.
ScriptObject scriptReadClosure(const unsigned char* data, size_t size, HSQUIRRELVM vm);
