/*
 * Tests ScriptVm, which prepares and calls root-table closures on one machine and can leave a call
 * suspended, to be resumed later with wakeUp. The fixture opens that machine through the shared
 * base, so its handlers and report capture apply. savedTop holds the caller's stack top while a
 * call is suspended and is -1 otherwise. Cases cover stack balance, the suspend and resume cycle,
 * calls made in the wrong state, runtime and compile error reports, print output, root-table
 * access and releasing an owned machine.
 */
#include "app/ScriptVm.h"

#include <string>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"

using qvtest::ScriptTest;

namespace {

class ScriptVmTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        sv.vm = openVm();
    }

    ScriptObject callRoot(const wchar_t* name)
    {
        // getRequired looks the closure up by name; prepareCall sets up the call, and c.call runs
        // it.
        ScriptCall c = sv.prepareCall(root(sv.vm).getRequired(name));
        return c.call();
    }

    int64_t intOf(const ScriptObject& o)
    {
        // -999 remains when the object holds no number, because sq_getinteger then leaves i as it
        // was.
        SQInteger i = -999;
        sq_pushobject(sv.vm, o.handle());
        sq_getinteger(sv.vm, -1, &i);
        sq_pop(sv.vm, 1);
        return i;
    }

    ScriptVm sv;
};

TEST_F(ScriptVmTest, CallReturnsValueAndKeepsStack)
{
    run(sv.vm, L"function f() { return 41 + 1 }");
    SQInteger top = sq_gettop(sv.vm);
    EXPECT_EQ(intOf(callRoot(L"f")), 42);
    // A call that finishes leaves the stack top where it was, with nothing suspended and savedTop
    // back at -1.
    EXPECT_EQ(sq_gettop(sv.vm), top);
    EXPECT_FALSE(sv.isSuspended());
    EXPECT_EQ(sv.savedTop, -1);
}

TEST_F(ScriptVmTest, SuspendAndResumeUntilReturn)
{
    run(sv.vm, L"count <- 0\n"
               L"function work() { count++; local a = suspend(10); count++; suspend(a == null ? 20 : -1); count++;"
               L" return 30 }");
    sq_pushinteger(sv.vm, 5);  // something of the caller's below the call
    SQInteger top = sq_gettop(sv.vm);

    // The first suspend hands 10 to the native caller. savedTop records the top that includes the
    // caller's pushed 5.
    EXPECT_EQ(intOf(callRoot(L"work")), 10);
    EXPECT_TRUE(sv.isSuspended());
    EXPECT_EQ(sv.savedTop, top);
    // While a call is suspended, preparing another is refused with a game error. The machine is
    // still used afterwards here, to resume the suspended call.
    EXPECT_THROW(sv.prepareCall(root(sv.vm)), LExceptGame);
    EXPECT_EQ(lastError(), L"[] Script Error: can't prepare script because vm suspends now");

    // The suspend expression yields null inside the script.
    EXPECT_EQ(intOf(sv.wakeUp()), 20);
    EXPECT_TRUE(sv.isSuspended());
    EXPECT_EQ(sv.savedTop, top);

    // The second resume runs on to return 30. The count of 3 shows that all three increments ran,
    // and the stack is back at the caller's top.
    EXPECT_EQ(intOf(sv.wakeUp()), 30);
    EXPECT_FALSE(sv.isSuspended());
    EXPECT_EQ(sv.savedTop, -1);
    EXPECT_EQ(sq_gettop(sv.vm), top);
    EXPECT_EQ(root(sv.vm).getInt(L"count"), 3);
    // The refused prepare is the only error report of the whole cycle.
    EXPECT_EQ(texts(ZUR_REPORT_ERROR).size(), 1u);
}

TEST_F(ScriptVmTest, WakeUpWithoutSuspendedCall)
{
    // Resuming when nothing is suspended is a game error of its own.
    EXPECT_GAME_ERROR(sv.wakeUp(), L"[] Script Error: can't wake up because no script is running yet");
}

