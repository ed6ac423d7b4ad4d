#pragma once
// "JQM " multi-file containers for tests, with room for damaged directories,
// and the pack layer's byte scrambling. The directory comes first, then the
// entries' data in directory order; offsets count from the container's first
// byte.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

struct JqmEntry {
    JqmEntry(std::string entryName, const std::string& text)
        : name(std::move(entryName)), data(text.begin(), text.end()) {}
    JqmEntry(std::string entryName, Bytes bytes) : name(std::move(entryName)), data(std::move(bytes)) {}

    std::string name;
    Bytes data;
    uint32_t nameLength = UINT32_MAX;  // stored length; UINT32_MAX: the name's own
    int64_t offsetDelta = 0;           // added to the true offset
    int64_t sizeDelta = 0;             // added to the true size
};

Bytes JqmContainer(const std::vector<JqmEntry>& entries, const char* magic = "JQM ");

// Pack data as stored: each byte XORed with the low 8 bits of its offset,
// counted from `start`. Applying it twice gives the bytes back.
Bytes PackScramble(Bytes bytes, uint32_t start = 0);

}  // namespace qvtest
