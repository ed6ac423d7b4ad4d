// The environment report: the machine, the video setting and the controller
// assignments as one plain text, shown on the information tab and written
// to the log when the game starts.
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <windows.h>
#include <d3d9.h>
#include <dinput.h>

#include "platform/zurConfig.h"
#include "platform/zurDirectX.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

// Each report section is built in its own buffer of this many wide characters; the section helpers
// and appendLine cap their writes at it.
constexpr uint32_t sectionCapacity = 4096;
// Capacity of the short pieces: the OS name, the processor text, one button name or one pad header
// line.
constexpr uint32_t shortCapacity = 256;

// Gives an empty string in place of a null name, so layouts and buttons without a name still
// format and append.
const wchar_t* text(const wchar_t* value)
{
    return value ? value : L"";
}

// ---- platform section -----------------------------------------------------------------------------

void osName95(wchar_t* out, const ZurOsVersion* v)
{
    // The first character of the service pack text tells the Windows 95 and 98 releases apart:
    // major 4, minor 10 with "A" gives "Windows98 SE", and with an empty text it gives
    // "Windows98".
    wchar_t first = v->servicePack[0];
    if (v->major != 4) {
        zurStrCopy(L"unknown", out, shortCapacity);
    } else if (v->minor == 0) {
        // For 'B', the low 16 bits of the build pick OSR2 (1111) over OSR2.1; any letter not
        // listed stays "unknown".
        const wchar_t* name = L"unknown";
        if (first == 0)
            name = L"Windows95";
        else if (first == L'A' || first == L'a')
            name = L"Windows95 OSR1";
        else if (first == L'B')
            name = (v->build & 0xFFFF) == 1111 ? L"Windows95 OSR2" : L"Windows95 OSR2.1";
        else if (first == L'C')
            name = L"Windows95 OSR2.5";
        zurStrCopy(name, out, shortCapacity);
    } else if (v->minor == 10) {
        zurStrCopy(first == 0 ? L"Windows98" : first == L'A' ? L"Windows98 SE" : L"unknown", out, shortCapacity);
    } else if (v->minor == 90) {
        zurStrCopy(L"WindowsME", out, shortCapacity);
    } else {
        zurStrCopy(L"unknown", out, shortCapacity);
    }
}

// NT releases come from the table by an exact major and minor match, with the service pack text
// placed after the name; a pair outside the table, such as 6.2, reads "unknown".
void osNameNt(wchar_t* out, const ZurOsVersion* v)
{
    struct Name {
        uint32_t major, minor;
        const wchar_t* format;
    };
    static const Name names[] = {
        {4, 0, L"WindowsNT4.0 %ls"}, {5, 0, L"Windows2000 %ls"}, {5, 1, L"WindowsXP %ls"},
        {5, 2, L"WindowsXP(x64) %ls"}, {6, 0, L"WindowsVista %ls"}, {6, 1, L"Windows7 %ls"},
    };
    for (const Name& name : names)
        if (name.major == v->major && name.minor == v->minor) {
            zurStrFormat(out, shortCapacity, name.format, v->servicePack);
            return;
        }
    zurStrCopy(L"unknown", out, shortCapacity);
}

// Vendor(...) Features(...): leaf 1 only when leaf 0 reports it. Every
// x86-64 processor has the instruction, so no fault guard is needed.
void processorText(wchar_t* out)
{
    // Leaf 0 returns the highest supported leaf in a and the vendor text in b, d, c order, which
    // is why the copies below go b, d, c.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    char vendor[12];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    // These stay zero when leaf 0 reports no leaf 1.
    unsigned features[4] = {0, 0, 0, 0};
    // Leaf 1 lands in the slots as eax, ebx, edx, ecx, because c goes to slot 3 and d to slot 2;
    // the text prints the slots in that order.
    if (a >= 1)
        __cpuid(1, features[0], features[1], features[3], features[2]);
    // The vendor is printed character by character because its twelve bytes carry no terminator.
    zurStrFormat(out, shortCapacity, L"Vendor(%c%c%c%c%c%c%c%c%c%c%c%c) Features(%x/%x/%x/%x)", vendor[0], vendor[1],
                 vendor[2], vendor[3], vendor[4], vendor[5], vendor[6], vendor[7], vendor[8], vendor[9], vendor[10],
                 vendor[11], features[0], features[1], features[2], features[3]);
}

