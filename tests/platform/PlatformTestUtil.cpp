#include "PlatformTestUtil.h"

#include <cstdio>
#include <filesystem>

#include <windows.h>

#include "platform/zurFile.h"

namespace qvtest {

std::wstring makeScratch()
{
    static int counter;
    startPlatform();
    std::wstring dir = L"//<tmp>/qv-platform-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(++counter) + L"/";
    zurDirCreate(dir.c_str());
    return dir;
}

std::wstring nativeOf(const std::wstring& internalPath)
{
    wchar_t out[1024];
    zurPathToNativeAbsolute(out, 1024, internalPath.c_str());
    return out;
}

void removeScratch(const std::wstring& internalDir)
{
    std::error_code ignored;
    std::filesystem::remove_all(nativeOf(internalDir), ignored);
}

std::string readNative(const std::wstring& internalPath)
{
    std::string bytes;
    FILE* f = _wfopen(nativeOf(internalPath).c_str(), L"rb");
    if (!f)
        return bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

void writeNative(const std::wstring& internalPath, const std::string& bytes)
{
    FILE* f = _wfopen(nativeOf(internalPath).c_str(), L"wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::wstring readSetting(const std::wstring& iniPath, const wchar_t* name)
{
    wchar_t text[130];
    GetPrivateProfileStringW(L"Config", name, L"<none>", text, 130, iniPath.c_str());
    return text;
}

void writeSetting(const std::wstring& iniPath, const wchar_t* name, const wchar_t* value)
{
    WritePrivateProfileStringW(L"Config", name, value, iniPath.c_str());
}

}  // namespace qvtest
