// Video settings: the adapter is stored by its driver identifier plus its rank
// among adapters with the same identifier, so that two identical cards keep
// their places when the adapter numbering changes.
#include "platform/zurConfig.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>
#include <d3d9.h>

#include "platform/zurDirectX.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace {

// 12345 is no colour index or size of any mode: a missing key never matches.
const int MISSING = 12345;

// Reads the driver identifier of one adapter through the shared Direct3D object. `out` is left
// untouched when the query fails, so callers must test the result before they use it.
bool adapterIdentifier(uint32_t adapter, GUID* out)
{
    D3DADAPTER_IDENTIFIER9 identifier;
    if (FAILED(zurMswDirect3D->GetAdapterIdentifier(adapter, 0, &identifier)))
        return false;
    *out = identifier.DeviceIdentifier;
    return true;
}

// An adapter is accepted only if its hardware device draws transformed vertices, rasterizes in
// hardware, can mask depth writes and supports all three cull modes. A minimum texture size of 0
// skips the size test. Otherwise both maximum texture sides must reach it: with minTextureSize
// 1024, a card limited to 2048x1024 passes and one limited to 512 wide fails.
bool capsAreEnough(const ZurMswConfigInfo* info, uint32_t adapter)
{
    D3DCAPS9 caps;
    if (FAILED(zurMswDirect3D->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps)))
        return false;
    const DWORD dev = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    const DWORD misc = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    if ((caps.DevCaps & dev) != dev || (caps.PrimitiveMiscCaps & misc) != misc)
        return false;
    uint32_t least = info->minTextureSize;
    return least == 0 || (caps.MaxTextureWidth >= least && caps.MaxTextureHeight >= least);
}

// Scans the adapter's display modes in the given back-buffer format for one with the same width
// and height. The refresh rate is ignored, and a mode that fails to enumerate counts as no match.
bool adapterHasSize(uint32_t adapter, uint32_t format, const ZurDisplayMode& mode)
{
    auto f = static_cast<D3DFORMAT>(format);
    UINT count = zurMswDirect3D->GetAdapterModeCount(adapter, f);
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE display;
        if (SUCCEEDED(zurMswDirect3D->EnumAdapterModes(adapter, f, i, &display)) &&
            display.Width == static_cast<UINT>(mode.width) && display.Height == static_cast<UINT>(mode.height))
            return true;
    }
    return false;
}

// A mode is usable only when a back-buffer format exists for its colour index and both a colour
// and an alpha texture format exist for that back buffer.
bool modeFits(uint32_t adapter, const ZurDisplayMode& mode)
{
    uint32_t back = _zurMswBackBufferFormat(mode.colorIndex, adapter);
    if (!back || !_zurMswColorTextureFormat(adapter, back) || !_zurMswAlphaTextureFormat(adapter, back))
        return false;
    // The video page labels colour index 2 as a window, so it needs no matching display size.
    // Indices 0 and 1 must exist as a display size in the chosen format.
    return mode.colorIndex == 2 || adapterHasSize(adapter, back, mode);
}

// Copies one mode into the setting. The flags are left alone, so callers set or clear them
// themselves.
void useMode(ZurVideoSetting* video, uint32_t adapter, const ZurDisplayMode& mode)
{
    video->adapter = adapter;
    video->colorIndex = mode.colorIndex;
    video->width = mode.width;
    video->height = mode.height;
    video->modeFlag = mode.flag;
}

void writeInt(const wchar_t* key, int value, const wchar_t* iniPath)
{
    wchar_t text[16];
    // Sixteen characters hold any int with its sign and terminator.
    std::swprintf(text, 16, L"%d", value);
    WritePrivateProfileStringW(L"Config", key, text, iniPath);
}

int readInt(const wchar_t* key, int fallback, const wchar_t* iniPath)
{
    // A missing key yields the fallback. GetPrivateProfileIntW returns an unsigned value, which is
    // cast back to int here.
    return static_cast<int>(GetPrivateProfileIntW(L"Config", key, fallback, iniPath));
}

