// Squirrel compiles a script, writes it as a compiled closure, reads it back
// and runs it, with 16-bit characters surviving the trip.
#include <squirrel.h>
#include <gtest/gtest.h>

#include "tests/support/ScriptCompile.h"

TEST(SmokeSquirrel, CompiledClosureRoundTrip)
{
    static_assert(sizeof(SQChar) == 2, "Squirrel is built with 16-bit characters");
    static_assert(sizeof(SQInteger) == 8, "Squirrel is built with 64-bit integers");
    const SQChar script[] = L"function f(n) { return n * 6; } return \"\u30C6\u30B9\u30C8\" + f(7);";

    qvtest::Bytes bytes = qvtest::CompileScript(script, L"smoke");
    ASSERT_GT(bytes.size(), 16u);

    HSQUIRRELVM reader = sq_open(1024);
    ASSERT_TRUE(qvtest::PushClosure(reader, bytes));
    sq_pushroottable(reader);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(reader, 1, SQTrue, SQFalse)));
    const SQChar* result = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(reader, -1, &result)));
    EXPECT_STREQ(result, L"\u30C6\u30B9\u30C842");
    sq_close(reader);
}