TEST_F(ScriptVmTest, RuntimeErrorIsDumpedThenEndsTheGame)
{
    run(sv.vm, L"function inner(n) {\n"
               L"  local flag = false, s = \"txt\", f = 1.5, t = {}\n"
               L"  throw \"boom\"\n"
               L"}\n"
               L"function work() { inner(7) }\n");
    SQInteger top = sq_gettop(sv.vm);
    // A thrown script error reaches the caller as a game error with the stack restored; its
    // details go out as debug reports.
    EXPECT_GAME_ERROR(callRoot(L"work"), L"[] Script Error: can't run script");
    EXPECT_EQ(sq_gettop(sv.vm), top);

    std::vector<std::wstring> debug = texts(ZUR_REPORT_DEBUG);
    // The dump gives the error text, then one callstack line per frame from the innermost, then a
    // blank line, then the locals. Strings are quoted, the boolean appears as a quoted word, and
    // tables are shown as TABLE.
    const std::vector<std::wstring> expected = {
        L"[] Script Runtime Error: boom",
        L"[CALLSTACK]",
        L"*FUNCTION [inner()] test line [3]\n",
        L"*FUNCTION [work()] test line [5]\n",
        L"",
        L"[LOCAL VAR]",
        // Squirrel lists the locals of a frame from the newest to the oldest.
        L"[t] TABLE",
        L"[f] 1.5",
        L"[s] \"txt\"",
        L"[flag] \"false\"",
        L"[n] 7",
        L"[this] TABLE",
        L"[this] TABLE",
    };
    EXPECT_EQ(debug, expected);
}

TEST_F(ScriptVmTest, RuntimeErrorWhileResumed)
{
    run(sv.vm, L"function work() { suspend(1); local x = null; return x.y }");
    SQInteger top = sq_gettop(sv.vm);
    callRoot(L"work");
    // An error after a resume has its own game-error text; it clears savedTop and restores the
    // caller's top. The first debug report still starts with the runtime-error prefix.
    EXPECT_GAME_ERROR(sv.wakeUp(), L"[] Script Error: can't continue script");
    EXPECT_EQ(sv.savedTop, -1);
    EXPECT_EQ(sq_gettop(sv.vm), top);
    ASSERT_FALSE(texts(ZUR_REPORT_DEBUG).empty());
    EXPECT_EQ(texts(ZUR_REPORT_DEBUG)[0].rfind(L"[] Script Runtime Error: ", 0), 0u);
}

TEST_F(ScriptVmTest, PrintReachesTheReportsAsDebug)
{
    // The printed text is passed through as it is; its % sequences are not treated as format
    // directives.
    run(sv.vm, L"print(\"a%sb %d 100%\")");
    run(sv.vm, L"local s = \"\"; for (local i = 0; i < 1022; i++) s += \"x\"; print(s)");
    run(sv.vm, L"local s = \"\"; for (local i = 0; i < 1021; i++) s += \"x\"; print(s)");
    std::vector<std::wstring> debug = texts(ZUR_REPORT_DEBUG);
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0], L"[] a%sb %d 100%");
    // With its prefix the text would need 1026 characters of a 1025 buffer.
    EXPECT_EQ(debug[1], L"");
    // 1021 characters plus the three-character prefix make 1024, which fits a 1025 buffer together
    // with the terminator.
    EXPECT_EQ(debug[2], L"[] " + std::wstring(1021, L'x'));
}

TEST_F(ScriptVmTest, CompileErrorIsADebugReport)
{
    const wchar_t* source = L"function (";
    // With raiseerror set, the compile error is recorded as a debug report that names the source
    // and line, and no error report is made.
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(sv.vm, source, wcslen(source), L"bad", SQTrue)));
    std::vector<std::wstring> debug = texts(ZUR_REPORT_DEBUG);
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0].rfind(L"[] Script Compile Error[bad:1:", 0), 0u) << debug[0];
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(ScriptVmTest, RootTableAndRelease)
{
    run(sv.vm, L"marker <- 3");
    SQInteger top = sq_gettop(sv.vm);
    // Reading through getRootTable leaves the stack top unchanged.
    EXPECT_EQ(sv.getRootTable().getInt(L"marker"), 3);
    EXPECT_EQ(sq_gettop(sv.vm), top);

    // A separate ScriptVm that owns its machine; after release its vm is null.
    ScriptVm own;
    own.vm = sq_open(64);
    own.owned = true;
    own.release();
    EXPECT_EQ(own.vm, nullptr);
}

}  // namespace
