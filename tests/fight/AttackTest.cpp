/*
 * Tests the fight rules in kw: notify and erase lists read from script tables as pairs closed by
 * {-1, 0}, conditions that shield a parameter while a sum of others reaches a threshold, clamped
 * deltas, the facing of a hit, sphere-set overlap, and the hit test between two players driven
 * from script natives. AttackTest compiles each source into a scratch folder and keeps every
 * context to the end. HitTest attaches an engine with two players and runs scripts as one of them.
 * Script errors are captured by ReportCapture and surface as an LExceptGame thrown from the call.
 */
#include "fight/Attack.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "base/LExceptGame.h"
#include "fight/KwEngine.h"
#include "fight/Object.h"
#include "fight/Player.h"
#include "fight/Unit.h"
#include "tests/support/ReportCapture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptCompile.h"

namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Flattens the list so it compares with a Pairs literal, end pair included.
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
        // The compiled source is written as t.cnut and loaded by the path without extension.
        scratch.write(L"t.cnut", qvtest::CompileScript(source));
        // A new context per call on the shared list, so roots handed out earlier stay valid.
        contexts.push_back(std::make_unique<ScriptContext>(list));
        contexts.back()->loadFile((scratch.path() + L"t").c_str(), nullptr, nullptr, false);
        return contexts.back()->getRootTable();
    }

    qvtest::ReportCapture reports;
    qvtest::ScratchDir scratch{L"attack"};
    // Every context is built on this one list.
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
    // Pairs are taken two elements at a time and reading stops at {-1, 0}, kept as the last pair;
    // a lone trailing element is dropped, floats are cut toward zero (2.9 to 2, -4.7 to -4), and
    // an erase count of -2 becomes 0. Null gives the end pair alone; an absent key gives an empty
    // list when null is allowed; [7] has no whole pair, so the end pair alone.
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
        // The last argument, 10, is the number of parameters: indices 0 to 9 pass.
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
    // Index 10 is one past a table of 10 and -2 is below zero, while -1 alone is the end mark; a
    // number instead of an array has no size.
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
        // Cleared after the table is built so the last error is the one raised by the read.
        reports.clear();
        EXPECT_THROW(kw::readNotifyLists(t, false, 10), LExceptGame);
        EXPECT_EQ(reports.lastError(), c.message);
    }
}

TEST_F(AttackTest, ConditionsMakeParametersImmuneWhileTheirSumReachesTheThreshold)
{
    std::vector<kw::Parameter> p(10);
    ScriptObject r = root(L"guards <- [7, 8]; self <- [4]; none <- [];");
    // Parameter 3 is shielded while parameters 7 and 8 sum to at least 1; parameter 4 while its
    // own value is at least 50, and it starts at 40.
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
    // Worked: with 7 at 1 the sum reaches 1 and -10 is ignored; 2 + -2 = 0 lets it through; in the
    // own-value case the first +15 makes 55, reaching 50, so the second +15 is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Values are reset per case because applyNotifyPairs changes them.
        p[3].value = 0;
        p[4].value = 40;
        p[7].value = c.seven;
        p[8].value = c.eight;
        kw::applyNotifyPairs(p, c.list);
        EXPECT_EQ(p[3].value, c.want3);
        EXPECT_EQ(p[4].value, c.want4);
    }

    // An empty index list clears the condition: count 0 and threshold 0 although 9 was passed.
    kw::setParameterCondition(p[3], r.get(L"none"), 9, 10);
    EXPECT_EQ(p[3].condition.count(), 0u);
    EXPECT_EQ(p[3].condition.threshold, 0);
    EXPECT_TRUE(reports.errors().empty());

    ScriptObject bad = root(L"bad <- [1, 10];").get(L"bad");
    // Index 10 is refused before anything is stored, so parameter 4 keeps its condition on [4].
    EXPECT_THROW(kw::setParameterCondition(p[4], bad, 1, 10), LExceptGame);
    EXPECT_EQ(reports.lastError(), L"[] Script Error: parameter index out of range(10)");
    EXPECT_EQ(p[4].condition.indices, std::vector<int32_t>{4}) << "the old condition stays";
}

