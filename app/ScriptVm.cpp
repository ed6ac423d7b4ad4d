/*
 * Runs calls into the Squirrel machine and installs its print, compile-error and runtime-error
 * handlers. prepareCall records the stack top and pushes the callee and the root table into a
 * ScriptCall; pushFloat adds arguments, and call runs them and returns the result as a held
 * object. If the script suspends, that top is saved in the machine's savedTop until wakeUp sees
 * the script finish, so only one suspended call can be pending at a time. release drops the held
 * reference and closes the machine only when owned is set.
 */
#include "app/ScriptVm.h"

#include <cstdarg>
#include <memory>
#include <new>

#include "platform/zurReport.h"
#include "platform/zurText.h"

// ---- calls -------------------------------------------------------------------------------------

void ScriptCall::pushFloat(float value)
{
    sq_pushfloat(vm, value);
    ++nargs;
}

ScriptObject ScriptCall::call()
{
    if (!vm)
        return ScriptObject();
    // nargs+1 counts the root table passed as this. The result is pushed onto the stack, and a
    // failure goes through the runtime error handler.
    if (SQ_FAILED(sq_call(vm, nargs + 1, SQTrue, SQTrue))) {
        nargs = 0;
        // Cutting back to top drops the callee, this and any arguments that are still on the
        // stack.
        sq_settop(vm, top);
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't run script", L"");
        return ScriptObject();
    }
    // The holder takes its own reference before the stack is cut below it.
    ScriptObject result = ScriptObject::fromStackTop(vm);
    nargs = 0;
    if (sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED) {
        // A slot that already holds a top belongs to another suspended call; this one is cut back
        // and its value is returned without being tracked.
        if (*savedTopSlot != -1) {
            sq_settop(vm, top);
            zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't save stack top", L"");
            return result;
        }
        // The suspended frames stay on the stack until the call returns.
        sq_pop(vm, 1);
        *savedTopSlot = top;
        return result;
    }
    sq_settop(vm, top);
    return result;
}

ScriptCall ScriptVm::prepareCall(const ScriptObject& callee)
{
    if (isSuspended() || savedTop != -1) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't prepare script because vm suspends now", L"");
        // Should the report return, the call does nothing rather than run
        // inside the suspended frames.
        return {nullptr, 0, 0, &savedTop};
    }
    // Taken before the pushes, so the finished call leaves the stack where it was found.
    int32_t top = static_cast<int32_t>(sq_gettop(vm));
    sq_pushobject(vm, callee.handle());
    sq_pushroottable(vm);
    return {vm, 0, top, &savedTop};
}

bool ScriptVm::isSuspended() const
{
    return vm && sq_getvmstate(vm) == SQ_VMSTATE_SUSPENDED;
}

ScriptObject ScriptVm::wakeUp()
{
    if (!isSuspended() || savedTop == -1) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't wake up because no script is running yet", L"");
        return ScriptObject();
    }
    // Resumes with no value for the suspend call. The script's result is pushed, and errors go
    // through the runtime error handler.
    if (SQ_FAILED(sq_wakeupvm(vm, SQFalse, SQTrue, SQTrue, SQFalse))) {
        sq_settop(vm, savedTop);
        savedTop = -1;
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't continue script", L"");
        return ScriptObject();
    }
    ScriptObject result = ScriptObject::fromStackTop(vm);
    // A script that suspends again keeps savedTop; only this result is popped.
    if (isSuspended()) {
        sq_pop(vm, 1);
    } else {
        // The callee and `this` of the first call are still below; the stack
        // goes back to where it was before that call.
        sq_settop(vm, savedTop);
        savedTop = -1;
    }
    return result;
}

ScriptObject ScriptVm::getRootTable() const
{
    SQInteger top = sq_gettop(vm);
    // The root table is pushed, held, then cut off again, so the stack is unchanged.
    sq_pushroottable(vm);
    ScriptObject root = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);
    return root;
}

void ScriptVm::release()
{
    if (vm) {
        // The held reference is released while the machine is still open; a machine that is not
        // owned stays open for whoever owns it.
        sq_release(vm, &held);
        if (owned)
            sq_close(vm);
    }
    // vm and held are cleared, so a second release does nothing.
    vm = nullptr;
    sq_resetobject(&held);
}

// ---- handlers ---------------------------------------------------------------------------------

void scriptPrint(HSQUIRRELVM, const SQChar* format, ...)
{
    // The platform formatter reads %s as narrow text; script text is wide.
    const uint32_t capacity = 1025;
    wchar_t wideFormat[capacity];
    uint32_t n = 0;
    for (const wchar_t* p = L"[] "; *p; ++p)
        wideFormat[n++] = *p;
    bool pending = false;
    // Each %s becomes %ls; %% toggles pending off, so %%s is copied unchanged. The bound leaves
    // room for an inserted l and the terminator, and a longer format is cut short.
    for (const SQChar* p = format; *p && n < capacity - 2; ++p) {
        if (*p == L'%') {
            pending = !pending;
        } else {
            if (pending && *p == L's')
                wideFormat[n++] = L'l';
            pending = false;
        }
        wideFormat[n++] = *p;
    }
    wideFormat[n] = 0;
    // The formatted text goes into a heap buffer of the same capacity; if that allocation fails,
    // the output is dropped.
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[capacity]);
    if (!zurCheckAlloc(text.get()))
        return;
    va_list args;
    va_start(args, format);
    zurStrFormatV(text.get(), capacity, wideFormat, args);
    va_end(args);
    zurReportText(ZUR_REPORT_DEBUG, text.get());
}

