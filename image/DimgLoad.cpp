// The one entry that reads an image file: each reader in turn, the first
// picture decoded wins.
#include "image/DimgLoad.h"

#include <string>

#include "base/DDebug.h"

bool DimgLoad(zolt::DFile& file, zolt::DImage& image)
{
    using Reader = bool (*)(zolt::DImage&, zolt::DFile&);
    for (Reader read : {_DimgLoadBitmap, _DimgLoadYKI, _DimgLoadJpeg, _DSusieLoad}) {
        if (read(image, file))
            return true;
        // The next reader creates the image anew, which only an empty image
        // allows, and a failed load hands back no half-decoded picture.
        image.Free();
    }
    std::string line = std::string("[DimgLoad] \"") + file.GetName() + "\": Load Error\n";
    zolt::g_debug.Print(line.c_str());
    return false;
}
