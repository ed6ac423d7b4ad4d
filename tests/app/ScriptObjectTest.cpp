/*
 * Tests ScriptObject, a holder of a Squirrel value with typed getters and setters by key or by
 * index. SetUp opens a machine and runs a script that makes table t, array a, class K and its
 * instance k, and a delegate table d with _get; the tests read these through root(vm). Getters
 * give a zero, false or empty default for missing or mistyped values. getRequired, getUserPointer,
 * size, getVec3 and refused setters throw with a fixed script error message. The accessors
 * exercised here leave the stack as they found it.
 */
#include "app/ScriptObject.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "app/ScriptBind.h"

#include "ScriptTestUtil.h"
#include "base/LExceptGame.h"

using qvtest::ScriptTest;

namespace {

class ScriptObjectTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        vm = openVm();
        // t holds eight slots, two of them null; Size counts them all.
        run(vm, L"t <- { i = 7, f = 7.9, nf = -7.9, s = \"7\", b = true, one = 1, n = null, u = null }\n"
                L"a <- [3, 2.5, \"x\", false, null]\n"
                L"class K { m = 1 }\n"
                L"k <- K()\n"
                L"d <- { _get = function(key) { return key == \"virt\" ? 42 : null } }\n");
        t = root(vm).getRequired(L"t");
    }

    void TearDown() override
    {
        t = ScriptObject();
        ScriptTest::TearDown();
    }

    HSQUIRRELVM vm = nullptr;
    ScriptObject t;
};

TEST_F(ScriptObjectTest, TypedGettersByName)
{
    struct Case {
        const wchar_t* key;
        int32_t i;
        float f;
        bool b;
        const wchar_t* s;
    };
    // A getter answers only for its own kind of value: getBool is true only for a bool, getString
    // gives "" (never null) for anything but a string, and getFloat reads an integer as a float.
    const Case cases[] = {
        {L"i", 7, 7.0f, false, L""},
        {L"f", 7, 7.9f, false, L""},      // truncated toward zero
        {L"nf", -7, -7.9f, false, L""},   // toward zero, not down
        {L"s", 0, 0.0f, false, L"7"},     // a string is not a number
        {L"b", 0, 0.0f, true, L""},
        {L"one", 1, 1.0f, false, L""},    // an integer is not a bool
        {L"n", 0, 0.0f, false, L""},
        {L"missing", 0, 0.0f, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << std::string(c.key, c.key + wcslen(c.key)));
        EXPECT_EQ(t.getInt(c.key), c.i);
        EXPECT_FLOAT_EQ(t.getFloat(c.key), c.f);
        EXPECT_EQ(t.getBool(c.key), c.b);
        ASSERT_NE(t.getString(c.key), nullptr);
        EXPECT_STREQ(t.getString(c.key), c.s);
    }
    // Missing or mistyped reads are not reported.
    EXPECT_TRUE(qvtest::reports.empty());
}

TEST_F(ScriptObjectTest, TypedGettersByIndex)
{
    ScriptObject a = root(vm).get(L"a");
    EXPECT_EQ(a.getIntAt(0), 3);
    EXPECT_EQ(a.getIntAt(1), 2);
    EXPECT_FLOAT_EQ(a.getFloatAt(1), 2.5f);
    EXPECT_STREQ(a.getStringAt(2), L"x");
    EXPECT_FALSE(a.getBoolAt(3));
    // Past the end, the getters give defaults. getAt gives a null holder with no machine.
    EXPECT_EQ(a.getIntAt(9), 0);
    EXPECT_STREQ(a.getStringAt(9), L"");
    EXPECT_TRUE(a.getAt(9).isNull());
    EXPECT_EQ(a.getAt(9).vm(), nullptr);
    // Index 4 holds null, which getRequiredAt treats as missing, as getRequired does by name.
    EXPECT_GAME_ERROR(a.getRequiredAt(4), L"[] Script Error: can't find object(4)");
}

int32_t received = 0;
// A native taking an int32_t, used to check that native arguments convert like slots.
void receiveInt(HSQUIRRELVM, int32_t i) { received = i; }

