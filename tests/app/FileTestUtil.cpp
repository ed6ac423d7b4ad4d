/*
 * Builds test data: byte vectors from text, VRCH archive images and scratch folders under the
 * temporary root. Paths stay in the library's own form and are turned into native absolute paths
 * only for standard-library and CRT calls.
 */
#include "FileTestUtil.h"

#include <cwchar>
#include <filesystem>

#include <windows.h>

#include "platform/zurFile.h"

namespace qvtest {

namespace {

void putU32(Bytes& out, uint32_t v)
{
    // Most significant byte first: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

std::wstring native(const std::wstring& path)
{
    wchar_t out[1024];
    zurPathToNativeAbsolute(out, 1024, path.c_str());
    return out;
}

}  // namespace

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes vrchArchive(const std::vector<std::pair<std::wstring, Bytes>>& members)
{
    // The header is the magic, three zero words and the member count.
    Bytes out = bytesOf("VRCH");
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(members.size()));
    for (const auto& m : members) {
        // Each directory entry holds the name length in characters, every character as two bytes
        // high first, a zero word and the data size.
        putU32(out, static_cast<uint32_t>(m.first.size()));
        for (wchar_t c : m.first) {
            out.push_back(static_cast<unsigned char>(c >> 8));
            out.push_back(static_cast<unsigned char>(c));
        }
        putU32(out, 0);
        putU32(out, static_cast<uint32_t>(m.second.size()));
    }
    // Member data follows the directory in the same order.
    for (const auto& m : members)
        out.insert(out.end(), m.second.begin(), m.second.end());
    // Each byte is XORed with the low byte of its offset, so offset 3 flips bits 0 and 1 and
    // offset 256 is unchanged.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] ^= static_cast<unsigned char>(i);
    return out;
}

ScratchDir::ScratchDir()
{
    // The counter separates folders within one process, the process id separates concurrent runs.
    static int serial = 0;
    path_ = L"//<tmp>/qv-app-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial) + L"/";
    zurDirCreate(path_.c_str());
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(native(path_), ignored);
}

std::wstring ScratchDir::write(const std::wstring& name, const Bytes& data) const
{
    std::wstring full = path_ + name;
    std::filesystem::path file(native(full));
    // Names may contain subfolders, which are created first.
    std::filesystem::create_directories(file.parent_path());
    FILE* f = _wfopen(file.c_str(), L"wb");
    if (f) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    return full;
}

Bytes ScratchDir::read(const std::wstring& name) const
{
    Bytes data;
    FILE* f = _wfopen(native(path_ + name).c_str(), L"rb");
    // A missing file yields an empty vector.
    if (f) {
        int c;
        while ((c = fgetc(f)) != EOF)
            data.push_back(static_cast<unsigned char>(c));
        fclose(f);
    }
    return data;
}

}  // namespace qvtest
