#pragma once
// Helpers of the image-file tests that only images need; files in memory,
// the debug-output recorder and fixture bytes come from tests/support.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "image/DImage.h"
#include "image/DimgLoad.h"
#include "tests/image/DimgRef.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/MemorySource.h"
#include "tests/support/Utf8.h"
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

// Bytes written to a file of their own in the temporary folder, removed when
// the object goes: a reader then sees a loose disk file, whose position can
// be moved past its end, which a file in memory refuses.
class LooseFile {
public:
    explicit LooseFile(const qvtest::Bytes& bytes)
    {
        char folder[MAX_PATH + 1] = {};
        char name[MAX_PATH + 1] = {};
        if (GetTempPathA(sizeof folder, folder) && GetTempFileNameA(folder, "qvi", 0, name)) {
            path_ = name;
            if (std::FILE* f = std::fopen(name, "wb")) {
                if (!bytes.empty())
                    std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
        }
    }
    ~LooseFile()
    {
        if (!path_.empty())
            DeleteFileA(path_.c_str());
    }
    LooseFile(const LooseFile&) = delete;
    LooseFile& operator=(const LooseFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// LoadGuarded for a file read from the disk: loose (`windowAt` < 0) or as a
// window without length that starts `windowAt` bytes into a disk file, the
// bytes before it being filler.
inline LoadOutcome LoadGuardedFromDisk(ImageReader read, const qvtest::Bytes& data, uint64_t mostPerByte,
                                       int32_t windowAt = -1)
{
    qvtest::Bytes stored(windowAt > 0 ? size_t(windowAt) : 0, 0x5A);
    stored.insert(stored.end(), data.begin(), data.end());
    const LooseFile loose(stored);
    zolt::DFile disk;
    EXPECT_TRUE(disk.Open(zolt::DFile::kRead, loose.path().c_str())) << loose.path();
    zolt::DFile window;
    zolt::DFile& file = windowAt < 0 ? disk : window;
    if (windowAt >= 0) {
        EXPECT_TRUE(window.OpenRange(windowAt, -1, disk));
    }
    RecordingImage image;
    const bool loaded = read(image, file);
    EXPECT_LE(image.largest, mostPerByte * data.size()) << "a buffer beyond what " << data.size() << " bytes describe";
    if (!loaded) {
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

inline std::wstring SusieFolderWide()
{
    return qvtest::wideOfUtf8(SusieFolder());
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
    static void SetUpTestSuite() { _DSusieInitFolder(SusieFolderWide().c_str()); }
    static void TearDownTestSuite() { _DSusieTerm(); }
};

// The picture that the failed-reader tests give the stand-in plug-in: 2 x 1
// pixels, blue-green-red 1, 2, 3 and 4, 5, 6.
inline qvtest::Bytes PlugInPicture()
{
    return SusiePicture(2, 1, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0});
}

// DimgLoad on a file that `read` gives up on after making its picture.
// `build(true)` carries PlugInPicture at byte 128, where the stand-in
// plug-ins (which must be loaded) look as well: the load ends with that
// picture. `build(false)` does not: the load fails and the image is empty.
inline void ExpectLoadAfterFailedReader(ImageReader read, qvtest::Bytes (*build)(bool), const char* name)
{
    for (bool withPicture : {true, false}) {
        SCOPED_TRACE(withPicture ? "the plug-in decodes the file the reader gave up on"
                                 : "no reader decodes it: no half-decoded picture comes back");
        {
            zolt::DFile probe;
            qvtest::OpenMemory(probe, build(withPicture));
            RecordingImage partial;
            ASSERT_FALSE(read(partial, probe));
            ASSERT_EQ(partial.creates, 1) << "the reader fails after making the picture";
            EXPECT_EQ(partial.GetBuffer(), nullptr) << "and leaves no half-decoded picture";
        }
        zolt::DFile file;
        qvtest::OpenMemory(file, build(withPicture), name);
        zolt::DImage image;
        qvtest::LogRecorder debug;
        EXPECT_EQ(DimgLoad(file, image), withPicture);
        if (withPicture) {
            EXPECT_EQ(image.GetFormat(), DIMG_FORMAT_BGR888);
            ASSERT_EQ(image.GetWidth(), 2u);
            ASSERT_EQ(image.GetHeight(), 1u);
            const uint8_t* p = image.GetPixel(0, 0);
            EXPECT_EQ(qvtest::Bytes(p, p + 6), (qvtest::Bytes{1, 2, 3, 4, 5, 6}));
        } else {
            EXPECT_EQ(image.GetBuffer(), nullptr);
            EXPECT_TRUE(debug.Has("[DimgLoad] \"" + std::string(name) + "\": Load Error\r\n")) << debug.Text();
        }
    }
}

}  // namespace testing_image
