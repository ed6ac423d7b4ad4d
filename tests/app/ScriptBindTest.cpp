/*
 * Tests bindNative, which makes Squirrel native closures from C++ functions of many shapes. The
 * bound natives record what they receive in the global seen. Script snippets then check argument
 * conversion, results, handle-style first parameters, and the error text that names the stack
 * position of a bad argument. A failed call leaves its VM unused, so bad-argument cases reopen one
 * and bind again.
 */
#include "app/ScriptBind.h"

#include <string>

#include <gtest/gtest.h>

#include "ScriptTestUtil.h"
#include "base/LExceptGame.h"

using qvtest::ScriptTest;

namespace {

// What the natives received, for the tests to look at.
struct Seen {
    // -100 marks a field no native wrote; calls shows whether a native was entered at all.
    int32_t i1 = -100, i2 = -100;
    float f = -100.0f;
    bool b = false;
    std::wstring s;
    SQObjectType objectType = OT_NULL;
    void* handle = nullptr;
    int calls = 0;
} seen;

void takeInt(HSQUIRRELVM, int32_t i) { seen.i1 = i; ++seen.calls; }
void takeTwoInts(HSQUIRRELVM, int32_t a, int32_t b) { seen.i1 = a; seen.i2 = b; ++seen.calls; }
void takeFloat(HSQUIRRELVM, float f) { seen.f = f; ++seen.calls; }
bool takeBool(HSQUIRRELVM, bool b) { seen.b = b; ++seen.calls; return !b; }
const wchar_t* takeString(HSQUIRRELVM, const wchar_t* s) { seen.s = s; ++seen.calls; return L"back"; }
// A null wide-string result reaches the script as null.
const wchar_t* nullText(HSQUIRRELVM) { return nullptr; }
void takeObject(HSQUIRRELVM, ScriptObject o) { seen.objectType = o.type(); ++seen.calls; }
// A null pointer result stays a user pointer, not null.
void* zeroHandle(HSQUIRRELVM) { return nullptr; }
void* handleFor(HSQUIRRELVM, int32_t i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i)); }
int32_t countTo(HSQUIRRELVM, int32_t n) { return n + 1; }
// A native whose first parameter is a ScriptObject& returns its result by filling it.
void makeTable(ScriptObject& result, HSQUIRRELVM vm, int32_t n)
{
    result = ScriptObject::newTable(vm);
    result.setInt(L"n", n);
}

struct Sprite {
    int32_t value;
};
// Natives starting with Sprite* take it from the first script argument, a user pointer; spriteBox
// takes the VM last.
int32_t spriteGet(Sprite* s) { return s->value; }
void spriteSet(Sprite* s, int32_t v, float scale) { s->value = static_cast<int32_t>(v * scale); }
void spriteBox(ScriptObject& result, Sprite* s, HSQUIRRELVM vm)
{
    result = ScriptObject::newArray(vm, 1);
    result.setFloatAt(0, static_cast<float>(s->value));
}

// Plain natives with neither a VM nor a handle.
float half(float x) { return x / 2; }
float minus(float a, float b) { return a - b; }

// Global, so the root slot sprite can point at it for the whole test.
Sprite sprite{0};

class ScriptBindTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // seen is global and shared between tests, so it is reset for each one.
        seen = Seen();
        vm = openVm();
        SetUpNatives();
    }

    void SetUpNatives()
    {
        root(vm)
            .bindNative(L"takeInt", takeInt)
            .bindNative(L"takeTwoInts", takeTwoInts)
            .bindNative(L"takeFloat", takeFloat)
            .bindNative(L"takeBool", takeBool)
            .bindNative(L"takeString", takeString)
            .bindNative(L"nullText", nullText)
            .bindNative(L"takeObject", takeObject)
            .bindNative(L"zeroHandle", zeroHandle)
            .bindNative(L"handleFor", handleFor)
            .bindNative(L"countTo", countTo)
            .bindNative(L"makeTable", makeTable)
            .bindNative(L"spriteGet", spriteGet)
            .bindNative(L"spriteSet", spriteSet)
            .bindNative(L"spriteBox", spriteBox)
            .bindNative(L"half", half)
            .bindNative(L"minus", minus);
        sprite.value = 0;
        // Puts the user pointer under key sprite in the root table: sq_newslot takes the table at
        // -3 and pops key and value, and sq_pop then removes the table.
        sq_pushroottable(vm);
        sq_pushstring(vm, L"sprite", -1);
        sq_pushuserpointer(vm, &sprite);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
    }

    HSQUIRRELVM vm = nullptr;
};

TEST_F(ScriptBindTest, IntegerArguments)
{
    struct Case {
        const wchar_t* source;
        int32_t expected;
    };
    // Floats are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    const Case cases[] = {
        {L"takeInt(2.9)", 2},
        {L"takeInt(-2.9)", -2},
        {L"takeInt(7)", 7},
        {L"takeInt(7, \"extra\", null)", 7},  // extra arguments are not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.source, c.source + wcslen(c.source)));
        run(vm, c.source);
        EXPECT_EQ(seen.i1, c.expected);
    }
}

