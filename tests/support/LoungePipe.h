#pragma once
// The lounge program's side of a lounge start: an anonymous pipe whose read
// end a game process inherits (its handle number goes on the command line)
// and 272-byte records written into it.
#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "app/Config.h"

namespace qvtest {

// A lounge record of the given type (0 quit, 1 host, 2 join); the joiner's
// names the host. The unused bytes, and those after the name's NUL, are not
// zero: only the name up to its NUL counts.
inline std::vector<uint8_t> loungeRecord(uint32_t type, const char* host = "")
{
    std::vector<uint8_t> record(Config::kLoungeRecordSize, 'x');
    std::memcpy(record.data(), &type, 4);
    std::memcpy(record.data() + 16, host, std::strlen(host) + 1);
    return record;
}

// An anonymous pipe holding one record; the read end can be inherited.
struct LoungePipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    explicit LoungePipe(const std::vector<uint8_t>& record)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        CreatePipe(&read, &write, &inherit, 4096);
        send(record);
    }
    ~LoungePipe()
    {
        CloseHandle(read);
        CloseHandle(write);
    }
    LoungePipe(const LoungePipe&) = delete;
    LoungePipe& operator=(const LoungePipe&) = delete;

    bool send(const std::vector<uint8_t>& record) const
    {
        DWORD written = 0;
        return WriteFile(write, record.data(), DWORD(record.size()), &written, nullptr) && written == record.size();
    }
    uint32_t readNumber() const { return uint32_t(reinterpret_cast<uintptr_t>(read)); }
    uint32_t writeNumber() const { return uint32_t(reinterpret_cast<uintptr_t>(write)); }
};

}  // namespace qvtest
