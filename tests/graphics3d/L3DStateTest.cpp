// The render-state cache, watched through the real device: a value written
// to the device behind the cache's back shows whether the cache sent anything.
#include "graphics3d/L3DDevice.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/graphics3d/L3DDeviceFixture.h"

namespace {

// Fixture for the state-cache tests. Before each body it creates a windowed device and stops the
// test if no IDirect3DDevice9 came up. The helpers either read state back from the device itself
// or walk the cache's own linked lists.
class StateCache : public devtest::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        CreateWindowed();
        ASSERT_NE(device_.device, nullptr);
    }

    // Reads a render state straight from the device, so it bypasses the cache. The preset
    // 0xDEADBEEF makes a read that leaves the out-parameter untouched show up as a mismatch
    // instead of a plausible 0.
    DWORD Render(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0xDEADBEEF;
        device_.device->GetRenderState(state, &value);
        return value;
    }

    // Counts the records in one singly linked list, following dirtyNext when dirty is true and
    // changedNext otherwise; a null head gives 0. A record can sit on both lists, so the flag must
    // match the head passed in.
    template <class V>
    static int Length(const L3D_STATERECORD<V>* head, bool dirty)
    {
        int n = 0;
        for (; head; head = dirty ? head->dirtyNext : head->changedNext)
            ++n;
        return n;
    }

    // True only when all eight heads are null: dirty and changed for each of render, sampler,
    // stage and texture.
    bool AllListsEmpty() const
    {
        return !device_.renderLists.dirty && !device_.renderLists.changed && !device_.samplerLists.dirty &&
               !device_.samplerLists.changed && !device_.stageLists.dirty && !device_.stageLists.changed &&
               !device_.textureLists.dirty && !device_.textureLists.changed;
    }
};

