#pragma once
// A data source over a byte vector that records the size of every write, so
// tests can see how the file object and the debug output call it.
#include <cstring>
#include <vector>

#include "base/DFile.h"

namespace testing_base {

class MemorySource : public zolt::DDataOverride {
public:
    std::vector<unsigned char> bytes;
    std::vector<int> writes;  // size of each Write call
    int32_t position = 0;
    int flushes = 0;

    int32_t Write(const void* buffer, int32_t count) override
    {
        writes.push_back(count);
        if (size_t(position) + count > bytes.size())
            bytes.resize(size_t(position) + count);
        std::memcpy(bytes.data() + position, buffer, size_t(count));
        position += count;
        return count;
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        int32_t left = int32_t(bytes.size()) - position;
        if (left < 0)
            return -1;
        if (count > left)
            count = left;
        std::memcpy(buffer, bytes.data() + position, size_t(count));
        position += count;
        return count;
    }
    bool Seek(int32_t offset, int origin) override
    {
        int64_t target = origin == 1 ? offset : origin == 2 ? position + int64_t(offset) : int64_t(bytes.size()) + offset;
        if (target < 0 || target > int64_t(bytes.size()))
            return false;
        position = int32_t(target);
        return true;
    }
    int32_t Tell() override { return position; }
    int32_t GetSize() override { return int32_t(bytes.size()); }
    bool SetEnd() override
    {
        bytes.resize(size_t(position));
        return true;
    }
    bool Flush() override
    {
        ++flushes;
        return true;
    }
};

}  // namespace testing_base
