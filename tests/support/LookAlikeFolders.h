#pragma once
// Two folders side by side under the temporary folder: one whose name
// Shift-JIS cannot hold ("... Jos\u00e9 M\u00fcller\") and one named with the
// look-alike letters a lossy conversion would give ("... Jose Muller\").
// Both go, with the files in them, when the object goes.
#include <string>

namespace qvtest {

class LookAlikeFolders {
public:
    explicit LookAlikeFolders(const wchar_t* owner);
    ~LookAlikeFolders();
    LookAlikeFolders(const LookAlikeFolders&) = delete;
    LookAlikeFolders& operator=(const LookAlikeFolders&) = delete;

    bool made() const { return made_; }
    // Native paths ending in '\'.
    const std::wstring& accented() const { return accented_; }
    const std::wstring& lookAlike() const { return lookAlike_; }

private:
    std::wstring accented_;
    std::wstring lookAlike_;
    bool made_ = false;
};

}  // namespace qvtest