// Every script number has one 32-bit reading, the same in both float builds:
// floats truncate toward zero and saturate (NaN reads 0), integers keep their
// low 32 bits. Slots and native arguments read alike.
TEST_F(ScriptObjectTest, NumbersReadAsInt32ForEveryValue)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        bool isFloat;
        SQFloat f;
        SQInteger i;
        int32_t expected;
    };
    // Worked examples: 2.9 becomes 2 and -2.9 becomes -2. A float of 2^31 or more saturates to
    // INT32_MAX. 0x123456789 keeps its low bits, 0x23456789. INT64_MAX has all low 32 bits set, so
    // it reads -1.
    const Case cases[] = {
        {"2.9", true, 2.9f, 0, 2},
        {"-2.9", true, -2.9f, 0, -2},
        {"-0.5", true, -0.5f, 0, 0},
        {"largest float below 2^31", true, 2147483520.0f, 0, 2147483520},
        {"2^31", true, 2147483648.0f, 0, INT32_MAX},
        {"-2^31", true, -2147483648.0f, 0, INT32_MIN},
        {"next float below -2^31", true, -2147483904.0f, 0, INT32_MIN},
        {"1e10", true, 1e10f, 0, INT32_MAX},
        {"-1e10", true, -1e10f, 0, INT32_MIN},
        {"3e38", true, 3e38f, 0, INT32_MAX},
        {"+inf", true, inf, 0, INT32_MAX},
        {"-inf", true, -inf, 0, INT32_MIN},
        {"nan", true, std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {"-nan", true, -std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {"INT32_MAX", false, 0, INT32_MAX, INT32_MAX},
        {"INT32_MIN", false, 0, INT32_MIN, INT32_MIN},
        {"2^31 wraps", false, 0, SQInteger(1) << 31, INT32_MIN},
        {"0xFFFFFFFF is -1", false, 0, 0xFFFFFFFFll, -1},
        {"2^32 is 0", false, 0, SQInteger(1) << 32, 0},
        {"-2^31 - 1 wraps", false, 0, -(SQInteger(1) << 31) - 1, INT32_MAX},
        {"0x123456789", false, 0, 0x123456789ll, 0x23456789},
        {"INT64_MIN", false, 0, INT64_MIN, 0},
        {"INT64_MAX", false, 0, INT64_MAX, -1},
    };
    ScriptObject r = root(vm);
    r.bindNative(L"receiveInt", receiveInt);
    ScriptObject native = r.getRequired(L"receiveInt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQInteger top = sq_gettop(vm);
        sq_pushobject(vm, t.handle());
        sq_pushstring(vm, L"v", -1);
        if (c.isFloat)
            sq_pushfloat(vm, c.f);
        else
            sq_pushinteger(vm, c.i);
        // The value is stored raw as slot v of t, and the stack is restored.
        sq_newslot(vm, -3, SQFalse);
        sq_settop(vm, top);
        EXPECT_EQ(t.getInt(L"v"), c.expected);

        // The same value read from an array element must convert alike.
        ScriptObject array = ScriptObject::newArray(vm, 1);
        array.setObjectAt(0, t.get(L"v"));
        EXPECT_EQ(array.getIntAt(0), c.expected);

        // The sentinel shows whether the native actually ran.
        received = -12345;
        sq_pushobject(vm, native.handle());
        sq_pushroottable(vm);
        sq_pushobject(vm, t.get(L"v").handle());
        // The call passes the root table as this and the value as the one argument.
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(vm, 2, SQFalse, SQTrue)));
        sq_settop(vm, top);
        EXPECT_EQ(received, c.expected);
    }
    EXPECT_TRUE(qvtest::reports.empty());
}

TEST_F(ScriptObjectTest, HasAndRequiredTreatNullAsMissing)
{
    EXPECT_TRUE(t.has(L"i"));
    // has treats a null slot as missing.
    EXPECT_FALSE(t.has(L"n"));
    EXPECT_FALSE(t.has(L"missing"));
    EXPECT_EQ(t.getRequired(L"i").type(), OT_INTEGER);
    EXPECT_GAME_ERROR(t.getRequired(L"n"), L"[] Script Error: can't find object(n)");
    EXPECT_GAME_ERROR(t.getRequired(L"missing"), L"[] Script Error: can't find object(missing)");
}

TEST_F(ScriptObjectTest, LookupsTakeDelegatesAndGetIntoAccount)
{
    ScriptObject d = root(vm).get(L"d");
    // A table with a delegate that has _get answers slots it does not hold.
    run(vm, L"v <- {}.setdelegate(d)");
    EXPECT_EQ(root(vm).get(L"v").getInt(L"virt"), 42);
    EXPECT_EQ(root(vm).get(L"k").getInt(L"m"), 1);
}

