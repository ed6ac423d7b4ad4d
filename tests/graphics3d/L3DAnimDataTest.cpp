/*
 * Tests for loading part groups, collision groups and animations from the build's "records" object
 * fixture across file versions. Most tests take the fixture, change one named field through
 * ObjectFile::Set, and load it through Load. They then check either the loaded records and lookups
 * or the exact fatal report the load ended with. Damaged files go through ExpectRefused, which
 * also bounds the largest allocation and checks that every count block returns to the pool.
 */
#include "graphics3d/L3DAnimData.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DRef.h"
#include "graphics3d/L3DObjectData.h"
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
using qvtest::Bytes;
using qvtest::FatalReport;
using qvtest::ObjectFile;
using zolt::DFile;
using zolt::DRef;

namespace {

// The report a load ends with when a damaged record makes reading fail. MotionWithoutPart and
// ExpectRefused both compare with it.
const char* const kReadFailed = "ファイル \"records.vqo\" を読み込めませんでした。";

// The fixture records_v<version>.vqo. Version 13 is the one most tests change.
ObjectFile Records(uint32_t version)
{
    return g3dtest::ObjectFixture("records", version);
}

// The name records.vqo matters because the expected reports quote the file's name.
Loaded Load(const Bytes& bytes)
{
    return LoadObject(bytes, "records.vqo");
}

// The recorder lives as long as each test, so it catches the boxes that reports raise during
// loads.
class AnimData : public ::testing::Test {
private:
    qvtest::BoxRecorder m_boxes;
};

// --- part groups -------------------------------------------------------------------

TEST_F(AnimData, PartGroupEntriesNameTheirPartsAndOptions)
{
    Loaded loaded = Load(Records(13).bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    L3DObjectData& object = *loaded.object;
    ASSERT_EQ(object.partGroups.GetCount(), 1u);
    DRef<L3DPartGroupData> group = object.GetPartGroupDataFromNumber(1);
    EXPECT_STREQ(group->name.Get(), "group");
    EXPECT_EQ(group->owner, &object);
    // Part number 1 is the fixture's only part with a group entry. Entries are looked up by the
    // part's pointer.
    DRef<L3DPartData> part = object.GetPartDataFromNumber(1);
    DRef<L3DPartInfoData> entry = group->GetInfo(part.Get());
    EXPECT_EQ(entry->part.Get(), part.Get());
    EXPECT_TRUE(entry->GetParentPart().IsEmpty());
    EXPECT_TRUE(entry->GetParentBone().IsEmpty());
    EXPECT_FLOAT_EQ(entry->offset[1], 1.0f);
    auto options = Items(entry->shaderOpts);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0]->alphaMode, 3u);
    // The option's names point into the entry's own pool.
    ASSERT_NE(options[0]->partName.text, nullptr);
    EXPECT_EQ(std::string(options[0]->partName.text, options[0]->partName.length), "p");
    EXPECT_GE(options[0]->partName.text, entry->stringPool.Get());
    EXPECT_LT(options[0]->partName.text, entry->stringPool.Get() + entry->stringPoolBytes);

    // Number 0 gives an empty reference, while a number past the count (2, with one group) ends in
    // a fatal report.
    EXPECT_TRUE(object.GetPartGroupDataFromNumber(0).IsEmpty());
    EXPECT_EQ(FatalReport([&] { object.GetPartGroupDataFromNumber(2); }),
              "[L3DObjectData::GetPartGroupDataFromNumber] 指定された番号のパーツグループは存在しない");
    // A part built here that no entry of the group names, so GetInfo reports instead of returning.
    L3DPartData stranger;
    EXPECT_EQ(FatalReport([&] { group->GetInfo(&stranger); }),
              "[L3DPartGroupData::GetInfo] 指定されたパーツは存在しない");
}

TEST_F(AnimData, AnAnimationNamingAMissingPartGroupStops)
{
    ObjectFile fixture = Records(13);
    // The file holds one part group, so group 2 fails in the lookup during the load and the load
    // stops with that lookup's report.
    fixture.Set("anims[0].partGroup", 2);
    Loaded loaded = Load(fixture.bytes);
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.report, "[L3DObjectData::GetPartGroupDataFromNumber] 指定された番号のパーツグループは存在しない");
}