void platformSection(wchar_t* out)
{
    ZurOsVersion version;
    _zurMswOsVersion(&version);
    wchar_t os[shortCapacity];
    _zurMswOsName(os, &version);
    unsigned long long freeBytes = 0, totalBytes = 0;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    // Memory comes from the extended query when _zurMswMemoryStatusEx supplies it and the call
    // succeeds; otherwise GlobalMemoryStatus fills in the older structure.
    ZurMemoryStatusExFunc memoryStatusEx = _zurMswMemoryStatusEx();
    if (memoryStatusEx && memoryStatusEx(&status)) {
        freeBytes = status.ullAvailPhys;
        totalBytes = status.ullTotalPhys;
    } else {
        MEMORYSTATUS old = {};
        old.dwLength = sizeof old;
        GlobalMemoryStatus(&old);
        freeBytes = static_cast<uint32_t>(old.dwAvailPhys);
        totalBytes = static_cast<uint32_t>(old.dwTotalPhys);
    }
    wchar_t processor[shortCapacity];
    processorText(processor);
    // Processor Features reads "SSE2" only when zurProcessorSse2 reports it; otherwise it is left
    // empty.
    zurStrFormat(out, sectionCapacity,
                 L"-----\r\nPlatform\r\n  OS: %ls\r\n  RawVer: %lu/%lu/%lu/%lu/[%ls]/%u/%u/%x/%u\r\n"
                 L"  Memory: Free %llu, Total %llu\r\n  Processor: %ls\r\n  Processor Count: %u\r\n"
                 L"  Processor Features: %ls\r\n\r\n",
                 os, static_cast<unsigned long>(version.major), static_cast<unsigned long>(version.minor),
                 static_cast<unsigned long>(version.build), static_cast<unsigned long>(version.platform),
                 version.servicePack, unsigned(version.servicePackMajor), unsigned(version.servicePackMinor),
                 unsigned(version.suiteMask), unsigned(version.productType), freeBytes, totalBytes, processor,
                 unsigned(zurProcessorCount()), zurProcessorSse2() ? L"SSE2" : L"");
}

// ---- video section -----------------------------------------------------------------------------

const wchar_t* yesNo(bool value)
{
    return value ? L"Yes" : L"No";
}

const wchar_t* available(bool value)
{
    return value ? L"Available" : L"Not available";
}

void videoSection(wchar_t* out, const ZurVideoSetting* v)
{
    // The section stays empty when no video setting is given, so the report leaves it out.
    out[0] = 0;
    if (!v)
        return;
    // Without a Direct3D object, or without a valid setting, the section holds a one-line notice
    // and the adapter is never queried.
    if (!zurMswDirect3D) {
        zurStrCopy(L"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n", out, sectionCapacity);
        return;
    }
    if (!(v->flags & ZUR_VIDEO_VALID)) {
        zurStrCopy(L"-----\r\nVideo Setting\r\n  有効なグラフィックチップが見つかりません。\r\n\r\n", out,
                   sectionCapacity);
        return;
    }
    D3DADAPTER_IDENTIFIER9 id = {};
    zurMswDirect3D->GetAdapterIdentifier(v->adapter, 0, &id);
    // The driver version is four 16-bit words, high to low: a HighPart of 0x0006000E and a LowPart
    // of 0x000A0BB8 print as 6.14.10.3000.
    uint32_t high = static_cast<uint32_t>(id.DriverVersion.HighPart);
    uint32_t low = id.DriverVersion.LowPart;
    // The back buffer format of the chosen color index is needed to ask whether the adapter offers
    // compressed textures with it.
    uint32_t backBuffer = _zurMswBackBufferFormat(v->colorIndex, v->adapter);
    // Color indexes 0 and 1 are reported as Fullscreen, and every other index as Windowed.
    zurStrFormat(out, sectionCapacity,
                 L"-----\r\nVideo Setting\r\n  Adaptor: %s(%d.%d.%d.%d)\r\n  Color: %d(%ls)\r\n  Res: %d x %d\r\n"
                 L"  Compress: %ls(%ls)\r\n  NoFlip: %ls\r\n  Vshader: %ls\r\n  Pshader: %ls\r\n  Compatible: %ls\r\n\r\n",
                 id.Description, int(high >> 16), int(high & 0xFFFF), int(low >> 16), int(low & 0xFFFF),
                 _zurMswColorBits(v->colorIndex), v->colorIndex == 0 || v->colorIndex == 1 ? L"Fullscreen" : L"Windowed",
                 int(v->width), int(v->height), yesNo(v->flags & ZUR_VIDEO_COMPRESS),
                 available(_zurMswHasDxt(v->adapter, backBuffer)), yesNo(v->flags & ZUR_VIDEO_NO_FLIP),
                 available(_zurMswHasVertexShader(v->adapter)), available(_zurMswHasPixelShader(v->adapter)),
                 yesNo(v->flags & ZUR_VIDEO_COMPATIBLE));
}

