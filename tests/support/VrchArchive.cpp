/*
 * Lays out a VRCH archive in memory: a header, a directory of names and sizes in member order,
 * then the member bytes back to back. Every byte is then scrambled by its offset.
 */
#include "tests/support/VrchArchive.h"

namespace qvtest {

namespace {

void putU32(Bytes& out, uint32_t v)
{
    // Big-endian: the high byte goes first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

}  // namespace

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes vrchArchive(const std::vector<std::pair<std::wstring, Bytes>>& members)
{
    // Magic, three zero words, then the member count.
    Bytes out = bytesOf("VRCH");
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, static_cast<uint32_t>(members.size()));
    for (const auto& m : members) {
        // Name length in characters, then each character as two big-endian bytes, a zero word and
        // the member's size.
        putU32(out, static_cast<uint32_t>(m.first.size()));
        for (wchar_t c : m.first) {
            out.push_back(static_cast<unsigned char>(c >> 8));
            out.push_back(static_cast<unsigned char>(c));
        }
        putU32(out, 0);
        putU32(out, static_cast<uint32_t>(m.second.size()));
    }
    for (const auto& m : members)
        out.insert(out.end(), m.second.begin(), m.second.end());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] ^= static_cast<unsigned char>(i);
    return out;
}

}  // namespace qvtest
