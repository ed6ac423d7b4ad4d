#pragma once

// Name reference of 3D object data: a view into the string pool of the block
// that owns it. It owns nothing; a null text means no name.
#include <cstdint>

struct L3D_NAMEREF
{
    const char* text;
    uint32_t length;
};
