// Files for the app tests, made at test time: a scratch folder under the
// temporary folder, loose files and VRCH archives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
// The archive's bytes: header, directory, members, every byte scrambled.
Bytes vrchArchive(const std::vector<std::pair<std::wstring, Bytes>>& members);

// A folder of its own under "//<tmp>/", removed with everything in it when
// the object goes. Paths are internal ('/' separated, ending with '/').
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::wstring& path() const { return path_; }
    // Writes the file (making its folders) and returns its internal path.
    std::wstring write(const std::wstring& name, const Bytes& data) const;
    Bytes read(const std::wstring& name) const;

private:
    std::wstring path_;
};

}  // namespace qvtest
