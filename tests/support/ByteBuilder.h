#pragma once
// Builds binary fixtures field by field: little- and big-endian integers,
// floats, four-character codes, raw bytes and RIFF-style chunks. `At` gives
// the offset of the next byte, so a test can remember where a field sits and
// damage it later with `Patch32`.
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

class ByteBuilder {
public:
    ByteBuilder& U8(uint32_t v);
    ByteBuilder& U16(uint32_t v);  // little-endian
    ByteBuilder& U32(uint32_t v);
    ByteBuilder& U64(uint64_t v);
    ByteBuilder& U16BE(uint32_t v);
    ByteBuilder& U32BE(uint32_t v);
    ByteBuilder& F32(float v);
    ByteBuilder& Code(const char* fourcc);     // exactly four characters
    ByteBuilder& Text(const std::string& s);   // the characters, no terminator
    ByteBuilder& Raw(const Bytes& b);
    ByteBuilder& Raw(const void* data, size_t size);
    ByteBuilder& Fill(size_t count, uint8_t value = 0);
    // A chunk {code, size, body, pad byte when the body is odd}; `size`
    // overrides the stored size when not negative.
    ByteBuilder& Chunk(const char* code, const Bytes& body, int64_t size = -1);

    size_t At() const { return m_bytes.size(); }
    void Patch8(size_t at, uint32_t v);
    void Patch16(size_t at, uint32_t v);
    void Patch32(size_t at, uint32_t v);
    const Bytes& Get() const { return m_bytes; }
    Bytes& Mutable() { return m_bytes; }
    operator const Bytes&() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// Little-endian field access on plain byte vectors, for damaging fixtures.
void Poke16(Bytes& b, size_t at, uint32_t v);
void Poke32(Bytes& b, size_t at, uint32_t v);
uint32_t Peek16(const Bytes& b, size_t at);
uint32_t Peek32(const Bytes& b, size_t at);

}  // namespace qvtest
