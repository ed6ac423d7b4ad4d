/*
 * Tests reading PNG pictures: the header and an optional "x.ait" text file beside the picture give
 * the size, the cell grid and the blend, and decoding turns the pixels into one of four
 * destination formats. Each case writes its bytes into a scratch directory through the fixture's
 * open, then calls _zurImagePngInfo with both the path and the open file. Cases that decode pass
 * the filled ZurImageInfo to _zurImagePngDecode. Every loop closes file_ and clears it before the
 * next open, because open overwrites file_ without closing it.
 */
#include "platform/zurImage.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <windows.h>

#include "PlatformTestUtil.h"
#include "platform/zurFile.h"
#include "tests/support/PngWriter.h"

namespace {

using qvtest::Bytes;

// Pixel (x, y) of the test pictures: every channel differs and varies.
Bytes rgbaSamples(uint32_t width, uint32_t height)
{
    // Each channel wraps to 8 bits through the uint8_t cast. For x=1, y=2: R = 37+6 = 43, G =
    // 106+5+11 = 122, B = 2+200 = 202, A = 255-7-2 = 246.
    Bytes out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            out.push_back(uint8_t(x * 37 + y * 3));       // R
            out.push_back(uint8_t(y * 53 + x * 5 + 11));  // G
            out.push_back(uint8_t(x * y + 200));          // B
            out.push_back(uint8_t(255 - x * 7 - y));      // A
        }
    return out;
}

// Copies only the characters, with no terminating zero.
Bytes toBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class ZurImage : public ::testing::Test {
protected:
    void SetUp() override { qvtest::startPlatform(); }
    void TearDown() override
    {
        // Only a file left open by a failed assertion is still set here; finished cases have
        // already closed it and set it to null.
        if (file_)
            zurFileClose(file_);
    }

    // Writes "x.png" (and "x.ait" when given) and opens the picture.
    ZurFile* open(const Bytes& png, const char* sidecar = nullptr)
    {
        std::wstring path = dir_.write(L"x.png", png);
        if (sidecar)
            dir_.write(L"x.ait", toBytes(sidecar));
        // Kept so info can pass the picture's path along with the open file.
        path_ = path;
        file_ = zurFileOpen(ZUR_FILE_READ_DISK, path.c_str(), 0);
        return file_;
    }
    ZurResult info(ZurImageInfo* out) { return _zurImagePngInfo(out, path_.c_str(), file_); }

    qvtest::ScratchDir dir_{L"image"};
    std::wstring path_;
    ZurFile* file_ = nullptr;
};

TEST_F(ZurImage, InitFillsTheTableOnce)
{
    // Calling it a second time must leave the started flag and the hook table as they are; exit
    // alone clears the flag.
    zurImageInit();
    EXPECT_TRUE(zurImageStarted());
    EXPECT_EQ(zurImageGetHooks()->info, &_zurImagePngInfo);
    EXPECT_EQ(zurImageGetHooks()->decode, &_zurImagePngDecode);
    zurImageInit();
    zurImageExit();
    EXPECT_FALSE(zurImageStarted());
}

