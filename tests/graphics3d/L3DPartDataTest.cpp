/*
 * Tests L3DPartData on parts loaded from in-memory fixtures. Version-1 fixtures store no runtime
 * materials, so CompileRuntime builds them. The first test checks the weights, palette slots,
 * palette and warning that compiling produces. Compiled materials must also match those a
 * version-13 fixture stores. Further tests cover lookups by number and name, Release, and
 * CalcMatPivot. The PartData fixture sets the log threshold and records message boxes in boxes_,
 * which the tests inspect after the calls that may report.
 */
#include "graphics3d/L3DPartData.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DRef.h"
#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DObjectData.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ObjectFile.h"

using qvtest::ObjectFile;
using zolt::DFile;
using zolt::DRef;

namespace {

// Expected text of the box raised when a corner carries more weights than a vertex holds. It is
// compared whole, so any change to the wording breaks the count in the first test.
const char* const kBlendWarning = "[L3DPartData::CompileRuntime] 最大頂点ブレンド数が多すぎます";

// Builds the fixture bytes for the stem and version, opens them as a memory file named model.vqo,
// and loads one object from it. Parts taken from the returned object stay valid while it is held.
DRef<L3DObjectData> LoadFixture(const std::string& stem, uint32_t version)
{
    ObjectFile fixture = g3dtest::ObjectFixture(stem, version);
    DFile file;
    qvtest::OpenMemory(file, fixture.bytes, "model.vqo");
    DRef<L3DObjectData> object;
    object.Create(1);
    object->Load(file);
    return object;
}

class PartData : public ::testing::Test {
protected:
    // Runs before each test, so the MaxBlend/MaxBone line checked in the first test is logged at
    // this threshold.
    void SetUp() override { l3dLogThreshold = 2; }

    // Holds every message-box text raised while the test runs; tests read it through Texts, Last,
    // Empty and Clear.
    qvtest::BoxRecorder boxes_;
};

// Four expected weights and four palette slots of one vertex; ExpectVertex reads indexes 0 to 3,
// so each vector needs four entries.
struct Blend {
    std::vector<float> weights;
    std::vector<int> slots;
};

// Compares all four weight/slot pairs, using a float tolerance for weights and exact equality for
// slots.
void ExpectVertex(const L3D_RENDERER_VERTEX& v, const Blend& expected)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v.weights[i], expected.weights[i]) << "weight " << i;
        EXPECT_EQ(v.slots[i], expected.slots[i]) << "slot " << i;
    }
}

