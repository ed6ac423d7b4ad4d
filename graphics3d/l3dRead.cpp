/*
 * Bounded helpers for reading counts, pool texts and names from a file object, where each failure
 * ends in l3dError naming the file.
 */
#include "graphics3d/l3dRead.h"

#include <cstring>

#include "base/l3dMessage.h"
#include "base/lfm.h"

void l3dReadFailed(zolt::DFile& file)
{
    l3dError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
}

uint32_t l3dReadBytesLeft(zolt::DFile& file)
{
    int32_t size = file.GetSize();
    int32_t position = file.Tell();
    if (size < 0 || position < 0 || position >= size)
        return 0;
    return uint32_t(size - position);
}

void l3dReadCheckFits(zolt::DFile& file, uint64_t count, uint64_t minBytes)
{
    // The product is 64-bit, so a count near 2^32 cannot wrap past the check. Example: 1000
    // records of 12 bytes with 10000 bytes left fail, and a count of 0 always passes.
    if (count * minBytes > l3dReadBytesLeft(file))
        l3dReadFailed(file);
}

uint32_t l3dReadCount(zolt::DFile& file, uint32_t minBytes)
{
    uint32_t count = lfmReadU32(file);
    l3dReadCheckFits(file, count, minBytes);
    return count;
}

uint32_t l3dReadPool(zolt::DFile& file, zolt::DString& pool)
{
    int32_t before = file.Tell();
    lfmReadString(file, pool);
    int32_t after = file.Tell();
    if (before < 0 || after < before + 4)
        l3dError("ファイル \"%s\" の位置を取得できませんでした。", file.GetName());
    // Example: a read that moved the position by 14 bytes gives 10, because its first 4 bytes are
    // not counted.
    return uint32_t(after - before - 4);
}

void l3dReadNameRef(zolt::DFile& file, L3D_NAMEREF& ref, const zolt::DString& pool, uint32_t poolBytes)
{
    LfmPointer pointer = {};
    lfmReadPointer(file, pointer, pool.GetBuffer(), pool.GetBuffer() ? poolBytes : 0, 1);
    ref.text = static_cast<const char*>(pointer.pointer);
    ref.length = pointer.count;
}

void l3dReadShortName(zolt::DFile& file, char* name)
{
    uint32_t length = lfmReadU32(file);
    // The limit leaves at most 262 bytes plus the terminator at index 262, which fit the buffer.
    if (length >= 263)
        l3dReadFailed(file);
    lfmReadData(name, int32_t(length), file);
    name[length] = '\0';
}