TEST_F(ZurImage, SidecarCutsCellsAndSetsBlend)
{
    struct Case {
        uint32_t width, height;
        const char* sidecar;  // null: no sidecar
        uint32_t cellsAcross, cellsDown, cellWidth, cellHeight, flags, blend;
    };
    // Cell sizes are the picture divided by the counts: 48/4 = 12 and 32/2 = 16. In the fifth row,
    // 0x4 and octal 010 give 4 across and 8 down, so 64/8 = 8 high. A count of 0 leaves the grid
    // at 1 by 1.
    const Case cases[] = {
        {64, 32, "@prop cellCount = 4 2 blend = add\n", 4, 2, 16, 16, 0xF, 3},
        {48, 32, "@prop cellCount = 4 2 blend = add\n", 4, 2, 12, 16, 0x5, 3},
        {64, 32, "@prop noalpha\n", 1, 1, 64, 32, 0x6, 2},
        {64, 32, nullptr, 1, 1, 64, 32, 0x7, 2},
        // Comments, case, hexadecimal and octal counts, a count of 0.
        {64, 64, "; cut\n\n@PROP CellCount = 0x4 010 Blend=RMUL alpha\n", 4, 8, 16, 8, 0x7, 6},
        {64, 64, "@prop cellCount = 0 0 blend = none\n", 1, 1, 64, 64, 0xF, 0},
        {64, 64, "\xEF\xBB\xBF@prop noalpha\r\n@prop alpha blend = addalpha\r\n", 1, 1, 64, 64, 0xF, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sidecar ? c.sidecar : "(no sidecar)");
        ASSERT_NE(open(qvtest::EncodePng({c.width, c.height, PNG_COLOR_TYPE_RGB_ALPHA}, rgbaSamples(c.width, c.height)),
                       c.sidecar),
                  nullptr);
        // The scratch directory is shared, so an "x.ait" written by an earlier case must be
        // deleted for the case that has none.
        if (!c.sidecar)
            DeleteFileW(qvtest::nativeOf(dir_.path() + L"x.ait").c_str());
        ZurImageInfo got{};
        ASSERT_EQ(info(&got), ZUR_OK);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.cellsAcross, c.cellsAcross);
        EXPECT_EQ(got.cellsDown, c.cellsDown);
        EXPECT_EQ(got.cellWidth, c.cellWidth);
        EXPECT_EQ(got.cellHeight, c.cellHeight);
        EXPECT_EQ(got.flags, c.flags);
        EXPECT_EQ(got.blend, c.blend);
        zurFileClose(file_);
        file_ = nullptr;
    }
}

TEST_F(ZurImage, SidecarMistakesWarn)
{
    struct Case {
        const char* sidecar;
        const wchar_t* warning;
        uint32_t cellsAcross, blend;  // what was read before the mistake
    };
    const Case cases[] = {
        {"@prop cellCount = 2 2\n@prop sparkle blend = add\n",
         L"Warning: [_zurImageLoadCommonInfo] [line:2] 認識できないオプション(sparkle)", 2, 2},
        {"; note\n@draw cellCount = 2 2\n@prop blend = add\n",
         L"Warning: [_zurImageLoadCommonInfo] [line:2] 認識できないコマンド(@draw)", 1, 2},
        {"@prop blend = glow cellCount = 2 1\n", L"Warning: [_zurImageLoadCommonInfo] blendに指定された\"glow\"は認識できない",
         2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sidecar);
        ASSERT_NE(open(qvtest::EncodePng({64, 32, PNG_COLOR_TYPE_RGB_ALPHA}, rgbaSamples(64, 32)), c.sidecar), nullptr);
        // Capture starts after open, so only reports raised by info are compared.
        qvtest::ReportCapture reports(qvtest::ReportCapture::Errors::Record);
        ZurImageInfo got{};
        ASSERT_EQ(info(&got), ZUR_OK);
        // The expected fields show that an unknown option or command ends reading: blend keeps its
        // default even when "blend = add" follows. An unknown blend value keeps the default, and
        // cellCount after it is still read.
        EXPECT_EQ(reports.texts(ZUR_REPORT_WARNING), std::vector<std::wstring>{c.warning});
        EXPECT_EQ(got.cellsAcross, c.cellsAcross);
        EXPECT_EQ(got.blend, c.blend);
        zurFileClose(file_);
        file_ = nullptr;
    }
}

