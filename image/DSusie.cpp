// Susie image plug-ins: libraries named "*.spi" beside the executable, loaded
// once at start-up. Whatever a plug-in returns (any DIB depth, palette and
// row order) GDI turns into top-down 24-bit rows, delivered as format 3.
#include "image/DimgLoad.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "base/DDebug.h"
#include "base/DList.h"
#include "base/DString.h"

using zolt::DFile;
using zolt::DImage;

namespace {

using GetPluginInfoFunc = int(WINAPI*)(int number, char* buffer, int bytes);
using IsSupportedFunc = int(WINAPI*)(const char* name, const void* head);
using GetPictureFunc = int(WINAPI*)(const void* data, long length, unsigned flag, HLOCAL* info,
                                    HLOCAL* bits, FARPROC progress, long user);

// Bytes every plug-in may examine at the head it is given, even at offset 128.
constexpr int32_t kHeadBytes = 4096;
constexpr int32_t kSecondHeadOffset = 128;

}  // namespace

struct _DSUSIEINFO {
    HMODULE module;
    IsSupportedFunc IsSupported;
    FARPROC GetPictureInfo;  // required, never called
    GetPictureFunc GetPicture;
};

namespace {

zolt::DList<_DSUSIEINFO> g_plugins;

void Say(const std::string& line)
{
    zolt::g_debug.Print(line.c_str());
}

// The path stays in UTF-16 up to LoadLibraryW; the debug lines show it in
// Shift-JIS, a character it lacks as the default character.
void LoadPlugin(const std::wstring& widePath)
{
    HMODULE module = LoadLibraryW(widePath.c_str());
    if (!module)
        return;
    std::string path;
    zolt::DstrFromWideExact(widePath.c_str(), &path);
    auto getPluginInfo = reinterpret_cast<GetPluginInfoFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
    if (!getPluginInfo) {
        Say("[_DSusieInit] can't get \"GetPluginInfo\" in \"" + path + "\"\n");
        FreeLibrary(module);
        return;
    }
    char version[256] = {};
    const bool answered = getPluginInfo(0, version, sizeof version) != 0;
    version[sizeof version - 1] = 0;  // a plug-in may fill the whole buffer
    if (!answered || zolt::DstrCompareNoCase(version, "00IN") != 0) {
        Say("[_DSusieInit] \"" + path + "\": version error.\n");
        FreeLibrary(module);
        return;
    }
    zolt::DRef<_DSUSIEINFO> info;
    info.Create(1);
    info->module = module;
    info->IsSupported = reinterpret_cast<IsSupportedFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "IsSupported")));
    info->GetPictureInfo = GetProcAddress(module, "GetPictureInfo");
    info->GetPicture = reinterpret_cast<GetPictureFunc>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPicture")));
    if (!info->IsSupported || !info->GetPictureInfo || !info->GetPicture) {
        Say("[_DSusieInit] \"" + path + "\": can't find functions.\n");
        FreeLibrary(module);
        return;
    }
    g_plugins.Add(info);
    Say("[_DSusieInit] \"" + path + "\": loaded.\n");
}

// The GDI objects of one conversion, released in one place.
struct GdiScratch {
    HDC source = nullptr;
    HDC target = nullptr;
    HBITMAP sourceBitmap = nullptr;
    HBITMAP targetBitmap = nullptr;
    HGDIOBJ sourceOld = nullptr;
    HGDIOBJ targetOld = nullptr;

    ~GdiScratch()
    {
        if (sourceOld)
            SelectObject(source, sourceOld);
        if (targetOld)
            SelectObject(target, targetOld);
        if (sourceBitmap)
            DeleteObject(sourceBitmap);
        if (targetBitmap)
            DeleteObject(targetBitmap);
        if (source)
            DeleteDC(source);
        if (target)
            DeleteDC(target);
    }
};

// The two handles of a plug-in's picture, unlocked and freed on every road.
struct PictureHandles {
    HLOCAL info = nullptr;
    HLOCAL bits = nullptr;

    ~PictureHandles()
    {
        for (HLOCAL handle : {info, bits}) {
            if (handle) {
                LocalUnlock(handle);
                LocalFree(handle);
            }
        }
    }
};

// GDI reads a colour table of up to 256 entries behind the header (behind the
// three bit-field masks of a 40-byte one), whatever the plug-in's handle
// holds. It is given a copy with room for all of that, in which whatever the
// plug-in did not supply reads as zero: black. Empty for a header that is no
// BITMAPINFOHEADER or claims more than the handle holds.
std::vector<uint8_t> CompleteInfo(const void* info, size_t bytes)
{
    if (bytes < sizeof(BITMAPINFOHEADER))
        return {};
    const size_t headerBytes = static_cast<const BITMAPINFOHEADER*>(info)->biSize;
    if (headerBytes < sizeof(BITMAPINFOHEADER) || headerBytes > bytes)
        return {};
    const size_t room = headerBytes + 3 * sizeof(DWORD) + 256 * sizeof(RGBQUAD);
    std::vector<uint8_t> copy(bytes > room ? bytes : room);
    std::memcpy(copy.data(), info, bytes);
    return copy;
}

