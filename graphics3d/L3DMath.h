#pragma once

// Matrices, vectors and quaternions of the 3D library. Points are row vectors
// (p' = p x M) and the translation sits in row 3, the layout Direct3D uses.
// Every operation writes a caller-supplied output and returns it; the output
// may be one of the operands, since all operands are read first; Identity,
// Scaling and Translation alone return a new matrix.

// Degrees to radians and back as floats (pi / 180, 180 / pi), the factors
// that effect files and scripts, which give angles in degrees, are read with.
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kDegreesPerRadian = 57.29578f;

struct LQuat;

struct LMat
{
    float m[4][4];

    // Fills the square-root tables that NormalizeAxes reads. Runs once at
    // process start-up, before any other matrix code.
    static void InitSqrtTable();

    static LMat Identity();
    // The identity with three scale factors on the diagonal, or with three
    // offsets in the translation row.
    static LMat Scaling(const float* s);
    static LMat Translation(const float* p);
    static LMat& Multiply(const LMat& a, const LMat& b, LMat& out);  // a x b: a first, then b
    static LMat& Transpose(LMat& out, const LMat& source);
    static LMat& Inverse(const LMat& source, LMat& out);  // identity when singular
    // The 3x3 part with each axis row scaled to unit length, no translation.
    static LMat& NormalizeAxes(LMat& out, const LMat& source);
    static LMat& RotationQuaternion(LMat& out, const LQuat& q);  // q need not be unit

    // Square root from the tables, exact to about 15 bits; x must be >= 0.
    static float _TableSqrt(float x);
};

inline LMat LMat::Identity()
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

inline LMat LMat::Scaling(const float* s)
{
    LMat m = Identity();
    for (int i = 0; i < 3; ++i)
        m.m[i][i] = s[i];
    return m;
}

inline LMat LMat::Translation(const float* p)
{
    LMat m = Identity();
    for (int i = 0; i < 3; ++i)
        m.m[3][i] = p[i];
    return m;
}

struct LVec3
{
    float x, y, z;

    // No guard against a zero length: the result is then not finite.
    static LVec3& Normalize(const LVec3& source, LVec3& out);
    // Transforms the point by m and divides by the resulting w (unguarded).
    static LVec3& TransformCoord(const LMat& m, const LVec3& point, LVec3& out);
};

struct LQuat
{
    float x, y, z, w;

    // Hamilton product p (x) q; as rotations, q applies first, then p.
    static LQuat& Multiply(const LQuat& p, const LQuat& q, LQuat& out);
};