// Finds the adapter stored as the k-th one with identifier `id`.
bool findAdapter(const GUID& id, int k, uint32_t* out)
{
    UINT count = zurMswDirect3D->GetAdapterCount();
    for (UINT a = 0; a < count; ++a) {
        GUID other;
        if (!adapterIdentifier(a, &other) || !IsEqualGUID(other, id))
            continue;
        // k counts down only on adapters that carry the identifier. With adapters 0, 1 and 2,
        // where 0 and 2 share it, k 1 skips adapter 0 and returns 2. A negative k never reaches
        // zero, so nothing is found.
        if (k-- == 0) {
            *out = a;
            return true;
        }
    }
    return false;
}

// Reports the fallback, then fills the setting with the first adapter and mode that fit.
void loadDefault(ZurMswConfigState* state)
{
    zurReport(ZUR_REPORT_WARNING,
              L"Warning: [%s] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。",
              "_videoLoadSetting");
    _zurMswVideoDefault(state);
}

}  // namespace

// Builds the application's data-file path for "ini" and converts it to a native path. `out` must
// hold 260 characters.
void zurMswConfigGetIniPath(wchar_t* out)
{
    wchar_t internal[261];
    zurPathAppDataFile(internal, L"ini");
    zurPathToNative(out, 260, internal);
}

// Index 0 is 32 bits and 1 is 16 bits. Any other index, such as the windowed index 2, has no depth
// of its own and gives 0.
int _zurMswColorBits(int colorIndex)
{
    return colorIndex == 0 ? 32 : colorIndex == 1 ? 16 : 0;
}

// Returns in `out` the n-th entry of info->modes, counting only entries that fit the adapter, in
// list order. With modes A, B and C where only A and C fit, n 0 gives A, n 1 gives C and n 2
// returns false. Callers enumerate an adapter by raising n from 0 until this fails.
bool _zurMswModeIsUsable(ZurDisplayMode* out, const ZurMswConfigInfo* info, uint32_t adapter, uint32_t n)
{
    // An adapter number past the current count, or one without the required caps, has no usable
    // modes at all.
    if (!zurMswDirect3D || adapter >= zurMswDirect3D->GetAdapterCount() || !capsAreEnough(info, adapter))
        return false;
    for (uint32_t i = 0; i < info->modeCount; ++i) {
        if (!modeFits(adapter, info->modes[i]))
            continue;
        if (n-- == 0) {
            *out = info->modes[i];
            return true;
        }
    }
    return false;
}

// Picks the first adapter in Direct3D order that has any usable mode, together with its first
// usable mode. If none qualifies, or Direct3D is absent, the flags stay 0 and the setting is
// invalid.
void _zurMswVideoDefault(ZurMswConfigState* state)
{
    ZurVideoSetting* video = state->info->video;
    if (!video)
        return;
    video->flags = 0;
    if (!zurMswDirect3D)
        return;
    UINT count = zurMswDirect3D->GetAdapterCount();
    for (UINT a = 0; a < count; ++a) {
        ZurDisplayMode mode;
        if (_zurMswModeIsUsable(&mode, state->info, a, 0)) {
            useMode(video, a, mode);
            video->flags = ZUR_VIDEO_VALID;
            return;
        }
    }
}

// Restores the setting from the file. The identifier and rank pick the adapter, and the stored
// colour index and size must then match one of its usable modes. Any gap (no identifier, no
// adapter of that rank, no matching mode) falls back to the default setting with a warning.
// Without Direct3D the setting stays invalid.
void _videoLoadSetting(ZurMswConfigState* state, const wchar_t* iniPath)
{
    ZurVideoSetting* video = state->info->video;
    if (!video)
        return;
    video->flags = 0;
    if (!zurMswDirect3D) {
        zurReport(ZUR_REPORT_WARNING,
                  L"Warning: [%s] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。",
                  "_videoLoadSetting");
        return;
    }
    wchar_t text[129];
    GetPrivateProfileStringW(L"Config", L"videoGuid", L"", text, 129, iniPath);
    // An empty identifier is what _videoSaveSetting leaves for an invalid setting, so here it
    // means nothing usable was stored.
    if (!text[0])
        return loadDefault(state);
    unsigned words[4] = {};
    // Parses the four hex words written by _videoSaveSetting. Words that fail to parse stay 0.
    std::swscanf(text, L"%x_%x_%x_%x", &words[0], &words[1], &words[2], &words[3]);
    GUID id;
    // The GUID's 16 bytes are taken as four 32-bit words in memory order. This mirrors the copy in
    // the save, so the round trip keeps the identifier byte for byte.
    std::memcpy(&id, words, sizeof(id));
    uint32_t adapter;
    if (!findAdapter(id, readInt(L"videoNo", 0, iniPath), &adapter))
        return loadDefault(state);

    int color = readInt(L"videoColor", MISSING, iniPath);
    int width = readInt(L"videoWidth", MISSING, iniPath);
    int height = readInt(L"videoHeight", MISSING, iniPath);
    ZurDisplayMode mode;
    // Walks the adapter's usable modes in order. The first one with the same colour index, width
    // and height wins, and only then are the option keys read.
    for (uint32_t n = 0; _zurMswModeIsUsable(&mode, state->info, adapter, n); ++n) {
        if (mode.colorIndex != color || mode.width != width || mode.height != height)
            continue;
        useMode(video, adapter, mode);
        if (readInt(L"videoCompress", 0, iniPath))
            video->flags |= ZUR_VIDEO_COMPRESS;
        if (readInt(L"videoNoFlip", 0, iniPath))
            video->flags |= ZUR_VIDEO_NO_FLIP;
        if (readInt(L"videoCompatible", 0, iniPath))
            video->flags |= ZUR_VIDEO_COMPATIBLE;
        // The flags were cleared at the start and useMode does not touch them, so they end up as
        // exactly the stored options plus VALID.
        video->flags |= ZUR_VIDEO_VALID;
        return;
    }
    loadDefault(state);
}

