#include "fight/Attack.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "app/ScriptContext.h"
#include "fight/Object.h"
#include "fight/Unit.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

Pairs pairsOf(const kw::NotifyList& list)
{
    Pairs pairs;
    for (const kw::NotifyPair& p : list)
        pairs.push_back({p.index, p.delta});
    return pairs;
}

class AttackTest : public ::testing::Test {
protected:
    // The root table after running the source's body.
    ScriptObject root(const wchar_t* source)
    {
        scratch.write(L"t.cnut", qvtest::CompileScript(source));
        contexts.push_back(std::make_unique<ScriptContext>(list));
        contexts.back()->loadFile((scratch.path() + L"t").c_str(), nullptr, nullptr, false);
        return contexts.back()->getRootTable();
    }

    qvtest::ReportCapture reports;
    qvtest::ScratchDir scratch{L"attack"};
    ScriptContextList list;
    // Kept to the end: values read from a machine hold references into it.
    std::vector<std::unique_ptr<ScriptContext>> contexts;
};

TEST_F(AttackTest, ListsAreReadAsPairsUpToTheEndMark)
{
    struct Case {
        const char* name;
        const wchar_t* table;
        bool allowNull;
        Pairs notify;
        Pairs erase;
    };
    const Pairs end = {{-1, 0}};
    const Case cases[] = {
        {"odd element ignored", L"{ notifyPlayers = [3, -10, 5] }", false, {{3, -10}, {-1, 0}}, end},
        {"end mark in the middle", L"{ notifyPlayers = [1, 3, -1, 0, 2, 4] }", false, {{1, 3}, {-1, 0}}, end},
        {"floats truncated", L"{ notifyPlayers = [2.9, -4.7] }", false, {{2, -4}, {-1, 0}}, end},
        {"counts never negative", L"{ eraseScoretips = [0, -2, 1, 0, 2, 3] }", false, end,
         {{0, 0}, {1, 0}, {2, 3}, {-1, 0}}},
        {"null keys", L"{ notifyPlayers = null }", false, end, end},
        {"absent with null allowed", L"{}", true, {}, {}},
        {"empty arrays", L"{ notifyPlayers = [], eraseScoretips = [7] }", true, end, end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring source = L"t <- ";
        source += c.table;
        source += L";";
        kw::NotifyLists lists = kw::readNotifyLists(root(source.c_str()).get(L"t"), c.allowNull, 10);
        EXPECT_EQ(pairsOf(lists.notify), c.notify);
        EXPECT_EQ(pairsOf(lists.erase), c.erase);
    }
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(AttackTest, BadListsAreScriptErrors)
{
    struct Case {
        const char* name;
        const wchar_t* table;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"no size", L"{ notifyPlayers = 5 }", L"[] Script Error: can't get object size"},
        {"parameter past the table", L"{ notifyPlayers = [10, 1] }",
         L"[] Script Error: parameter index out of range(10)"},
        {"negative parameter", L"{ notifyPlayers = [-2, 1] }", L"[] Script Error: parameter index out of range(-2)"},
        {"negative define", L"{ eraseScoretips = [-3, 1] }",
         L"[] Script Error: scoretip define index out of range(-3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring source = L"t <- ";
        source += c.table;
        source += L";";
        ScriptObject t = root(source.c_str()).get(L"t");
        reports.clear();
        EXPECT_THROW(kw::readNotifyLists(t, false, 10), LExceptGame);
        EXPECT_EQ(reports.lastError(), c.message);
    }
}

TEST_F(AttackTest, ConditionsMakeParametersImmuneWhileTheirSumReachesTheThreshold)
{
    std::vector<kw::Parameter> p(10);
    ScriptObject r = root(L"guards <- [7, 8]; self <- [4]; none <- [];");
    kw::setParameterCondition(p[3], r.get(L"guards"), 1, 10);
    kw::setParameterCondition(p[4], r.get(L"self"), 50, 10);
    p[4].value = 40;

    struct Case {
        const char* name;
        int32_t seven, eight;
        kw::NotifyList list;
        int32_t want3, want4;
    };
    const Case cases[] = {
        {"guards down", 0, 0, {{3, -10}, {-1, 0}}, -10, 40},
        {"one guard up", 1, 0, {{3, -10}, {-1, 0}}, 0, 40},
        {"guards cancel out", 2, -2, {{3, -10}, {-1, 0}}, -10, 40},
        // The first pair lifts the guard, so the second is ignored.
        {"earlier pairs count", 0, 0, {{8, 1}, {3, -10}, {-1, 0}}, 0, 40},
        {"its own value", 0, 0, {{4, 15}, {4, 15}, {-1, 0}}, 0, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p[3].value = 0;
        p[4].value = 40;
        p[7].value = c.seven;
        p[8].value = c.eight;
        kw::applyNotifyPairs(p, c.list);
        EXPECT_EQ(p[3].value, c.want3);
        EXPECT_EQ(p[4].value, c.want4);
    }

    kw::setParameterCondition(p[3], r.get(L"none"), 9, 10);
    EXPECT_EQ(p[3].condition.count(), 0u);
    EXPECT_EQ(p[3].condition.threshold, 0);
    EXPECT_TRUE(reports.errors().empty());

    ScriptObject bad = root(L"bad <- [1, 10];").get(L"bad");
    EXPECT_THROW(kw::setParameterCondition(p[4], bad, 1, 10), LExceptGame);
    EXPECT_EQ(reports.lastError(), L"[] Script Error: parameter index out of range(10)");
    EXPECT_EQ(p[4].condition.indices, std::vector<int32_t>{4}) << "the old condition stays";
}

TEST_F(AttackTest, DeltasAreClampedIntoRangedParameters)
{
    std::vector<kw::Parameter> p(3);
    p[0].define(0, 100, 0);
    p[0].value = 95;
    p[1].value = 95;
    p[2].define(-50, 50, 0);
    kw::applyNotifyPairs(p, {{0, 10}, {1, 10}, {2, -70}, {-1, 0}, {1, 1000}});
    EXPECT_EQ(p[0].value, 100);
    EXPECT_EQ(p[1].value, 105);
    EXPECT_EQ(p[2].value, -50);
}

TEST_F(AttackTest, DamageRotationLooksBackAlongTheHit)
{
    struct Case {
        const char* name;
        int32_t d[3];
        int32_t own;
        int32_t want;
    };
    const Case cases[] = {
        // Victim minus attacker: the attacker ahead at larger z.
        {"attacker ahead", {0, 0, -2048}, 0, 0},
        {"same x and z", {0, 512, 0}, 1234, 1234},
        {"attacker behind", {0, 0, 2048}, 0, kw::toUnit(3.1415927f)},
        {"attacker at larger x", {-1024, 0, 0}, 77, kw::toUnit(1.5707964f)},
        {"attacker at smaller x", {1024, 0, 0}, 77, kw::toUnit(-1.5707964f + 6.2831855f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t got = kw::damageRotation(c.d, c.own);
        EXPECT_EQ(got, c.want);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, kw::kAngleWrap);
    }
}

// A set of the spheres, bounded by a sphere around all of them.
void fill(kw::SphereSet& set, const std::vector<kw::Sphere>& spheres, kw::Sphere bound)
{
    set.spheres.Reserve(static_cast<uint32_t>(spheres.size()) + 1);
    set.count = 0;
    for (const kw::Sphere& s : spheres)
        set.spheres[set.count++] = s;
    set.bound = bound;
}

TEST_F(AttackTest, SphereSetsMeetWhenAnyPairTouches)
{
    struct Case {
        const char* name;
        std::vector<kw::Sphere> a;
        kw::Sphere aBound;
        std::vector<kw::Sphere> b;
        kw::Sphere bBound;
        bool want;
    };
    const Case cases[] = {
        {"touching", {{0, 0, 0, 1024}}, {0, 0, 0, 1024}, {{2048, 0, 0, 1024}}, {2048, 0, 0, 1024}, true},
        {"apart by one unit", {{0, 0, 0, 1024}}, {0, 0, 0, 1024}, {{2049, 0, 0, 1024}}, {2049, 0, 0, 1024}, false},
        {"second pair meets",
         {{0, 0, 0, 256}, {0, 3072, 0, 512}},
         {0, 1536, 0, 2048},
         {{0, 3072, 1024, 512}},
         {0, 3072, 1024, 512},
         true},
        {"bounds meet, spheres do not",
         {{0, 0, 0, 256}, {0, 3072, 0, 256}},
         {0, 1536, 0, 2048},
         {{0, 1536, 1024, 256}},
         {0, 1536, 1024, 256},
         false},
        {"bounds apart hide the spheres", {{0, 0, 0, 4096}}, {0, 0, 0, 10}, {{0, 0, 4096, 4096}}, {0, 0, 4096, 10},
         false},
        {"empty set", {{0, 0, 0, 1024}}, {0, 0, 0, 0}, {{0, 0, 0, 1024}}, {0, 0, 0, 1024}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kw::SphereSet a, b;
        fill(a, c.a, c.aBound);
        fill(b, c.b, c.bBound);
        EXPECT_EQ(kw::sphereSetsOverlap(a, b), c.want);
        EXPECT_EQ(kw::sphereSetsOverlap(b, a), c.want);
    }
}

}  // namespace
