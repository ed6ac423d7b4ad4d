/*
 * Tests the LMat, LVec3 and LQuat helpers: the table square root that InitSqrtTable prepares,
 * matrix multiply, transpose, inverse and axis normalisation, quaternion products and rotation
 * matrices, and point transforms. The helpers below build translations and compare matrices either
 * bit for bit or within a tolerance. Several checks pass one object as both input and output and
 * require exactly the bits of a separate output. Translations sit in row 3, so a point is a row
 * vector and the left matrix of a product applies first.
 */
#include "graphics3d/L3DMath.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Besides seeding matrices, this is the exact result Inverse must give for singular input.
const LMat kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

LMat Translation(float x, float y, float z)
{
    LMat m = kIdentity;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// Raw bytes are compared, so +0 against -0 counts as a difference; this is for results that must
// match exactly, not merely numerically.
bool SameBits(const LMat& a, const LMat& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult MatNear(const LMat& actual, const LMat& expected, float tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(std::fabs(actual.m[r][c] - expected.m[r][c]) <= tolerance))
                return ::testing::AssertionFailure()
                       << "m" << r << c << " is " << actual.m[r][c] << ", expected " << expected.m[r][c];
    return ::testing::AssertionSuccess();
}

class MathTables : public ::testing::Test
{
protected:
    // Runs once before the suite, so every test that reaches the table, directly or through
    // NormalizeAxes, derives from this fixture.
    static void SetUpTestSuite() { LMat::InitSqrtTable(); }
};

TEST_F(MathTables, TableSqrtExactValues)
{
    struct Case { float x; float root; };
    const Case cases[] = {
        {0.0f, 0.0f},
        {4.0f, 2.0f},
        {9.0f, 3.0f},
        {0.25f, 0.5f},
        {1.0f, 1.0f},
        {2.0f, 1.41421354f},  // correctly rounded root of 2: odd exponents use the first half
        {3.0f, 1.73205078f},
        {1.0f + 1.0f / (1 << 20), 1.0f},  // low mantissa bits take no part
        {65536.0f, 256.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LMat::_TableSqrt(c.x), c.root) << "x = " << c.x;
}

TEST_F(MathTables, TableSqrtKeepsFifteenBits)
{
    float worst = 0;
    // Steps geometrically by 1.37% across thirteen decades, about 2200 samples, covering many
    // exponents and mantissas.
    for (float x = 1e-6f; x < 1e7f; x *= 1.0137f) {
        double exact = std::sqrt(static_cast<double>(x));
        // The reference root and the relative error are taken in double, so float rounding of the
        // reference does not count against the table.
        double error = std::fabs(LMat::_TableSqrt(x) - exact) / exact;
        worst = std::max(worst, static_cast<float>(error));
    }
    // A relative error under 2^-15 is what fifteen kept bits means.
    EXPECT_LT(worst, 1.0f / 32768);
}

TEST(Math, MultiplyAppliesLeftOperandFirst)
{
    // Scale by 2 then move by (1, 2, 3): the point (1, 1, 1) lands on (3, 4, 5).
    LMat scale = kIdentity;
    // With the scale first, (1, 1, 1) becomes (2, 2, 2) and then (3, 4, 5); the reversed order
    // would give (4, 6, 8).
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2;
    LMat product;
    LMat::Multiply(scale, Translation(1, 2, 3), product);
    LVec3 p{1, 1, 1}, q;
    LVec3::TransformCoord(product, p, q);
    EXPECT_EQ(q.x, 3);
    EXPECT_EQ(q.y, 4);
    EXPECT_EQ(q.z, 5);
}

TEST(Math, OutputMayAliasAnOperand)
{
    LMat a, b;
    for (int i = 0; i < 16; ++i) {
        // Entries are small integers from -4 to 6, so each product and sum is exact and an
        // overwritten operand shows up as a wrong value rather than rounding noise.
        a.m[i / 4][i % 4] = static_cast<float>(i * 3 % 7) - 2;
        b.m[i / 4][i % 4] = static_cast<float>(i * 5 % 11) - 4;
    }
    LMat expected;
    LMat::Multiply(a, b, expected);
    LMat left = a, right = b;
    // Multiply returns its output, which goes straight to the comparison; the left operand, the
    // right operand, and then both alias the output.
    EXPECT_TRUE(SameBits(LMat::Multiply(left, b, left), expected));
    EXPECT_TRUE(SameBits(LMat::Multiply(a, right, right), expected));
    LMat square = a, squareExpected;
    LMat::Multiply(a, a, squareExpected);
    EXPECT_TRUE(SameBits(LMat::Multiply(square, square, square), squareExpected));

    LMat transposed;
    LMat::Transpose(transposed, a);
    EXPECT_EQ(transposed.m[1][2], a.m[2][1]);
    LMat inPlace = a;
    EXPECT_TRUE(SameBits(LMat::Transpose(inPlace, inPlace), transposed));

    LQuat p{0.1f, 0.2f, 0.3f, 0.9f}, q{-0.5f, 0.4f, 0.2f, 0.7f}, pq, alias = p;
    LQuat::Multiply(p, q, pq);
    LQuat::Multiply(alias, q, alias);
    EXPECT_EQ(std::memcmp(&alias, &pq, sizeof pq), 0);
}

TEST(Math, InverseOfTranslationAndOfSingularMatrices)
{
    LMat inverse;
    EXPECT_TRUE(MatNear(LMat::Inverse(Translation(1, 2, 3), inverse), Translation(-1, -2, -3), 1e-6f));

    LMat zeros{};
    // A zero matrix and one with a zero z scale are both singular, and each must yield the
    // identity bit for bit.
    EXPECT_TRUE(SameBits(LMat::Inverse(zeros, inverse), kIdentity));
    LMat flat = Translation(4, 5, 6);
    flat.m[2][2] = 0;  // squashes z: singular, though not all zeros
    EXPECT_TRUE(SameBits(LMat::Inverse(flat, inverse), kIdentity));

    LMat moved = Translation(1, 2, 3);
    EXPECT_TRUE(MatNear(LMat::Inverse(moved, moved), Translation(-1, -2, -3), 1e-6f));
}

TEST_F(MathTables, NormalizeAxesKeepsDirectionsOnly)
{
    // Only the first three columns count toward a row's length: row 0 (1.2, 1.6, 0) has length 2
    // and becomes (0.6, 0.8, 0).
    const LMat source = {{{1.2f, 1.6f, 0, 7},  // length 2; column 3 is dropped
                          {2, -1, 2, 8},  // length 3
                          {0.3f, 0, -0.4f, 9},  // length 0.5
                          {5, 6, 7, 10}}};
    const LMat expected = {{{0.6f, 0.8f, 0, 0},
                            {2.0f / 3, -1.0f / 3, 2.0f / 3, 0},
                            {0.6f, 0, -0.8f, 0},
                            {0, 0, 0, 1}}};
    LMat out;
    // The tolerance of 2^-14 allows for the table root's error.
    EXPECT_TRUE(MatNear(LMat::NormalizeAxes(out, source), expected, 1.0f / 16384));
    EXPECT_TRUE(MatNear(out, expected, 1.0f / 16384));
    LMat inPlace = source;
    EXPECT_TRUE(SameBits(LMat::NormalizeAxes(inPlace, inPlace), out));

    // Lengths with exact table roots give exact unit rows.
    const LMat axes = {{{0, 4, 0, 0}, {0, 0, -9, 0}, {0.25f, 0, 0, 0}, {1, 1, 1, 1}}};
    const LMat unit = {{{0, 1, 0, 0}, {0, 0, -1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}};
    EXPECT_TRUE(SameBits(LMat::NormalizeAxes(out, axes), unit));
}

TEST(Math, RotationQuaternion)
{
    LMat m;
    // The quaternion (0, 0, 0, 1) has w as its scalar part and must give the identity exactly.
    EXPECT_TRUE(SameBits(LMat::RotationQuaternion(m, LQuat{0, 0, 0, 1}), kIdentity));

    const float half = std::sqrt(0.5f);  // sin 45 = cos 45: a quarter turn about z
    LMat::RotationQuaternion(m, LQuat{0, 0, half, half});
    LVec3 p{1, 0, 0}, q;
    LVec3::TransformCoord(m, p, q);
    EXPECT_NEAR(q.x, 0, 1e-6);
    EXPECT_NEAR(q.y, 1, 1e-6);
    EXPECT_NEAR(q.z, 0, 1e-6);
}

TEST(Math, QuaternionProductIsNotCommutative)
{
    struct Case { const char* name; LQuat p, q, product; };
    // Quaternions are stored as x, y, z, w, so the real result of i i lands in w as -1.
    const Case cases[] = {
        {"i j = k", {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
        {"j i = -k", {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 0}},
        {"j k = i", {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}},
        {"k j = -i", {0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}},
        {"i i = -1", {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, -1}},
        {"1 q = q", {0, 0, 0, 1}, {0.5f, -2, 3, 4}, {0.5f, -2, 3, 4}},
        {"q 1 = q", {0.5f, -2, 3, 4}, {0, 0, 0, 1}, {0.5f, -2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LQuat out;
        LQuat::Multiply(c.p, c.q, out);
        EXPECT_EQ(out.x, c.product.x);
        EXPECT_EQ(out.y, c.product.y);
        EXPECT_EQ(out.z, c.product.z);
        EXPECT_EQ(out.w, c.product.w);
    }
}

TEST(Math, ProductOfRotationsAppliesRightOperandFirst)
{
    // q turns x onto y (about z), p turns y onto z (about x): p (x) q takes x to z.
    const float half = std::sqrt(0.5f);
    LQuat p{half, 0, 0, half}, q{0, 0, half, half}, pq;
    LMat m;
    // The product is passed straight to RotationQuaternion because Multiply returns its output.
    LMat::RotationQuaternion(m, LQuat::Multiply(p, q, pq));
    LVec3 v{1, 0, 0}, out;
    LVec3::TransformCoord(m, v, out);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    EXPECT_NEAR(out.z, 1, 1e-6);
}

TEST(Math, NormalizeAndTransformCoord)
{
    LVec3 v{3, 0, -4};
    // Normalizes in place; the 3-4-5 lengths give exactly 0.6 and -0.8 after division by 5.
    LVec3::Normalize(v, v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, -0.8f);

    // A projection with m23 = 1 and m33 = 0 divides by the point's z.
    LMat projection = kIdentity;
    // z is copied into w and the constant w term is dropped, so (2, 4, 2) gets w = 2 and divides
    // to (1, 2, 1).
    projection.m[2][3] = 1;
    projection.m[3][3] = 0;
    LVec3 p{2, 4, 2};
    LVec3::TransformCoord(projection, p, p);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.z, 1);
}

}  // namespace
