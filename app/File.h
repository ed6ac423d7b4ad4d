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
    // Big-endian; floats travel as the bits of their IEEE word.
    uint32_t readU32();
    uint64_t readU64();
    float readF32();
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    void writeF32(float value);
    // Bytes between the position and the end (0 without a file).
    uint64_t bytesLeft();
    // Reports `operation`'s read failure unless at least n bytes are left,
    // so a count read from the file is checked before anything is sized
    // from it. True when they are there.
    bool requireBytes(uint64_t n, const char* operation);
    // Exactly n bytes or an error report.
    void read(void* buffer, uint32_t n);
    void close();

    ZurFile* handle() const { return handle_; }

private:
    ZurFile* handle_ = nullptr;
};