void _videoSaveSetting(ZurMswConfigState* state, const wchar_t* iniPath)
{
    const ZurVideoSetting* video = state->info->video;
    if (!video)
        return;
    // Clears the identifier first, so an invalid setting leaves an empty key and the next load
    // falls back to the default.
    WritePrivateProfileStringW(L"Config", L"videoGuid", L"", iniPath);
    if (!(video->flags & ZUR_VIDEO_VALID))
        return;
    GUID id;
    // Without Direct3D or an identifier, the adapter keys are skipped while the mode and options
    // are still written. The empty identifier then makes the next load fall back.
    if (zurMswDirect3D && adapterIdentifier(video->adapter, &id)) {
        int rank = 0;
        // The rank counts lower-numbered adapters with the same identifier, the inverse of
        // findAdapter. With adapters 0 and 2 sharing an identifier, adapter 2 is stored with rank
        // 1.
        for (uint32_t a = 0; a < video->adapter; ++a) {
            GUID other;
            if (adapterIdentifier(a, &other) && IsEqualGUID(other, id))
                ++rank;
        }
        uint32_t words[4];
        std::memcpy(words, &id, sizeof(words));
        wchar_t text[40];
        std::swprintf(text, 40, L"%x_%x_%x_%x", words[0], words[1], words[2], words[3]);
        WritePrivateProfileStringW(L"Config", L"videoGuid", text, iniPath);
        writeInt(L"videoNo", rank, iniPath);
    }
    writeInt(L"videoColor", video->colorIndex, iniPath);
    writeInt(L"videoWidth", video->width, iniPath);
    writeInt(L"videoHeight", video->height, iniPath);
    // Options are stored as 0 or 1, which the load reads as off or on.
    writeInt(L"videoCompress", (video->flags & ZUR_VIDEO_COMPRESS) != 0, iniPath);
    writeInt(L"videoNoFlip", (video->flags & ZUR_VIDEO_NO_FLIP) != 0, iniPath);
    writeInt(L"videoCompatible", (video->flags & ZUR_VIDEO_COMPATIBLE) != 0, iniPath);
}

// ---- drop-down lists ---------------------------------------------------------------------------------

int _zurMswComboAdd(void* list, const wchar_t* text, intptr_t data)
{
    HWND combo = static_cast<HWND>(list);
    // CB_ADDSTRING gives a negative error code when the string cannot be added, so data is
    // attached only to a real index. The index or the error code is returned.
    auto index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (index >= 0)
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data));
    return static_cast<int>(index);
}

// Returns the item data of the selection, or -1 when nothing is selected. The lists in this file
// store adapter numbers and mode indices, which are never negative, so -1 stays distinct.
intptr_t _zurMswComboGetData(void* list)
{
    HWND combo = static_cast<HWND>(list);
    auto index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index < 0)
        return -1;
    return SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
}

// Selects the first item whose data equals `data`. If none does, the selection is left as it was.
void _zurMswComboSelectData(void* list, intptr_t data)
{
    HWND combo = static_cast<HWND>(list);
    auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
}