TEST_F(ZurImage, NotAPngIsRefused)
{
    Bytes png = qvtest::EncodePng({8, 8, PNG_COLOR_TYPE_RGB_ALPHA}, rgbaSamples(8, 8));
    // The 5-byte cut is shorter than the 8-byte PNG signature. The 20-byte cut ends inside the
    // IHDR chunk.
    const Bytes cases[] = {toBytes("GIF89a not a picture"), Bytes(png.begin(), png.begin() + 5),
                           Bytes(png.begin(), png.begin() + 20)};
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        ASSERT_NE(open(bytes), nullptr);
        ZurImageInfo got{};
        EXPECT_EQ(info(&got), ZUR_E_NOT_FOUND);
        uint32_t pixels[64];
        // Decode refuses the same bytes with the same code, even though info failed to fill got.
        EXPECT_EQ(_zurImagePngDecode(pixels, ZUR_IMAGE_A8R8G8B8, 32, 8, &got, 0, file_), ZUR_E_NOT_FOUND);
        zurFileClose(file_);
        file_ = nullptr;
    }
}

// Each destination pixel from the picture's 8-bit channels.
uint32_t expectedPixel(int kind, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // Each channel keeps only its top bits. For r = 0xAB, A4R4G4B4 keeps 0xA0 and shifts it to
    // 0xA00. The default R5G6B5 case keeps six bits of green and has no alpha.
    switch (kind) {
    case ZUR_IMAGE_A8R8G8B8: return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    case ZUR_IMAGE_A4R4G4B4: return (a & 0xF0u) << 8 | (r & 0xF0u) << 4 | (g & 0xF0u) | b >> 4;
    case ZUR_IMAGE_A1R5G5B5: return (a & 0x80u) << 8 | (r & 0xF8u) << 7 | (g & 0xF8u) << 2 | b >> 3;
    default: return (r & 0xF8u) << 8 | (g & 0xFCu) << 3 | b >> 3;
    }
}

TEST_F(ZurImage, DecodeTakesEachChannelsTopBits)
{
    struct Case {
        int kind;
        uint32_t bytes;
        int colorType;
        bool interlaced;
    };
    const Case cases[] = {
        {ZUR_IMAGE_A8R8G8B8, 4, PNG_COLOR_TYPE_RGB_ALPHA, false}, {ZUR_IMAGE_A4R4G4B4, 2, PNG_COLOR_TYPE_RGB_ALPHA, false},
        {ZUR_IMAGE_A1R5G5B5, 2, PNG_COLOR_TYPE_RGB_ALPHA, false}, {ZUR_IMAGE_R5G6B5, 2, PNG_COLOR_TYPE_RGB_ALPHA, false},
        {ZUR_IMAGE_A8R8G8B8, 4, PNG_COLOR_TYPE_RGB_ALPHA, true},  {ZUR_IMAGE_A8R8G8B8, 4, PNG_COLOR_TYPE_RGB, false},
    };
    // A 13-pixel row needs at most 52 bytes, so the 64-byte pitch leaves guard bytes that decoding
    // must not touch.
    const uint32_t width = 13, height = 7, pitch = 64;
    Bytes rgba = rgbaSamples(width, height);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " interlaced " << c.interlaced << " type "
                                        << c.colorType);
        Bytes samples;
        // For RGB pictures every fourth byte, the alpha, is dropped, and the expected alpha
        // becomes 255.
        for (size_t i = 0; i < rgba.size(); ++i)
            if (c.colorType == PNG_COLOR_TYPE_RGB_ALPHA || i % 4 != 3)
                samples.push_back(rgba[i]);
        ASSERT_NE(open(qvtest::EncodePng({width, height, c.colorType, c.interlaced}, samples)), nullptr);
        ZurImageInfo got{};
        ASSERT_EQ(info(&got), ZUR_OK);
        // One guard row below the picture and guard bytes right of each row.
        Bytes pixels(pitch * (height + 1), 0xCD);
        ASSERT_EQ(_zurImagePngDecode(pixels.data(), c.kind, pitch, height, &got, 0, file_), ZUR_OK);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* s = &rgba[(y * width + x) * 4];
                uint8_t alpha = c.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? s[3] : 255;
                uint32_t value = 0;
                // Copying c.bytes bytes into a zeroed value reads 2- and 4-byte pixels the same
                // way on a little-endian host.
                std::memcpy(&value, &pixels[y * pitch + x * c.bytes], c.bytes);
                ASSERT_EQ(value, expectedPixel(c.kind, s[0], s[1], s[2], alpha)) << x << "," << y;
            }
        // Picture rows are checked from their last written byte, and the extra row at y == height
        // is checked from byte 0.
        for (uint32_t y = 0; y <= height; ++y)
            for (uint32_t i = y < height ? width * c.bytes : 0; i < pitch; ++i)
                ASSERT_EQ(pixels[y * pitch + i], 0xCD) << "byte " << i << " of row " << y;
        zurFileClose(file_);
        file_ = nullptr;
    }
}

