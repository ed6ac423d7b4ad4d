/*
 * Reads in 4096-byte chunks until fread returns nothing, so a file that cannot be opened yields an
 * empty vector.
 */
#include "tests/support/ReadFile.h"

#include <cstdio>

namespace qvtest {

std::vector<uint8_t> readFile(const std::string& nativePath)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(nativePath.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

}  // namespace qvtest