TEST_F(ScriptBindTest, BadArgumentsEndTheGame)
{
    struct Case {
        const wchar_t* source;
        const wchar_t* message;
    };
    // Position 1 is the call's this, so position 2 is the first argument.
    const Case cases[] = {
        {L"takeInt(\"3\")", L"[] Script Error: get integer from stack(2)"},
        {L"takeBool(1)", L"[] Script Error: get bool from stack(2)"},
        {L"takeFloat(\"x\")", L"[] Script Error: get float from stack(2)"},
        {L"takeString(3)", L"[] Script Error: get string from stack(2)"},
        {L"spriteGet(3)", L"[] Script Error: get user pointer from stack(2)"},
        // One argument short: the closure's user data sits at position 3.
        {L"takeTwoInts(1)", L"[] Script Error: get integer from stack(3)"},
        // Both wrong: the highest position is read first.
        {L"takeTwoInts(\"a\", \"b\")", L"[] Script Error: get integer from stack(3)"},
        // The handle is read after the other arguments.
        {L"spriteSet(null, \"v\", 1.0)", L"[] Script Error: get integer from stack(3)"},
        {L"spriteSet(null, 1, 1.0)", L"[] Script Error: get user pointer from stack(2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.source, c.source + wcslen(c.source)));
        EXPECT_GAME_ERROR(run(vm, c.source), c.message);
        // A failed conversion means the native is never entered.
        EXPECT_EQ(seen.calls, 0);
        // A machine that a native left by an exception is not used again.
        vm = openVm();
        SetUpNatives();
    }
}

TEST_F(ScriptBindTest, OtherArgumentKinds)
{
    // An integer argument is accepted where a float is taken.
    run(vm, L"takeFloat(3)");
    EXPECT_EQ(seen.f, 3.0f);
    // takeBool returns the negation, so r is false.
    run(vm, L"r <- takeBool(true)");
    EXPECT_TRUE(seen.b);
    EXPECT_FALSE(root(vm).getBool(L"r"));
    run(vm, L"r <- takeString(\"\u30C6\u30B9\u30C8\")");
    EXPECT_EQ(seen.s, L"\u30C6\u30B9\u30C8");
    EXPECT_STREQ(root(vm).getString(L"r"), L"back");
    run(vm, L"r <- nullText()");
    EXPECT_EQ(root(vm).get(L"r").type(), OT_NULL);
    run(vm, L"takeObject([1])");
    EXPECT_EQ(seen.objectType, OT_ARRAY);
    // Without an argument the object is the closure's own user data.
    run(vm, L"takeObject()");
    EXPECT_EQ(seen.objectType, OT_USERDATA);
}

TEST_F(ScriptBindTest, Results)
{
    run(vm, L"z <- zeroHandle(); h <- handleFor(5); c <- countTo(41); t <- makeTable(3)");
    ScriptObject r = root(vm);
    EXPECT_EQ(r.get(L"z").type(), OT_USERPOINTER);
    EXPECT_EQ(r.getUserPointer(L"z"), nullptr);
    EXPECT_EQ(r.getUserPointer(L"h"), reinterpret_cast<void*>(5));
    // countTo(41) returns 41 + 1.
    EXPECT_EQ(r.getInt(L"c"), 42);
    EXPECT_EQ(r.get(L"t").getInt(L"n"), 3);
}

TEST_F(ScriptBindTest, HandleAndPlainNatives)
{
    // spriteSet stores int(10 × 2.5) = 25; half(3) converts the integer to 3.0 and gives 1.5.
    run(vm, L"spriteSet(sprite, 10, 2.5); g <- spriteGet(sprite); b <- spriteBox(sprite);"
            L" h <- half(3); m <- minus(5, 0.5)");
    ScriptObject r = root(vm);
    EXPECT_EQ(sprite.value, 25);
    EXPECT_EQ(r.getInt(L"g"), 25);
    EXPECT_FLOAT_EQ(r.get(L"b").getFloatAt(0), 25.0f);
    EXPECT_FLOAT_EQ(r.getFloat(L"h"), 1.5f);
    EXPECT_FLOAT_EQ(r.getFloat(L"m"), 4.5f);
}

TEST_F(ScriptBindTest, ClosureWithoutUserData)
{
    sq_pushroottable(vm);
    sq_pushstring(vm, L"bare", -1);
    // A closure with no free variable: the dispatcher still reads its user data just past the one
    // declared argument, position 3, which holds the integer 2, so the call fails there.
    sq_newclosure(vm, nativeDispatch<void (*)(HSQUIRRELVM, int32_t)>, 0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    EXPECT_GAME_ERROR(run(vm, L"bare(1, 2)"), L"[] Script Error: get user data from stack(3)");
}

}  // namespace