TEST_F(AttackTest, DeltasAreClampedIntoRangedParameters)
{
    std::vector<kw::Parameter> p(3);
    // Parameter 0 gets the range [0, 100]; parameter 1 is left without one.
    p[0].define(0, 100, 0);
    p[0].value = 95;
    p[1].value = 95;
    p[2].define(-50, 50, 0);
    // 95 + 10 is clamped to 100, parameter 1 goes freely to 105, 0 - 70 is clamped to -50, and {1,
    // 1000} after the end pair is never applied.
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
    // The offset is victim minus striker; no x or z offset gives back the victim's own rotation
    // whatever y is, and a negative angle is carried up by a full turn, as in -pi/2 + 2pi.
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
        // Every result, the passed-through one included, stays within [0, kAngleWrap].
        EXPECT_LE(got, kw::kAngleWrap);
    }
}

// A set of the spheres, bounded by a sphere around all of them.
void fill(kw::SphereSet& set, const std::vector<kw::Sphere>& spheres, kw::Sphere bound)
{
    // The bound is given, not computed from the spheres, so a case can set one that disagrees with
    // them; count restarts at 0 before copying.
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
    // Spheres are {x, y, z, radius}. Centres 2048 apart with radii 1024 + 1024 meet, so touching
    // counts; 2049 apart do not. Bounds decide first: apart bounds hide overlapping spheres, and a
    // bound of radius 0 makes a set count as empty even with its centre inside the other bound.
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
        // Checked in both orders since the result must not depend on which set comes first.
        EXPECT_EQ(kw::SphereSet::overlaps(a, b), c.want);
        EXPECT_EQ(kw::SphereSet::overlaps(b, a), c.want);
    }
}

// Whether the owner of the calling script was hit in an earlier frame.
bool damaged(HSQUIRRELVM vm)
{
    // Read through the calling machine's context, whose owner is the Player passed at load.
    return static_cast<kw::Player*>(ScriptContext::fromVm(vm)->foreign().owner)->damageFlag != 0;
}

// Two players set up in an engine without a stage: player 0 at the origin
// and player 1 two units ahead at +z, both facing 0, with four parameters
// (0 ranged [0, 100] starting at 100, the others unranged at 0). Their
// scripts are test contexts with the attack natives; spheres are placed by
// hand.
class HitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is attached with no stage before the players are set up against it.
        kw::Engine::attach(nullptr, &engine);
        engine.playerParameterDefines = {{100, 0, 100, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        for (uint32_t i = 0; i < 2; ++i) {
            const int32_t at[3] = {0, 0, 2048 * static_cast<int32_t>(i)};
            players[i].setup(0, &engine, i, L"", nullptr, at);
            engine.players[i] = &players[i];
            // The body where the player stands; the attack one unit ahead.
            fill(players[i].bodySet, {{at[0], 512, at[2], 512}}, {at[0], 512, at[2], 512});
            // Player 0's attack at z 1024 with radius 512 touches player 1's body at z 2048 with
            // radius 512, since 1024 = 512 + 512; player 1's attack at 1024 touches player 0's
            // body at 0 the same way.
            const int32_t ahead = i == 0 ? 1024 : -1024;
            fill(players[i].attackSet, {{at[0], 512, at[2] + ahead, 512}}, {at[0], 512, at[2] + ahead, 512});
        }
    }
    void TearDown() override
    {
        // Contexts built on engine.scripts are destroyed first, then the players unload and their
        // engine slots are cleared before the list itself is emptied.
        contexts.clear();
        for (kw::Player& p : players)
            p.unload();
        engine.players[0] = engine.players[1] = nullptr;
        engine.scripts->clear();
    }

    // Runs the source as a script of player i; its root table.
    ScriptObject run(uint32_t i, const std::wstring& source)
    {
        scratch.write(L"p.cnut", qvtest::CompileScript(source.c_str()));
        contexts.push_back(std::make_unique<ScriptContext>(*engine.scripts));
        ScriptContext& c = *contexts.back();
        // Natives go in before load so the script's body can call them while it runs.
        kw::defineAttackNatives(c);
        // Player i becomes the owner, so natives act on that player.
        c.load((scratch.path() + L"p").c_str(), static_cast<::Engine*>(&engine), &players[i]);
        return c.getRootTable();
    }

    // The handle a script keeps under `key`, as the text of a script integer.
    static std::wstring handleText(const ScriptObject& root, const wchar_t* key)
    {
        // Lets a later source name the handle as a literal, as in playerSetAttackDefine(N).
        return std::to_wstring(static_cast<long long>(kw::scriptHandleValue(root.get(key))));
    }

    int32_t value(uint32_t player, uint32_t parameter) { return players[player].parameters[parameter].value; }

    qvtest::ReportCapture reports;
    qvtest::ScratchDir scratch{L"hits"};
    kw::Engine engine;
    kw::Player players[2];
    std::vector<std::unique_ptr<ScriptContext>> contexts;
};

