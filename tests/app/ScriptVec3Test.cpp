/*
 * Tests the script Vec3 class that defineVec3Class adds to a fresh machine's root table. It covers
 * the constructor forms, member access, arithmetic, lengths, angles, rotations, the native newVec3
 * helper and the script errors. Scripts run through the fixture's run, and results are read back
 * as root slots whose three floats getVec3 exposes. After each expected game error a new machine
 * is opened and the class is defined again.
 */
#include "app/ScriptVec3.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "ScriptTestUtil.h"
#include "base/LExceptGame.h"

using qvtest::ScriptTest;

namespace {

class ScriptVec3Test : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        vm = openVm();
        // A null result means there is no class to test against, so set-up stops here.
        ASSERT_FALSE(defineVec3Class(root(vm)).isNull());
    }

    // The components of the root slot `name`.
    void expectVec(const wchar_t* name, float x, float y, float z, float tolerance = 0.0f)
    {
        SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
        // A null pointer means the slot holds no vector components, and the assertion stops before
        // any indexing.
        const float* v = root(vm).get(name).getVec3();
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v[0], x, tolerance);
        EXPECT_NEAR(v[1], y, tolerance);
        EXPECT_NEAR(v[2], z, tolerance);
    }

    HSQUIRRELVM vm = nullptr;
};

TEST_F(ScriptVec3Test, ConstructAndSet)
{
    // One number fills all three components, three numbers set them one by one, and a vector
    // copies another. set takes the same forms.
    run(vm, L"a <- Vec3(2); b <- Vec3(1, 2, 3); c <- Vec3(b); d <- Vec3(1, 2, 3); d.set(4, 5);"
            L" e <- Vec3(0, 0, 0); e.set(7); f <- Vec3(0, 0, 0); f.set(b)");
    expectVec(L"a", 2, 2, 2);
    expectVec(L"b", 1, 2, 3);
    expectVec(L"c", 1, 2, 3);
    expectVec(L"d", 1, 2, 3);  // two arguments change nothing
    expectVec(L"e", 7, 7, 7);
    expectVec(L"f", 1, 2, 3);
}

TEST_F(ScriptVec3Test, EveryFormAndCloneSetAllComponents)
{
    // Each case first frees vectors holding 7, 8, 9, so a form that kept the
    // memory Squirrel hands over would show those.
    const std::wstring dirty = L"for (local i = 0; i < 16; i++) { local d = Vec3(7, 8, 9); d = null; }";
    struct Case {
        const char* name;
        const wchar_t* source;
        float x, y, z;
    };
    // Argument counts other than 0, 1 and 3 leave a zero vector, as two and four do here. A clone
    // copies the components at the moment it is made, so the later a.x = 4 does not reach v.
    const Case cases[] = {
        {"no argument", L"v <- Vec3()", 0, 0, 0},
        {"one number", L"v <- Vec3(2)", 2, 2, 2},
        {"one vector", L"local a = Vec3(1, 2, 3); v <- Vec3(a)", 1, 2, 3},
        {"two arguments", L"v <- Vec3(1, 2)", 0, 0, 0},
        {"three arguments", L"v <- Vec3(1, 2, 3)", 1, 2, 3},
        {"four arguments", L"v <- Vec3(1, 2, 3, 4)", 0, 0, 0},
        {"clone", L"local a = Vec3(1, 2, 3); v <- clone a", 1, 2, 3},
        {"clone of a changed vector", L"local a = Vec3(); a.y = -5; v <- clone a; a.x = 4", 0, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs in the same machine and overwrites v, after the loop has freed its 7, 8,
        // 9 vectors.
        run(vm, (dirty + L"; " + c.source).c_str());
        const float* v = root(vm).get(L"v").getVec3();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v[0], c.x);
        EXPECT_EQ(v[1], c.y);
        EXPECT_EQ(v[2], c.z);
    }
}

TEST_F(ScriptVec3Test, MembersThroughGetAndSet)
{
    // The unknown member w takes a write and reads back as 0. An assignment used as an expression
    // yields the assigned value, so s is 8; r is 1 + 5 + 3 = 9.
    run(vm, L"v <- Vec3(1, 2, 3); v.y = 5; v.w = 9; r <- v.x + v.y + v.z; w <- v.w; s <- (v.x = 8)");
    expectVec(L"v", 8, 5, 3);
    ScriptObject r = root(vm);
    EXPECT_FLOAT_EQ(r.getFloat(L"r"), 9.0f);
    EXPECT_FLOAT_EQ(r.getFloat(L"w"), 0.0f);
    EXPECT_FLOAT_EQ(r.getFloat(L"s"), 8.0f);
}

