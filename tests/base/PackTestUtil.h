#pragma once
// Helpers of the container and pack tests: files over bytes in memory, a
// "JQM " container writer with room for damaged directories, and a recorder
// for the 3D library's message boxes (fatal reports land there).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/DFile.h"
#include "base/DRef.h"
#include "tests/base/MemorySource.h"

namespace packtest {

using Bytes = std::vector<unsigned char>;

// Opens `file` on a copy of `bytes`.
inline void OpenMemory(zolt::DFile& file, const Bytes& bytes, const char* name = "memory")
{
    zolt::DRef<zolt::DDataOverride> source;
    zolt::DRef<testing_base::MemorySource> memory;
    memory.Create(1);
    memory->bytes = bytes;
    source = memory;
    file.OpenOverride(name, source);
}

inline void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

struct Entry {
    std::string name;
    std::string data;
    uint32_t nameLength = UINT32_MAX;  // stored length; UINT32_MAX: the name's own
    int64_t offsetDelta = 0;           // added to the true offset
    int64_t sizeDelta = 0;             // added to the true size
};

// Directory first, then the entries' data in order.
inline Bytes Container(const std::vector<Entry>& entries, const char* magic = "JQM ")
{
    Bytes out(magic, magic + 4);
    PutU32(out, uint32_t(entries.size()));
    uint32_t offset = 8;
    for (const Entry& e : entries)
        offset += 12 + uint32_t(e.name.size());
    for (const Entry& e : entries) {
        PutU32(out, e.nameLength == UINT32_MAX ? uint32_t(e.name.size()) : e.nameLength);
        out.insert(out.end(), e.name.begin(), e.name.end());
        PutU32(out, uint32_t(offset + e.offsetDelta));
        PutU32(out, uint32_t(int64_t(e.data.size()) + e.sizeDelta));
        offset += uint32_t(e.data.size());
    }
    for (const Entry& e : entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

// Reads what is left of the file.
inline std::string ReadRest(zolt::DFile& file)
{
    std::string text;
    char chunk[64];
    for (int32_t got; (got = file.Read(chunk, sizeof(chunk))) > 0;)
        text.append(chunk, size_t(got));
    return text;
}

}  // namespace packtest
