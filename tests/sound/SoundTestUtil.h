#pragma once
// Shared helpers of the sound tests: files in memory, RIFF fixtures built byte
// by byte, and a capture of the base library's debug output.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/DDebug.h"
#include "base/DFile.h"
#include "base/DRef.h"

namespace testing_sound {

using Bytes = std::vector<unsigned char>;

// Data source over a byte vector.
class MemorySource : public zolt::DDataOverride {
public:
    Bytes bytes;
    int32_t position = 0;

    int32_t Write(const void* buffer, int32_t count) override
    {
        if (size_t(position) + size_t(count) > bytes.size())
            bytes.resize(size_t(position) + size_t(count));
        std::memcpy(bytes.data() + position, buffer, size_t(count));
        position += count;
        return count;
    }
    int32_t Read(void* buffer, int32_t count) override
    {
        int32_t left = int32_t(bytes.size()) - position;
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
    bool SetEnd() override { return true; }
    bool Flush() override { return true; }
};

inline bool OpenMemory(zolt::DFile& file, const Bytes& bytes, const char* name = "mem.wav")
{
    zolt::DRef<MemorySource> source;
    source.Create(1);
    source->bytes = bytes;
    return file.OpenOverride(name, zolt::DRef<zolt::DDataOverride>(source));
}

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
inline void PutCode(Bytes& b, const char* code) { b.insert(b.end(), code, code + 4); }

// A chunk {code, size, body, pad byte when odd}; `size` overrides the stored size.
inline Bytes Chunk(const char* code, const Bytes& body, int64_t size = -1)
{
    Bytes b;
    PutCode(b, code);
    Put32(b, size < 0 ? uint32_t(body.size()) : uint32_t(size));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

// A RIFF or LIST chunk: the type, then the given chunks.
inline Bytes List(const char* code, const char* type, const std::vector<Bytes>& parts)
{
    Bytes body;
    PutCode(body, type);
    for (const Bytes& p : parts)
        body.insert(body.end(), p.begin(), p.end());
    return Chunk(code, body);
}

inline Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                    uint32_t bytesPerSecond = 0)
{
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, bytesPerSecond ? bytesPerSecond : rate * blockAlign);
    Put16(b, blockAlign);
    Put16(b, bits);
    return b;
}

inline Bytes Ramp(size_t n, unsigned start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(start + i * 7);
    return b;
}

// Routes the base library's debug output into a string for one test.
class DebugCapture {
public:
    DebugCapture()
    {
        source.Create(1);
        zolt::g_debug.GetFile().OpenOverride("log", zolt::DRef<zolt::DDataOverride>(source));
        zolt::g_debug.SetEnabled(true);
    }
    ~DebugCapture()
    {
        zolt::g_debug.SetEnabled(false);
        zolt::g_debug.GetFile().Close();
    }
    std::string Text() const { return std::string(source->bytes.begin(), source->bytes.end()); }

private:
    zolt::DRef<MemorySource> source;
};

}  // namespace testing_sound