// --- collision groups ---------------------------------------------------------------

TEST_F(AnimData, CollisionTypesSetBit16)
{
    struct Case {
        uint32_t type, flags;
        uint32_t wantType, wantFlags;
    };
    // Each case is type and flags as stored, then as loaded. Type 6 loads as type 0 with bit 16
    // cleared. Types 1 and 2 clear bit 16, so 0xFFFFFFFF becomes 0xFFFEFFFF. Type 3 sets it, and
    // with types 4 and 5 a set bit 16 stays set.
    const Case cases[] = {
        {6, 0x10001, 0, 0x00001}, {1, 0x10001, 1, 0x00001}, {4, 0x10001, 4, 0x10001},
        {3, 0x00000, 3, 0x10000}, {5, 0xFFFFFFFF, 5, 0xFFFFFFFF}, {2, 0xFFFFFFFF, 2, 0xFFFEFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " flags " + std::to_string(c.flags));
        ObjectFile fixture = Records(13);
        fixture.Set("collGroups[0].type", c.type);
        fixture.Set("collGroups[0].flags", c.flags);
        Loaded loaded = Load(fixture.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        DRef<L3DCollGroupData> group = Items(loaded.object->collGroups)[0];
        EXPECT_EQ(group->type, c.wantType);
        EXPECT_EQ(group->flags, c.wantFlags);
    }
}

TEST_F(AnimData, UnknownCollisionTypeStops)
{
    ObjectFile fixture = Records(13);
    // Type 7 is outside the cases the flag setter knows, so the load stops with the type in the
    // report.
    fixture.Set("collGroups[0].type", 7);
    Loaded loaded = Load(fixture.bytes);
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.report, "[L3DCollGroupData::_SetFlagsFromType] 認識できない種類(7)");
}

