/*
 * Makes per-test folders named by the platform's internal paths and converts them to native paths
 * for direct C runtime and filesystem access. Deletion is refused for a folder that resolves to
 * the temporary folder or a per-user application data root. The read and write helpers bypass the
 * code under test. ScratchDir's members join a name to their own folder path before using them.
 */
#include "tests/support/ScratchDir.h"

#include <cstdio>
#include <filesystem>

#include <windows.h>
#include <shlobj.h>

#include "platform/zurFile.h"

namespace qvtest {

std::wstring makeScratch(const wchar_t* owner)
{
    static int serial;
    // Owner, process id and a counter that grows with each call keep folders apart between
    // processes and between calls.
    std::wstring dir = L"//<tmp>/qv-" + std::wstring(owner) + L"-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(++serial) + L"/";
    zurDirCreate(dir.c_str());
    return dir;
}

namespace {

// The folder without trailing separators, for comparing.
std::wstring trimmed(std::wstring folder)
{
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// True for a folder that holds other programs' files as well: a per-user
// root or the temporary folder itself. A token names such a root whenever
// the application's sub-folder name is not set.
bool isSharedRoot(const std::wstring& native)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const std::wstring mine = trimmed(native);
    if (mine.empty())
        return true;
    if (GetTempPathW(MAX_PATH + 1, folder) && _wcsicmp(trimmed(folder).c_str(), mine.c_str()) == 0)
        return true;
    for (int csidl : {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
        folder[0] = L'\0';
        if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, folder)) &&
            _wcsicmp(trimmed(folder).c_str(), mine.c_str()) == 0)
            return true;
    }
    return false;
}

}  // namespace

void removeScratch(const std::wstring& internalDir)
{
    const std::wstring native = nativeOf(internalDir);
    // An internal path that resolves to a shared root, or to nothing, is reported and left alone
    // instead of being deleted with everything in it.
    if (isSharedRoot(native)) {
        std::fprintf(stderr, "removeScratch: refusing to remove the shared folder %ls\n", native.c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(native, ignored);
}

std::wstring nativeOf(const std::wstring& internalPath)
{
    wchar_t out[1024];
    zurPathToNativeAbsolute(out, 1024, internalPath.c_str());
    return out;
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
    std::filesystem::path file(nativeOf(internalPath));
    std::error_code ignored;
    // Missing parent folders are made first so a write into a new sub-folder works; a file that
    // still cannot be opened is silently skipped.
    std::filesystem::create_directories(file.parent_path(), ignored);
    FILE* f = _wfopen(file.c_str(), L"wb");
    if (!f)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::wstring ScratchDir::write(const std::wstring& name, const Bytes& data) const
{
    std::wstring full = path_ + name;
    writeNative(full, std::string(data.begin(), data.end()));
    return full;
}

Bytes ScratchDir::read(const std::wstring& name) const
{
    std::string text = readNative(path_ + name);
    return Bytes(text.begin(), text.end());
}

}  // namespace qvtest
