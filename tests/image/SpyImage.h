// An image that reports the format it is given and writes down, in order,
// the calls that bracket the pixel work (GetFormat, GetTop, Unlock) as
// "<name>.<call> " into a shared log. Its pixels are a 2 x 2 image of that
// format, or of format 0 where the format is not one of the eight.
#pragma once

#include <cstdint>
#include <string>

#include "image/DImage.h"

namespace dimgref {

class SpyImage : public zolt::DImage {
public:
    SpyImage(const char* name, std::string* log, uint32_t format)
        : name(name), log(log), format(format)
    {
        Create(2, 2, DIMG_FORMAT(format > 7 ? 0 : format));
    }
    DIMG_FORMAT GetFormat() const override
    {
        Note("GetFormat");
        return DIMG_FORMAT(format);
    }
    uint8_t* GetTop() override
    {
        Note("GetTop");
        return DImage::GetTop();
    }
    const uint8_t* GetTop() const override
    {
        Note("GetTop");
        return DImage::GetTop();
    }
    void Unlock() const override { Note("Unlock"); }

private:
    void Note(const char* what) const { *log += std::string(name) + "." + what + " "; }
    const char* name;
    std::string* log;
    uint32_t format;
};

}  // namespace dimgref
