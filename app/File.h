// The game's holder of one platform file handle (the version file, the
// parameter file, compiled scripts). Every failure is an error report, which
// ends the game through the fatal hook.
#pragma once

#include <cstdint>

struct ZurFile;

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }

    // Closes the held handle first; mode and flags are zurFileOpen's.
    void create(const wchar_t* path, int mode, uint32_t flags);
    // Big-endian.
    uint32_t readU32();
    // Exactly n bytes or an error report.
    void read(void* buffer, uint32_t n);
    void close();

    ZurFile* handle() const { return handle_; }

private:
    ZurFile* handle_ = nullptr;
};
