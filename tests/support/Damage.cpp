/*
 * Builds damaged copies of a valid fixture, either cut short or with one header field rewritten,
 * and hands each copy to a reader. Each copy gets its own GuardedBytes and a gtest trace that
 * names it. GuardedBytes places its copy so that the last byte ends where a no-access page begins,
 * and frees the whole region in its destructor.
 */
#include "tests/support/Damage.h"

#include <cstring>
#include <new>

#include <windows.h>

#include <gtest/gtest.h>

namespace qvtest {

namespace {

size_t PageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

uint32_t ReadField(const Bytes& b, const Field& f)
{
    uint32_t v = 0;
    for (int i = 0; i < f.width; ++i) {
        // Big-endian puts the first byte highest: a 2-byte field over bytes 12 34 reads 0x1234,
        // and little-endian reads 0x3412.
        int shift = f.bigEndian ? 8 * (f.width - 1 - i) : 8 * i;
        v |= uint32_t(b[f.at + size_t(i)]) << shift;
    }
    return v;
}

void WriteField(Bytes& b, const Field& f, uint32_t v)
{
    for (int i = 0; i < f.width; ++i) {
        int shift = f.bigEndian ? 8 * (f.width - 1 - i) : 8 * i;
        b[f.at + size_t(i)] = uint8_t(v >> shift);
    }
}

void Sweep(const std::vector<Variant>& variants, const Reader& read)
{
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        GuardedBytes guarded(v.bytes);
        read(guarded.data(), guarded.size());
    }
}

}  // namespace

GuardedBytes::GuardedBytes(const Bytes& bytes) : GuardedBytes(bytes.data(), bytes.size()) {}

GuardedBytes::GuardedBytes(const void* data, size_t size) : m_size(size)
{
    size_t page = PageSize();
    // Data is rounded up to whole pages, plus one guard page. With 4096-byte pages, 5000 bytes
    // take two data pages in a 12288-byte region, with the guard at 8192 and the data starting at
    // 3192.
    size_t dataPages = (size + page - 1) / page;
    size_t total = (dataPages + 1) * page;
    m_region = VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!m_region)
        throw std::bad_alloc();
    uint8_t* guard = static_cast<uint8_t*>(m_region) + dataPages * page;
    DWORD old;
    VirtualProtect(guard, page, PAGE_NOACCESS, &old);
    // With size 0 the data pointer is the guard page itself, so any read through it faults.
    m_data = guard - size;
    if (size)
        std::memcpy(m_data, data, size);
}

GuardedBytes::~GuardedBytes()
{
    if (m_region)
        VirtualFree(m_region, 0, MEM_RELEASE);
}

std::vector<Variant> CutsOf(const Bytes& whole)
{
    std::vector<Variant> out;
    for (size_t n = 0; n < whole.size(); ++n)
        out.push_back({"cut at " + std::to_string(n), Bytes(whole.begin(), whole.begin() + long(n))});
    return out;
}

std::vector<Variant> FieldDamageOf(const Bytes& whole, const std::vector<Field>& fields)
{
    std::vector<Variant> out;
    for (const Field& f : fields) {
        if (f.at + size_t(f.width) > whole.size())
            throw std::out_of_range(std::string("field outside the fixture: ") + f.name);
        // A shift by 32 would be undefined, so 4-byte fields take all ones directly; width 1 gives
        // 0xFF and width 2 gives 0xFFFF.
        uint32_t mask = f.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * f.width)) - 1;
        uint32_t own = ReadField(whole, f);
        // For a 2-byte field holding 0x0010 the values are 0, 0xFFFF, 0x7FFF, 0x0011 and 0x000F.
        // An own value of 0 wraps the last value to the mask, so that variant can appear twice.
        uint32_t values[] = {0, mask, mask >> 1, (own + 1) & mask, (own - 1) & mask};
        for (uint32_t value : values) {
            Variant v{std::string(f.name) + " = " + std::to_string(value), whole};
            WriteField(v.bytes, f, value);
            out.push_back(std::move(v));
        }
    }
    return out;
}

void SweepCuts(const Bytes& whole, const Reader& read) { Sweep(CutsOf(whole), read); }

void SweepFields(const Bytes& whole, const std::vector<Field>& fields, const Reader& read)
{
    Sweep(FieldDamageOf(whole, fields), read);
}

}  // namespace qvtest
