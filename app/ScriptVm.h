// The one road into script code: a call prepared on a machine, made, and when
// the script suspends itself, resumed frame by frame. Also the print and error
// handlers every machine gets; a script error is never survived.
#pragma once

#include <cstdint>

#include <squirrel.h>

#include "app/ScriptObject.h"

// A call in the making: the callee and the root table as `this` are pushed;
// the caller pushes arguments and counts them in nargs.
struct ScriptCall {
    HSQUIRRELVM vm;
    int32_t nargs;
    int32_t top;
    int32_t* savedTopSlot;

    void pushFloat(float value);
    // The callee's result, or the value it passed to suspend.
    ScriptObject call();
};

struct ScriptVm {
    HSQUIRRELVM vm = nullptr;
    bool owned = false;
    HSQOBJECT held = {OT_NULL, {0}};
    // Stack top from before the call that is suspended now; -1 when none is.
    int32_t savedTop = -1;

    ScriptCall prepareCall(const ScriptObject& callee);
    bool isSuspended() const;
    ScriptObject wakeUp();
    ScriptObject getRootTable() const;
    void release();
};

// The handlers installed in every machine.
void scriptPrint(HSQUIRRELVM vm, const SQChar* format, ...);
void scriptCompileError(HSQUIRRELVM vm, const SQChar* description, const SQChar* source, SQInteger line,
                        SQInteger column);
SQInteger scriptRuntimeError(HSQUIRRELVM vm);
// Print, compile-error and runtime-error handlers in one step; the stack is kept.
void scriptInstallHandlers(HSQUIRRELVM vm);
