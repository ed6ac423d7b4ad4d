/*
 * Implements a data source over a growable byte vector with one position shared by reads, writes
 * and seeks. Free helpers open a file over a fresh source and drain a file into a string.
 */
#include "tests/support/MemorySource.h"

#include <cstring>

namespace qvtest {

int32_t MemorySource::Write(const void* buffer, int32_t count)
{
    if (count < 0)
        return -1;
    writes.push_back(count);
    // A write past the end grows the vector first: at position 10, a 5-byte write into 12 bytes
    // leaves 15.
    if (size_t(position) + size_t(count) > bytes.size())
        bytes.resize(size_t(position) + size_t(count));
    if (count > 0)
        std::memcpy(bytes.data() + position, buffer, size_t(count));
    position += count;
    return count;
}

int32_t MemorySource::Read(void* buffer, int32_t count)
{
    if (count < 0)
        return -1;
    // Bytes left after the position; a larger request gets only these, and a read at or past the
    // end gets none.
    int64_t left = int64_t(bytes.size()) - position;
    if (left <= 0)
        return 0;
    if (count > left)
        count = int32_t(left);
    std::memcpy(buffer, bytes.data() + position, size_t(count));
    position += count;
    return count;
}

// Origins are the file object's: 1 from the start, 2 from here, otherwise from the end.
bool MemorySource::Seek(int32_t offset, int origin)
{
    int64_t base = origin == 1 ? 0 : origin == 2 ? position : int64_t(bytes.size());
    int64_t target = base + offset;
    // Seeking beyond the end is refused rather than extending, so only writes make the vector
    // longer.
    if (target < 0 || target > int64_t(bytes.size()))
        return false;
    position = int32_t(target);
    return true;
}

bool MemorySource::SetEnd()
{
    bytes.resize(size_t(position));
    return true;
}

bool MemorySource::Flush()
{
    ++flushes;
    return true;
}

zolt::DRef<MemorySource> OpenMemory(zolt::DFile& file, const Bytes& bytes, const char* name)
{
    zolt::DRef<MemorySource> source;
    source.Create(1);
    source->bytes = bytes;
    // On a failed open the source is dropped and the caller gets an empty reference.
    if (!file.OpenOverride(name, zolt::DRef<zolt::DDataOverride>(source)))
        source = zolt::DRef<MemorySource>();
    return source;
}

std::string ReadRest(zolt::DFile& file)
{
    std::string text;
    char chunk[64];
    for (int32_t got; (got = file.Read(chunk, sizeof(chunk))) > 0;)
        text.append(chunk, size_t(got));
    return text;
}

}  // namespace qvtest
