/*
 * Writes a container as the header, then the directory, then every entry's data in that order.
 * PackScramble separately XORs each byte by its position.
 */
#include "tests/support/JqmContainer.h"

#include "tests/support/ByteBuilder.h"

namespace qvtest {

Bytes JqmContainer(const std::vector<JqmEntry>& entries, const char* magic)
{
    ByteBuilder out;
    out.Code(magic).U32(uint32_t(entries.size()));
    // Data starts after the 8-byte header and every directory record (4-byte name length, name,
    // 4-byte offset, 4-byte size). With entries named "a" and "bc", the first data byte sits at 8
    // + 13 + 14 = 35.
    uint32_t offset = 8;
    for (const JqmEntry& e : entries)
        offset += 12 + uint32_t(e.name.size());
    for (const JqmEntry& e : entries) {
        out.U32(e.nameLength == UINT32_MAX ? uint32_t(e.name.size()) : e.nameLength).Text(e.name);
        out.U32(uint32_t(offset + e.offsetDelta)).U32(uint32_t(int64_t(e.data.size()) + e.sizeDelta));
        offset += uint32_t(e.data.size());
    }
    for (const JqmEntry& e : entries)
        out.Raw(e.data);
    return out.Get();
}

Bytes PackScramble(Bytes bytes, uint32_t start)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] ^= uint8_t((start + i) & 0xFF);
    return bytes;
}

}  // namespace qvtest
