/*
 * Creates the accented folder and its plain-letter twin under the temporary folder, named by owner
 * and process so concurrent test programs don't share them, and removes both trees with their
 * files on destruction.
 */
#include "tests/support/LookAlikeFolders.h"

#include <filesystem>

#include <windows.h>

namespace qvtest {

LookAlikeFolders::LookAlikeFolders(const wchar_t* owner)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring stem =
        std::wstring(temp) + L"qv-" + owner + L"-" + std::to_wstring(GetCurrentProcessId());
    accented_ = stem + L" Jos\u00e9 M\u00fcller\\";
    lookAlike_ = stem + L" Jose Muller\\";
    // Only true when both folders were newly made; the second is not tried once the first fails.
    made_ = CreateDirectoryW(accented_.c_str(), nullptr) && CreateDirectoryW(lookAlike_.c_str(), nullptr);
}

LookAlikeFolders::~LookAlikeFolders()
{
    std::error_code ignored;
    std::filesystem::remove_all(accented_, ignored);
    std::filesystem::remove_all(lookAlike_, ignored);
}

}  // namespace qvtest
