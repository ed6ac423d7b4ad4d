#pragma once
// Helpers of the sound tests only: RIFF lists and format records built byte by
// byte, byte ramps, and a data source whose reads stop part-way. Files in memory, chunks and the debug-output recorder
// come from tests/support; the adaptors below give them the shape the stream
// and effect tests call.
#include <cstdint>
#include <vector>

#include "base/DFile.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"

namespace testing_sound {

using qvtest::Bytes;

// A chunk {code, size, body, pad byte when odd}; `size` overrides the stored size.
inline Bytes Chunk(const char* code, const Bytes& body, int64_t size = -1)
{
    return qvtest::ByteBuilder().Chunk(code, body, size).Get();
}

// A RIFF or LIST chunk: the type, then the given chunks.
inline Bytes List(const char* code, const char* type, const std::vector<Bytes>& parts)
{
    qvtest::ByteBuilder body;
    body.Code(type);
    for (const Bytes& p : parts)
        body.Raw(p);
    return Chunk(code, body);
}

// The 16 bytes of a WAVEFORMAT record plus wBitsPerSample; bytes per second
// default to rate x block align.
inline Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
                    uint32_t bytesPerSecond = 0)
{
    return qvtest::ByteBuilder()
        .U16(tag)
        .U16(channels)
        .U32(rate)
        .U32(bytesPerSecond ? bytesPerSecond : rate * blockAlign)
        .U16(blockAlign)
        .U16(bits)
        .Get();
}

inline Bytes Ramp(size_t n, unsigned start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(start + i * 7);
    return b;
}

inline bool OpenMemory(zolt::DFile& file, const Bytes& bytes, const char* name = "mem.wav")
{
    return !qvtest::OpenMemory(file, bytes, name).IsEmpty();
}

using DebugCapture = qvtest::LogRecorder;

// A file in memory that claims its whole size but whose reads stop at
// `readableBytes`, as a disk file with a bad sector does: a read that starts
// before that offset comes short, one that starts at or past it fails (-1).
class FailingSource : public qvtest::MemorySource {
public:
    int32_t readableBytes = 0;

    int32_t Read(void* buffer, int32_t count) override
    {
        if (position >= readableBytes)
            return -1;
        return MemorySource::Read(buffer, count < readableBytes - position ? count : readableBytes - position);
    }
};

}  // namespace testing_sound
