/*
 * Exercises ModelHolder against a test pack: each test writes model, effect-data and texture files
 * into folders, loads them through a holder and checks the renderer state that results. Models of
 * one folder are expected to share one nnid, named after the folder, and a single effect-data set,
 * while each holder keeps its own instance. Texture lookup is watched through a recording pack
 * override that logs each existence query, which pins down the order of extensions tried.
 * Sound-effect groups come from a list passed to load and are shared, with reference counts, by
 * instances made from the first holder.
 */
#include "fight/ModelHolder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SystemFixture.h"
#include "app/AppMain.h"
#include "app/LFmZurvo.h"
#include "base/LExceptGame.h"
#include "base/lfm.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "platform/zurReport.h"
#include "tests/support/MemorySource.h"
#include "tests/support/PngWriter.h"

namespace fighttest {
namespace {

// The game's pack override, noting every name whose existence is asked.
class RecordingOverride : public LFmOverride {
public:
    // The recorder wraps a real pack reader created here, so files written by the fixture are
    // still found while the queries are noted.
    RecordingOverride() { inner.Create(1); }
    // Every existence query is recorded in call order before delegating, so a test can compare the
    // exact sequence of names tried; opening a file is passed through unrecorded.
    bool IsDataExist(const char* name) override
    {
        asked.push_back(name);
        return inner->IsDataExist(name);
    }
    bool OpenData(zolt::DFile& file, const char* name, uint32_t flags) override
    {
        return inner->OpenData(file, name, flags);
    }
    zolt::DRef<LFmZurvo> inner;
    std::vector<std::string> asked;
};

// Each wide character is cast to char, so the result matches the engine's narrow paths only while
// the path stays in the single-byte range.
std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

Bytes png2x2()
{
    // Two by two pixels of three channels need 12 bytes, all set to 0x80.
    return qvtest::EncodePng({2, 2, 2 /* RGB */}, Bytes(12, 0x80));
}

Bytes bmp1x1()
{
    zolt::DImage image;
    // A helper that returns bytes cannot use ASSERT, so a failed step is only reported and
    // whatever was written is still returned.
    EXPECT_TRUE(image.Create(1, 1, DIMG_FORMAT_RGBA8888));
    uint8_t* p = image.GetPixel(0, 0);
    p[0] = p[1] = p[2] = p[3] = 0x40;
    zolt::DFile file;
    // The memory source starts empty and collects what is written through file, so its bytes end
    // up holding the encoded bitmap.
    auto source = qvtest::OpenMemory(file, Bytes());
    EXPECT_TRUE(DimgWriteBitmap(file, image));
    return source->bytes;
}

class ModelHolderTest : public FightTest {
protected:
    // A folder with the model under each name, the folder's effect data,
    // and the texture "t" as png and bmp.
    void modelFolder(const std::wstring& dir, const std::vector<std::wstring>& names)
    {
        // Every name gets a copy of the same model file, so the models differ only by name while
        // sharing the folder.
        for (const std::wstring& name : names)
            copyFixture("fighter.vqo", dir + name + L".vqo");
        copyFixture("effdata.dat", dir + L"effdata.dat");
        // Both a png and a bmp of texture t exist, so the lookup order decides which one is
        // picked.
        write(dir + L"t.png", png2x2());
        write(dir + L"t.bmp", bmp1x1());
    }
    L3DRenderer& renderer() { return *system.renderer; }
};

TEST_F(ModelHolderTest, AMissingModelIsFatal)
{
    ModelHolder model;
    std::wstring name = packPath(L"chr/none/model");
    // The expected message names the requested path with .vqo appended.
    EXPECT_GAME_ERROR(model.load(name.c_str(), &system, nullptr),
                      L"Error: [ModelHolder::load]  Object Data \"" + name + L".vqo\" isn't exist.");
    // A failed load leaves the holder without an instance.
    EXPECT_TRUE(model.instance.IsEmpty());
}

TEST_F(ModelHolderTest, ModelsOfOneFolderShareTheNnidAndItsEffectData)
{
    modelFolder(L"chr/a/", {L"one", L"two"});
    // Counts are taken before loading, so the test checks how much the renderer's shared tables
    // grow rather than their totals.
    uint32_t names = renderer().names.GetCount();
    uint32_t dataSets = renderer().effectManager->dataSets.GetCount();
    ModelHolder one, two;
    one.load(packPath(L"chr/a/one").c_str(), &system, nullptr);
    two.load(packPath(L"chr/a/two").c_str(), &system, nullptr);
    ASSERT_FALSE(one.instance.IsEmpty());
    ASSERT_FALSE(two.instance.IsEmpty());
    // Separate holders get separate instances even from one folder.
    EXPECT_NE(one.instance.Get(), two.instance.Get());
    L3D_RENDERER_NNID* nnid = one.instance->texCallback.nnid;
    ASSERT_NE(nnid, nullptr);
    EXPECT_EQ(two.instance->texCallback.nnid, nnid);
    // The shared nnid is named after the folder path, trailing separator included, not after
    // either model.
    EXPECT_EQ(std::string(LResManager::GetNnidName(nnid)), narrow(packPath(L"chr/a/")));
    EXPECT_EQ(renderer().names.GetCount(), names + 1);
    EXPECT_EQ(renderer().effectManager->dataSets.GetCount(), dataSets + 1) << "effdata is loaded once";
    // Effect data is looked up by the nnid, so both models reach the same set.
    L3D_EFFECT_DATA* data = renderer().effectManager->GetData(nnid);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->rootCount, 1u);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(ModelHolderTest, TexturesAreFoundThroughTheExtensionsInOrder)
{
    modelFolder(L"chr/a/", {L"one"});
    ModelHolder model;
    model.load(packPath(L"chr/a/one").c_str(), &system, nullptr);
    ASSERT_FALSE(model.instance.IsEmpty());

    // Installed after the model load, so only the lookup made by resolveTexture is recorded.
    zolt::DRef<RecordingOverride> recorder;
    recorder.Create(1);
    lfmRegistOverride(zolt::DRef<LFmOverride>());
    lfmRegistOverride(zolt::DRef<LFmOverride>(recorder));
    zolt::DRef<L3DTexture> texture;
    // The bare name t is resolved against the folder of the model's instance.
    ModelHolder::resolveTexture(texture, model.instance.Get(), "t", 1);
    std::string base = narrow(packPath(L"chr/a/t"));
    // The bare name is tried first, then .vqt, .vqi and .png; the search stops at the first file
    // that exists, so .bmp is never asked for although t.bmp is in the folder.
    EXPECT_EQ(recorder->asked, (std::vector<std::string>{base, base + ".vqt", base + ".vqi", base + ".png"}));
    ASSERT_FALSE(texture.IsEmpty());
    std::string key = texture->name;
    // The texture's name contains the full png path, showing which file was used.
    EXPECT_NE(key.find(base + ".png"), std::string::npos) << key;

    // An empty name asks for nothing.
    recorder->asked.clear();
    zolt::DRef<L3DTexture> none;
    // With an empty name the lookup returns at once, leaving the texture empty and asking the pack
    // nothing.
    ModelHolder::resolveTexture(none, model.instance.Get(), "", 1);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(recorder->asked.empty());
}

TEST_F(ModelHolderTest, AMissingTextureIsLoggedAndTheModelLoadsWithoutIt)
{
    modelFolder(L"chr/a/", {L"one"});
    // The log is cleared so only messages from this load are checked.
    log.Clear();
    ModelHolder model;
    model.load(packPath(L"chr/a/one").c_str(), &system, nullptr);
    ASSERT_FALSE(model.instance.IsEmpty());
    // The fighter model refers to a texture nothere that the folder lacks; the load logs it and
    // carries on.
    EXPECT_TRUE(log.Has("テクスチャファイルが見つからない(" + narrow(packPath(L"chr/a/nothere")) + ")"))
        << log.Text();
    // t resolves through its png, so no missing-texture line is written for it.
    EXPECT_FALSE(log.Has("テクスチャファイルが見つからない(" + narrow(packPath(L"chr/a/t")) + ")"));
    // A missing texture goes to the log only, not to the error reports.
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(ModelHolderTest, LoadInFolderStartsTheNormalAnimation)
{
    modelFolder(L"chr/a/", {L"one"});
    ModelHolder model;
    // The model name is relative to the folder given, so ../a/one from chr/b/ reaches the model
    // written under chr/a/.
    model.loadInFolder(&system, packPath(L"chr/b/").c_str(), L"../a/one");
    ASSERT_FALSE(model.instance.IsEmpty());
    // A single animation instance shows the normal animation was started.
    EXPECT_EQ(model.instance->animInstances.GetCount(), 1u);
    ModelHolder copy;
    // copyFrom builds a new instance over the same model data and starts the animation on it as
    // well.
    copy.copyFrom(model);
    ASSERT_FALSE(copy.instance.IsEmpty());
    EXPECT_NE(copy.instance.Get(), model.instance.Get());
    EXPECT_EQ(copy.data.Get(), model.data.Get());
    EXPECT_EQ(copy.instance->animInstances.GetCount(), 1u);
}

TEST_F(ModelHolderTest, GroupsLoadOnlyWhenTheirFileExists)
{
    // Only grp has a property file in se/.
    write(L"se/grp.prp", std::string("@prop\r\ncount=1\r\n"));
    // A group whose file is absent gives null without an error report.
    EXPECT_EQ(seGroupLoad(&system, L"absent", packPath(L"se/").c_str()), nullptr);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
    // Asked for as GRP, the group still loads from the grp.prp written above.
    LSeManager::_GROUPINFO* group = seGroupLoad(&system, L"GRP", packPath(L"se/").c_str());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->type, 1u);
    // Each group loaded here is unloaded again through the renderer's sound manager.
    system.renderer->seManager->UnloadGroup(group);

    SeGroupList list;
    // A list holding only its double terminator has no entries.
    const wchar_t empty[] = {0, 0};
    seListLoad(&system, list, empty);
    EXPECT_EQ(list.count, 0u);
    EXPECT_TRUE(list.groups.IsEmpty());
}

TEST_F(ModelHolderTest, ASecondInstanceSharesTheFirstOnesGroups)
{
    modelFolder(L"chr/a/", {L"one"});
    write(L"se/grp.prp", std::string("@prop\r\ncount=1\r\n"));
    write(L"se/voice.prp", std::string("@prop\r\ncount=1\r\n"));
    // Each entry is a path, a NUL and one type character (1 for grp, 2 for voice); the explicit
    // final NUL and the string's own terminator end the list.
    std::wstring list = packPath(L"se/grp") + L'\0' + L'\1' + packPath(L"se/voice") + L'\0' + L'\2' + L'\0';
    ModelHolder model;
    model.load(packPath(L"chr/a/one").c_str(), &system, list.c_str());
    ASSERT_FALSE(model.instance.IsEmpty());
    // Groups are stored in list order.
    ASSERT_EQ(model.instance->seGroupCount, 2u);
    LSeManager::_GROUPINFO* grp = model.instance->seGroups[0];
    LSeManager::_GROUPINFO* voice = model.instance->seGroups[1];
    ASSERT_NE(grp, nullptr);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(grp->type, 1u);
    EXPECT_EQ(voice->type, 2u);
    EXPECT_EQ(grp->references, 1u) << "the list's own references were dropped";

    ModelHolder second;
    // instantiate makes a new instance from the already loaded holder instead of loading the file
    // again.
    second.instantiate(model);
    ASSERT_FALSE(second.instance.IsEmpty());
    EXPECT_NE(second.instance.Get(), model.instance.Get());
    EXPECT_EQ(second.data.Get(), model.data.Get());
    EXPECT_EQ(second.instance->texCallback.nnid, model.instance->texCallback.nnid);
    ASSERT_EQ(second.instance->seGroupCount, 2u);
    EXPECT_EQ(second.instance->seGroups[0], grp);
    EXPECT_EQ(second.instance->seGroups[1], voice);
    // The second instance takes its own reference on each shared group, so grp goes from 1 to 2.
    EXPECT_EQ(grp->references, 2u);
}

}  // namespace
}  // namespace fighttest