TEST_F(ScriptVec3Test, ArithmeticMakesNewVectors)
{
    run(vm, L"a <- Vec3(1, 2, 3); b <- Vec3(0.5, -1, 2); s <- a + b; d <- a - b; m <- a * 0.25; q <- a / 4;"
            L" n <- -a; z <- Vec3(0, 0, 0).normalize(); u <- Vec3(3, 0, 4).normalize()");
    // a is unchanged after all the operators, so each one builds a new vector rather than changing
    // its left operand.
    expectVec(L"a", 1, 2, 3);
    expectVec(L"s", 1.5f, 1, 5);
    expectVec(L"d", 0.5f, 3, 1);
    expectVec(L"n", -1, -2, -3);
    const float* m = root(vm).get(L"m").getVec3();
    const float* q = root(vm).get(L"q").getVec3();
    // Quartering 1, 2 and 3 is exact in floats, so any difference between * 0.25 and / 4 means one
    // of them scales wrongly.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m[i], q[i]);
    const float* z = root(vm).get(L"z").getVec3();
    // Normalising a zero vector gives NaN in every component, not a script error.
    EXPECT_TRUE(std::isnan(z[0]) && std::isnan(z[1]) && std::isnan(z[2]));
    // (3, 0, 4) has length 5, so its unit vector is (0.6, 0, 0.8).
    expectVec(L"u", 0.6f, 0, 0.8f, 1e-6f);
}

TEST_F(ScriptVec3Test, LengthsAndAngles)
{
    // For (3, -4, 12): length sqrt(9 + 16 + 144) = 13, squared length 169, XZ length sqrt(9 + 144)
    // = sqrt(153), and lengthY is the size of -4, which is 4.
    run(vm, L"v <- Vec3(3, -4, 12); l <- v.length(); lsq <- v.lengthSq(); lxz <- v.lengthXZ(); ly <- v.lengthY();"
            L" ax <- Vec3(1, 0, 0).getAngleXZ(); az <- Vec3(0, 0, -1).getAngleXZ(); ay <- Vec3(0, -1, 0).getAngleY();"
            L" up <- Vec3(1, 1, 0).getAngleY()");
    ScriptObject r = root(vm);
    EXPECT_FLOAT_EQ(r.getFloat(L"l"), 13.0f);
    EXPECT_FLOAT_EQ(r.getFloat(L"lsq"), 169.0f);
    EXPECT_FLOAT_EQ(r.getFloat(L"lxz"), std::sqrt(153.0f));
    EXPECT_FLOAT_EQ(r.getFloat(L"ly"), 4.0f);
    // Angles are in degrees: +X gives 90 and -Z gives 180 in the XZ plane, while getAngleY gives
    // 90 for (0, -1, 0) and 315 for (1, 1, 0).
    EXPECT_NEAR(r.getFloat(L"ax"), 90.0f, 1e-4f);
    EXPECT_NEAR(r.getFloat(L"az"), 180.0f, 1e-4f);
    EXPECT_NEAR(r.getFloat(L"ay"), 90.0f, 1e-4f);
    EXPECT_NEAR(r.getFloat(L"up"), 315.0f, 1e-3f);
}

TEST_F(ScriptVec3Test, Rotations)
{
    run(vm, L"a <- Vec3(1, 0, 0).rotateY(90); b <- Vec3(0, 0, 1).rotateY(90); c <- Vec3(0, 1, 0).rotateX(90);"
            L" d <- Vec3(1, 0, 0).rotateZ(90)");
    // Each rotation is by 90 degrees: rotateY takes X to -Z and Z to X, rotateX takes Y to Z, and
    // rotateZ takes X to Y.
    expectVec(L"a", 0, 0, -1, 1e-6f);
    expectVec(L"b", 1, 0, 0, 1e-6f);
    expectVec(L"c", 0, 0, 1, 1e-6f);
    expectVec(L"d", 0, 1, 0, 1e-6f);
}

TEST_F(ScriptVec3Test, NativesMakeVectorsLikeScripts)
{
    // Builds the instance from native code, with no script run first.
    ScriptObject v = newVec3(vm, 1.5f, -2, 4);
    const float* p = v.getVec3();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 1.5f);
    EXPECT_EQ(p[1], -2.0f);
    EXPECT_EQ(p[2], 4.0f);
    // A script that reuses the name does not change what natives make.
    run(vm, L"Vec3 = null");
    // Still gives a vector after the script has set the root slot Vec3 to null.
    EXPECT_NE(newVec3(vm, 0, 0, 0).getVec3(), nullptr);
}

TEST_F(ScriptVec3Test, Errors)
{
    struct Case {
        const wchar_t* source;
        const wchar_t* message;
    };
    // The messages name the slot that failed: 2 is the first argument and 1 is this. A plain
    // number as the other operand of + is also an error.
    const Case cases[] = {
        {L"Vec3(1, 2, 3).rotateX(\"a\")", L"[] Script Error: get float from stack(2)"},
        {L"Vec3(1, 2, 3) + 1", L"[] Script Error: can't get instance up"},
        {L"Vec3(\"a\")", L"[] Script Error: get float from stack(2)"},
        {L"Vec3.length.call({})", L"[] Script Error: get instance up from stack(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.source, c.source + wcslen(c.source)));
        EXPECT_GAME_ERROR(run(vm, c.source), c.message);
        // The machine that threw stays in vms until TearDown closes it. Each case gets a new
        // machine with the class defined again.
        vm = openVm();
        defineVec3Class(root(vm));
    }
}

}  // namespace
