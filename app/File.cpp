/*
 * Wraps one platform file handle with typed big-endian reads and writes, raw reads and a
 * remaining-byte count. Each operation checks the handle first. A failure is reported through
 * zurReport with the operation's name, and the operation then returns a zero value rather than
 * throwing.
 */
#include "app/File.h"

#include <cstring>

#include "platform/zurFile.h"
#include "platform/zurReport.h"

void File::create(const wchar_t* path, int mode, uint32_t flags)
{
    // An earlier handle is closed first, so after a failed open the object holds none.
    close();
    handle_ = zurFileOpen(mode, path, flags);
    if (!handle_)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] \"%ls\"を開けません。", "File::create", path);
}

uint32_t File::readU32()
{
    uint32_t value = 0;
    if (!handle_ || zurFileReadU32(handle_, &value) < 0)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::readU32");
    // 0 after a failed read.
    return value;
}

namespace {

void reportFailure(const char* operation)
{
    zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", operation);
}

}  // namespace

uint64_t File::readU64()
{
    uint64_t value = 0;
    if (!handle_ || zurFileReadU64(handle_, &value) < 0)
        reportFailure("File::readU64");
    return value;
}

float File::readF32()
{
    // Read as a 32-bit word and copied into the float, so the bit pattern is kept exactly.
    uint32_t bits = 0;
    if (!handle_ || zurFileReadU32(handle_, &bits) < 0)
        reportFailure("File::readF32");
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void File::writeU32(uint32_t value)
{
    if (!handle_ || zurFileWriteU32(handle_, value) < 0)
        reportFailure("File::writeU32");
}

void File::writeU64(uint64_t value)
{
    if (!handle_ || zurFileWriteU64(handle_, value) < 0)
        reportFailure("File::writeU64");
}

void File::writeF32(float value)
{
    if (!handle_ || zurFileWriteF32(handle_, value) < 0)
        reportFailure("File::writeF32");
}

uint64_t File::bytesLeft()
{
    int64_t size = 0;
    int64_t position = 0;
    // A position past the end gives 0, not a wrapped size minus position.
    if (!handle_ || zurFileGetSize(handle_, &size) < 0 || zurFileTell(handle_, &position) < 0 || position > size)
        return 0;
    return static_cast<uint64_t>(size - position);
}

bool File::requireBytes(uint64_t n, const char* operation)
{
    // Example: with 10 bytes left and n of 12, the failure is reported and false returned.
    if (bytesLeft() >= n)
        return true;
    reportFailure(operation);
    return false;
}

void File::read(void* buffer, uint32_t n)
{
    uint32_t got = 0;
    ZurResult r = -1;
    if (handle_) {
        // The read is done under the platform file lock.
        zurFileLock();
        r = zurFileRead(handle_, buffer, n, &got);
        zurFileUnlock();
    }
    // A short read is an error too: asking for 8 bytes and getting 5 is reported.
    if (r < 0 || got < n)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
}

void File::close()
{
    if (handle_)
        zurFileClose(handle_);
    // Cleared so close can be called again, as create and the destructor do.
    handle_ = nullptr;
}