// Converts the plug-in's DIB into the image through GDI.
bool ConvertPicture(const BITMAPINFO* info, const void* bits, size_t bitsBytes, DImage& image)
{
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN)
        return false;
    const uint32_t width = uint32_t(header.biWidth);
    const uint32_t height = uint32_t(header.biHeight < 0 ? -header.biHeight : header.biHeight);
    GdiScratch gdi;
    void* sourceBits = nullptr;
    gdi.source = CreateCompatibleDC(nullptr);
    if (!gdi.source)
        return false;
    gdi.sourceBitmap = CreateDIBSection(gdi.source, info, DIB_RGB_COLORS, &sourceBits, nullptr, 0);
    if (!gdi.sourceBitmap || !sourceBits)
        return false;
    const uint64_t rowBytes = (uint64_t(header.biBitCount) * width + 31) / 32 * 4;
    const uint64_t copyBytes = rowBytes * height;
    std::memcpy(sourceBits, bits, size_t(copyBytes < bitsBytes ? copyBytes : bitsBytes));
    gdi.sourceOld = SelectObject(gdi.source, gdi.sourceBitmap);

    BITMAPINFO out = {};
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = LONG(width);
    out.bmiHeader.biHeight = -LONG(height);  // top-down
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 24;
    out.bmiHeader.biCompression = BI_RGB;
    void* targetBits = nullptr;
    gdi.target = CreateCompatibleDC(nullptr);
    if (!gdi.target)
        return false;
    gdi.targetBitmap = CreateDIBSection(gdi.target, &out, DIB_RGB_COLORS, &targetBits, nullptr, 0);
    if (!gdi.targetBitmap || !targetBits)
        return false;
    gdi.targetOld = SelectObject(gdi.target, gdi.targetBitmap);
    if (!BitBlt(gdi.target, 0, 0, int(width), int(height), gdi.source, 0, 0, SRCCOPY))
        return false;
    GdiFlush();

    const uint32_t pitch = (width * 3 + 3) / 4 * 4;
    if (!image.Create(width, height, pitch, DIMG_FORMAT_BGR888))
        return false;
    uint8_t* row = image.GetTop();
    const uint8_t* from = static_cast<const uint8_t*>(targetBits);
    for (uint32_t y = 0; y < height; ++y, row = image.NextLine(row), from += pitch)
        std::memcpy(row, from, pitch);
    image.Unlock();
    return true;
}

}  // namespace

void _DSusieInitFolder(const wchar_t* folder)
{
    // Names from the system stay in UTF-16 up to the calls that use them, so
    // a folder or a plug-in is found whatever characters its name has.
    std::wstring directory = folder ? folder : L"";
    if (!directory.empty() && directory.back() != L'\\' && directory.back() != L'/')
        directory += L'\\';
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"*.spi").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            LoadPlugin(directory + entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

bool _DSusieInit()
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return true;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* other = std::wcsrchr(path, L'/');
    if (other > slash)
        slash = other;
    if (!slash)
        return true;
    slash[1] = 0;
    _DSusieInitFolder(path);
    return true;
}

void _DSusieTerm()
{
    for (auto it = g_plugins.GetFirst(); it.Get() != g_plugins.GetEnd().Get(); it = g_plugins.Next(it))
        FreeLibrary(g_plugins.Get(it)->module);
    g_plugins.Clear();
}

namespace {

bool LoadThroughPlugins(DImage& image, DFile& file)
{
    if (!file.Seek(0, DFile::kBegin))
        return false;
    const int32_t size = file.GetSize();
    if (size < 0)
        return false;
    // Zero bytes past the end keep a plug-in that examines its whole head
    // inside the buffer, also at the second offset.
    std::vector<uint8_t> data(size_t(size) < size_t(kHeadBytes + kSecondHeadOffset)
                                  ? size_t(kHeadBytes + kSecondHeadOffset)
                                  : size_t(size));
    if (size > 0 && file.Read(data.data(), size) != size)
        return false;

    GetPictureFunc getPicture = nullptr;
    int32_t offset = 0;
    for (auto it = g_plugins.GetFirst(); it.Get() != g_plugins.GetEnd().Get(); it = g_plugins.Next(it)) {
        zolt::DRef<_DSUSIEINFO> plugin = g_plugins.Get(it);
        if (plugin->IsSupported(file.GetName(), data.data())) {
            getPicture = plugin->GetPicture;
            break;
        }
        if (plugin->IsSupported(file.GetName(), data.data() + kSecondHeadOffset)) {
            getPicture = plugin->GetPicture;
            offset = size >= kSecondHeadOffset ? kSecondHeadOffset : 0;
            break;
        }
    }
    if (!getPicture)
        return false;

    PictureHandles picture;
    if (getPicture(data.data() + offset, long(size - offset), 1, &picture.info, &picture.bits,
                   nullptr, 0) != 0)
        return false;
    const void* info = picture.info ? LocalLock(picture.info) : nullptr;
    const void* bits = picture.bits ? LocalLock(picture.bits) : nullptr;
    if (!info || !bits)
        return false;
    const std::vector<uint8_t> header = CompleteInfo(info, LocalSize(picture.info));
    if (header.empty())
        return false;
    return ConvertPicture(reinterpret_cast<const BITMAPINFO*>(header.data()), bits,
                          LocalSize(picture.bits), image);
}

}  // namespace

bool _DSusieLoad(DImage& image, DFile& file)
{
    DimgQuietFile quiet(file);
    try {
        return LoadThroughPlugins(image, file);
    } catch (const std::bad_alloc&) {
        return false;  // a file or picture too large for memory is a failed read too
    }
}