TEST_F(ZurImage, DecodeRefusesWhatItCannotWrite)
{
    struct Case {
        const char* name;
        int kind;
        uint32_t pitch, rows, flag;
        ZurResult result;
    };
    // A 16-pixel row needs exactly 64 bytes at 4 bytes per pixel and 32 at 2. Unknown kinds and a
    // set flag are refused with ZUR_E_NOT_FOUND, while a destination that is too small gets
    // ZUR_E_CREATE.
    const Case cases[] = {
        {"fits exactly", ZUR_IMAGE_A8R8G8B8, 64, 8, 0, ZUR_OK},
        {"16-bit fits", ZUR_IMAGE_R5G6B5, 32, 8, 0, ZUR_OK},
        {"kind 2", 2, 64, 8, 0, ZUR_E_NOT_FOUND},
        {"kind 7", 7, 64, 8, 0, ZUR_E_NOT_FOUND},
        {"flag set", ZUR_IMAGE_A8R8G8B8, 64, 8, 1, ZUR_E_NOT_FOUND},
        {"pitch one byte short", ZUR_IMAGE_A8R8G8B8, 63, 8, 0, ZUR_E_CREATE},
        {"16-bit pitch short", ZUR_IMAGE_A1R5G5B5, 31, 8, 0, ZUR_E_CREATE},
        {"one row short", ZUR_IMAGE_A8R8G8B8, 64, 7, 0, ZUR_E_CREATE},
    };
    Bytes png = qvtest::EncodePng({16, 8, PNG_COLOR_TYPE_RGB_ALPHA}, rgbaSamples(16, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(png), nullptr);
        ZurImageInfo got{};
        ASSERT_EQ(info(&got), ZUR_OK);
        // Exactly what the arguments allow, flush against the guarded page's end.
        qvtest::GuardedBytes pixels(Bytes(size_t(c.pitch) * c.rows, 0));
        EXPECT_EQ(_zurImagePngDecode(pixels.data(), c.kind, c.pitch, c.rows, &got, c.flag,
                                     file_),
                  c.result);
        zurFileClose(file_);
        file_ = nullptr;
    }
}

TEST_F(ZurImage, CutPictureFailsAndLeavesTheDestination)
{
    Bytes png = qvtest::EncodePng({16, 8, PNG_COLOR_TYPE_RGB_ALPHA}, rgbaSamples(16, 8));
    // Cutting at 33 bytes keeps the signature and the 25-byte IHDR chunk but no pixel data.
    // Cutting 13 bytes off the end removes the 12-byte IEND chunk and one byte more.
    for (size_t cut : {size_t(33), png.size() / 2, png.size() - 13}) {
        SCOPED_TRACE(cut);
        ASSERT_NE(open(Bytes(png.begin(), png.begin() + cut)), nullptr);
        ZurImageInfo got{};
        // The size is set by hand so decode is given the picture's dimensions without calling info
        // on the cut file.
        got.width = 16;
        got.height = 8;
        Bytes pixels(64 * 8, 0xCD);
        EXPECT_EQ(_zurImagePngDecode(pixels.data(), ZUR_IMAGE_A8R8G8B8, 64, 8, &got, 0, file_), ZUR_E_NOT_FOUND);
        // A failed decode must leave every destination byte unchanged.
        EXPECT_EQ(pixels, Bytes(64 * 8, 0xCD));
        zurFileClose(file_);
        file_ = nullptr;
    }
}

}  // namespace
