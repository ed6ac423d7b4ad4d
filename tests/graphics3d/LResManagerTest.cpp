#include "graphics3d/LResManager.h"

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "base/LExceptGame.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DDevice.h"
#include "tests/support/BoxRecorder.h"

namespace {

// Fatal errors are collected as in the game; Fatal() runs an action that must
// throw and returns the one report it made.
class Registry : public ::testing::Test
{
protected:
    void TearDown() override { l3dTerm(); }

    std::string Fatal(const std::function<void()>& action) { return qvtest::FatalCollected(action); }

    LResManager registry_;

private:
    // Declared last: the registry is made and destroyed without it.
    qvtest::BoxRecorder boxes_{qvtest::BoxRecorder::Reports::Collected};
};

TEST_F(Registry, NamesCompareLowerCased)
{
    L3D_RENDERER_NNID* system = registry_.AddNnid("system");
    EXPECT_EQ(registry_.FindNnid("System"), system);
    EXPECT_EQ(registry_.GetNnid("SYSTEM"), system);

    L3D_RENDERER_NNID* mixed = registry_.AddNnid("Chara/Hero01");
    EXPECT_STREQ(LResManager::GetNnidName(mixed), "chara/hero01");
    EXPECT_EQ(registry_.FindNnid("chara/HERO01"), mixed);
    EXPECT_EQ(registry_.FindNnid("chara/hero0"), nullptr);

    // The trail byte of ア is "A": it must stay, or ア would turn into another character.
    L3D_RENDERER_NNID* katakana = registry_.AddNnid("\x83\x41");
    EXPECT_STREQ(LResManager::GetNnidName(katakana), "\x83\x41");
    EXPECT_EQ(registry_.FindNnid("\x83\x61"), nullptr);
    EXPECT_EQ(registry_.GetCount(), 3u);
}

TEST_F(Registry, FailuresAreFatalWithTheirMessage)
{
    registry_.AddNnid("system");
    const std::string first263(263, 'n');
    registry_.AddNnid((first263 + "x").c_str());

    struct Case { const char* name; void (*action)(LResManager&); std::string message; };
    const Case cases[] = {
        {"duplicate in other case", [](LResManager& r) { r.AddNnid("SYSTEM"); },
         std::string("[LResManager::AddNnid] すでに名前 \"SYSTEM\" は登録されている")},
        {"same first 263 bytes", [](LResManager& r) { r.AddNnid((std::string(263, 'N') + "y").c_str()); },
         std::string("[LResManager::AddNnid] すでに名前 \"") + std::string(263, 'N') + "y" + std::string("\" は登録されている")},
        {"empty name", [](LResManager& r) { r.AddNnid(""); }, std::string("[LResManager::AddNnid] 無名は無効")},
        {"empty name looked up", [](LResManager& r) { r.FindNnid(""); },
         std::string("[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された")},
        {"unregistered name", [](LResManager& r) { r.GetNnid("Stage/Absent"); },
         std::string("[LResManager::GetNnid] 名前 \"Stage/Absent\" は登録されていません")},
        {"null NNID", [](LResManager&) { LResManager::GetNnidName(nullptr); },
         std::string("[LResManager::GetNnidName] 番号 0 は異常")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fatal([&] { c.action(registry_); }), c.message);
        EXPECT_EQ(registry_.GetCount(), 2u) << "a failed call leaves the registry unchanged";
    }
}

TEST_F(Registry, NameIsCutAfterItsLeadByte)
{
    // The 263rd byte begins あ: the name keeps that byte and nothing after it,
    // so a name that differs only in the cut-off trail byte is the same name.
    const std::string head(262, 'a');
    L3D_RENDERER_NNID* nnid = registry_.AddNnid((head + "\x82\xa0").c_str());
    EXPECT_EQ(nnid->length, 263u);
    EXPECT_EQ(std::string(LResManager::GetNnidName(nnid)), head + "\x82");
    EXPECT_EQ(registry_.FindNnid((head + "\x82\xa2").c_str()), nnid);
}

TEST_F(Registry, HandlesStayValidWhileNamesAreAdded)
{
    std::vector<L3D_RENDERER_NNID*> nnids;
    for (int i = 0; i < 1000; ++i)
        nnids.push_back(registry_.AddNnid(("model/" + std::to_string(i)).c_str()));
    EXPECT_EQ(registry_.GetCount(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        std::string name = "MODEL/" + std::to_string(i);
        SCOPED_TRACE(name);
        EXPECT_STREQ(LResManager::GetNnidName(nnids[i]), ("model/" + std::to_string(i)).c_str());
        EXPECT_EQ(registry_.FindNnid(name.c_str()), nnids[i]);
    }
}

TEST_F(Registry, NamesSharingABucketAreAllFound)
{
    // Anagrams have the same byte sum and so the same bucket.
    const char* names[] = {"abc", "acb", "bac", "bca", "cab", "cba", "ABC/", "/cba"};
    std::vector<L3D_RENDERER_NNID*> nnids;
    for (const char* name : names)
        nnids.push_back(registry_.AddNnid(name));
    EXPECT_EQ(nnids[0]->hash, LResManager::_CalcHash("cba"));
    EXPECT_EQ(nnids[0]->hash, (97u + 98 + 99) % 256);
    for (size_t i = 0; i < nnids.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(registry_.FindNnid(names[i]), nnids[i]);
    }
}

TEST_F(Registry, ClearForgetsEveryName)
{
    registry_.AddNnid("system");
    registry_.Clear();
    EXPECT_EQ(registry_.GetCount(), 0u);
    EXPECT_EQ(registry_.FindNnid("system"), nullptr);
    EXPECT_NE(registry_.AddNnid("system"), nullptr);
}

}  // namespace