TEST_F(PartData, CompileRuntimeBlendsTheWeightMaps)
{
    DRef<L3DObjectData> object = LoadFixture("skin", 1);
    DRef<L3DPartData> part = object->GetPartDataFromNumber(1);
    ASSERT_EQ(part->runtimeMatCount, 0u);  // version 1 stores none
    qvtest::LogRecorder log;
    // The LogRecorder exists before compiling, so it captures the summary line checked at the end.
    part->CompileRuntime();

    // Bones b1, b2, b3, b4, b5 in pre-order; the five-weight corners enter them
    // into the palette in that order.
    ASSERT_EQ(part->runtimeMatCount, 2u);
    // The first runtime material holds the six corners of two triangles: 12 index bytes over 6
    // corners is 2 bytes per index.
    const L3D_PARTDATA_RUNTIMEMAT& r = part->runtimeMats[0];
    ASSERT_EQ(r.vertexCount, 6u);
    struct Case {
        const char* what;
        uint32_t corner;
        Blend blend;
    };
    // The sum is 1.1, and each kept weight is divided by it, e.g. 0.5 / 1.1 ≈ 0.4545, so the four
    // kept weights add to 1. The dropped fourth weight is not part of the sum.
    const float sum = 0.1f + 0.2f + 0.3f + 0.5f;
    // Slot 0 with weight 1 is what a corner in no weight map gets. Lone or surviving weights are
    // rescaled to 1, as in corners 1 and 3.
    const Case cases[] = {
        {"0.5 and 0.5 from the first two palette bones", 0, {{0.5f, 0.5f, 0, 0}, {1, 2, 0, 0}}},
        {"0.001 is ignored, 0.0011 is taken and normalised", 1, {{1, 0, 0, 0}, {2, 0, 0, 0}}},
        {"in no map: the part root", 2, {{1, 0, 0, 0}, {0, 0, 0, 0}}},
        {"a lone 0.25 becomes 1", 3, {{1, 0, 0, 0}, {3, 0, 0, 0}}},
        {"five weights: the first three and the fifth", 4,
         {{0.1f / sum, 0.2f / sum, 0.3f / sum, 0.5f / sum}, {1, 2, 3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectVertex(r.vertices[c.corner], c.blend);
    }
    // Even though two corners had five weights, maxBlend stops at 4, and the palette lists bones 1
    // to 5 in order of first use.
    EXPECT_EQ(r.maxBlend, 4u);
    ASSERT_EQ(r.paletteCount, 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(r.palette[i], i + 1);
    // The runtime material points into the part's own materials array, so the addresses match
    // exactly.
    EXPECT_EQ(r.material, &part->materials[0]);
    EXPECT_EQ(r.indexBytes, 12u);
    EXPECT_EQ(r.primitiveCount, 2u);

    // Positions, normals, colours and texture coordinates follow the corners.
    const L3D_RENDERER_VERTEX& v3 = r.vertices[3];
    EXPECT_FLOAT_EQ(v3.z, 1.0f);
    EXPECT_FLOAT_EQ(v3.ny, 1.0f);
    EXPECT_EQ(v3.color, 4294967295u);
    EXPECT_FLOAT_EQ(v3.u, 0.0f);
    EXPECT_FLOAT_EQ(r.vertices[1].u, 0.5f);
    EXPECT_FLOAT_EQ(r.vertices[1].v, 0.25f);

    // Two corners have five weights; the warning comes once for the part.
    int warnings = 0;
    // Only exact matches of the whole text count; the expected total is one warning even though
    // two corners exceed the limit.
    for (const std::string& report : boxes_.Texts())
        warnings += report == kBlendWarning;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.Has("[L3DPartData::CompileRuntime] Part \"skin\": MaxBlend(4), MaxBone(5)")) << log.Text();
}

// For both fixtures, compiling the version-1 part must reproduce the runtime materials version 13
// stores, field by field. Material pointers are compared as offsets into each part's own array
// because the two parts are separate objects.
TEST_F(PartData, CompiledMaterialsEqualTheStoredOnes)
{
    for (const char* stem : {"skin", "full"}) {
        SCOPED_TRACE(stem);
        DRef<L3DObjectData> old = LoadFixture(stem, 1);
        DRef<L3DObjectData> stored = LoadFixture(stem, 13);
        DRef<L3DPartData> compiled = old->GetPartDataFromNumber(1);
        DRef<L3DPartData> ready = stored->GetPartDataFromNumber(1);
        compiled->CompileRuntime();
        ASSERT_EQ(compiled->runtimeMatCount, ready->runtimeMatCount);
        ASSERT_EQ(compiled->boneTableCount, ready->boneTableCount);
        for (uint32_t m = 0; m < ready->runtimeMatCount; ++m) {
            SCOPED_TRACE("material " + std::to_string(m));
            const L3D_PARTDATA_RUNTIMEMAT& a = compiled->runtimeMats[m];
            const L3D_PARTDATA_RUNTIMEMAT& b = ready->runtimeMats[m];
            EXPECT_EQ(a.material - &compiled->materials[0], b.material - &ready->materials[0]);
            EXPECT_EQ(a.maxBlend, b.maxBlend);
            EXPECT_EQ(a.primitiveType, b.primitiveType);
            EXPECT_EQ(a.primitiveCount, b.primitiveCount);
            ASSERT_EQ(a.indexBytes, b.indexBytes);
            for (uint32_t i = 0; i < a.indexBytes; ++i)
                EXPECT_EQ(a.indexData[i], b.indexData[i]);
            ASSERT_EQ(a.paletteCount, b.paletteCount);
            for (uint32_t i = 0; i < a.paletteCount; ++i)
                EXPECT_EQ(a.palette[i], b.palette[i]);
            ASSERT_EQ(a.vertexCount, b.vertexCount);
            for (uint32_t i = 0; i < a.vertexCount; ++i) {
                SCOPED_TRACE("vertex " + std::to_string(i));
                const L3D_RENDERER_VERTEX& x = a.vertices[i];
                const L3D_RENDERER_VERTEX& y = b.vertices[i];
                // The twelve float fields in a fixed order; k in the failure text indexes this
                // array.
                const float xs[] = {x.x, x.y, x.z, x.weights[0], x.weights[1], x.weights[2], x.weights[3],
                                    x.nx, x.ny, x.nz, x.u, x.v};
                const float ys[] = {y.x, y.y, y.z, y.weights[0], y.weights[1], y.weights[2], y.weights[3],
                                    y.nx, y.ny, y.nz, y.u, y.v};
                for (int k = 0; k < 12; ++k)
                    EXPECT_FLOAT_EQ(xs[k], ys[k]) << "float " << k;
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(x.slots[k], y.slots[k]) << "slot " << k;
                EXPECT_EQ(x.color, y.color);
            }
        }
    }
}

TEST_F(PartData, MapsAndBonesByNameAndNumber)
{
    DRef<L3DObjectData> object = LoadFixture("full", 13);
    DRef<L3DPartData> body = object->FindPartData("BODY");
    ASSERT_FALSE(body.IsEmpty());

    // Cleared so that the number-0 lookup can be shown to raise no box.
    boxes_.Clear();
    // Number 0 yields an empty reference silently, number 1 the first morph map, and number 2
    // throws LExceptGame after raising a box.
    EXPECT_TRUE(body->GetMmapDataFromNumber(0).IsEmpty());
    EXPECT_TRUE(boxes_.Empty());
    DRef<L3D_PARTDATA_MAP> smile = body->GetMmapDataFromNumber(1);
    EXPECT_STREQ(smile->name, "smile");
    // The returned map shares its count block with the part's morphMaps array, so holding it keeps
    // the whole array alive.
    EXPECT_EQ(smile.GetCountBlock(), body->morphMaps.GetCountBlock());
    EXPECT_THROW(body->GetMmapDataFromNumber(2), LExceptGame);
    ASSERT_FALSE(boxes_.Empty());
    EXPECT_EQ(boxes_.Last(), "[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");

    // Name lookups ignore case ("WROOT" finds wRoot, "armb" finds armB). An empty or unknown name
    // gives an empty reference.
    EXPECT_STREQ(body->FindWmapData("WROOT")->name, "wRoot");
    EXPECT_TRUE(body->FindWmapData("").IsEmpty());
    EXPECT_TRUE(body->FindWmapData("none").IsEmpty());
    EXPECT_STREQ(body->FindBoneData("HANDc")->name, "handC");
    EXPECT_STREQ(body->FindBoneData("armb")->name, "armB");
    EXPECT_TRUE(body->FindBoneData("").IsEmpty());
    EXPECT_TRUE(body->FindBoneData("leg").IsEmpty());
}

TEST_F(PartData, ReleaseEmptiesThePart)
{
    DRef<L3DObjectData> object = LoadFixture("full", 13);
    DRef<L3DPartData> body = object->GetPartDataFromNumber(1);
    // A bone held elsewhere outlives the part's release.
    DRef<L3D_PARTDATA_BONE> hand = body->FindBoneData("handC");
    // Release zeroes the counts, empties the materials and shader options, and clears the name.
    body->Release();
    EXPECT_EQ(body->materialCount, 0u);
    EXPECT_TRUE(body->materials.IsEmpty());
    EXPECT_EQ(body->boneCount, 0u);
    EXPECT_EQ(body->runtimeMatCount, 0u);
    EXPECT_EQ(body->shaderOpts.GetCount(), 0u);
    EXPECT_STREQ(body->name.Get(), "");
    // Still readable because the reference taken before Release keeps the bone alive.
    EXPECT_STREQ(hand->name, "handC");
}

TEST_F(PartData, PivotIsTheCentreOfTheBoundingBox)
{
    // Primitive type 4 with no positions gives the origin. The positions (0,0,0) and (2,4,-6) give
    // the box centre (1,2,-3). Type 5 throws after raising a box.
    L3D_PARTDATA_MAT material;
    material.primitiveType = 4;
    LVec3 none = L3DPartData::CalcMatPivot(material);
    EXPECT_FLOAT_EQ(none.x, 0.0f);
    EXPECT_FLOAT_EQ(none.z, 0.0f);
    material.positionCount = 2;
    material.positions.Create(2);
    material.positions[0] = LVec3{0, 0, 0};
    material.positions[1] = LVec3{2, 4, -6};
    LVec3 pivot = L3DPartData::CalcMatPivot(material);
    EXPECT_FLOAT_EQ(pivot.x, 1.0f);
    EXPECT_FLOAT_EQ(pivot.y, 2.0f);
    EXPECT_FLOAT_EQ(pivot.z, -3.0f);
    material.primitiveType = 5;
    EXPECT_THROW(L3DPartData::CalcMatPivot(material), LExceptGame);
    EXPECT_EQ(boxes_.Last(), "[L3DPartData::CalcMatPivot] この形式に対応していない");
}

}  // namespace