// ---- controller section -----------------------------------------------------------------------

void appendLine(wchar_t* out, std::initializer_list<const wchar_t*> parts)
{
    // Parts are appended in order, each capped at sectionCapacity, so only a section buffer may be
    // passed as out.
    for (const wchar_t* part : parts)
        zurStrAppend(sectionCapacity, out, part);
}

void controllerSection(wchar_t* out, ZurMswConfigState* state)
{
    // The section starts empty, so the report carries no controller part when there is no input
    // setting.
    out[0] = 0;
    const ZurMswConfigInfo* info = state->info;
    const ZurInputSetting* setting = info->input;
    if (!setting)
        return;
    appendLine(out, {L"-----\r\nController Setting\r\n", L"  Keyboard: \r\n"});
    wchar_t name[shortCapacity];
    // A keyboard layout index at or past the layout count prints "Type: Invalid" and no rows.
    if (setting->keyLayout < _zurMswLayoutsOf(info)) {
        const ZurKeyLayout& layout = info->layouts[setting->keyLayout];
        appendLine(out, {L"    Type: ", text(layout.name), L"\r\n"});
        // At most 16 rows are listed, even if the layout declares more buttons.
        for (uint32_t j = 0; j < layout.buttonCount && j < 16; ++j) {
            _zurMswKeyName(name, shortCapacity, state->keyboard, setting->keys[j]);
            appendLine(out, {L"    ", text(layout.buttons[j].name), L": ", name, L"\r\n"});
        }
    } else {
        appendLine(out, {L"    Type: Invalid\r\n"});
    }
    // At most four pads are listed, numbered from 1 in the text.
    for (uint32_t pad = 0; pad < info->padCount && pad < 4; ++pad) {
        wchar_t line[shortCapacity];
        zurStrFormat(line, shortCapacity, L"  Controller%u: \r\n", pad + 1);
        appendLine(out, {line});
        // Only bit 0 of padEnable turns a pad on; a pad that is off gets a single "Invalid." line
        // and no layout, device or rows.
        if (!(setting->padEnable[pad] & 1)) {
            appendLine(out, {L"    Invalid.\r\n"});
            continue;
        }
        if (setting->padLayout[pad] >= _zurMswLayoutsOf(info)) {
            appendLine(out, {L"    Type: Invalid\r\n"});
            continue;
        }
        const ZurKeyLayout& layout = info->layouts[setting->padLayout[pad]];
        // An enabled pad always has its controller attached while the setup
        // runs; should that not hold, the device reads "unknown".
        ZurMswPadDevice* device = _zurMswInputFindPad(pad, setting, state);
        appendLine(out, {L"    Type: ", text(layout.name), L"\r\n", L"    Device: ",
                         device ? device->productName : L"unknown", L"\r\n"});
        for (uint32_t j = 0; j < layout.buttonCount && j < 16; ++j) {
            // Each pad row is named from its code and its flag word together.
            _zurMswAssignmentName(name, shortCapacity, setting->padButtons[pad][j], setting->padFlags[pad][j]);
            appendLine(out, {L"    ", text(layout.buttons[j].name), L": ", name, L"\r\n"});
        }
    }
    appendLine(out, {L"\r\n"});
}

}  // namespace

// ---- names ------------------------------------------------------------------------------------

void _zurMswKeyName(wchar_t* out, uint32_t capacity, IDirectInputDevice8W* keyboard, uint32_t key)
{
    // The text stays "unknown" when there is no keyboard or when DirectInput gives no name.
    zurStrCopy(L"unknown", out, capacity);
    if (!keyboard)
        return;
    // The keyboard is left unacquired on return, so a caller that reads it afterwards must acquire
    // it again.
    keyboard->Unacquire();
    DIPROPSTRING name = {};
    name.diph.dwSize = sizeof name;
    name.diph.dwHeaderSize = sizeof name.diph;
    // With DIPH_BYOFFSET, key is taken as an offset in the keyboard's data format.
    name.diph.dwObj = key;
    name.diph.dwHow = DIPH_BYOFFSET;
    if (SUCCEEDED(keyboard->GetProperty(DIPROP_KEYNAME, &name.diph)))
        zurStrCopy(name.wsz, out, capacity);
}