TEST_F(ScriptObjectTest, UserPointerErrors)
{
    EXPECT_GAME_ERROR(t.getUserPointer(L"missing"), L"[] Script Error: can't find slot(missing) for user pointer");
    // A slot that holds an integer has no user pointer to give.
    EXPECT_GAME_ERROR(t.getUserPointer(L"i"), L"[] Script Error: can't get user pointer");
    sq_pushroottable(vm);
    sq_pushstring(vm, L"p", -1);
    sq_pushuserpointer(vm, &t);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    EXPECT_EQ(root(vm).getUserPointer(L"p"), &t);
}

TEST_F(ScriptObjectTest, SettersUseRawSet)
{
    t.setInt(L"newInt", 5);
    t.setFloat(L"f", 1.5f);
    // t stores itself, so t.self reads back t's own slots.
    t.setObject(L"self", t);
    EXPECT_EQ(t.getInt(L"newInt"), 5);
    EXPECT_FLOAT_EQ(t.getFloat(L"f"), 1.5f);
    EXPECT_EQ(t.get(L"self").getInt(L"i"), 7);

    // An instance takes existing members only.
    ScriptObject k = root(vm).get(L"k");
    k.setInt(L"m", 9);
    EXPECT_EQ(k.getInt(L"m"), 9);
    // An instance takes only members its class declares, so a new key is refused.
    EXPECT_GAME_ERROR(k.setInt(L"nope", 1), L"[] Script Error: can't set value(nope)");

    ScriptObject a = ScriptObject::newArray(vm, 5);
    // Arrays do not grow: index 5 is out of range for size 5 and fits in size 6.
    EXPECT_GAME_ERROR(a.setFloatAt(5, 1.0f), L"[] Script Error: can't set value(5)");
    ScriptObject b = ScriptObject::newArray(vm, 6);
    b.setFloatAt(5, 1.0f);
    b.setObjectAt(0, t);
    EXPECT_FLOAT_EQ(b.getFloatAt(5), 1.0f);
    EXPECT_EQ(b.getAt(0).getInt(L"i"), 7);
}

TEST_F(ScriptObjectTest, Size)
{
    EXPECT_EQ(ScriptObject::newTable(vm).size(), 0);
    EXPECT_EQ(t.size(), 8);
    EXPECT_EQ(ScriptObject::newArray(vm, 6).size(), 6);
    // A string's size is its length, here 1 for "7".
    EXPECT_EQ(t.get(L"s").size(), 1);
    // A class or an integer has no size.
    EXPECT_GAME_ERROR(root(vm).get(L"K").size(), L"[] Script Error: can't get object size");
    EXPECT_GAME_ERROR(t.get(L"i").size(), L"[] Script Error: can't get object size");
}

TEST_F(ScriptObjectTest, GetVec3RefusesNonInstances)
{
    EXPECT_GAME_ERROR(t.getVec3(), L"[] Script Error: can't get instance up");
    // An instance without native data has no vector to give.
    EXPECT_GAME_ERROR(root(vm).get(L"k").getVec3(), L"[] Script Error: can't get instance up");
}

TEST_F(ScriptObjectTest, HoldersKeepValuesAlive)
{
    ScriptObject copy(vm);
    {
        ScriptObject first = ScriptObject::newTable(vm);
        first.setInt(L"x", 3);
        // copy now holds its own reference, so the collection below cannot free the table once
        // first is gone.
        copy = first;
    }
    sq_collectgarbage(vm);
    EXPECT_EQ(copy.getInt(L"x"), 3);

    ScriptObject n(vm);
    // assignInteger and assignFloat change the held value and its type in place.
    n.assignInteger(-4);
    EXPECT_EQ(n.type(), OT_INTEGER);
    n.assignFloat(0.5f);
    EXPECT_EQ(n.type(), OT_FLOAT);
    ScriptObject arr = ScriptObject::newArray(vm, 1);
    arr.setObjectAt(0, n);
    EXPECT_FLOAT_EQ(arr.getFloatAt(0), 0.5f);
}

TEST_F(ScriptObjectTest, AccessorsKeepTheStack)
{
    SQInteger top = sq_gettop(vm);
    t.getInt(L"i");
    t.getString(L"missing");
    t.has(L"n");
    root(vm).get(L"a").getFloatAt(7);
    EXPECT_THROW(t.getRequired(L"missing"), LExceptGame);
    EXPECT_THROW(root(vm).get(L"k").setInt(L"nope", 1), LExceptGame);
    // Reads, misses and throwing calls all leave the stack at its starting top.
    EXPECT_EQ(sq_gettop(vm), top);
}

}  // namespace
