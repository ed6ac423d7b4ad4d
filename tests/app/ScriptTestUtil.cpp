#include "ScriptTestUtil.h"

#include "app/LExceptGame.h"
#include "app/ScriptVm.h"
#include "platform/zurCore.h"
#include "platform/zurReport.h"
#include "tests/support/ScriptCompile.h"

namespace qvtest {

std::vector<Report> reports;

namespace {

ZurMessageBoxFunc previousBox;

void recordReport(int kind, const wchar_t* text)
{
    reports.push_back({kind, text});
}

int throwOnError(int kind)
{
    if (kind == ZUR_REPORT_ERROR)
        throw LExceptGame();
    return 0;
}

void noBox(void*, const wchar_t*, const wchar_t*, uint32_t) {}

}  // namespace

void ScriptTest::SetUp()
{
    zurInit();
    reports.clear();
    zurSetReportCallback(recordReport);
    zurSetFatalHook(throwOnError);
    previousBox = zurSetMessageBox(noBox);
}

void ScriptTest::TearDown()
{
    for (HSQUIRRELVM vm : vms)
        sq_close(vm);
    vms.clear();
    zurSetFatalHook(nullptr);
    zurSetReportCallback(nullptr);
    zurSetMessageBox(previousBox);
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
    sq_settop(vm, top);
    return closure;
}

void ScriptTest::run(HSQUIRRELVM vm, const wchar_t* source)
{
    ScriptObject closure = compile(vm, source);
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, closure.handle());
    sq_pushroottable(vm);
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

std::vector<std::wstring> ScriptTest::texts(int kind) const
{
    std::vector<std::wstring> out;
    for (const Report& r : reports)
        if (r.kind == kind)
            out.push_back(r.text);
    return out;
}

std::wstring ScriptTest::lastError() const
{
    std::vector<std::wstring> errors = texts(ZUR_REPORT_ERROR);
    return errors.empty() ? std::wstring() : errors.back();
}

}  // namespace qvtest
