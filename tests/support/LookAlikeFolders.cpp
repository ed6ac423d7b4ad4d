#include "tests/support/LookAlikeFolders.h"

#include <windows.h>

namespace qvtest {

namespace {

void RemoveWithFiles(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((folder + entry.cFileName).c_str());
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

LookAlikeFolders::LookAlikeFolders(const wchar_t* owner)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring stem =
        std::wstring(temp) + L"qv-" + owner + L"-" + std::to_wstring(GetCurrentProcessId());
    accented_ = stem + L" Jos\u00e9 M\u00fcller\\";
    lookAlike_ = stem + L" Jose Muller\\";
    made_ = CreateDirectoryW(accented_.c_str(), nullptr) && CreateDirectoryW(lookAlike_.c_str(), nullptr);
}

LookAlikeFolders::~LookAlikeFolders()
{
    RemoveWithFiles(accented_);
    RemoveWithFiles(lookAlike_);
}

}  // namespace qvtest
