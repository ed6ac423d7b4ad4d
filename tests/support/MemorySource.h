#pragma once
// A data source over a byte vector, for files the tests build in memory. It
// answers like a whole disk file: a read at or past the end gives 0 bytes.
// Every write's size and every flush are counted, so tests can see how the
// file object calls it.
#include <cstdint>
#include <string>
#include <vector>

#include "base/DFile.h"
#include "base/DRef.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

class MemorySource : public zolt::DDataOverride {
public:
    Bytes bytes;
    std::vector<int32_t> writes;  // size of each Write call
    int32_t position = 0;
    int flushes = 0;

    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override { return position; }
    int32_t GetSize() override { return int32_t(bytes.size()); }
    bool SetEnd() override;
    bool Flush() override;
};

// Opens `file` over a new source holding `bytes`; the source is returned so
// a test can read what was written.
zolt::DRef<MemorySource> OpenMemory(zolt::DFile& file, const Bytes& bytes, const char* name = "memory");

// Reads what is left of `file`, up to its first failed or empty read.
std::string ReadRest(zolt::DFile& file);

}  // namespace qvtest
