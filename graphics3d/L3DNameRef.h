#pragma once

// Name reference of 3D object data: a view into the string pool of the block
// that owns it. It owns nothing; a null text means no name.
#include <cstdint>

struct L3D_NAMEREF
{
    const char* text;
    uint32_t length;
};

// Copies a name reference (at most 263 bytes, a null one gives "") into a
// 264-byte buffer and unquotes it there (ltxtUnquote).
void ltxtCopyUnquoted(char* buffer, const L3D_NAMEREF& name);
