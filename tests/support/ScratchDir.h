#pragma once
// Scratch folders under the temporary folder, named through the platform's
// internal paths ('/' separated, "//<tmp>/..."), and whole-file access that
// goes around the platform's file layer, so a test can set up and inspect
// files without trusting the code under test.
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder "//<tmp>/qv-<owner>-<pid>-<n>/" (internal form, ending with
// '/'); removeScratch deletes it with everything in it.
std::wstring makeScratch(const wchar_t* owner = L"test");
void removeScratch(const std::wstring& internalDir);

std::wstring nativeOf(const std::wstring& internalPath);
// Whole file contents; a missing file reads empty. Writing makes the folders.
std::string readNative(const std::wstring& internalPath);
void writeNative(const std::wstring& internalPath, const std::string& bytes);

// A scratch folder removed with everything in it when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const wchar_t* owner = L"test") : path_(makeScratch(owner)) {}
    ~ScratchDir() { removeScratch(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& path() const { return path_; }
    // Writes the file (making its folders) and returns its internal path.
    std::wstring write(const std::wstring& name, const Bytes& data) const;
    Bytes read(const std::wstring& name) const;

private:
    std::wstring path_;
};

}  // namespace qvtest
