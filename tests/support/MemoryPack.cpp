/*
 * Answers pack lookups from the in-memory map after turning backslashes into slashes, so map keys
 * must be written with slashes.
 */
#include "tests/support/MemoryPack.h"

namespace qvtest {

namespace {

std::string Slashed(const char* name)
{
    std::string path(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

}  // namespace

bool MemoryPack::IsDataExist(const char* name)
{
    return files.count(Slashed(name)) != 0;
}

bool MemoryPack::OpenData(zolt::DFile& file, const char* name, uint32_t)
{
    auto found = files.find(Slashed(name));
    // Fails both for an unknown name and when the file cannot be opened over a memory source.
    return found != files.end() && !OpenMemory(file, found->second, name).IsEmpty();
}

}  // namespace qvtest
