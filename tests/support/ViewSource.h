#pragma once
// A read-only data source over bytes that the caller owns and keeps alive,
// such as a GuardedBytes variant of a damaged-input sweep: reads copy
// straight from those bytes, so the file object reads the guarded input
// itself. Like MemorySource it answers as a whole disk file: a read at or
// past the end gives 0 bytes. Writes fail.
#include <cstddef>
#include <cstdint>

#include "base/DFile.h"
#include "base/DRef.h"

namespace qvtest {

class ViewSource : public zolt::DDataOverride {
public:
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t position = 0;

    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Read(void* buffer, int32_t count) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override { return position; }
    int32_t GetSize() override { return size; }
    bool SetEnd() override { return false; }
    bool Flush() override { return true; }
};

// Opens `file` over the `size` bytes at `data` (at most 2^31 - 1).
zolt::DRef<ViewSource> OpenView(zolt::DFile& file, const uint8_t* data, size_t size,
                                const char* name = "memory");

}  // namespace qvtest