// ---- the video page ------------------------------------------------------------------------------------

namespace {

HWND pageControl(ZurMswConfigState* state, const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y,
                 int width, int height)
{
    // Page controls are children of the tab control, so their notifications reach the tab's
    // procedure. They are created without WS_VISIBLE and are shown by the page's show function.
    HWND control = CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, width, height, static_cast<HWND>(state->tab),
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
    _zurMswSetGuiFont(control);
    return control;
}

void videoControls(ZurMswConfigState* s, void* (&out)[7])
{
    // Gathers the seven video controls in one fixed order, so the show function can walk them in a
    // loop.
    void* all[7] = {s->videoAdapterLabel, s->videoAdapter, s->videoModeLabel, s->videoMode,
                    s->videoCheck[0],     s->videoCheck[1], s->videoCheck[2]};
    std::memcpy(out, all, sizeof(all));
}

// The bit for each of the three check boxes, in the order of state->videoCheck.
const uint32_t CHECK_BITS[3] = {ZUR_VIDEO_COMPRESS, ZUR_VIDEO_NO_FLIP, ZUR_VIDEO_COMPATIBLE};

// The selected mode of the setting's adapter becomes the setting's; the
// compress box is offered only where the mode's back buffer has DXT.
void modeChanged(ZurMswConfigState* s)
{
    ZurVideoSetting* video = s->info->video;
    intptr_t n = _zurMswComboGetData(s->videoMode);
    ZurDisplayMode mode;
    // n is the item's index among usable modes, and it is looked up again on the setting's current
    // adapter. adapterChanged must therefore set that adapter before calling here.
    if (n < 0 || !_zurMswModeIsUsable(&mode, s->info, video->adapter, static_cast<uint32_t>(n)))
        return;
    useMode(video, video->adapter, mode);
    uint32_t back = _zurMswBackBufferFormat(mode.colorIndex, video->adapter);
    EnableWindow(static_cast<HWND>(s->videoCheck[0]), _zurMswHasDxt(video->adapter, back));
}

// Rebuilds the mode list for the adapter selected in the adapter list, with each item storing its
// usable-mode index. For the setting's own adapter, the setting's mode is reselected if it is
// present, else the first item. A different adapter starts on its first mode and becomes the
// setting's adapter before modeChanged reads it.
void adapterChanged(ZurMswConfigState* s)
{
    ZurVideoSetting* video = s->info->video;
    intptr_t a = _zurMswComboGetData(s->videoAdapter);
    if (a < 0)
        return;
    const auto adapter = static_cast<uint32_t>(a);
    HWND list = static_cast<HWND>(s->videoMode);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    intptr_t match = -1;
    ZurDisplayMode mode;
    for (uint32_t n = 0; _zurMswModeIsUsable(&mode, s->info, adapter, n); ++n) {
        wchar_t label[64];
        // Indices 0 and 1 are labelled as full-screen modes with their depth, for example
        // "Fullscreen 32bpp 1024x768". Any other index is labelled as a window.
        if (mode.colorIndex == 0 || mode.colorIndex == 1)
            std::swprintf(label, 64, L"Fullscreen %dbpp %dx%d", _zurMswColorBits(mode.colorIndex), mode.width,
                          mode.height);
        else
            std::swprintf(label, 64, L"Window %dx%d", mode.width, mode.height);
        _zurMswComboAdd(list, label, n);
        // Only the first item with the setting's colour index and size is remembered for
        // reselection.
        if (match < 0 && mode.colorIndex == video->colorIndex && mode.width == video->width &&
            mode.height == video->height)
            match = n;
    }
    if (adapter == video->adapter) {
        _zurMswComboSelectData(list, match >= 0 ? match : 0);
    } else {
        _zurMswComboSelectData(list, 0);
        video->adapter = adapter;
    }
    modeChanged(s);
}

}  // namespace