// Float-valued states travel as DWORD bit patterns. memcpy reinterprets the bytes without aliasing
// problems, so FloatBits(64.0f) compares equal to what GetRenderState writes for
// D3DRS_POINTSIZE_MAX.
DWORD FloatBits(float f)
{
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A fresh device has nothing pending, and the device already holds the cache's defaults. That
// includes non-zero ones tied to a particular sampler or stage, such as the LOD bias on sampler 3
// or the texcoord index on stage 2.
TEST_F(StateCache, NewDeviceHoldsTheDefaults)
{
    EXPECT_TRUE(AllListsEmpty());
    int supported = 0;
    for (const auto& r : device_.renderStates)
        supported += (r.flags & L3DDevice::kStateSupported) != 0;
    // 101 is the number of render-state records carrying kStateSupported; states without it are
    // the ones the setters reject.
    EXPECT_EQ(supported, 101);

    EXPECT_EQ(Render(D3DRS_CULLMODE), DWORD(D3DCULL_CW));
    EXPECT_EQ(Render(D3DRS_LIGHTING), 0u);
    EXPECT_EQ(Render(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(Render(D3DRS_POINTSIZE_MAX), FloatBits(64.0f));
    EXPECT_EQ(Render(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
    DWORD value = 0;
    device_.device->GetSamplerState(3, D3DSAMP_MIPMAPLODBIAS, &value);
    EXPECT_EQ(value, FloatBits(-1.5f));
    device_.device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP));
    device_.device->GetSamplerState(1, D3DSAMP_MINFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_LINEAR));

    struct Stage {
        DWORD stage;
        D3DTEXTURESTAGESTATETYPE state;
        DWORD value;
    } stages[] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
        {1, D3DTSS_COLOROP, D3DTOP_DISABLE},  {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {3, D3DTSS_COLOROP, D3DTOP_DISABLE},  {2, D3DTSS_TEXCOORDINDEX, 2},
        {0, D3DTSS_TEXCOORDINDEX, 0},         {1, D3DTSS_RESULTARG, D3DTA_CURRENT},
    };
    for (const Stage& s : stages) {
        // Tags any failure with the stage and state being checked, since the loop body is shared.
        SCOPED_TRACE(testing::Message() << "stage " << s.stage << " state " << s.state);
        device_.device->GetTextureStageState(s.stage, s.state, &value);
        EXPECT_EQ(value, s.value);
    }
    // The cache's FVF default is kVertexFvf, and it must already be on the device.
    device_.device->GetFVF(&value);
    EXPECT_EQ(value, DWORD(L3DDevice::kVertexFvf));
}

// Setters only record a wish: the device keeps its old value until FlushState. Flushing empties
// the dirty lists but keeps the changed lists, because "changed" means different from the default,
// not different from the device.
TEST_F(StateCache, SetRecordsAndFlushSends)
{
    device_.SetStateRender(D3DRS_FOGENABLE, TRUE);
    device_.SetStateSampler(2, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_.SetStateTexStage(1, D3DTSS_COLOROP, D3DTOP_ADD);
    EXPECT_EQ(Render(D3DRS_FOGENABLE), 0u) << "nothing is sent before the flush";
    // One render-state set puts exactly one record on the render dirty list and one on the render
    // changed list.
    EXPECT_EQ(Length(device_.renderLists.dirty, true), 1);
    EXPECT_EQ(Length(device_.renderLists.changed, false), 1);

    device_.FlushState();
    EXPECT_EQ(Render(D3DRS_FOGENABLE), 1u);
    DWORD value = 0;
    device_.device->GetSamplerState(2, D3DSAMP_MAGFILTER, &value);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
    device_.device->GetTextureStageState(1, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_ADD));
    EXPECT_EQ(device_.renderLists.dirty, nullptr);
    EXPECT_EQ(Length(device_.renderLists.changed, false), 1) << "the flush keeps the changed lists";
    EXPECT_EQ(Length(device_.stageLists.changed, false), 1);
}

TEST_F(StateCache, UnchangedWishesSendNothing)
{
    // Written behind the cache's back: only a send from the cache overwrites them.
    device_.device->SetRenderState(D3DRS_ALPHAREF, 77);
    device_.device->SetRenderState(D3DRS_FOGCOLOR, 0x123456);

    device_.SetStateRender(D3DRS_ALPHAREF, 0);  // the value the cache already wants
    device_.SetStateRender(D3DRS_FOGCOLOR, 5);  // away and back before the flush
    // Returning to the value the cache already holds must unlink the record from both lists again,
    // or AllListsEmpty below fails.
    device_.SetStateRender(D3DRS_FOGCOLOR, 0);
    EXPECT_TRUE(AllListsEmpty());
    // With empty lists the flush sends nothing, so the values written directly above survive.
    device_.FlushState();
    EXPECT_EQ(Render(D3DRS_ALPHAREF), 77u);
    EXPECT_EQ(Render(D3DRS_FOGCOLOR), 0x123456u);
}

// SetStateDefault returns every wish to its default and clears the changed lists. Only records
// whose device value really differs stay dirty.
TEST_F(StateCache, DefaultThenFlushSendsOnlyWhatDiffers)
{
    device_.SetStateRender(D3DRS_FOGENABLE, TRUE);
    device_.SetStateRender(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    device_.SetStateSampler(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device_.wantedFvf = D3DFVF_XYZ;
    device_.FlushState();
    // Wished away but not sent: its device value is still the default.
    device_.SetStateRender(D3DRS_ALPHATESTENABLE, TRUE);
    device_.device->SetRenderState(D3DRS_ALPHAREF, 77);  // marks a state the cache sees at its default

    // At this point FOGENABLE and ZFUNC were sent. ALPHATESTENABLE was wished but never flushed,
    // so its cached device value still equals the default.
    device_.SetStateDefault();
    EXPECT_EQ(device_.renderLists.changed, nullptr);
    EXPECT_EQ(device_.samplerLists.changed, nullptr);
    // The 2 are FOGENABLE and ZFUNC; ALPHATESTENABLE drops out because wanted equals device again
    // after the reset.
    EXPECT_EQ(Length(device_.renderLists.dirty, true), 2);
    device_.FlushState();
    EXPECT_TRUE(AllListsEmpty());
    EXPECT_EQ(Render(D3DRS_FOGENABLE), 0u);
    EXPECT_EQ(Render(D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
    EXPECT_EQ(Render(D3DRS_ALPHATESTENABLE), 0u);
    // ALPHAREF keeps 77: the cache believes the device holds the default, so it never sends it.
    EXPECT_EQ(Render(D3DRS_ALPHAREF), 77u);
    DWORD value = 0;
    device_.device->GetSamplerState(0, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_CLAMP));
    device_.device->GetFVF(&value);
    EXPECT_EQ(value, DWORD(L3DDevice::kVertexFvf));
}

// After each row of four sets, every record's dirty and changed flags, and the list lengths, must
// match what wanted, device and def imply.
TEST_F(StateCache, ListsStayTrueThroughManyChanges)
{
    const D3DRENDERSTATETYPE states[] = {D3DRS_FOGENABLE, D3DRS_ALPHAREF, D3DRS_SRCBLEND, D3DRS_DESTBLEND};
    const uint32_t values[][4] = {{1, 9, 5, 1}, {0, 9, 2, 6}, {1, 0, 2, 1}, {0, 0, 2, 1}};
    for (const auto& row : values) {
        for (int i = 0; i < 4; ++i)
            device_.SetStateRender(states[i], row[i]);
        int dirty = 0, changed = 0;
        // Example after the flush at row two (device {0,9,2,6}): row three {1,0,2,1} leaves three
        // records dirty, and row four {0,0,2,1} leaves two, ALPHAREF and DESTBLEND.
        for (int i = 0; i < 4; ++i) {
            const auto& r = device_.renderStates[states[i]];
            dirty += r.wanted != r.device;
            changed += r.wanted != r.def;
            EXPECT_EQ(bool(r.flags & L3DDevice::kStateDirty), r.wanted != r.device);
            EXPECT_EQ(bool(r.flags & L3DDevice::kStateChanged), r.wanted != r.def);
        }
        EXPECT_EQ(Length(device_.renderLists.dirty, true), dirty);
        EXPECT_EQ(Length(device_.renderLists.changed, false), changed);
        // Flushing after the second row makes the device values non-default, so the later rows
        // check dirty against the device rather than against the default.
        if (&row == &values[1])
            device_.FlushState();
    }
}

// Texture bindings go through the same cache. Stage 2 is bound on flush, and a default reset
// flushes it back to no texture.
TEST_F(StateCache, TextureBindingIsCachedAndDefaultsToNone)
{
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device_.device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    device_.SetStateTexture(2, texture);
    device_.FlushState();
    IDirect3DBaseTexture9* bound = nullptr;
    device_.device->GetTexture(2, &bound);
    EXPECT_EQ(bound, texture);
    // GetTexture adds a reference to what it returns, so the test drops it before the next read.
    if (bound)
        bound->Release();

    device_.SetStateDefault();
    device_.FlushState();
    device_.device->GetTexture(2, &bound);
    EXPECT_EQ(bound, nullptr);
    EXPECT_TRUE(AllListsEmpty());
    // Drops the reference CreateTexture gave the test.
    texture->Release();
}

// _ResetState forgets unsent wishes, sends defaults for values already flushed, and clears the
// bound vertex shader and the software-processing flag. Only the shader pointer's return to null
// is checked.
TEST_F(StateCache, ResetStateForgetsWishesAndSendsDefaults)
{
    device_.SetStateRender(D3DRS_FOGENABLE, TRUE);
    device_.FlushState();
    device_.SetStateRender(D3DRS_ZENABLE, FALSE);
    device_.SetStateTexStage(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device_.boundVShader = reinterpret_cast<IDirect3DVertexShader9*>(1);
    device_.softwareProcessing = true;
    device_._ResetState();
    EXPECT_TRUE(AllListsEmpty());
    EXPECT_EQ(Render(D3DRS_FOGENABLE), 0u);
    // The unsent ZENABLE FALSE wish is gone, and wanted is back at its default of 1.
    EXPECT_EQ(device_.renderStates[D3DRS_ZENABLE].wanted, 1u);
    EXPECT_EQ(device_.boundVShader, nullptr);
    EXPECT_FALSE(device_.softwareProcessing);
}

// Each bad number is fatal with its own message: out-of-range numbers and gaps inside the range
// give different messages. Because nothing is recorded, the lists stay empty afterwards.
TEST_F(StateCache, UnsupportedNumbersAreFatal)
{
    struct Case {
        const char* name;
        void (*set)(L3DDevice&);
        const char* message;
    } cases[] = {
        {"render state past 209", [](L3DDevice& d) { d.SetStateRender(D3DRENDERSTATETYPE(210), 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート"},
        {"point size", [](L3DDevice& d) { d.SetStateRender(D3DRS_POINTSIZE, 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
        {"a gap in the numbers", [](L3DDevice& d) { d.SetStateRender(D3DRENDERSTATETYPE(0), 0); },
         "[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
        {"sampler 4", [](L3DDevice& d) { d.SetStateSampler(4, D3DSAMP_ADDRESSU, 0); },
         "[L3DDevice::SetStateSampler] サポート外のテクスチャ番号"},
        {"sampler -1", [](L3DDevice& d) { d.SetStateSampler(-1, D3DSAMP_ADDRESSU, 0); },
         "[L3DDevice::SetStateSampler] サポート外のテクスチャ番号"},
        {"sampler state 14", [](L3DDevice& d) { d.SetStateSampler(0, D3DSAMPLERSTATETYPE(14), 0); },
         "[L3DDevice::SetStateSampler] サポート外のサンプラーステート"},
        {"sampler state 0", [](L3DDevice& d) { d.SetStateSampler(0, D3DSAMPLERSTATETYPE(0), 0); },
         "[L3DDevice::SetStateSampler] サポート外のサンプラーステート2"},
        {"stage 4", [](L3DDevice& d) { d.SetStateTexStage(4, D3DTSS_COLOROP, 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号"},
        {"stage state 33", [](L3DDevice& d) { d.SetStateTexStage(0, D3DTEXTURESTAGESTATETYPE(33), 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート"},
        {"stage state 12", [](L3DDevice& d) { d.SetStateTexStage(0, D3DTEXTURESTAGESTATETYPE(12), 0); },
         "[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2"},
        {"texture stage 4", [](L3DDevice& d) { d.SetStateTexture(4, nullptr); },
         "[L3DDevice::SetStateTexture] 不正なテクスチャ番号"},
        {"texture stage -1", [](L3DDevice& d) { d.SetStateTexture(-1, nullptr); },
         "[L3DDevice::SetStateTexture] 不正なテクスチャ番号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal runs the setter and returns the reported message text, which must match the
        // expected one exactly.
        EXPECT_EQ(Fatal([&] { c.set(device_); }), c.message);
    }
    EXPECT_TRUE(AllListsEmpty());
}

}  // namespace
