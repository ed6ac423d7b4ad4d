/*
 * Tests how L3DObjectData loads object files built by ObjectFixture for format versions 0 to 13,
 * checking each loaded shader option, texture area, event, part, bone and run-time material field
 * by field. Damaged inputs must end in one of two read reports: files cut short, single fields set
 * to huge or one-past-valid values, and bone chains 100 000 deep. Such a load must never ask for a
 * block much larger than the file, and every block it took from the shared DRefCountPool must be
 * back once the object is gone. Lookups by number, name and address are checked for empty results,
 * and for LExceptGame throws whose text the fixture's BoxRecorder keeps.
 */
#include "graphics3d/L3DObjectData.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DRef.h"
#include "base/LExceptGame.h"
#include "graphics3d/L3DAnimData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/graphics3d/G3DTestUtil.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/Damage.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ObjectFile.h"
#include "tests/support/ViewSource.h"

using g3dtest::Items;
using g3dtest::LoadObject;
using g3dtest::Loaded;
using g3dtest::ObjectFixture;
using qvtest::Bytes;
using qvtest::ObjectFile;
using zolt::DFile;
using zolt::DRef;

namespace {

// Fixed bookkeeping a load may allocate whatever the file's size: the file
// object's lock, list sentinels and nodes, a record or two.
constexpr size_t kBookkeepingBytes = 1024;

// One of the two reports a damaged load may end in, compared verbatim with loaded.report; the
// tests expect it for truncated data, for names one byte past 262 and for record counts whose
// records are absent.
const char* const kReadFailed = "ファイル \"fighter.vqo\" を読み込めませんでした。";
// The other accepted report; the tests expect it for name references that fall outside the string
// pool.
const char* const kDamaged = "[lfmReadPointer] ファイル \"fighter.vqo\" が壊れています。";

std::string Name(const L3D_NAMEREF& ref)
{
    return ref.text ? std::string(ref.text, ref.length) : std::string("<none>");
}

// Tests read this before and after a scope that owns loaded objects, so a block kept by a load
// shows up as a difference.
uint32_t CountBlocksInUse()
{
    return zolt::DRefCountPool()->GetUsed();
}

// Loads `bytes` as the file "fighter.vqo"; a fatal report is caught and kept.
Loaded Load(const Bytes& bytes)
{
    return LoadObject(bytes, "fighter.vqo");
}

// A damaged file must end in one of the two read reports without asking for
// a block larger than the file, and once the object is gone every count
// block it took is back.
void ExpectRefused(const uint8_t* data, size_t size)
{
    // Taken before the inner scope opens, so the file, the load and the loaded object must all
    // release their blocks by the scope's end.
    uint32_t before = CountBlocksInUse();
    {
        DFile file;
        qvtest::OpenView(file, data, size, "fighter.vqo");
        // The watch starts only after the view is opened, so Largest() measures what the load
        // itself asks for.
        qvtest::AllocationWatch watch;
        Loaded loaded = LoadObject(file);
        // A count such as 0xFFFFFFFF must be refused before memory is reserved for it; the bound
        // allows the whole file's size plus the fixed bookkeeping.
        EXPECT_LE(watch.Largest(), size + kBookkeepingBytes);
        EXPECT_TRUE(loaded.failed);
        // The report is only checked on failure, so a load that wrongly succeeds shows one failure
        // rather than two.
        if (loaded.failed) {
            EXPECT_TRUE(loaded.report == kReadFailed || loaded.report == kDamaged) << loaded.report;
        }
    }
    // By now file and loaded have been destroyed, so any count block still in use was kept by the
    // load.
    EXPECT_EQ(CountBlocksInUse(), before);
}

// Fixture for all tests here; boxes_ collects the text of reports the code under test raises, and
// tests Clear() it before a call and read Last() after it.
class ObjectData : public ::testing::Test {
protected:
    qvtest::BoxRecorder boxes_;
};

// Compares only the first expected.size() elements, so actual must hold at least that many; the
// element index goes into each failure message.
void ExpectFloats(const float* actual, std::vector<float> expected)
{
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << "element " << i;
}

// --- round trip ----------------------------------------------------------------

void CheckShaderOptions(L3DObjectData& object, uint32_t version)
{
    // Items turns the object's list into an indexable sequence of references, in list order.
    auto options = Items(object.shaderOpts);
    ASSERT_EQ(options.size(), 6u);
    // The fixture writes the six options in type order, so position i holds type i, which is what
    // makes the static casts below match.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(options[i]->type, i);

    auto* normal = static_cast<L3D_RENDERER_SHADEROPT_NORMAL*>(options[0].Get());
    ExpectFloats(normal->color0, {0.1f, 0.2f, 0.3f, 0.4f});
    ExpectFloats(normal->color1, {0.5f, 0.6f, 0.7f, 0.8f});
    EXPECT_EQ(Name(normal->partName), "body");
    EXPECT_EQ(Name(normal->materialName), "skin");
    EXPECT_EQ(normal->alphaMode, version <= 2 ? 1u : 7u);  // one byte before version 3
    EXPECT_FLOAT_EQ(normal->edgeWidth, 1.5f);
    ExpectFloats(normal->edgeColor, {1, 0, 0, 1});

    auto* high = static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(options[1].Get());
    EXPECT_EQ(Name(high->highlightTexture), "hl.png");
    EXPECT_FLOAT_EQ(high->highlightValue, 0.25f);
    // The highlight option carries no part name, so the reference is null rather than empty.
    EXPECT_EQ(Name(high->partName), "<none>");
    EXPECT_EQ(high->alphaMode, 0u);

    auto* fur = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(options[2].Get());
    EXPECT_EQ(Name(fur->highlightTexture), "fur.png");
    ExpectFloats(fur->furVector, {0, -1, 0.5f});
    // The name keeps the case the file stores; lookups such as FindPartData are the ones that
    // ignore case.
    EXPECT_EQ(Name(fur->partName), "BODY");

    auto* light = static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(options[3].Get());
    EXPECT_EQ(Name(light->lightTexture), "light.png");
    EXPECT_FLOAT_EQ(light->lightValue, 0.75f);
    // As with the normal option, versions up to 2 load alpha mode 1 where later versions load the
    // fixture's stored value.
    EXPECT_EQ(light->alphaMode, version <= 2 ? 1u : 2u);

    auto* texHigh = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(options[4].Get());
    EXPECT_EQ(Name(texHigh->lightTexture), "light.png");
    EXPECT_EQ(Name(texHigh->highlightTexture), "hl.png");
    EXPECT_FLOAT_EQ(texHigh->highlightValue, 3.0f);
    EXPECT_FLOAT_EQ(texHigh->edgeWidth, 0.5f);

    auto* texFur = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(options[5].Get());
    EXPECT_EQ(Name(texFur->lightTexture), "l5.png");
    EXPECT_FLOAT_EQ(texFur->lightValue, 5.0f);
    EXPECT_EQ(Name(texFur->highlightTexture), "h5.png");
    EXPECT_FLOAT_EQ(texFur->highlightValue, 6.0f);
    ExpectFloats(texFur->furVector, {1, 2, 3});
    ExpectFloats(texFur->edgeColor, {0.25f, 0.5f, 0.75f, 1});
}

void CheckEvents(L3DObjectData& object, uint32_t version)
{
    auto events = Items(object.events);
    // Seven events, written in type order 0 to 6 at frames 3 to 9.
    ASSERT_EQ(events.size(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(events[i]->type, i);
        EXPECT_EQ(events[i]->frame, i + 3);
    }
    auto* texSet = static_cast<L3D_OBJDATA_EVENT_TEXSET*>(events[0].Get());
    EXPECT_EQ(Name(texSet->fromArea), "eyesOpen");
    EXPECT_EQ(Name(texSet->toArea), "eyesShut");

    auto* se = static_cast<L3D_OBJDATA_EVENT_SE*>(events[1].Get());
    // The group index is stored only from version 9; older files load it as 0.
    EXPECT_EQ(se->groupIndex, version >= 9 ? 2u : 0u);
    EXPECT_EQ(se->soundNumber, 17u);
    // Sound choices exist only from version 13; older files leave the count at 0 and the array
    // empty.
    if (version >= 13) {
        ASSERT_EQ(se->soundChoiceCount, 3u);
        EXPECT_EQ(se->soundChoices[0], 5u);
        EXPECT_EQ(se->soundChoices[2], 7u);
    } else {
        EXPECT_EQ(se->soundChoiceCount, 0u);
        EXPECT_TRUE(se->soundChoices.IsEmpty());
    }
    EXPECT_EQ(Name(se->partName), "body");
    EXPECT_EQ(Name(se->boneName), "head");

    auto* effect = static_cast<L3D_OBJDATA_EVENT_EFFECT*>(events[2].Get());
    EXPECT_EQ(effect->effectNumber, 40u);
    // Before version 12 the life is not stored and loads as all ones.
    EXPECT_EQ(effect->life, version >= 12 ? 90u : 0xFFFFFFFFu);
    EXPECT_EQ(Name(effect->partName), "body");
    EXPECT_EQ(Name(effect->boneName), "armA");
    ExpectFloats(effect->offset, {1, 2, 3});
    ExpectFloats(effect->rotation, {0, 0, 0.5f, 0.75f});
    ExpectFloats(effect->scale, {1, 1, 2});
    EXPECT_EQ(Name(effect->playName), "fire");
    // Second and third attachment names appear from versions 10 and 11; earlier ones leave the
    // references null.
    EXPECT_EQ(Name(effect->partName2), version >= 10 ? "body" : "<none>");
    EXPECT_EQ(Name(effect->boneName2), version >= 10 ? "armB" : "<none>");
    EXPECT_EQ(Name(effect->partName3), version >= 11 ? "arm" : "<none>");
    EXPECT_EQ(Name(effect->boneName3), version >= 11 ? "handC" : "<none>");

    // Type 3 is read as type 2 and keeps its own type.
    auto* own = dynamic_cast<L3D_OBJDATA_EVENT_EFFECT*>(events[3].Get());
    // A dynamic_cast, not a static one, proves the type 3 event really was built as an effect
    // object.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->effectNumber, 41u);
    EXPECT_EQ(Name(own->playName), "own");
    EXPECT_EQ(own->life, version >= 12 ? 12u : 0xFFFFFFFFu);

    auto* coll = static_cast<L3D_OBJDATA_EVENT_SETCOLL*>(events[4].Get());
    EXPECT_EQ(Name(coll->collGroupName), "guard");
    EXPECT_EQ(coll->mode, 2u);
    // The go-frame event jumps to frame 1.
    EXPECT_EQ(static_cast<L3D_OBJDATA_EVENT_GOFRAME*>(events[5].Get())->targetFrame, 1u);

    auto* anim = static_cast<L3D_OBJDATA_EVENT_TEXANIM*>(events[6].Get());
    EXPECT_EQ(Name(anim->partName), "body");
    EXPECT_EQ(Name(anim->materialName), "skin");
    EXPECT_EQ(anim->swayOn, 1);
    EXPECT_FLOAT_EQ(anim->swayU, 0.125f);
    EXPECT_FLOAT_EQ(anim->swayV, 0.25f);
    EXPECT_EQ(anim->swayByHeight, 1);
    EXPECT_FLOAT_EQ(anim->swayBaseU, 0.5f);
    EXPECT_FLOAT_EQ(anim->swayBaseV, 0.75f);
    EXPECT_EQ(anim->swayPeriodU, 30u);
    EXPECT_EQ(anim->swayPeriodV, 60u);
    EXPECT_EQ(anim->scrollOn, 1);
    EXPECT_FLOAT_EQ(anim->scrollU, 0.01f);
    EXPECT_FLOAT_EQ(anim->scrollV, -0.02f);
    EXPECT_FLOAT_EQ(anim->scrollEndU, 1.0f);
    EXPECT_FLOAT_EQ(anim->scrollEndV, -1.0f);
}

void CheckParts(L3DObjectData& object, uint32_t version)
{
    auto parts = Items(object.parts);
    ASSERT_EQ(parts.size(), 2u);
    // Parts are listed in file order: body first, then arm.
    L3DPartData& body = *parts[0];
    EXPECT_STREQ(body.name.Get(), "body");
    ASSERT_EQ(body.colorCount, 3u);
    EXPECT_EQ(body.colors[1], 4278255360u);
    ASSERT_EQ(body.texCoordCount, 3u);
    EXPECT_FLOAT_EQ(body.texCoords[1].u, 1.0f);

    ASSERT_EQ(body.materialCount, 1u);
    // The body has one triangle-list material: three indices, three corners, three positions and a
    // single normal.
    const L3D_PARTDATA_MAT& skin = body.materials[0];
    EXPECT_STREQ(skin.name, "skin");
    EXPECT_STREQ(skin.textureName, "skin.png");
    EXPECT_EQ(skin.flags, version >= 8 ? 1u : 3u);  // bit 1: pivot computed
    EXPECT_EQ(skin.primitiveType, 4u);
    EXPECT_EQ(skin.primitiveCount, 1u);
    ASSERT_EQ(skin.indexCount, 3u);
    EXPECT_EQ(skin.indices[2], 2u);
    ASSERT_EQ(skin.cornerCount, 3u);
    EXPECT_EQ(skin.corners[1].color, 1u);
    EXPECT_EQ(skin.corners[2].texCoord, 2u);
    ASSERT_EQ(skin.positionCount, 3u);
    EXPECT_FLOAT_EQ(skin.positions[1].z, -6.0f);
    ASSERT_EQ(skin.normalCount, 1u);
    EXPECT_FLOAT_EQ(skin.normals[0].z, 1.0f);
    // The pivot loads as (1, 2, -3) in every version.
    EXPECT_FLOAT_EQ(skin.pivot.x, 1.0f);
    EXPECT_FLOAT_EQ(skin.pivot.y, 2.0f);
    EXPECT_FLOAT_EQ(skin.pivot.z, -3.0f);

    ASSERT_EQ(body.weightMapCount, 2u);
    EXPECT_STREQ(body.weightMaps[1].name, "wA");
    // The first weight map has two entries; the second of them refers to corner 1.
    ASSERT_EQ(body.weightMaps[0].entryCount, 2u);
    EXPECT_EQ(body.weightMaps[0].entries[1].corner, 1u);
    EXPECT_FLOAT_EQ(body.weightMaps[0].entries[1].data[0], 1.0f);
    ASSERT_EQ(body.morphMapCount, 1u);
    EXPECT_STREQ(body.morphMaps[0].name, "smile");
    ASSERT_EQ(body.morphMaps[0].entryCount, 1u);
    // Each morph entry carries six floats.
    ExpectFloats(body.morphMaps[0].entries[0].data, {1, 1, 0, 0, 1, 0});

    ASSERT_EQ(body.boneCount, 1u);
    const L3D_PARTDATA_BONE& root = body.bones[0];
    EXPECT_STREQ(root.name, "root");
    EXPECT_STREQ(root.weightMapName, "wRoot");
    EXPECT_FLOAT_EQ(root.pivot.y, 1.0f);
    EXPECT_FLOAT_EQ(root.vector2.z, 1.0f);
    // The bone tree is root with children armA and armB; armA has the one grandchild handC.
    ASSERT_EQ(root.childCount, 2u);
    EXPECT_STREQ(root.children[0].name, "armA");
    EXPECT_STREQ(root.children[1].name, "armB");
    ASSERT_EQ(root.children[0].childCount, 1u);
    EXPECT_STREQ(root.children[0].children[0].name, "handC");

    auto partOptions = Items(body.shaderOpts);
    ASSERT_EQ(partOptions.size(), 1u);
    EXPECT_EQ(partOptions[0]->type, 3u);
    EXPECT_EQ(Name(partOptions[0]->materialName), "skin");  // from the part's own pool
    EXPECT_EQ(Name(static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(partOptions[0].Get())->lightTexture),
              "partlight.png");

    // Versions 0 and 1 carry no run-time materials and no bone table.
    if (version < 2) {
        EXPECT_EQ(body.runtimeMatCount, 0u);
        EXPECT_TRUE(body.runtimeMats.IsEmpty());
        EXPECT_EQ(body.boneTableCount, 0u);
    } else {
        // The bone table lists bones parent first: root, armA, handC, armB, so index 2 is handC.
        ASSERT_EQ(body.boneTableCount, 4u);
        EXPECT_STREQ(body.boneTable[2]->name, "handC");
        ASSERT_EQ(body.runtimeMatCount, 1u);
        const L3D_PARTDATA_RUNTIMEMAT& r = body.runtimeMats[0];
        // The run-time material points at the part's own material, not at a copy of it.
        EXPECT_EQ(r.material, &body.materials[0]);
        ASSERT_EQ(r.vertexCount, 3u);
        EXPECT_FLOAT_EQ(r.vertices[1].y, 4.0f);
        EXPECT_EQ(r.vertices[0].slots[0], 1);
        EXPECT_EQ(r.vertices[0].slots[1], 2);
        EXPECT_EQ(r.vertices[2].color, 4278190335u);
        // The fixture's run-time material blends at most two bones per vertex, holds 6 index bytes
        // and a two-entry palette.
        EXPECT_EQ(r.maxBlend, 2u);
        EXPECT_EQ(r.indexBytes, 6u);
        EXPECT_EQ(r.paletteCount, 2u);
    }

    L3DPartData& arm = *parts[1];
    EXPECT_STREQ(arm.name.Get(), "arm");
    ASSERT_EQ(arm.materialCount, 1u);
    EXPECT_FLOAT_EQ(arm.materials[0].pivot.x, 0.0f);  // no positions
    EXPECT_EQ(arm.boneCount, 0u);
}

TEST_F(ObjectData, EveryVersionLoadsTheSameDescription)
{
    // One description is written in every version from 0 to 13; fields a version does not store
    // are checked against their defaults inside the Check functions.
    for (uint32_t version = 0; version <= 13; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        ObjectFile fixture = ObjectFixture("full", version);
        // Only version 0 files carry the extra v0Word field.
        EXPECT_EQ(fixture.Has("v0Word"), version == 0);
        Loaded loaded = Load(fixture.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        L3DObjectData& object = *loaded.object;
        EXPECT_STREQ(object.name.Get(), "Fighter");
        // The loaded pool size must equal the length field the writer stored.
        EXPECT_EQ(object.stringPoolBytes, fixture.Get("stringPool.length"));
        CheckShaderOptions(object, version);
        auto areas = Items(object.texAreas);
        ASSERT_EQ(areas.size(), 2u);
        EXPECT_EQ(Name(areas[1]->name), "eyesShut");
        EXPECT_EQ(Name(areas[1]->textureName), "face.png");
        EXPECT_FLOAT_EQ(areas[1]->u, 0.25f);
        EXPECT_FLOAT_EQ(areas[1]->height, 0.125f);
        // Areas of one block share one counted array.
        EXPECT_EQ(areas[0].GetCountBlock(), areas[1].GetCountBlock());
        CheckEvents(object, version);
        CheckParts(object, version);
    }
}

TEST_F(ObjectData, LegacyBlocksAreSkippedInTheirVersions)
{
    // a, b and c say whether the fixture for that version contains legacy block A, B or C.
    struct Case {
        uint32_t version;
        bool a, b, c;
    };
    // Block A is present up to version 3, block C up to version 6, and among these cases block B
    // only at version 6; version 7 has none.
    const Case cases[] = {
        {0, true, false, true}, {3, true, false, true}, {4, false, false, true},
        {6, false, true, true}, {7, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        ObjectFile fixture = ObjectFixture("full", c.version);
        EXPECT_EQ(fixture.Has("legacyA.count"), c.a);
        EXPECT_EQ(fixture.Has("legacyB.count"), c.b);
        EXPECT_EQ(fixture.Has("legacyC.count"), c.c);
        // Success shows the loader steps over whichever legacy blocks the version contains.
        EXPECT_FALSE(Load(fixture.bytes).failed);
    }
}

TEST_F(ObjectData, ReloadingReplacesTheLists)
{
    // Loading the same file twice into one object must leave 2 parts, 7 events and 6 options, not
    // 4, 14 and 12.
    ObjectFile fixture = ObjectFixture("full", 13);
    DFile file;
    qvtest::OpenMemory(file, fixture.bytes, "fighter.vqo");
    Loaded loaded = LoadObject(file);
    ASSERT_FALSE(loaded.failed);
    DFile again;
    qvtest::OpenMemory(again, fixture.bytes, "fighter.vqo");
    loaded.object->Load(again);
    EXPECT_EQ(loaded.object->parts.GetCount(), 2u);
    EXPECT_EQ(loaded.object->events.GetCount(), 7u);
    EXPECT_EQ(loaded.object->shaderOpts.GetCount(), 6u);
}

// --- format errors ---------------------------------------------------------------

TEST_F(ObjectData, FormatErrorsStopWithTheirMessages)
{
    struct Case {
        uint32_t version;
        const char* field;
        uint32_t value;
        const char* report;
    };
    // Each case changes one field and expects that exact report. 263 is one byte past the 262-byte
    // names that NamesOf262BytesLoad accepts. The primitive-type case uses version 7, where
    // material flags carry bit 1 and the report comes from CalcMatPivot.
    const Case cases[] = {
        {13, "version", 14, "[L3DObjectData::Load] サポートしていないバージョン(14)"},
        {13, "shaderOpts[2].type", 6, "[L3DObjectData::_LoadShader] 未対応のシェーダタイプ(6)"},
        {13, "events[4].type", 7, "[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(7)"},
        {13, "parts[0].materials[0].name.length", 263, kReadFailed},
        {13, "parts[0].bones[0].name.length", 263, kReadFailed},
        {13, "parts[0].weightMaps[0].name.length", 263, kReadFailed},
        {7, "parts[0].materials[0].primitiveType", 5, "[L3DPartData::CalcMatPivot] この形式に対応していない"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(c.value));
        ObjectFile fixture = ObjectFixture("full", c.version);
        // Set rewrites the named field in the fixture's bytes, so only that one value differs from
        // the good file.
        fixture.Set(c.field, c.value);
        Loaded loaded = Load(fixture.bytes);
        EXPECT_TRUE(loaded.failed);
        if (c.report) {
            EXPECT_EQ(loaded.report, c.report);
        }
    }
}

TEST_F(ObjectData, WrongMagicStopsBeforeTheVersionIsRead)
{
    ObjectFile fixture = ObjectFixture("full", 13);
    // Any value other than the format's magic must stop the load.
    fixture.Set("magic", 0x4F44334D);
    fixture.bytes.resize(4);  // nothing after the magic: reading on would be a read failure
    Loaded loaded = Load(fixture.bytes);
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.report, "[L3DObjectData::Load] ファイルの形式がおかしい");
}

TEST_F(ObjectData, NamesOf262BytesLoad)
{
    // 262 bytes is the longest name length that loads; FormatErrorsStopWithTheirMessages shows 263
    // failing.
    Loaded loaded = Load(ObjectFixture("long-names", 13).bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    // Part numbers count from 1, so number 1 is the body.
    DRef<L3DPartData> part = loaded.object->GetPartDataFromNumber(1);
    EXPECT_EQ(std::strlen(part->materials[0].name), 262u);
    EXPECT_EQ(std::strlen(part->materials[0].textureName), 262u);
    EXPECT_EQ(std::strlen(part->bones[0].name), 262u);
    EXPECT_EQ(std::strlen(part->bones[0].weightMapName), 262u);
}

// --- names and lookups -------------------------------------------------------------

TEST_F(ObjectData, NameReferencesPointIntoThePool)
{
    ObjectFile fixture = ObjectFixture("full", 13);
    // References store addresses relative to the base 0x1000: address 0x1010 is 0x10 past it and
    // so lands 16 bytes into the loaded pool.
    ASSERT_EQ(fixture.Get("shaderOpts[0].partName.base"), 0x1000u);
    fixture.Set("shaderOpts[0].partName.address", 0x1010);
    fixture.Set("shaderOpts[0].partName.length", 1);
    fixture.Set("shaderOpts[0].materialName.address", 0);  // no name, whatever the length says
    Loaded loaded = Load(fixture.bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    auto options = Items(loaded.object->shaderOpts);
    EXPECT_EQ(options[0]->partName.text, loaded.object->stringPool.Get() + 16);
    EXPECT_EQ(options[0]->partName.length, 1u);
    // With address 0 the reference loads as null with length 0, even though its stored length
    // field was not changed.
    EXPECT_EQ(options[0]->materialName.text, nullptr);
    EXPECT_EQ(options[0]->materialName.length, 0u);
}

TEST_F(ObjectData, NameReferencesOutsideThePoolAreDamage)
{
    ObjectFile fixture = ObjectFixture("full", 13);
    // With the base 0x1000 and a pool of N bytes, a reference must lie wholly within 0x1000 to
    // 0x1000 + N.
    uint32_t poolBytes = fixture.Get("stringPool.length");
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t length;
    };
    // Worked cases: start N - 1 with length 1 ends exactly at the pool's end and loads; length 2
    // ends one past it; a start of N + 1, a start one below the base, and a length of 0xFFFFFFFF
    // that would wrap a 32-bit sum are all damage.
    const Case cases[] = {
        {"last byte", 0x1000 + poolBytes - 1, 1},
        {"one byte past", 0x1000 + poolBytes - 1, 2},
        {"starts past", 0x1000 + poolBytes + 1, 0},
        {"below the base", 0x0FFF, 1},
        {"huge length", 0x1000, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectFile damaged = fixture;
        damaged.Set("texAreas[1].textureName.address", c.address);
        damaged.Set("texAreas[1].textureName.length", c.length);
        Loaded loaded = Load(damaged.bytes);
        // Only the last-byte case lies fully inside the pool.
        if (std::string(c.what) == "last byte") {
            EXPECT_FALSE(loaded.failed) << loaded.report;
        } else {
            EXPECT_TRUE(loaded.failed);
            EXPECT_EQ(loaded.report, kDamaged);
        }
    }
}

TEST_F(ObjectData, PartsAndBonesByNumber)
{
    Loaded loaded = Load(ObjectFixture("full", 13).bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    L3DObjectData& object = *loaded.object;
    // Part numbers run from 1; number 3 is past the two parts and is fatal below.
    DRef<L3DPartData> body = object.GetPartDataFromNumber(1);
    EXPECT_STREQ(body->name.Get(), "body");
    EXPECT_STREQ(object.GetPartDataFromNumber(2)->name.Get(), "arm");
    // Bones count a parent before its children: root, armA, handC, armB.
    const char* const order[] = {"root", "armA", "handC", "armB"};
    for (uint32_t n = 1; n <= 4; ++n)
        EXPECT_STREQ(object.GetPartBoneDataFromNumber(body, n)->name, order[n - 1]) << "bone " << n;
    // A bone shares the count block of its array.
    DRef<L3D_PARTDATA_BONE> c = object.GetPartBoneDataFromNumber(body, 3);
    // Bone 3, handC, comes back counted by the block of the children array of armA that holds it,
    // not by a block of its own.
    EXPECT_EQ(c.GetCountBlock(), body->bones[0].children[0].children.GetCountBlock());

    // Number 0 and an empty part give empty references without raising any report, which boxes_
    // confirms.
    boxes_.Clear();
    EXPECT_TRUE(object.GetPartDataFromNumber(0).IsEmpty());
    EXPECT_TRUE(object.GetPartBoneDataFromNumber(body, 0).IsEmpty());
    EXPECT_TRUE(object.GetPartBoneDataFromNumber(DRef<L3DPartData>(), 2).IsEmpty());
    EXPECT_TRUE(boxes_.Empty());

    // A number past the end raises the report and then throws LExceptGame.
    EXPECT_THROW(object.GetPartDataFromNumber(3), LExceptGame);
    ASSERT_FALSE(boxes_.Empty());
    EXPECT_EQ(boxes_.Last(), "[L3DObjectData::GetPartDataFromNumber] 指定された番号のパーツは存在しない");
    EXPECT_THROW(object.GetPartBoneDataFromNumber(body, 5), LExceptGame);
    EXPECT_EQ(boxes_.Last(), "[L3DObjectData::GetPartBoneDataFromNumber] 指定された番号のボーンは存在しない");

    // FindPartData ignores case, so "BODY" and "Arm" match; an unknown name gives an empty
    // reference.
    EXPECT_EQ(object.FindPartData("BODY").Get(), body.Get());
    EXPECT_EQ(object.FindPartData("Arm").Get(), object.GetPartDataFromNumber(2).Get());
    EXPECT_TRUE(object.FindPartData("leg").IsEmpty());
    EXPECT_EQ(object.GetValidPartData(body.Get()).Get(), body.Get());
}

// Parts and animations given by address come back as the object's own
// counted references; an address the object does not hold is fatal.
TEST_F(ObjectData, ValidPartsAndAnimationsByAddress)
{
    // A second load of the same fixture has equal content at other addresses, so the lookups below
    // must go by address, not by name.
    Loaded loaded = Load(ObjectFixture("instance", 13).bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    Loaded other = Load(ObjectFixture("instance", 13).bytes);
    ASSERT_FALSE(other.failed) << other.report;
    L3DObjectData& object = *loaded.object;
    for (const DRef<L3DAnimData>& anim : Items(object.anims)) {
        // A valid animation comes back as the object's own reference, sharing its count block.
        DRef<L3DAnimData> valid = object.GetValidAnimData(anim.Get());
        EXPECT_EQ(valid.Get(), anim.Get());
        EXPECT_EQ(valid.GetCountBlock(), anim.GetCountBlock());
    }
    for (const DRef<L3DPartData>& part : Items(object.parts))
        EXPECT_EQ(object.GetValidPartData(part.Get()).Get(), part.Get());

    struct Case {
        const char* name;
        std::function<void()> lookUp;
        const char* report;
    };
    const char* const kNoAnim = "[L3DObjectData::GetValidAnimData] 有効なアニメが見つかりませんでした";
    const char* const kNoPart = "[L3DObjectData::GetValidPartData] 有効なパーツが見つかりませんでした";
    // Another object's animation or part, and a null pointer, all give the same fatal report for
    // their kind.
    const Case cases[] = {
        {"another object's animation", [&] { object.GetValidAnimData(Items(other.object->anims)[0].Get()); }, kNoAnim},
        {"no animation", [&] { object.GetValidAnimData(nullptr); }, kNoAnim},
        {"another object's part", [&] { object.GetValidPartData(Items(other.object->parts)[1].Get()); }, kNoPart},
        {"no part", [&] { object.GetValidPartData(nullptr); }, kNoPart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        EXPECT_THROW(c.lookUp(), LExceptGame);
        ASSERT_FALSE(boxes_.Empty());
        EXPECT_EQ(boxes_.Last(), c.report);
    }

    // An animation instance is made only of the object's own animations.
    L3DRenderer renderer;
    // The instance is built from the first object only, so another object's animation goes through
    // the same address check and gets kNoAnim.
    DRef<L3DObjectInstance> instance = renderer.CreateObjectInstance(loaded.object, L3D_OBJINST_TEXCALLBACK{});
    boxes_.Clear();
    EXPECT_THROW(instance->CreateAnimByData(Items(other.object->anims)[0]), LExceptGame);
    ASSERT_FALSE(boxes_.Empty());
    EXPECT_EQ(boxes_.Last(), kNoAnim);
    renderer.Release();
}

// --- damaged files -----------------------------------------------------------------

TEST_F(ObjectData, EveryCutIsRefused)
{
    // Each cut that SweepCuts makes of the version 13 file must end in a read report, stay within
    // the allocation bound and return its blocks.
    ObjectFile fixture = ObjectFixture("full", 13);
    qvtest::SweepCuts(fixture.bytes, ExpectRefused);
}

TEST_F(ObjectData, EveryCutOfAnOldFileIsRefused)
{
    // Version 6 makes the cuts also fall inside the legacy blocks that version 13 files lack.
    ObjectFile fixture = ObjectFixture("full", 6);  // legacy blocks B and C
    qvtest::SweepCuts(fixture.bytes, ExpectRefused);
}

TEST_F(ObjectData, SingleFieldDamagesAreRefused)
{
    struct Case {
        const char* field;
        uint32_t value;  // 0xFFFFFFFF, or a value right past what is valid
    };
    // Counts are set to all ones; the later cases set an index equal to its list's length, e.g.
    // corner 3 when the material holds three corners numbered 0 to 2.
    const Case cases[] = {
        {"parts.count", 0xFFFFFFFF},
        {"shaderOpts.count", 0xFFFFFFFF},
        {"texAreas.count", 0xFFFFFFFF},
        {"events.count", 0xFFFFFFFF},
        {"events[1].soundChoices.count", 0xFFFFFFFF},
        {"parts[0].colors.count", 0xFFFFFFFF},
        {"parts[0].texCoords.count", 0xFFFFFFFF},
        {"parts[0].materials.count", 0xFFFFFFFF},
        {"parts[0].materials[0].indices.count", 0xFFFFFFFF},
        {"parts[0].materials[0].corners.count", 0xFFFFFFFF},
        {"parts[0].materials[0].positions.count", 0xFFFFFFFF},
        {"parts[0].materials[0].normals.count", 0xFFFFFFFF},
        {"parts[0].weightMaps.count", 0xFFFFFFFF},
        {"parts[0].weightMaps[0].entryCount", 0xFFFFFFFF},
        {"parts[0].morphMaps.count", 0xFFFFFFFF},
        {"parts[0].bones.count", 0xFFFFFFFF},
        {"parts[0].bones[0].children.count", 0xFFFFFFFF},
        {"parts[0].shaderOpts.count", 0xFFFFFFFF},
        {"parts[0].runtimeMats.count", 0xFFFFFFFF},
        {"parts[0].runtimeMats[0].vertices.count", 0xFFFFFFFF},
        {"parts[0].runtimeMats[0].indexData.count", 0xFFFFFFFF},
        {"parts[0].runtimeMats[0].palette.count", 0xFFFFFFFF},
        {"stringPool.length", 0xFFFFFFFF},
        // An index equal to its list's length.
        {"parts[0].materials[0].corners[1].position", 3},
        {"parts[0].materials[0].corners[1].normal", 1},
        {"parts[0].materials[0].corners[1].color", 3},
        {"parts[0].materials[0].corners[1].texCoord", 3},
        {"parts[0].materials[0].indices[2]", 3},
        {"parts[0].weightMaps[0].entries[1].material", 1},
        {"parts[0].weightMaps[0].entries[1].corner", 3},
        {"parts[0].morphMaps[0].entries[0].corner", 3},
        {"parts[0].runtimeMats[0].material", 1},
        // Run-time data against what it indexes.
        {"parts[0].runtimeMats[0].palette[1]", 5},
        {"parts[0].runtimeMats[0].palette[0]", 0},
        {"parts[0].runtimeMats[0].vertices[2].slot0", 3},
        {"parts[0].runtimeMats[0].indexData.count", 5},
        {"parts[0].runtimeMats[0].indexData[1]", 3},
        {"parts[0].runtimeMats[0].primitiveCount", 2},
        {"parts[0].runtimeMats[0].maxBlend", 5},
        {"parts[0].materials[0].primitiveCount", 2},
    };
    ObjectFile fixture = ObjectFixture("full", 13);
    // A value that is not all ones is tried twice, since the inner loop's second value then equals
    // the first.
    for (const Case& c : cases) {
        // A count is also tried at a size that could be allocated but that
        // the file cannot hold.
        for (uint32_t value : {c.value, c.value == 0xFFFFFFFF ? 0x100000u : c.value}) {
            // The second value for a count, 0x100000 or 1 048 576 records, is small enough to
            // allocate but far more than the file holds.
            SCOPED_TRACE(std::string(c.field) + " = " + std::to_string(value));
            ObjectFile damaged = fixture;
            damaged.Set(c.field, value);
            qvtest::GuardedBytes guarded(damaged.bytes);
            ExpectRefused(guarded.data(), guarded.size());
        }
    }
}

TEST_F(ObjectData, EveryFieldSurvivesExtremeValues)
{
    // Not every value is damage (a float may take any), but no value may
    // crash, hang or keep count blocks.
    ObjectFile fixture = ObjectFixture("full", 13);
    // Only 4-byte fields are varied; each one is tried at 0, all ones, the largest signed value,
    // and one above and below its own value.
    for (const auto& named : fixture.fields) {
        if (named.second.width != 4)
            continue;
        uint32_t own = fixture.Get(named.first);
        // own - 1 wraps to 0xFFFFFFFF when own is 0, and own + 1 wraps to 0 when own is all ones.
        for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, own + 1, own - 1}) {
            SCOPED_TRACE(named.first + " = " + std::to_string(value));
            ObjectFile damaged = fixture;
            damaged.Set(named.first, value);
            qvtest::GuardedBytes guarded(damaged.bytes);
            uint32_t before = CountBlocksInUse();
            {
                DFile file;
                qvtest::OpenView(file, guarded.data(), guarded.size(), "fighter.vqo");
                // Whether the load fails is not checked here; only a crash, a hang or a kept count
                // block counts as failure.
                LoadObject(file);
            }
            EXPECT_EQ(CountBlocksInUse(), before);
        }
    }
}

// A material may hold 65536 corners (all that 16-bit indices reach), not more.
TEST_F(ObjectData, MaterialsBeyond65536CornersAreRefused)
{
    // 65536 corners must load and 65537 must be refused with the read-failed report.
    for (uint32_t corners : {65536u, 65537u}) {
        SCOPED_TRACE(std::to_string(corners) + " corners");
        ObjectFile fixture = ObjectFixture("full", 1);
        size_t at = fixture.Field("parts[0].materials[0].corners.count").at;
        // The new list is a 4-byte count followed by 16 zero bytes per corner.
        Bytes plain(4 + size_t(corners) * 16, 0);
        // The count is written little-endian in three bytes, e.g. 65537 = 0x010001 gives 01 00 01;
        // the fourth byte stays 0 because both counts are below 2^24.
        plain[0] = uint8_t(corners);
        plain[1] = uint8_t(corners >> 8);
        plain[2] = uint8_t(corners >> 16);
        // ObjectScramble of the file gives its plain bytes, from which the three original corners
        // are copied over the first zeroed ones.
        for (size_t i = 0; i < 3 * 16; ++i)  // the three corners the description has
            plain[4 + i] = qvtest::ObjectScramble(fixture.bytes)[at + 4 + i];
        // Replaces the old count and its three 16-byte corners, 52 bytes in all, with the enlarged
        // list.
        qvtest::ObjectSplice(fixture.bytes, at, 4 + 3 * 16, plain);
        Loaded loaded = Load(fixture.bytes);
        EXPECT_EQ(loaded.failed, corners > 65536) << loaded.report;
        if (loaded.failed) {
            EXPECT_EQ(loaded.report, kReadFailed);
        }
    }
}

// Bone lists nest without using the machine stack: a chain of 100 000 bones
// loads and frees, and the same chain cut short is refused.
TEST_F(ObjectData, DeeplyNestedBones)
{
    const uint32_t depth = 100000;
    ObjectFile fixture = ObjectFixture("full", 13);
    // The arm part has no bones, so its 4-byte count of 0 is the spot where the chain is spliced
    // in.
    size_t at = fixture.Field("parts[1].bones.count").at;
    Bytes chain;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            chain.push_back(uint8_t(v >> (8 * i)));
    };
    // Each level is a list of one bone holding 40 bytes: count, name, weight map and 24 bytes of
    // vectors; the bone's own child list is the next level's count.
    for (uint32_t i = 0; i < depth; ++i) {
        u32(1);                   // one bone in the list
        u32(0);                   // no name
        u32(0);                   // no weight map
        chain.resize(chain.size() + 24);  // pivot, vector2
    }
    // 100 000 levels of 40 bytes plus this closing count make 4 000 004 bytes.
    u32(0);  // the last bone has no children

    ObjectFile whole = fixture;
    qvtest::ObjectSplice(whole.bytes, at, 4, chain);
    uint32_t before = CountBlocksInUse();
    {
        Loaded loaded = Load(whole.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        DRef<L3DPartData> arm = loaded.object->GetPartDataFromNumber(2);
        // In a single chain the depth-first number of the deepest bone equals the depth.
        EXPECT_FALSE(loaded.object->GetPartBoneDataFromNumber(arm, depth).IsEmpty());
    }
    // Loading and freeing the whole chain must keep no count block.
    EXPECT_EQ(CountBlocksInUse(), before);

    ObjectFile cut = fixture;
    cut.bytes.resize(at);
    // Drops the closing 4-byte count and the last bone's 36 bytes, so the data ends right after
    // the final count of one.
    chain.resize(chain.size() - 4 - 36);  // the chain ends inside its last bone
    // The file is cut at the splice point, turned into plain bytes, extended with the plain chain
    // and scrambled back, so the chain is the last thing in the file.
    Bytes tail = qvtest::ObjectScramble(cut.bytes);
    tail.insert(tail.end(), chain.begin(), chain.end());
    cut.bytes = qvtest::ObjectScramble(tail);
    qvtest::GuardedBytes guarded(cut.bytes);
    ExpectRefused(guarded.data(), guarded.size());
}

// The deep case of the sweeps: a body whose bone tree is one chain of
// 100 000 bones, with a motion, a collision sphere and an attached part on
// the deepest bone, is loaded, instanced, posed, played in every animation
// and freed, and keeps no count block.
TEST_F(ObjectData, DeepBoneChainsAreInstancedPlayedAndFreed)
{
    const uint32_t depth = 100000;
    ObjectFile file = ObjectFixture("instance", 13);
    const float pivot[3] = {0.5f, 1, 0};
    // The body's bones are replaced by a chain whose deepest bone is named "bone" followed by the
    // depth.
    qvtest::ObjectReplaceBones(file, 0, qvtest::ObjectBoneChain(depth, "bone", pivot));
    // A motion, a collision sphere and the arm's parent bone all refer to that deepest bone by its
    // number.
    file.Set("anims[0].motions[0].bone", depth);
    file.Set("collGroups[1].spheres[0].bone", depth);
    file.Set("partGroups[0].entries[1].parentBone", depth);
    const std::string deepest = "bone" + std::to_string(depth);
    const uint32_t before = CountBlocksInUse();
    {
        Loaded loaded = Load(file.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        L3DRenderer renderer;
        DRef<L3DObjectInstance> o = renderer.CreateObjectInstance(loaded.object, L3D_OBJINST_TEXCALLBACK{});
        for (const DRef<L3DAnimData>& anim : Items(loaded.object->anims)) {
            SCOPED_TRACE(anim->name.Get());
            // Each animation is made from the object's own data, set on the instance and advanced
            // three frames.
            o->SetAnim(o->CreateAnimByData(anim), 1);
            for (int frame = 0; frame < 3; ++frame)
                o->ForwardAnimFrame();
        }
        o->SetAnim(o->CreateAnim("walk"), 0);
        o->ResetAnim();
        o->ForwardAnimFrame();
        // The arm hangs on the deepest bone and follows it.
        const L3D_MOTIONSOURCE* bone = o->_GetMotionSource("body", deepest.c_str());
        const L3D_MOTIONSOURCE* arm = o->_GetMotionSource("arm", "");
        ASSERT_NE(bone, nullptr);
        ASSERT_NE(arm, nullptr);
        // The arm's position is the deepest bone's position minus the chain pivot on x and y.
        EXPECT_FLOAT_EQ(arm->position.x, bone->position.x - pivot[0]);
        EXPECT_FLOAT_EQ(arm->position.y, bone->position.y - pivot[1]);
        renderer.Release();
    }
    EXPECT_EQ(CountBlocksInUse(), before);
}

TEST_F(ObjectData, RecordCountsWithoutTheirRecordsAreRefused)
{
    // The full fixture stores no records in these three lists, so a count of 1 reads past the end
    // of the file.
    for (const char* field : {"partGroups.count", "collGroups.count", "anims.count"}) {
        SCOPED_TRACE(field);
        ObjectFile fixture = ObjectFixture("full", 13);
        fixture.Set(field, 1);
        Loaded loaded = Load(fixture.bytes);
        EXPECT_TRUE(loaded.failed);
        EXPECT_EQ(loaded.report, kReadFailed);
    }
}

}  // namespace

namespace {

// The writer's part-group, collision-group and animation records sit where
// their layout says, and the loader reads them to the end of the file.
TEST_F(ObjectData, WriterPlacesTheLaterRecords)
{
    struct Case {
        uint32_t version;
        // True where the sphere stores a radius, in versions 4 and 13.
        bool radius;  // versions 5 and 6 store 12 skipped bytes instead
    };
    for (const Case& c : {Case{13, true}, Case{6, false}, Case{4, true}}) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        ObjectFile fixture = ObjectFixture("records", c.version);
        EXPECT_EQ(fixture.Get("partGroups.count"), 1u);
        EXPECT_EQ(fixture.Get("partGroups[0].entries[0].part"), 1u);
        EXPECT_EQ(fixture.Get("partGroups[0].entries[0].shaderOpts[0].alphaMode"), 3u);
        // The collision group's flags must be written as 65536.
        EXPECT_EQ(fixture.Get("collGroups[0].flags"), 65536u);
        EXPECT_EQ(fixture.Has("collGroups[0].spheres[0].radius"), c.radius);
        EXPECT_EQ(fixture.Has("collGroups[0].spheres[0].skipped"), !c.radius);
        EXPECT_EQ(fixture.Get("anims[0].lastFrame"), 60u);
        EXPECT_EQ(fixture.Get("anims[0].events[0].targetFrame"), 10u);
        // Keys are 48 bytes each; the last morph ends the file.
        EXPECT_EQ(fixture.Field("anims[0].motions[0].keys[1].frame").at,
                  fixture.Field("anims[0].motions[0].keys[0].frame").at + 48);
        EXPECT_EQ(fixture.Get("anims[0].motions[0].keys[1].flags"), 2u);
        EXPECT_EQ(fixture.Get("anims[0].motions[0].morphGroups[0].morphs[1].morphMap"), 1u);
        // The morph map field is the file's last 4 bytes, so the loader must read exactly to the
        // end.
        EXPECT_EQ(fixture.Field("anims[0].motions[0].morphGroups[0].morphs[1].morphMap").at + 4,
                  fixture.bytes.size());
        Loaded loaded = Load(fixture.bytes);
        EXPECT_FALSE(loaded.failed) << loaded.report;
    }
}

}  // namespace