void scriptCompileError(HSQUIRRELVM, const SQChar* description, const SQChar* source, SQInteger line,
                        SQInteger column)
{
    zurReport(ZUR_REPORT_DEBUG, L"[%ls] Script Compile Error[%ls:%d:%d] %ls", L"", source, static_cast<int>(line),
              static_cast<int>(column), description);
}

namespace {

void reportLocal(HSQUIRRELVM vm, const SQChar* name)
{
    switch (sq_gettype(vm, -1)) {
    case OT_NULL:
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] NULL", name);
        break;
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, -1, &i);
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] %d", name, static_cast<int>(i));
        break;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, -1, &f);
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] %.14g", name, static_cast<double>(f));
        break;
    }
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(vm, -1, &b);
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] \"%ls\"", name, b ? L"true" : L"false");
        break;
    }
    case OT_STRING: {
        const SQChar* s = L"";
        sq_getstring(vm, -1, &s);
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] \"%ls\"", name, s);
        break;
    }
    case OT_USERPOINTER: zurReport(ZUR_REPORT_DEBUG, L"[%ls] USERPOINTER", name); break;
    case OT_TABLE: zurReport(ZUR_REPORT_DEBUG, L"[%ls] TABLE", name); break;
    case OT_ARRAY: zurReport(ZUR_REPORT_DEBUG, L"[%ls] ARRAY", name); break;
    case OT_CLOSURE: zurReport(ZUR_REPORT_DEBUG, L"[%ls] CLOSURE", name); break;
    case OT_NATIVECLOSURE: zurReport(ZUR_REPORT_DEBUG, L"[%ls] NATIVECLOSURE", name); break;
    case OT_GENERATOR: zurReport(ZUR_REPORT_DEBUG, L"[%ls] GENERATOR", name); break;
    case OT_THREAD: zurReport(ZUR_REPORT_DEBUG, L"[%ls] THREAD", name); break;
    case OT_CLASS: zurReport(ZUR_REPORT_DEBUG, L"[%ls] CLASS", name); break;
    case OT_INSTANCE: zurReport(ZUR_REPORT_DEBUG, L"[%ls] INSTANCE", name); break;
    case OT_WEAKREF: zurReport(ZUR_REPORT_DEBUG, L"[%ls] WEAKREF", name); break;
    case OT_USERDATA: zurReport(ZUR_REPORT_DEBUG, L"[%ls] USERDATA", name); break;
    default: zurReport(ZUR_REPORT_DEBUG, L"[%ls] UNKNOWN", name); break;
    }
}

}  // namespace

SQInteger scriptRuntimeError(HSQUIRRELVM vm)
{
    // Slot 1 is this and slot 2 is the error value; anything that is not a string is reported as
    // unknown.
    if (sq_gettop(vm) < 1)
        return 0;
    const SQChar* error = nullptr;
    if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &error)))
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] Script Runtime Error: %ls", L"", error);
    else
        zurReport(ZUR_REPORT_DEBUG, L"[%ls] Script Runtime Error: unknown", L"");

    zurReport(ZUR_REPORT_DEBUG, L"[CALLSTACK]");
    SQStackInfos info;
    // Starting at level 1 skips this handler; the walk stops at the first level sq_stackinfos
    // cannot describe.
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level)
        zurReport(ZUR_REPORT_DEBUG, L"*FUNCTION [%ls()] %ls line [%d]\n", info.funcname ? info.funcname : L"unknown",
                  info.source ? info.source : L"unknown", static_cast<int>(info.line));
    zurReportText(ZUR_REPORT_DEBUG, L"");
    zurReport(ZUR_REPORT_DEBUG, L"[LOCAL VAR]");

    // Level 0 is this handler, which has no locals.
    for (SQUnsignedInteger level = 0; level < 10; ++level) {
        for (SQUnsignedInteger index = 0;; ++index) {
            // sq_getlocal pushes the local's value for reportLocal to read; a null name ends the
            // level, and the value is popped after each report.
            const SQChar* name = sq_getlocal(vm, level, index);
            if (!name)
                break;
            reportLocal(vm, name);
            sq_pop(vm, 1);
        }
    }
    return 0;
}

void scriptInstallHandlers(HSQUIRRELVM vm)
{
    // This squirrel splits print from error output; both are script output here.
    sq_setprintfunc(vm, scriptPrint, scriptPrint);
    sq_setcompilererrorhandler(vm, scriptCompileError);
    SQInteger top = sq_gettop(vm);
    sq_newclosure(vm, scriptRuntimeError, 0);
    // sq_seterrorhandler takes the closure from the stack; the settop guarantees the stack is left
    // as it was found.
    sq_seterrorhandler(vm);
    sq_settop(vm, top);
}