TEST_F(HitTest, OneActivationHitsOnceAndSettingItAgainAllowsOneMore)
{
    ScriptObject r = run(0, L"a <- playerDefineAttack({notifyPlayers = [0, -30, 1, 5], eraseScoretips = [0, 2]});\n"
                            L"b <- playerDefineAttack({});\n"
                            L"before <- playerGetAttackDefine();\n"
                            L"playerSetAttackDefine(a);\n"
                            L"current <- playerGetAttackDefine();\n");
    // No attack is current before one is set, which reads back as handle 0.
    EXPECT_EQ(kw::scriptHandleValue(r.get(L"before")), 0);
    const int64_t a = kw::scriptHandleValue(r.get(L"a"));
    EXPECT_EQ(kw::scriptHandleValue(r.get(L"current")), a);
    EXPECT_NE(a, kw::scriptHandleValue(r.get(L"b")));
    ASSERT_EQ(players[0].attackDefines.size(), 2u);
    const kw::AttackDefine* b = players[0].attackDefines[1].get();
    EXPECT_EQ(b->notify.size(), 1u) << "a missing list is the end pair alone";
    EXPECT_EQ(b->erase.size(), 1u);

    // The attack touches in three frames and hits in the first only.
    std::vector<int32_t> health;
    // The attack touches in each of three frames; a hit spends it, so only the first applies -30
    // and +5.
    for (int frame = 0; frame < 3; ++frame) {
        kw::Player::hitTest(&players[0], &players[1]);
        health.push_back(value(1, 0));
    }
    EXPECT_EQ(health, (std::vector<int32_t>{70, 70, 70}));
    EXPECT_EQ(value(1, 1), 5);
    EXPECT_EQ(players[0].currentAttack, nullptr);
    EXPECT_EQ(kw::scriptHandleValue(run(0, L"now <- playerGetAttackDefine();").get(L"now")), 0);

    // Setting the same define again allows exactly one more hit: 70 - 30 = 40 and 5 + 5 = 10,
    // while the second hitTest finds no current attack.
    run(0, L"playerSetAttackDefine(" + std::to_wstring(a) + L");");
    kw::Player::hitTest(&players[0], &players[1]);
    kw::Player::hitTest(&players[0], &players[1]);
    EXPECT_EQ(value(1, 0), 40);
    EXPECT_EQ(value(1, 1), 10);

    // Clearing after setting leaves nothing to hit with.
    run(0, L"playerSetAttackDefine(" + std::to_wstring(a) + L"); playerClearAttackDefine();");
    kw::Player::hitTest(&players[0], &players[1]);
    EXPECT_EQ(value(1, 0), 40) << "a cleared attack does not hit";
    // Setting handle 0 also clears the current attack.
    run(0, L"playerSetAttackDefine(" + std::to_wstring(a) + L"); playerSetAttackDefine(0);");
    EXPECT_EQ(players[0].currentAttack, nullptr);
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(HitTest, OnlyTouchingSpheresOfABodiedVictimHit)
{
    struct Case {
        const char* name;
        kw::Sphere attack;
        kw::Sphere body;
        bool hit;
    };
    // Player 1's body; player 0's attack placed around it.
    const Case cases[] = {
        {"overlapping", {0, 512, 2048, 512}, {0, 512, 2048, 512}, true},
        {"touching", {0, 512, 1024, 512}, {0, 512, 2048, 512}, true},
        {"one unit apart", {0, 512, 1023, 512}, {0, 512, 2048, 512}, false},
        {"victim without body spheres", {0, 512, 2048, 512}, {0, 512, 2048, 0}, false},
    };
    // On a hit, notifyPlayers [2, 1] raises parameter 2 by 1, which marks whether each case hit.
    ScriptObject r = run(0, L"a <- playerDefineAttack({notifyPlayers = [2, 1]});");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Re-set each case, since a hit in the previous case spent the attack.
        run(0, L"playerSetAttackDefine(" + handleText(r, L"a") + L");");
        // At z 1024 the spheres touch (1024 apart, radii 512 + 512); at 1023 they are 1025 apart;
        // a body of radius 0 counts as none even on the same centre.
        fill(players[0].attackSet, {c.attack}, c.attack);
        fill(players[1].bodySet, {c.body}, c.body);
        // The mark and the damage flag are reset so each case is judged alone.
        players[1].parameters[2].value = 0;
        players[1].damageFlag = 0;
        kw::Player::hitTest(&players[0], &players[1]);
        EXPECT_EQ(value(1, 2), c.hit ? 1 : 0);
        EXPECT_EQ(players[1].damageFlag, c.hit ? 1 : 0);
        EXPECT_EQ(players[0].currentAttack == nullptr, c.hit) << "only a hit spends the attack";
    }
}

