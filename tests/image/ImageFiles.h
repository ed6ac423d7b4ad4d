#pragma once
// Helpers of the image-file tests: files over byte vectors, a capture of the
// base library's debug output, and little-endian byte building.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DDebug.h"
#include "base/DFile.h"
#include "image/DImage.h"

namespace testing_image {

using Bytes = std::vector<uint8_t>;

// A data source over a byte vector; reads past the end return -1 as a file does.
class ByteSource : public zolt::DDataOverride {
public:
    Bytes bytes;
    int32_t position = 0;

    int32_t Write(const void* buffer, int32_t count) override
    {
        if (size_t(position) + count > bytes.size())
            bytes.resize(size_t(position) + count);
        std::memcpy(bytes.data() + position, buffer, size_t(count));
        position += count;
        return count;
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        int32_t left = int32_t(bytes.size()) - position;
        if (left <= 0)
            return count == 0 ? 0 : -1;
        if (count > left)
            count = left;
        std::memcpy(buffer, bytes.data() + position, size_t(count));
        position += count;
        return count;
    }
    bool Seek(int32_t offset, int origin) override
    {
        int64_t base = origin == 1 ? 0 : origin == 2 ? position : int64_t(bytes.size());
        int64_t target = base + offset;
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
    bool Flush() override { return true; }
};

// A file object over bytes; `source->bytes` shows what was written.
struct MemoryFile {
    zolt::DRef<ByteSource> source;
    zolt::DFile file;

    explicit MemoryFile(const Bytes& bytes = Bytes(), const char* name = "picture")
    {
        source.Create(1);
        source->bytes = bytes;
        EXPECT_TRUE(file.OpenOverride(name, zolt::DRef<zolt::DDataOverride>(source)));
    }
};

// Connects the base library's debug output to memory for one test.
class DebugCapture {
public:
    DebugCapture()
    {
        m_source.Create(1);
        zolt::g_debug.GetFile().OpenOverride("log", zolt::DRef<zolt::DDataOverride>(m_source));
        zolt::g_debug.SetEnabled(true);
    }
    ~DebugCapture()
    {
        zolt::g_debug.SetEnabled(false);
        zolt::g_debug.GetFile().Close();
    }
    // The debug output turns each line feed into CR LF.
    std::string Text() const { return std::string(m_source->bytes.begin(), m_source->bytes.end()); }

private:
    zolt::DRef<ByteSource> m_source;
};

// An image that never gets pixel memory: Create fails as an allocation that
// the machine cannot satisfy does.
class NoMemoryImage : public zolt::DImage {
public:
    using zolt::DImage::Create;
    bool Create(uint32_t, uint32_t, uint32_t, DIMG_FORMAT) override { throw std::bad_alloc(); }
};

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

inline uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace testing_image
