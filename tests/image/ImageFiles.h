#pragma once
// Helpers of the image-file tests that only images need; files in memory,
// the debug-output recorder and fixture bytes come from tests/support.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "base/DInit.h"
#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "tests/image/DimgRef.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/ViewSource.h"

namespace testing_image {

// An image that never gets pixel memory: Create fails as an allocation that
// the machine cannot satisfy does.
class NoMemoryImage : public zolt::DImage {
public:
    using zolt::DImage::Create;
    bool Create(uint32_t, uint32_t, uint32_t, DIMG_FORMAT) override { throw std::bad_alloc(); }
};

// An image that counts its Create calls and remembers the largest buffer one
// asked for (height x pitch, the default pitch worked out as DImage does),
// whether or not the request succeeded.
class RecordingImage : public zolt::DImage {
public:
    using zolt::DImage::Create;
    bool Create(uint32_t width, uint32_t height, uint32_t pitch, DIMG_FORMAT format) override
    {
        const uint64_t rowBytes =
            pitch ? pitch : (uint64_t(width) * dimgref::kBytes[format & 7] + 3) / 4 * 4;
        ++creates;
        largest = std::max(largest, rowBytes * height);
        return zolt::DImage::Create(width, height, pitch, format);
    }

    int creates = 0;
    uint64_t largest = 0;  // bytes
};

// One of DimgLoad's readers: (image, file) -> bool.
using ImageReader = bool (*)(zolt::DImage&, zolt::DFile&);

struct LoadOutcome {
    bool loaded;
    uint32_t width, height;
};

// Runs `read` on the `size` bytes at `data` (a damaged-input sweep's guarded
// variant) through a file object that reads those very bytes. The reader
// must refuse, leaving the image empty, or give a picture; either way it may
// not have asked for a buffer larger than `mostPerByte` image bytes for each
// byte of the file: more than the file could describe.
inline LoadOutcome LoadGuarded(ImageReader read, const uint8_t* data, size_t size, uint64_t mostPerByte)
{
    zolt::DFile file;
    EXPECT_FALSE(qvtest::OpenView(file, data, size, "damaged").IsEmpty());
    RecordingImage image;
    const bool loaded = read(image, file);
    EXPECT_LE(image.largest, mostPerByte * size) << "a buffer beyond what " << size << " bytes describe";
    if (loaded) {
        EXPECT_GT(image.GetWidth(), 0u);
        EXPECT_GT(image.GetHeight(), 0u);
    } else {
        EXPECT_EQ(image.GetBuffer(), nullptr) << "a refusal leaves the image empty";
    }
    return {loaded, image.GetWidth(), image.GetHeight()};
}

// The build's folder of stand-in Susie plug-ins (see extra.cmake): "good.spi"
// and "upper.spi" decode "QVSP" files, the others are broken on purpose.
inline std::string SusieFolder()
{
    return std::string("Z:") + QV_BINARY_DIR + "/fixtures/image/susie/";
}

// A "QVSP" file of the stand-in plug-ins: its header, palette and DIB rows.
inline qvtest::Bytes SusiePicture(int32_t width, int32_t height, int bitCount,
                                  const qvtest::Bytes& palette, const qvtest::Bytes& rows)
{
    qvtest::ByteBuilder b;
    b.Code("QVSP").U32(uint32_t(width)).U32(uint32_t(height));
    b.U16(uint32_t(bitCount)).U16(uint32_t(palette.size() / 4));
    b.Raw(palette).Raw(rows);
    return b;
}

// Tests that need the stand-in plug-ins: loaded once for the suite.
class WithSusiePlugins : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _DSusieInitFolder(SusieFolder().c_str()); }
    static void TearDownTestSuite() { _DSusieTerm(); }
};

}  // namespace testing_image
