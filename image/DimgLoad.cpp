// The one entry that reads an image file: each reader in turn, the first
// picture decoded wins.
#include "image/DimgLoad.h"

#include <string>

#include "base/DDebug.h"

bool DimgLoad(zolt::DFile& file, zolt::DImage& image)
{
    if (_DimgLoadBitmap(image, file))
        return true;
    if (_DimgLoadYKI(image, file))
        return true;
    if (_DimgLoadJpeg(image, file))
        return true;
    if (_DSusieLoad(image, file))
        return true;
    std::string line = std::string("[DimgLoad] \"") + file.GetName() + "\": Load Error\n";
    zolt::g_debug.Print(line.c_str());
    return false;
}
