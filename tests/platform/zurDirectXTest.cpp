/*
 * Checks the DirectX side of the platform: loading the Direct3D and DirectInput libraries, and the
 * probes that choose back-buffer, texture and depth formats or test shader support for an adapter.
 * Loading goes through a replaceable library loader. Tests install a recording or refusing loader,
 * see which names and flags are asked for, then restore the previous loader. Probes run against a
 * FakeDirect3D installed for a scope, whose adapters list the modes, texture and depth formats and
 * caps it reports. Each test frees what it loaded, so the global library pointers are null again
 * for the next test.
 */
#include "platform/zurDirectX.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"
#include "tests/support/FakeDirect3D.h"

namespace {

using qvtest::FakeAdapter;
using qvtest::FakeDirect3D;
using qvtest::FakeDirect3DScope;

// Uses the real loader, so it needs both libraries on the machine running the test.
TEST(ZurDirectX, LoadsBothLibrariesByNameAndFreesThem)
{
    _zurMswDirectXLoad();
    EXPECT_NE(zurMswDirect3D, nullptr);
    EXPECT_NE(zurMswDirectInput, nullptr);
    // The real adapter answers the windowed probe with the desktop's format.
    EXPECT_NE(_zurMswBackBufferFormat(2, 0), 0u);
    _zurMswDirectXFree();
    EXPECT_EQ(zurMswDirect3D, nullptr);
    EXPECT_EQ(zurMswDirectInput, nullptr);
    _zurMswDirectXFree();  // a second stop finds nothing to release
}

// One recorded loader call: the name asked for, whether a file handle was passed, and the flags.
struct LibraryLoad {
    std::wstring name;
    bool withFile;
    uint32_t flags;
};
// A global because a loader is a plain function with no context pointer; each test clears it
// before loading.
std::vector<LibraryLoad> libraryLoads;

// Plays a machine that has neither library.
void* recordLoad(const wchar_t* name, void* file, uint32_t flags)
{
    libraryLoads.push_back({name, file != nullptr, flags});
    return nullptr;
}

// The libraries are asked for by name from the system folder only; without
// them both objects stay null and every probe answers nothing.
TEST(ZurDirectX, LibrariesComeFromTheSystemFolderOnly)
{
    libraryLoads.clear();
    // The swap returns the loader in place, which is put back straight after the load so that
    // later tests use the real one.
    ZurLibraryLoader previous = _zurMswSetLibraryLoader(recordLoad);
    _zurMswDirectXLoad();
    _zurMswSetLibraryLoader(previous);
    const LibraryLoad expected[] = {
        {L"d3d9.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32},
        {L"dinput8.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32},
    };
    // Exactly two requests, d3d9 first, both by bare name with no file handle.
    ASSERT_EQ(libraryLoads.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(libraryLoads[i].name, expected[i].name);
        EXPECT_EQ(libraryLoads[i].withFile, expected[i].withFile);
        EXPECT_EQ(libraryLoads[i].flags, expected[i].flags);
    }
    EXPECT_EQ(zurMswDirect3D, nullptr);
    EXPECT_EQ(zurMswDirectInput, nullptr);
    EXPECT_EQ(_zurMswBackBufferFormat(2, 0), 0u);
    // Freeing after a load that found nothing must do no harm.
    _zurMswDirectXFree();
}

// The loader of an older Windows: it refuses the search flags with
// `refusal` as a loader without them does, and loads anything else.
DWORD refusal = ERROR_INVALID_PARAMETER;
void* olderLoader(const wchar_t* name, void* file, uint32_t flags)
{
    libraryLoads.push_back({name, file != nullptr, flags});
    if (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) {
        SetLastError(refusal);
        return nullptr;
    }
    // Requests without the search flag go to the real LoadLibraryExW, so the full-path retry
    // really loads the library.
    return LoadLibraryExW(name, static_cast<HANDLE>(file), flags);
}

// GetSystemDirectoryW returns the length written, which sizes the string. The folder has no
// trailing backslash, so callers append one.
std::wstring systemFolder()
{
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, n);
}

// A loader that refuses the search flag as invalid gets the library by its
// full path in the system folder, never by bare name; any other failure
// (a library that is not there) is taken as the answer.
TEST(ZurDirectX, ALoaderWithoutTheSearchFlagsLoadsByTheSystemFolderPath)
{
    struct Case {
        const char* name;
        DWORD refusal;
        bool loaded;
        std::vector<LibraryLoad> loads;
    };
    const std::wstring system = systemFolder() + L"\\";
    // On ERROR_INVALID_PARAMETER each library is asked for again by its full system-folder path
    // with LOAD_WITH_ALTERED_SEARCH_PATH, so its own dependencies are looked up beside it. On
    // ERROR_MOD_NOT_FOUND there is no second request.
    const Case cases[] = {
        {"flag refused as invalid", ERROR_INVALID_PARAMETER, true,
         {{L"d3d9.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32},
          {system + L"d3d9.dll", false, LOAD_WITH_ALTERED_SEARCH_PATH},
          {L"dinput8.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32},
          {system + L"dinput8.dll", false, LOAD_WITH_ALTERED_SEARCH_PATH}}},
        {"library missing", ERROR_MOD_NOT_FOUND, false,
         {{L"d3d9.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32}, {L"dinput8.dll", false, LOAD_LIBRARY_SEARCH_SYSTEM32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        libraryLoads.clear();
        refusal = c.refusal;
        ZurLibraryLoader previous = _zurMswSetLibraryLoader(olderLoader);
        _zurMswDirectXLoad();
        // _zurMswLoadSystemLibrary follows the same rule for any library; uxtheme checks it
        // outside the DirectX pair.
        void* theme = _zurMswLoadSystemLibrary(L"uxtheme.dll");
        _zurMswSetLibraryLoader(previous);
        EXPECT_EQ(zurMswDirect3D != nullptr, c.loaded);
        EXPECT_EQ(zurMswDirectInput != nullptr, c.loaded);
        EXPECT_EQ(theme != nullptr, c.loaded);
        _zurMswDirectXFree();
        if (theme)
            FreeLibrary(static_cast<HMODULE>(theme));
        // The log may hold more requests than the case lists, so only the first ones are compared
        // in order, and the last entry is checked on its own.
        ASSERT_GE(libraryLoads.size(), c.loads.size());
        for (size_t i = 0; i < c.loads.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(libraryLoads[i].name, c.loads[i].name);
            EXPECT_EQ(libraryLoads[i].withFile, c.loads[i].withFile);
            EXPECT_EQ(libraryLoads[i].flags, c.loads[i].flags);
        }
        // When the flag is refused, the last request is uxtheme's full path; when libraries are
        // missing, it is the bare name that failed.
        const std::wstring themeLoad = c.loaded ? system + L"uxtheme.dll" : L"uxtheme.dll";
        EXPECT_EQ(libraryLoads.back().name, themeLoad);
    }
}

TEST(ZurDirectX, WithoutDirect3DEveryProbeAnswersNothing)
{
    // Installs no Direct3D object for the length of this test.
    FakeDirect3DScope scope(nullptr);
    for (int color = 0; color < 3; ++color)
        EXPECT_EQ(_zurMswBackBufferFormat(color, 0), 0u);
    EXPECT_EQ(_zurMswColorTextureFormat(0, D3DFMT_X8R8G8B8), 0u);
    EXPECT_EQ(_zurMswAlphaTextureFormat(0, D3DFMT_X8R8G8B8), 0u);
    EXPECT_EQ(_zurMswDepthFormat(0, D3DFMT_X8R8G8B8), 0u);
    EXPECT_FALSE(_zurMswHasDxt(0, D3DFMT_X8R8G8B8));
    EXPECT_FALSE(_zurMswHasVertexShader(0));
    EXPECT_FALSE(_zurMswHasPixelShader(0));
}

TEST(ZurDirectX, BackBufferAndTextureFormatsFollowTheColourClass)
{
    struct Case {
        const char* name;
        std::set<D3DFORMAT> fullScreen;
        D3DFORMAT desktop;
        int color;
        uint32_t back, colorTexture, alphaTexture;
    };
    // Colour 0 takes the 10-bit full-screen mode if listed, else X8R8G8B8, else nothing. Colour 1
    // takes R5G6B5, else X1R5G5B5. Colour 2 takes the desktop format when it is usable windowed,
    // which X1R5G5B5 is not. Colour 3 gives 0. A 32-bit back buffer gets A8R8G8B8 for both
    // textures, a 16-bit one gets R5G6B5 and A4R4G4B4, and a zero back buffer gets zero textures.
    const Case cases[] = {
        {"10-bit full screen", {D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8}, D3DFMT_X8R8G8B8, 0, D3DFMT_A2R10G10B10,
         D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8},
        {"8-bit full screen", {D3DFMT_X8R8G8B8}, D3DFMT_X8R8G8B8, 0, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
         D3DFMT_A8R8G8B8},
        {"no 32-bit mode", {D3DFMT_R5G6B5}, D3DFMT_X8R8G8B8, 0, 0, 0, 0},
        {"16-bit full screen", {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, D3DFMT_X8R8G8B8, 1, D3DFMT_R5G6B5, D3DFMT_R5G6B5,
         D3DFMT_A4R4G4B4},
        {"15-bit full screen", {D3DFMT_X1R5G5B5}, D3DFMT_X8R8G8B8, 1, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5,
         D3DFMT_A4R4G4B4},
        {"16-bit desktop", {}, D3DFMT_R5G6B5, 2, D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_A4R4G4B4},
        {"desktop not usable windowed", {}, D3DFMT_X1R5G5B5, 2, 0, 0, 0},
        {"unknown colour index", {D3DFMT_X8R8G8B8}, D3DFMT_X8R8G8B8, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDirect3D d3d;
        d3d.adapters.resize(1);
        // Only the listed full-screen formats are reported as having modes.
        d3d.adapters[0].modes = FakeAdapter::ModesIn(c.fullScreen);
        d3d.adapters[0].desktop.Format = c.desktop;
        FakeDirect3DScope scope(&d3d);
        uint32_t back = _zurMswBackBufferFormat(c.color, 0);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(_zurMswColorTextureFormat(0, back), c.colorTexture);
        EXPECT_EQ(_zurMswAlphaTextureFormat(0, back), c.alphaTexture);
    }
}

TEST(ZurDirectX, SixteenBitTexturesTakeTheFirstSupported)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    d3d.adapters[0].textures = {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5};
    FakeDirect3DScope scope(&d3d);
    // With only A4R4G4B4 and A1R5G5B5 supported, the colour texture is A1R5G5B5, so the probe
    // follows its own preference order and not the order of the adapter's list.
    EXPECT_EQ(_zurMswColorTextureFormat(0, D3DFMT_R5G6B5), static_cast<uint32_t>(D3DFMT_A1R5G5B5));
    d3d.adapters[0].textures = {};
    EXPECT_EQ(_zurMswColorTextureFormat(0, D3DFMT_R5G6B5), 0u);
    EXPECT_EQ(_zurMswAlphaTextureFormat(0, D3DFMT_R5G6B5), 0u);
    EXPECT_FALSE(_zurMswHasDxt(0, D3DFMT_R5G6B5));
    d3d.adapters[0].textures = {D3DFMT_DXT5};
    // DXT5 support alone is enough for _zurMswHasDxt to answer true.
    EXPECT_TRUE(_zurMswHasDxt(0, D3DFMT_R5G6B5));
}

TEST(ZurDirectX, DepthFormatIsTheFirstThatMatches)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    FakeDirect3DScope scope(&d3d);
    d3d.adapters[0].depths = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8};
    // All three depth formats are supported and the answer is D24S8, so the probe tries D24S8
    // before the others. A zero back-buffer format gives no depth format.
    EXPECT_EQ(_zurMswDepthFormat(0, D3DFMT_X8R8G8B8), static_cast<uint32_t>(D3DFMT_D24S8));
    EXPECT_EQ(_zurMswDepthFormat(0, 0), 0u);
    d3d.adapters[0].depths = {};
    EXPECT_EQ(_zurMswDepthFormat(0, D3DFMT_X8R8G8B8), 0u);
}

TEST(ZurDirectX, ShaderTestsNeedVersionTwoAndEnoughUnits)
{
    FakeDirect3D d3d;
    d3d.adapters.resize(1);
    FakeDirect3DScope scope(&d3d);
    D3DCAPS9& caps = d3d.adapters[0].caps;
    // The fake's default caps pass both shader probes.
    EXPECT_TRUE(_zurMswHasVertexShader(0));
    EXPECT_TRUE(_zurMswHasPixelShader(0));
    // Lowering streams to 15 and blend stages to 7 together makes both probes fail.
    caps.MaxStreams = 15;
    caps.MaxTextureBlendStages = 7;
    EXPECT_FALSE(_zurMswHasVertexShader(0));
    EXPECT_FALSE(_zurMswHasPixelShader(0));
    caps = FakeAdapter::FullCaps();
    // Version 1.1 vertex and 1.4 pixel shaders fail, because version two is required.
    caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
    caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
    EXPECT_FALSE(_zurMswHasVertexShader(0));
    EXPECT_FALSE(_zurMswHasPixelShader(0));
    caps = FakeAdapter::FullCaps();
    d3d.adapters[0].capsFail = true;
    // A failing caps query counts as no support, as does an adapter index the fake does not have.
    EXPECT_FALSE(_zurMswHasVertexShader(0));
    EXPECT_FALSE(_zurMswHasVertexShader(1));  // no such adapter
}

TEST(ZurDirectX, FormatClassesAndNames)
{
    EXPECT_EQ(_zurMswFormatIs16Bit(D3DFMT_A8R8G8B8), 0);
    EXPECT_EQ(_zurMswFormatIs16Bit(D3DFMT_X8R8G8B8), 0);
    EXPECT_EQ(_zurMswFormatIs16Bit(D3DFMT_A2R10G10B10), 0);
    EXPECT_EQ(_zurMswFormatIs16Bit(D3DFMT_R5G6B5), 1);
    // Zero counts as 16-bit; only the three 32-bit formats shown answer 0.
    EXPECT_EQ(_zurMswFormatIs16Bit(0), 1);
    EXPECT_STREQ(_zurMswVideoFormatName(D3DFMT_A2R10G10B10), L"A2R10G10B10");
    EXPECT_STREQ(_zurMswVideoFormatName(D3DFMT_D24X4S4), L"D24X4S4");
    EXPECT_STREQ(_zurMswVideoFormatName(D3DFMT_DXT5), L"DXT5");
    EXPECT_STREQ(_zurMswVideoFormatName(0), L"UNKNOWN");
    // Formats missing from the name list, and zero, are both named "UNKNOWN".
    EXPECT_STREQ(_zurMswVideoFormatName(D3DFMT_A8B8G8R8), L"UNKNOWN");
}

}  // namespace
