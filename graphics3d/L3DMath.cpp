/*
 * Implements the matrix, vector and quaternion operations declared in the header on plain float
 * arrays. NormalizeAxes takes its square roots from a 65536-entry mantissa table that
 * InitSqrtTable fills once; _TableSqrt builds a float from a halved exponent and a table mantissa.
 * The matrix and quaternion products and Transpose build their result in a temporary and copy it
 * out last, which is what lets the output be one of the inputs. Inverse hands the work to D3DX and
 * relies on LMat having the size of D3DXMATRIX.
 */
#include "graphics3d/L3DMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <windows.h>
#include <d3dx9math.h>

// The memcpy calls in Inverse copy the size of one type into the other, so they stay in bounds
// only while both sizes match.
static_assert(sizeof(LMat) == sizeof(D3DXMATRIX), "LMat passes to D3DX unchanged");

namespace {

// Mantissas (bits 0-22) of square roots, indexed by the lowest exponent bit
// and the top 15 mantissa bits of the argument. The first half serves odd
// unbiased exponents (sqrt of 2 x (1 + f)), the second half even ones
// (sqrt of 1 + f).
uint32_t sqrtMantissas[65536];

// memcpy reinterprets the bits without the undefined behaviour of a pointer cast.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Correctly rounded: the double root rounds to the same float as the exact one.
uint32_t RootMantissa(uint32_t argumentBits)
{
    float root = static_cast<float>(std::sqrt(static_cast<double>(BitsFloat(argumentBits))));
    return FloatBits(root) & 0x7fffffu;
}

}  // namespace

void LMat::InitSqrtTable()
{
    // Each i supplies 15 mantissa bits, which the shift places at bits 8-22. OR-ing 0x400000
    // before the shift gives the bit pattern of 2.0 (odd unbiased exponent), and 0x3f8000 gives
    // that of 1.0.
    for (uint32_t i = 0; i < 32768; ++i) {
        sqrtMantissas[i] = RootMantissa((i | 0x400000u) << 8);
        sqrtMantissas[32768 + i] = RootMantissa((i | 0x3f8000u) << 8);
    }
}

float LMat::_TableSqrt(float x)
{
    uint32_t bits = FloatBits(x);
    // Without this check, zero would get a small nonzero exponent from the formula below.
    if (bits == 0)
        return 0.0f;
    // Halving the unbiased exponent rounds down; the table supplies the rest.
    uint32_t exponent = (((bits - 0x3f800000u) >> 1) + 0x3f800000u) & 0x7f800000u;
    // Index bit 15 is the argument's lowest exponent bit and bits 0-14 are its top mantissa bits.
    // For example, 4.0 (0x40800000) gives index 0x8000, the root of 1.0, and exponent 0x40000000,
    // so the result is 2.0. Below 1 the subtraction wraps, and the mask drops the stray top bit:
    // 0.25 gets exponent 0x3f000000, so 0.5.
    return BitsFloat(exponent | sqrtMantissas[(bits >> 8) & 0xffffu]);
}

LMat& LMat::Multiply(const LMat& a, const LMat& b, LMat& out)
{
    // Writing straight into out, when out is a or b, would overwrite entries that later rows still
    // read.
    LMat product;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            product.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]
                            + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    out = product;
    return out;
}

LMat& LMat::Transpose(LMat& out, const LMat& source)
{
    LMat transposed;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            transposed.m[i][j] = source.m[j][i];
    out = transposed;
    return out;
}

LMat& LMat::Inverse(const LMat& source, LMat& out)
{
    D3DXMATRIX in, inverse;
    // The void* cast lets memcpy fill the D3DX class. The nullptr asks for no determinant, and a
    // null return from D3DXMatrixInverse means no inverse exists.
    std::memcpy(static_cast<void*>(&in), &source, sizeof in);
    if (D3DXMatrixInverse(&inverse, nullptr, &in))
        std::memcpy(&out, static_cast<const void*>(&inverse), sizeof out);
    else
        out = LMat{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return out;
}

LMat& LMat::NormalizeAxes(LMat& out, const LMat& source)
{
    out = source;
    out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
    LMat scale{};
    for (int r = 0; r < 3; ++r) {
        const float* row = out.m[r];
        float squared = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        // The diagonal scale multiplied on the left scales row r by its reciprocal length. A row
        // (0, 3, 4) has squared length 25 and root 5, so it becomes (0, 0.6, 0.8).
        scale.m[r][r] = 1.0f / _TableSqrt(squared);
    }
    scale.m[3][3] = 1.0f;
    return Multiply(scale, out, out);
}

LMat& LMat::RotationQuaternion(LMat& out, const LQuat& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    out.m[0][0] = 1 - 2 * y * y - 2 * z * z;
    out.m[0][1] = 2 * x * y + 2 * z * w;
    out.m[0][2] = 2 * x * z - 2 * y * w;
    out.m[0][3] = 0;
    out.m[1][0] = 2 * x * y - 2 * z * w;
    out.m[1][1] = 1 - 2 * x * x - 2 * z * z;
    out.m[1][2] = 2 * y * z + 2 * x * w;
    out.m[1][3] = 0;
    out.m[2][0] = 2 * x * z + 2 * y * w;
    out.m[2][1] = 2 * y * z - 2 * x * w;
    out.m[2][2] = 1 - 2 * x * x - 2 * y * y;
    out.m[2][3] = 0;
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0;
    out.m[3][3] = 1;
    return out;
}

LVec3& LVec3::Normalize(const LVec3& source, LVec3& out)
{
    const float x = source.x, y = source.y, z = source.z;
    float r = 1.0f / std::sqrt(x * x + y * y + z * z);
    out.x = x * r;
    out.y = y * r;
    out.z = z * r;
    return out;
}

LVec3& LVec3::TransformCoord(const LMat& m, const LVec3& point, LVec3& out)
{
    const float x = point.x, y = point.y, z = point.z;
    float r = 1.0f / (x * m.m[0][3] + y * m.m[1][3] + z * m.m[2][3] + m.m[3][3]);
    out.x = (x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0]) * r;
    out.y = (x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1]) * r;
    out.z = (x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2]) * r;
    return out;
}

LQuat& LQuat::Multiply(const LQuat& p, const LQuat& q, LQuat& out)
{
    LQuat product;
    product.w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
    product.x = p.w * q.x + q.w * p.x + p.y * q.z - p.z * q.y;
    product.y = p.w * q.y + q.w * p.y + p.z * q.x - p.x * q.z;
    product.z = p.w * q.z + q.w * p.z + p.x * q.y - p.y * q.x;
    out = product;
    return out;
}
