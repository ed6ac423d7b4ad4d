/*
 * Implements the shared fixture: SetUp starts a new report capture, and openVm opens machines and
 * remembers them in vms. TearDown closes every remembered machine and then drops the capture.
 * compile, run and root each set the stack back to the top they found, so the tests can call them
 * in any order.
 */
#include "ScriptTestUtil.h"

#include "app/ScriptVm.h"
#include "tests/support/ScriptCompile.h"

namespace qvtest {

void ScriptTest::SetUp()
{
    // A fresh capture per test, so report texts never carry over from an earlier test.
    reports_.emplace();
}

void ScriptTest::TearDown()
{
    for (HSQUIRRELVM vm : vms)
        sq_close(vm);
    // The handles were closed just above; clearing the list keeps the next test from closing them
    // a second time.
    vms.clear();
    reports_.reset();
}

HSQUIRRELVM ScriptTest::openVm()
{
    HSQUIRRELVM vm = sq_open(1024);
    scriptInstallHandlers(vm);
    vms.push_back(vm);
    return vm;
}

ScriptObject ScriptTest::compile(HSQUIRRELVM vm, const wchar_t* source)
{
    SQInteger top = sq_gettop(vm);
    Bytes compiled = CompileScript(source);
    EXPECT_FALSE(compiled.empty()) << "the source does not compile";
    if (!PushClosure(vm, compiled)) {
        ADD_FAILURE() << "the machine refuses the compiled source";
        return ScriptObject(vm);
    }
    ScriptObject closure = ScriptObject::fromStackTop(vm);
    // The handle now holds the closure, so the pushed copy is dropped and the stack is back to
    // where it was before compile.
    sq_settop(vm, top);
    return closure;
}

void ScriptTest::run(HSQUIRRELVM vm, const wchar_t* source)
{
    ScriptObject closure = compile(vm, source);
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, closure.handle());
    sq_pushroottable(vm);
    // Calls with one parameter, the root table as this, keeps no return value, and raises errors
    // to the machine's handlers.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
    sq_settop(vm, top);
}

ScriptObject ScriptTest::root(HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    ScriptObject r = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);
    return r;
}

}  // namespace qvtest