TEST_F(AnimData, SpheresByVersion)
{
    struct Case {
        uint32_t version;
        float radius0, radius1;  // versions 5 and 6 store no radius
    };
    // Versions 5 and 6 leave both radii at 0. Versions 4, 7 and 13 read 0.5 and 0.25.
    const Case cases[] = {{4, 0.5f, 0.25f}, {5, 0, 0}, {6, 0, 0}, {7, 0.5f, 0.25f}, {13, 0.5f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        Loaded loaded = Load(Records(c.version).bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        L3DObjectData& object = *loaded.object;
        auto groups = Items(object.collGroups);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_STREQ(groups[0]->name.Get(), "guard");
        EXPECT_STREQ(groups[0]->text2.Get(), "t");
        EXPECT_EQ(groups[0]->owner, &object);
        auto spheres = Items(groups[0]->spheres);
        ASSERT_EQ(spheres.size(), 2u);
        DRef<L3DPartData> part = object.GetPartDataFromNumber(1);
        EXPECT_EQ(spheres[0]->part.Get(), part.Get());
        // The first sphere names bone 1 of part 1, the same reference the lookup by number
        // returns.
        EXPECT_EQ(spheres[0]->bone.Get(), object.GetPartBoneDataFromNumber(part, 1).Get());
        EXPECT_FLOAT_EQ(spheres[0]->radius, c.radius0);
        // The second sphere is read from where the first one ended.
        EXPECT_EQ(spheres[1]->part.Get(), part.Get());
        EXPECT_TRUE(spheres[1]->bone.IsEmpty());
        EXPECT_FLOAT_EQ(spheres[1]->centre[0], 2.0f);
        EXPECT_FLOAT_EQ(spheres[1]->centre[2], 4.0f);
        EXPECT_FLOAT_EQ(spheres[1]->radius, c.radius1);
        // Both spheres share one count block, as the two keys do in KeysReadBackByteForByte.
        EXPECT_EQ(spheres[0].GetCountBlock(), spheres[1].GetCountBlock());
        auto body = Items(groups[1]->spheres);
        ASSERT_EQ(body.size(), 1u);
        // The second group's single sphere names no part, yet its centre still loads.
        EXPECT_TRUE(body[0]->part.IsEmpty());
        EXPECT_FLOAT_EQ(body[0]->centre[1], 6.0f);
    }
}

TEST_F(AnimData, CollisionGroupsOfOldFilesStop)
{
    // Versions 0 and 3 stop in the collision group reader with the version in the report. Version
    // 4 is the oldest that SpheresByVersion loads.
    for (uint32_t version : {0u, 3u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        Loaded loaded = Load(Records(version).bytes);
        EXPECT_TRUE(loaded.failed);
        EXPECT_EQ(loaded.report, "[L3DCollGroupData::_Load] サポートしていないバージョン(" +
                                     std::to_string(version) + ")");
    }
}

TEST_F(AnimData, CollisionInstancesStartFromBit0)
{
    // The instance's enabled takes bit 0 of the data's flags only. For example, 0x10000 gives 0
    // and 0x10001 gives 1, so bit 16 plays no part.
    for (uint32_t flags : {0u, 1u, 0x10000u, 0x10001u}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ObjectFile fixture = Records(13);
        fixture.Set("collGroups[0].flags", flags);
        Loaded loaded = Load(fixture.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        DRef<L3DCollGroupData> data = Items(loaded.object->collGroups)[0];
        auto spheres = Items(data->spheres);
        L3DObjectInstance* owner = reinterpret_cast<L3DObjectInstance*>(&fixture);
        L3DCollGroupInstance instance;
        instance.Create(owner, data);
        EXPECT_EQ(instance.owner, owner);
        EXPECT_EQ(instance.data.Get(), data.Get());
        EXPECT_EQ(instance.enabled, flags & 1);
        // The instance copies each sphere of the data, keeping a reference to it along with its
        // centre and radius.
        ASSERT_EQ(instance.sphereCount, 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(instance.spheres[i].data.Get(), spheres[i].Get());
            EXPECT_FLOAT_EQ(instance.spheres[i].centre[0], spheres[i]->centre[0]);
            EXPECT_FLOAT_EQ(instance.spheres[i].radius, spheres[i]->radius);
        }
    }
}

// --- animations ---------------------------------------------------------------------

TEST_F(AnimData, AnimationFieldsAndLookups)
{
    ObjectFile fixture = Records(13);
    Loaded loaded = Load(fixture.bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    L3DObjectData& object = *loaded.object;
    auto anims = Items(object.anims);
    ASSERT_EQ(anims.size(), 1u);
    L3DAnimData& walk = *anims[0];
    EXPECT_STREQ(walk.name.Get(), "walk");
    EXPECT_EQ(walk.owner, &object);
    EXPECT_EQ(walk.flags, 1u);
    EXPECT_EQ(walk.lastFrame, 60u);
    EXPECT_EQ(walk.loopFrame, 10u);
    // The animation's part group resolves to group 1, the one the lookup by number returns.
    EXPECT_EQ(walk.GetPartGroup().Get(), object.GetPartGroupDataFromNumber(1).Get());
    EXPECT_EQ(walk.events.GetCount(), 1u);
    ASSERT_EQ(walk.texAreas.GetCount(), 1u);
    const L3D_OBJDATA_TEXAREA& area = *Items(walk.texAreas)[0];
    EXPECT_GE(area.name.text, walk.stringPool.Get());
    EXPECT_LT(area.name.text, walk.stringPool.Get() + walk.stringPoolBytes);

    DRef<L3DPartData> part = object.GetPartDataFromNumber(1);
    DRef<L3D_PARTDATA_BONE> bone = object.GetPartBoneDataFromNumber(part, 1);
    DRef<L3D_ANIMDATA_MOT> motion = walk.GetMotion(part.Get(), bone.Get());
    EXPECT_EQ(motion->part.Get(), part.Get());
    EXPECT_EQ(motion->bone.Get(), bone.Get());
    // The right part with a null bone matches no motion, so GetMotion reports.
    EXPECT_EQ(FatalReport([&] { walk.GetMotion(part.Get(), nullptr); }),
              "[L3DAnimData::GetMotion] 指定されたモーションは無い");

    auto groups = Items(motion->morphGroups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_STREQ(groups[0]->name.Get(), "face");
    auto morphs = Items(groups[0]->morphs);
    ASSERT_EQ(morphs.size(), 2u);
    EXPECT_EQ(morphs[0]->frame, 0u);
    EXPECT_TRUE(morphs[0]->morphMap.IsEmpty());  // number 0
    EXPECT_EQ(morphs[1]->frame, 30u);
    // Morph map number 1 resolves against the motion's part, the fixture's part 1.
    EXPECT_EQ(morphs[1]->morphMap.Get(), part->GetMmapDataFromNumber(1).Get());
}

TEST_F(AnimData, KeysReadBackByteForByte)
{
    ObjectFile fixture = Records(13);
    // Field values that no conversion would leave as they are. The second key's flags are
    // 0xA5A5A5A5 and the first key's frame is 0xFFFFFFFF.
    fixture.Set("anims[0].motions[0].keys[1].flags", 0xA5A5A5A5);
    fixture.Set("anims[0].motions[0].keys[0].frame", 0xFFFFFFFF);
    Loaded loaded = Load(fixture.bytes);
    ASSERT_FALSE(loaded.failed) << loaded.report;
    DRef<L3D_ANIMDATA_MOT> motion = Items(Items(loaded.object->anims)[0]->motions)[0];
    auto keys = Items(motion->keys);
    ASSERT_EQ(keys.size(), 2u);
    // ObjectScramble turns the file's bytes into the plain bytes the reader sees, so the loaded
    // keys can be compared with them directly.
    const Bytes plain = qvtest::ObjectScramble(fixture.bytes);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        // The offset of the key's frame field. The memcmp compares a whole L3D_ANIMDATA_KEY from
        // there, so frame is taken as the record's first field.
        size_t at = fixture.Field("anims[0].motions[0].keys[" + std::to_string(k) + "].frame").at;
        EXPECT_EQ(std::memcmp(keys[k].Get(), plain.data() + at, sizeof(L3D_ANIMDATA_KEY)), 0);
    }
    EXPECT_EQ(keys[0].GetCountBlock(), keys[1].GetCountBlock());
}

TEST_F(AnimData, AnimationFlagsLoseBit1)
{
    // The loader clears bit 1 of the flags. 0xFFFFFFFF loads as 0xFFFFFFFD, 2 as 0, and 1 stays 1.
    for (uint32_t flags : {0xFFFFFFFFu, 2u, 1u}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ObjectFile fixture = Records(13);
        fixture.Set("anims[0].flags", flags);
        Loaded loaded = Load(fixture.bytes);
        ASSERT_FALSE(loaded.failed) << loaded.report;
        EXPECT_EQ(Items(loaded.object->anims)[0]->flags, flags & ~2u);
    }
}

TEST_F(AnimData, MotionWithoutPart)
{
    struct Case {
        uint32_t morphMap;
        const char* report;  // null: loads
    };
    // A motion without part has no bone whatever its number; a morph map
    // there names a map of no part, which only a damaged file can hold.
    const Case cases[] = {{0, nullptr}, {1, kReadFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE("morph map " + std::to_string(c.morphMap));
        ObjectFile fixture = Records(13);
        // Part number 0 means the motion has no part.
        fixture.Set("anims[0].motions[0].part", 0);
        fixture.Set("anims[0].motions[0].morphGroups[0].morphs[1].morphMap", c.morphMap);
        Loaded loaded = Load(fixture.bytes);
        // Only morph map 0 loads; map 1 ends in the read report.
        EXPECT_EQ(loaded.failed, c.report != nullptr);
        if (c.report) {
            EXPECT_EQ(loaded.report, c.report);
            continue;
        }
        DRef<L3D_ANIMDATA_MOT> motion = Items(Items(loaded.object->anims)[0]->motions)[0];
        EXPECT_TRUE(motion->part.IsEmpty());
        EXPECT_TRUE(motion->bone.IsEmpty());
    }
}

TEST_F(AnimData, MorphMapPastThePartsStops)
{
    ObjectFile fixture = Records(13);
    // The only part has one morph map, so number 2 fails in the part's lookup and the load stops
    // with that report.
    fixture.Set("anims[0].motions[0].morphGroups[0].morphs[1].morphMap", 2);
    Loaded loaded = Load(fixture.bytes);
    EXPECT_TRUE(loaded.failed);
    EXPECT_EQ(loaded.report, "[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
}

TEST_F(AnimData, VersionsAbove13StopEachReader)
{
    struct Case {
        const char* report;
        void (*load)(L3DObjectData*, DFile&);
    };
    // Each reader is called directly with version 14 on 64 zero bytes. The report must be the
    // reader's version report and not a read failure from the zero data.
    const Case cases[] = {
        {"[L3DPartGroupData::_Load] サポートしていないバージョン(14)",
         [](L3DObjectData* o, DFile& f) { L3DPartGroupData()._Load(o, f, 14); }},
        {"[L3DCollGroupData::_Load] サポートしていないバージョン(14)",
         [](L3DObjectData* o, DFile& f) { L3DCollGroupData()._Load(o, f, 14); }},
        {"[L3DAnimData::_Load] サポートしていないバージョン(14)",
         [](L3DObjectData* o, DFile& f) { L3DAnimData()._Load(o, f, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        L3DObjectData object;
        DFile file;
        qvtest::OpenMemory(file, Bytes(64, 0), "records.vqo");
        EXPECT_EQ(FatalReport([&] { c.load(&object, file); }), c.report);
    }
}

// --- damaged files -------------------------------------------------------------------

// A damaged file ends in a read report without asking for more than the
// file holds, and every count block comes back.
void ExpectRefused(const uint8_t* data, size_t size)
{
    // Count blocks in use before the load. Once the scope closes, the loaded object and its
    // references are gone and the count must be back to this.
    const uint32_t before = zolt::DRefCountPool()->GetUsed();
    {
        DFile file;
        qvtest::OpenView(file, data, size, "records.vqo");
        // Watches the largest single allocation during the load. A count read from damaged data
        // must not make the loader ask for more than the file's size plus 1024 bytes.
        qvtest::AllocationWatch watch;
        Loaded loaded = LoadObject(file);
        EXPECT_LE(watch.Largest(), size + 1024);
        EXPECT_TRUE(loaded.failed);
        if (loaded.failed) {
            // Either report is accepted: the file read failing, or the pointer reader finding the
            // data broken.
            EXPECT_TRUE(loaded.report == kReadFailed ||
                        loaded.report == "[lfmReadPointer] ファイル \"records.vqo\" が壊れています。")
                << loaded.report;
        }
    }
    EXPECT_EQ(zolt::DRefCountPool()->GetUsed(), before);
}

TEST_F(AnimData, EveryCutIsRefused)
{
    // The current version and version 5, which stores no sphere radius, are both cut by SweepCuts,
    // and every cut must be refused.
    for (uint32_t version : {13u, 5u}) {
        SCOPED_TRACE("version " + std::to_string(version));
        qvtest::SweepCuts(Records(version).bytes, ExpectRefused);
    }
}

TEST_F(AnimData, CountsBeyondTheFileAreRefused)
{
    // Each count field gets a value far past the file, 0xFFFFFFFF or 0x100000 (1,048,576). A
    // loader that allocated by such a count would break ExpectRefused's bound of size + 1024.
    const char* const fields[] = {
        "partGroups.count", "partGroups[0].entries.count", "collGroups.count", "collGroups[0].spheres.count",
        "anims.count", "anims[0].motions.count", "anims[0].motions[0].keys.count",
        "anims[0].motions[0].morphGroups.count", "anims[0].motions[0].morphGroups[0].morphs.count",
    };
    ObjectFile fixture = Records(13);
    for (const char* field : fields)
        for (uint32_t value : {0xFFFFFFFFu, 0x100000u}) {
            SCOPED_TRACE(std::string(field) + " = " + std::to_string(value));
            // A copy, so each field is damaged alone on top of the intact fixture.
            ObjectFile damaged = fixture;
            damaged.Set(field, value);
            qvtest::GuardedBytes guarded(damaged.bytes);
            ExpectRefused(guarded.data(), guarded.size());
        }
}

}  // namespace
