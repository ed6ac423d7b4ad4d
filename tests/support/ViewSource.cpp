/*
 * Serves reads and seeks from a caller-owned byte range through the file override interface, with
 * data, size and position as its whole state; OpenView attaches one to a DFile.
 */
#include "tests/support/ViewSource.h"

#include <cstring>

namespace qvtest {

int32_t ViewSource::Read(void* buffer, int32_t count)
{
    if (count < 0)
        return -1;
    // Clamps to what is left: with size 10 and position 8, a count of 5 reads 2, and a read at or
    // past the end gives 0.
    const int32_t left = size - position;
    if (left <= 0)
        return 0;
    if (count > left)
        count = left;
    std::memcpy(buffer, data + position, size_t(count));
    position += count;
    return count;
}

// Origins are the file object's: 1 from the start, 2 from here, otherwise from the end.
bool ViewSource::Seek(int32_t offset, int origin)
{
    const int64_t base = origin == 1 ? 0 : origin == 2 ? position : int64_t(size);
    const int64_t target = base + offset;
    // A target before the start or past the end is refused and position is left as it was; with
    // size 10 and position 4, Seek(-6, 2) fails.
    if (target < 0 || target > size)
        return false;
    position = int32_t(target);
    return true;
}

zolt::DRef<ViewSource> OpenView(zolt::DFile& file, const uint8_t* data, size_t size, const char* name)
{
    zolt::DRef<ViewSource> source;
    // Sizes above INT32_MAX return an empty reference, as does an OpenOverride that fails.
    if (size > size_t(INT32_MAX))
        return source;
    source.Create(1);
    source->data = data;
    source->size = int32_t(size);
    if (!file.OpenOverride(name, zolt::DRef<zolt::DDataOverride>(source)))
        source = zolt::DRef<ViewSource>();
    return source;
}

}  // namespace qvtest