TEST_F(HitTest, BothStrikesOfAFrameLandAndTheDamageLooksBackAtTheAttacker)
{
    // Player 1 guards parameter 0 while its parameter 3 is at least 1; the
    // same attack first raises it, so its own second pair is ignored.
    ScriptObject r0 = run(0, L"a <- playerDefineAttack({notifyPlayers = [3, 1, 0, -10]}); playerSetAttackDefine(a);");
    run(1, L"playerSetParameterCondition(0, [3], 1);\n"
           L"playerSetAttackDefine(playerDefineAttack({notifyPlayers = [0, -25, 0, -90]}));");
    players[1].setRot(1000);
    players[0].setRot(2000);
    // Player 0 strikes first: its +1 brings player 1's parameter 3 to the threshold of 1, so the
    // -10 that follows is ignored and parameter 0 stays 100.
    kw::Player::hitTest(&players[0], &players[1]);
    // Player 1 strikes back unshielded: 100 - 25 = 75, and 75 - 90 = -15 is clamped to 0.
    kw::Player::hitTest(&players[1], &players[0]);
    EXPECT_EQ(value(1, 3), 1);
    EXPECT_EQ(value(1, 0), 100) << "the guard raised by the first pair holds";
    EXPECT_EQ(value(0, 0), 0) << "clamped at the minimum";
    EXPECT_EQ(players[0].currentAttack, nullptr);
    EXPECT_EQ(players[1].currentAttack, nullptr);
    // Player 0 was struck from larger z, player 1 from smaller z.
    EXPECT_EQ(players[0].damageRotation, 0);
    // Player 0's offset from its striker is (0, 0, -2048), giving 0; player 1's is (0, 0, 2048),
    // giving pi.
    EXPECT_EQ(players[1].damageRotation, kw::toUnit(3.1415927f));

    // An attacker at the victim's x and z: the victim's own rotation.
    players[0].position[2] = 2048;
    // Player 0 now stands on player 1's spot, with its attack sphere on player 1's body so the
    // strike lands.
    fill(players[0].attackSet, {{0, 512, 2048, 512}}, {0, 512, 2048, 512});
    run(0, L"playerSetAttackDefine(" + handleText(r0, L"a") + L");");
    players[1].parameters[3].value = 0;
    kw::Player::hitTest(&players[0], &players[1]);
    // With no x or z offset the damage rotation is player 1's own, the 1000 set above.
    EXPECT_EQ(players[1].damageRotation, 1000);
    EXPECT_TRUE(reports.errors().empty());
}