// Lays the page out in units of the GUI font height u, with half-unit margins, inside the tab's
// display rectangle page {left, top, right, bottom}. Each combo gets 98/8 units of height, which
// includes its drop-down part, while the layout advances only two units past it.
void _zurMswConfigVideoTab(ZurMswConfigState* state, const int page[4])
{
    if (!state->info->video)
        return;
    const int u = _zurMswConfigUnit(), m = u / 2;
    const int x = page[0] + m, width = page[2] - page[0] - 2 * m;
    int y = page[1] + m;
    state->videoAdapterLabel = pageControl(state, L"STATIC", L"使用するビデオカード", SS_LEFT, x, y, width, u);
    y += u;
    state->videoAdapter = pageControl(state, L"COMBOBOX", L"", WS_VSCROLL | CBS_DROPDOWNLIST, x, y, width, 98 * u / 8);
    y += 2 * u + m;
    state->videoModeLabel = pageControl(state, L"STATIC", L"使用する解像度", SS_LEFT, x, y, width, u);
    y += u;
    state->videoMode = pageControl(state, L"COMBOBOX", L"", WS_VSCROLL | CBS_DROPDOWNLIST, x, y, width, 98 * u / 8);
    y += 2 * u + m;
    const wchar_t* checks[3] = {L"テクスチャの圧縮を行う", L"フリップを行わない", L"互換モードでレンダリング"};
    for (int i = 0; i < 3; ++i) {
        state->videoCheck[i] = pageControl(state, L"BUTTON", checks[i], BS_CHECKBOX, x, y, width, u);
        y += u + m;
    }
    // The controls exist even without Direct3D; the adapter list is then left empty.
    if (!zurMswDirect3D)
        return;
    UINT count = zurMswDirect3D->GetAdapterCount();
    // Only adapters with at least one usable mode are listed, and each item stores its adapter
    // number.
    for (UINT a = 0; a < count; ++a) {
        ZurDisplayMode mode;
        D3DADAPTER_IDENTIFIER9 identifier = {};
        if (!_zurMswModeIsUsable(&mode, state->info, a, 0) ||
            FAILED(zurMswDirect3D->GetAdapterIdentifier(a, 0, &identifier)))
            continue;
        // Terminates the ANSI description before conversion. At most MAX_DEVICE_IDENTIFIER_STRING
        // characters are converted, so the zeroed last place of label stays as the end.
        identifier.Description[sizeof(identifier.Description) - 1] = 0;
        wchar_t label[MAX_DEVICE_IDENTIFIER_STRING + 1] = {};
        MultiByteToWideChar(CP_ACP, 0, identifier.Description, -1, label, MAX_DEVICE_IDENTIFIER_STRING);
        _zurMswComboAdd(state->videoAdapter, label, a);
    }
}

// Shows the seven video controls, enabled only for a valid setting. For a valid setting it also
// selects the stored adapter, rebuilds the mode list around the stored mode and sets the check
// boxes from the flags.
void _zurMswConfigVideoShow(ZurMswConfigState* state)
{
    const ZurVideoSetting* video = state->info->video;
    if (!video || !state->videoAdapter)
        return;
    void* controls[7];
    videoControls(state, controls);
    const bool valid = (video->flags & ZUR_VIDEO_VALID) != 0;
    for (void* control : controls) {
        ShowWindow(static_cast<HWND>(control), SW_SHOW);
        EnableWindow(static_cast<HWND>(control), valid);
    }
    if (!valid)
        return;
    _zurMswComboSelectData(state->videoAdapter, video->adapter);
    adapterChanged(state);
    for (int i = 0; i < 3; ++i)
        SendMessageW(static_cast<HWND>(state->videoCheck[i]), BM_SETCHECK,
                     (video->flags & CHECK_BITS[i]) ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Returns true for a command it consumed. The check boxes are plain BS_CHECKBOX and do not toggle
// themselves, so a click flips the flag bit and the box is then set to match it.
bool _zurMswConfigVideoCommand(ZurMswConfigState* state, uint32_t code, void* control)
{
    ZurVideoSetting* video = state->info->video;
    if (!video || !control)
        return false;
    if (control == state->videoAdapter && code == CBN_SELCHANGE) {
        adapterChanged(state);
        return true;
    }
    if (control == state->videoMode && code == CBN_SELCHANGE) {
        modeChanged(state);
        return true;
    }
    for (int i = 0; i < 3; ++i)
        if (control == state->videoCheck[i] && code == BN_CLICKED) {
            video->flags ^= CHECK_BITS[i];
            SendMessageW(static_cast<HWND>(control), BM_SETCHECK,
                         (video->flags & CHECK_BITS[i]) ? BST_CHECKED : BST_UNCHECKED, 0);
            return true;
        }
    return false;
}
