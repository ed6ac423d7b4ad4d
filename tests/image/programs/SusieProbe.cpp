// A stand-in Susie image plug-in for the image tests. It decodes "QVSP"
// files: the magic, then width, height (negative: top-down rows), bit count
// and palette size, then the palette and the DIB rows as they are. Build
// options make the broken variants: PROBE_VERSION, PROBE_INFO_RESULT,
// PROBE_NO_PLUGIN_INFO, PROBE_NO_PICTURE_INFO.
#include <cstdint>
#include <cstring>

#include <windows.h>

#ifndef PROBE_VERSION
#define PROBE_VERSION "00in"
#endif
#ifndef PROBE_INFO_RESULT
#define PROBE_INFO_RESULT 4
#endif

#define PROBE_EXPORT extern "C" __declspec(dllexport)

namespace {

unsigned char g_lastHead[4096];
long g_lastLength = -1;

int32_t Get32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

#ifndef PROBE_NO_PLUGIN_INFO
PROBE_EXPORT int WINAPI GetPluginInfo(int number, char* buffer, int bytes)
{
    if (number != 0 || bytes < 5)
        return 0;
    std::strcpy(buffer, PROBE_VERSION);
    return PROBE_INFO_RESULT;
}
#endif

PROBE_EXPORT int WINAPI IsSupported(const char*, const void* head)
{
    std::memcpy(g_lastHead, head, sizeof g_lastHead);
    return std::memcmp(head, "QVSP", 4) == 0;
}

#ifndef PROBE_NO_PICTURE_INFO
PROBE_EXPORT int WINAPI GetPictureInfo(const void*, long, unsigned, void*)
{
    return 2;
}
#endif

PROBE_EXPORT int WINAPI GetPicture(const void* data, long length, unsigned flag, HLOCAL* info,
                                   HLOCAL* bits, FARPROC, long)
{
    g_lastLength = length;
    const auto* p = static_cast<const unsigned char*>(data);
    if (flag != 1 || length < 16 || std::memcmp(p, "QVSP", 4) != 0)
        return 2;
    const int32_t width = Get32(p + 4), height = Get32(p + 8);
    const int bitCount = p[12] | p[13] << 8, colours = p[14] | p[15] << 8;
    const long headerBytes = 16 + colours * 4;
    if (length < headerBytes)
        return 2;
    *info = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + colours * 4);
    *bits = LocalAlloc(LMEM_MOVEABLE, SIZE_T(length - headerBytes + 1));
    auto* header = static_cast<BITMAPINFOHEADER*>(LocalLock(*info));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = WORD(bitCount);
    header->biCompression = BI_RGB;
    header->biClrUsed = DWORD(colours);
    std::memcpy(header + 1, p + 16, size_t(colours) * 4);
    LocalUnlock(*info);
    std::memcpy(LocalLock(*bits), p + headerBytes, size_t(length - headerBytes));
    LocalUnlock(*bits);
    return 0;
}

// What the last calls were given, for the tests.
PROBE_EXPORT const unsigned char* ProbeLastHead()
{
    return g_lastHead;
}

PROBE_EXPORT long ProbeLastLength()
{
    return g_lastLength;
}