TEST_F(HitTest, TheDamageFlagIsSeenInTheNextFrameOnly)
{
    // Player 1's script is replaced by a context on the same list whose work loop records
    // damaged() once per resume.
    delete players[1].script;
    players[1].script = new ScriptContext(*engine.scripts);
    scratch.write(L"v.cnut", qvtest::CompileScript(L"seen <- [];\n"
                                                   L"function work() { for (;;) { seen.append(damaged() ? 1 : 0); "
                                                   L"suspend(); } }\n"));
    // Bound before load so the loop can call it.
    players[1].script->getRootTable().bindNative(L"damaged", damaged);
    players[1].script->load((scratch.path() + L"v").c_str(), static_cast<::Engine*>(&engine), &players[1]);
    // The attack raises player 1's parameter 1 by 1, so a single hit leaves it at 1.
    run(0, L"playerSetAttackDefine(playerDefineAttack({notifyPlayers = [1, 1]}));");

    std::vector<int> flagAfterStep;
    for (int frame = 0; frame < 4; ++frame) {
        players[1].step();
        flagAfterStep.push_back(players[1].damageFlag);
        // The hit lands after the step of frame 1, between two resumes.
        if (frame == 1)
            kw::Player::hitTest(&players[0], &players[1]);
    }
    ScriptObject seen = players[1].script->getRootTable().get(L"seen");
    std::vector<int> seenFlags;
    for (int32_t i = 0; i < seen.size(); ++i)
        seenFlags.push_back(seen.getIntAt(i));
    // The flag shows 1 only to the resume in frame 2, and every step ends with it back at 0, so a
    // hit is seen in the next frame only.
    EXPECT_EQ(seenFlags, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(flagAfterStep, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(value(1, 1), 1);
}

TEST_F(HitTest, BadHandlesAndIndicesAreScriptErrors)
{
    ScriptObject own = run(0, L"a <- playerDefineAttack({});");
    ScriptObject other = run(1, L"a <- playerDefineAttack({});");
    const std::wstring ownHandle = handleText(own, L"a");
    const std::wstring otherHandle = handleText(other, L"a");
    // Reloading player 0 frees its defines with its script state.
    players[0].load();
    ASSERT_TRUE(players[0].attackDefines.empty());

    struct Case {
        const char* name;
        std::wstring source;
        std::wstring message;
    };
    // Player 0 has four parameters, so index 4 is out of range; a non-number is reported as -1,
    // and in a condition list -1 is an index, not an end mark.
    const Case cases[] = {
        {"a stale handle", L"playerSetAttackDefine(" + ownHandle + L");",
         L"[] Script Error: not an attack define(" + ownHandle + L")"},
        {"the other player's define", L"playerSetAttackDefine(" + otherHandle + L");",
         L"[] Script Error: not an attack define(" + otherHandle + L")"},
        {"any other number", L"playerSetAttackDefine(12345);", L"[] Script Error: not an attack define(12345)"},
        {"not a number", L"playerSetAttackDefine(\"a\");", L"[] Script Error: not an attack define(-1)"},
        {"notify index past the table", L"playerDefineAttack({notifyPlayers = [4, 1]});",
         L"[] Script Error: parameter index out of range(4)"},
        {"condition of a parameter past the table", L"playerSetParameterCondition(4, [0], 1);",
         L"[] Script Error: parameter index out of range(4)"},
        {"condition naming a parameter past the table", L"playerSetParameterCondition(0, [1, -1], 1);",
         L"[] Script Error: parameter index out of range(-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        // Each error throws out of run before any attack is set.
        EXPECT_THROW(run(0, c.source), LExceptGame);
        EXPECT_EQ(reports.lastError(), c.message);
        EXPECT_EQ(players[0].currentAttack, nullptr);
    }
    // No failed call left a define or a condition behind.
    EXPECT_TRUE(players[0].attackDefines.empty());
    EXPECT_EQ(players[0].parameters[0].condition.count(), 0u);
}

}  // namespace
