// The shared sine table. It lives apart from the entry point so that the 3D
// library (and any test program that links it without the entry point) can
// read it.
#include "base/DInit.h"

#include <cmath>

float DsinTable[DsinTableSize];

void DsinTableInit()
{
    for (int i = 0; i < DsinTableSize; ++i)
        DsinTable[i] = static_cast<float>(std::sin(i * (2.0 * 3.14159265358979323846 / 4096.0)));
}
