// Loading a Windows library from the system folder only, shared by the
// platform layer and the 3D library; header only, since neither links the
// other. Include it from a .cpp file that wraps Windows, never from a header.
#pragma once

#include <cstdint>
#include <cwchar>

#include <windows.h>

// In the shape of LoadLibraryExW (file is always null): a module handle or
// null, the reason in the thread's last error.
typedef void* (*ZurLibraryLoader)(const wchar_t* name, void* file, uint32_t flags);

inline void* zurLoadLibraryExW(const wchar_t* name, void* file, uint32_t flags)
{
    return LoadLibraryExW(name, static_cast<HANDLE>(file), flags);
}

// `name` is a bare file name ("d3d9.dll"). A plain load searches the
// program's folder and the current folder first, where a stray copy would
// win, so the library is asked for with LOAD_LIBRARY_SEARCH_SYSTEM32. Loaders
// that do not know the search flags (Windows XP x64, and Vista and 7 without
// their loader update) refuse that flag with ERROR_INVALID_PARAMETER; the
// library is then loaded by its full path in the system folder, which is just
// as safe, its own imports looked for from there first. Never by bare name.
inline HMODULE zurLoadSystemLibraryWith(ZurLibraryLoader load, const wchar_t* name)
{
    SetLastError(ERROR_SUCCESS);
    void* module = load(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module || GetLastError() != ERROR_INVALID_PARAMETER)
        return static_cast<HMODULE>(module);
    wchar_t path[MAX_PATH];
    const size_t folderLength = GetSystemDirectoryW(path, MAX_PATH);
    const size_t nameLength = std::wcslen(name);
    if (folderLength == 0 || folderLength + 1 + nameLength >= MAX_PATH)
        return nullptr;
    path[folderLength] = L'\\';
    std::wmemcpy(path + folderLength + 1, name, nameLength + 1);
    return static_cast<HMODULE>(load(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
