/*
 * Appends fixture fields to a byte vector through chainable calls, with every multi-byte writer
 * built on U8 so byte order is set in one place. Patch and the free Poke and Peek functions read
 * and rewrite little-endian fields already written, and throw std::out_of_range when a field would
 * run past the end.
 */
#include "tests/support/ByteBuilder.h"

#include <cstring>
#include <stdexcept>

namespace qvtest {

ByteBuilder& ByteBuilder::U8(uint32_t v)
{
    // Only the low eight bits are kept, so the wider writers can pass whole values and let
    // shifting pick each byte.
    m_bytes.push_back(uint8_t(v));
    return *this;
}

ByteBuilder& ByteBuilder::U16(uint32_t v) { return U8(v).U8(v >> 8); }
// Low half first, so 0x12345678 becomes 78 56 34 12.
ByteBuilder& ByteBuilder::U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
ByteBuilder& ByteBuilder::U64(uint64_t v) { return U32(uint32_t(v)).U32(uint32_t(v >> 32)); }
ByteBuilder& ByteBuilder::U16BE(uint32_t v) { return U8(v >> 8).U8(v); }
// High half first, so 0x12345678 becomes 12 34 56 78.
ByteBuilder& ByteBuilder::U32BE(uint32_t v) { return U16BE(v >> 16).U16BE(v & 0xFFFF); }

ByteBuilder& ByteBuilder::F32(float v)
{
    uint32_t bits;
    // The float's bit pattern is copied, then written little-endian like any U32.
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

ByteBuilder& ByteBuilder::Code(const char* fourcc) { return Raw(fourcc, 4); }
ByteBuilder& ByteBuilder::Text(const std::string& s) { return Raw(s.data(), s.size()); }
ByteBuilder& ByteBuilder::Raw(const Bytes& b) { return Raw(b.data(), b.size()); }

ByteBuilder& ByteBuilder::Raw(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return *this;
}

ByteBuilder& ByteBuilder::Fill(size_t count, uint8_t value)
{
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
}

ByteBuilder& ByteBuilder::Chunk(const char* code, const Bytes& body, int64_t size)
{
    // The stored size is `size` when it is given, otherwise the body's length. The pad byte
    // depends only on the body, so a 3-byte body adds 4 + 4 + 3 + 1 = 12 bytes.
    Code(code).U32(size < 0 ? uint32_t(body.size()) : uint32_t(size)).Raw(body);
    if (body.size() & 1)
        U8(0);
    return *this;
}

void ByteBuilder::Patch8(size_t at, uint32_t v)
{
    if (at >= m_bytes.size())
        throw std::out_of_range("ByteBuilder::Patch8");
    m_bytes[at] = uint8_t(v);
}

void ByteBuilder::Patch16(size_t at, uint32_t v) { Poke16(m_bytes, at, v); }
void ByteBuilder::Patch32(size_t at, uint32_t v) { Poke32(m_bytes, at, v); }

void Poke16(Bytes& b, size_t at, uint32_t v)
{
    if (at + 2 > b.size())
        throw std::out_of_range("Poke16");
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Poke32(Bytes& b, size_t at, uint32_t v)
{
    Poke16(b, at, v & 0xFFFF);
    Poke16(b, at + 2, v >> 16);
}

uint32_t Peek16(const Bytes& b, size_t at)
{
    if (at + 2 > b.size())
        throw std::out_of_range("Peek16");
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

uint32_t Peek32(const Bytes& b, size_t at) { return Peek16(b, at) | Peek16(b, at + 2) << 16; }

}  // namespace qvtest