void _zurMswAssignmentName(wchar_t* out, uint32_t capacity, uint32_t code, uint32_t flags)
{
    // Codes fall in three ranges, each renumbered from 1: 1 to 12 with 方向, 13 to 28 with 視点, and
    // 29 to 60 with ボタン. So 13 prints 視点1 and 30 prints ボタン2, while 0 or anything above 60 prints
    // なし.
    if (code >= 1 && code <= 12)
        zurStrFormat(out, capacity, L"方向%u", code);
    else if (code >= 13 && code <= 28)
        zurStrFormat(out, capacity, L"視点%u", code - 12);
    else if (code >= 29 && code <= 60)
        zurStrFormat(out, capacity, L"ボタン%u", code - 28);
    else
        zurStrCopy(L"なし", out, capacity);
    // Bit 0 of the flag word appends the analog mark, even to なし.
    if (flags & 1)
        zurStrAppend(capacity, out, L"(アナログ)");
}

// ---- the report ---------------------------------------------------------------------------------

void _zurMswOsVersion(ZurOsVersion* out)
{
    *out = ZurOsVersion{};
    // The extended structure is tried first. If the call rejects that size, it is retried with the
    // basic size, and the service pack numbers, suite mask and product type stay zero from the
    // reset above.
    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof ex;
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex))) {
        out->servicePackMajor = ex.wServicePackMajor;
        out->servicePackMinor = ex.wServicePackMinor;
        out->suiteMask = ex.wSuiteMask;
        out->productType = ex.wProductType;
    } else {
        std::memset(&ex, 0, sizeof ex);
        ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex));
    }
    out->major = ex.dwMajorVersion;
    out->minor = ex.dwMinorVersion;
    out->build = ex.dwBuildNumber;
    out->platform = ex.dwPlatformId;
    // At most 128 characters of the service pack text are kept.
    zurStrCopy(ex.szCSDVersion, out->servicePack, 128);
    SYSTEM_INFO system = {};
    // GetNativeSystemInfo is looked up at run time so the program still loads where kernel32 lacks
    // it. It reports the machine's own architecture even to a 32-bit process under WOW64;
    // GetSystemInfo is the fallback.
    typedef void(WINAPI * NativeInfoFunc)(SYSTEM_INFO*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto native = kernel ? reinterpret_cast<NativeInfoFunc>(
                               reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                         : nullptr;
    if (native)
        native(&system);
    else
        GetSystemInfo(&system);
    out->architecture = system.wProcessorArchitecture;
}

void _zurMswOsName(wchar_t* out, const ZurOsVersion* version)
{
    // Platform 1 is VER_PLATFORM_WIN32_WINDOWS, the 9x family, and 2 is VER_PLATFORM_WIN32_NT.
    if (version->platform == 1)
        osName95(out, version);
    else if (version->platform == 2)
        osNameNt(out, version);
    else
        zurStrCopy(L"unknown", out, shortCapacity);
    const wchar_t* architecture = L", unknown-arch";
    // Architectures 0, 6 and 9 are PROCESSOR_ARCHITECTURE_INTEL, IA64 and AMD64; any other value
    // reads ", unknown-arch".
    if (version->architecture == 0)
        architecture = L", 32bit";
    else if (version->architecture == 6)
        architecture = L", IA64";
    else if (version->architecture == 9)
        architecture = L", 64bit";
    zurStrAppend(shortCapacity, out, architecture);
}

void _zurMswPlatformReport(ZurMswConfigState* state, const wchar_t* header)
{
    // One allocation holds all three sections back to back, each sectionCapacity wide, and is
    // freed once they are joined; a null result leaves state->report untouched.
    auto* platform = static_cast<wchar_t*>(zurCheckAlloc(std::malloc(3 * sectionCapacity * sizeof(wchar_t))));
    if (!platform)
        return;
    wchar_t* video = platform + sectionCapacity;
    wchar_t* controller = video + sectionCapacity;
    platformSection(platform);
    videoSection(video, state->info->video);
    controllerSection(controller, state);
    // The report joins, in this order, the header, the description's information text, and the
    // platform, video and controller sections; a null header or information text adds nothing.
    zurStrFormat(state->report, 4096, L"%ls%ls%ls%ls%ls", text(header), text(state->info->information), platform,
                 video, controller);
    std::free(platform);
}
