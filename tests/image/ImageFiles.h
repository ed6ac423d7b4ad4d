#pragma once
// Helpers of the image-file tests that only images need; files in memory,
// the debug-output recorder and fixture bytes come from tests/support.
#include <cstdint>
#include <new>

#include "image/DImage.h"

namespace testing_image {

// An image that never gets pixel memory: Create fails as an allocation that
// the machine cannot satisfy does.
class NoMemoryImage : public zolt::DImage {
public:
    using zolt::DImage::Create;
    bool Create(uint32_t, uint32_t, uint32_t, DIMG_FORMAT) override { throw std::bad_alloc(); }
};

}  // namespace testing_image
