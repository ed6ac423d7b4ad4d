#pragma once
// Damaged-input sweeps for readers of outside data. A sweep hands the reader
// every cut of a valid file (lengths 0 to size - 1) and the file with each
// named header field set to 0, -1, a huge value and its own value plus and
// minus one. Every variant lies flush against a no-access page, so a reader
// that reads one byte past its input faults at once instead of reading
// whatever follows in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// Bytes followed directly by a page the process may not touch.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes);
    GuardedBytes(const void* data, size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return m_data; }
    uint8_t* data() { return m_data; }
    size_t size() const { return m_size; }

private:
    void* m_region = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// One header field: where it sits and how wide it is (1, 2 or 4 bytes,
// little-endian unless bigEndian).
struct Field {
    const char* name;
    size_t at;
    int width;
    bool bigEndian = false;
};

// One damaged variant, named for the failure message ("cut at 17",
// "dataSize = 0xffffffff").
struct Variant {
    std::string name;
    Bytes bytes;
};

std::vector<Variant> CutsOf(const Bytes& whole);
std::vector<Variant> FieldDamageOf(const Bytes& whole, const std::vector<Field>& fields);

// Runs `read` on every variant; the input it sees is guarded. A gtest trace
// names the variant, so a failing expectation inside `read` says which.
using Reader = std::function<void(const uint8_t* data, size_t size)>;
void SweepCuts(const Bytes& whole, const Reader& read);
void SweepFields(const Bytes& whole, const std::vector<Field>& fields, const Reader& read);

}  // namespace qvtest
