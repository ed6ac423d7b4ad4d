/*
 * Checks the layout rules of DImage and DImageHolder. Create with pitch 0 rounds the row bytes up
 * to a multiple of 4, places the buffer on a 16-byte boundary 1 to 16 bytes into its allocation,
 * refuses bad sizes and formats without touching the image, and reuses a buffer only when height
 * and pitch stay the same. Free clears the geometry but keeps the format. The addressing tests
 * walk rows top-down in DImage and bottom-up in DImageReverse, and the holder tests attach outside
 * memory, with reference counts on a shared block.
 */
#include "image/DImage.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using zolt::DImage;
using zolt::DImageHolder;
using zolt::DImageReverse;

// Exposes where the allocation behind the pixel buffer starts.
struct PeekImage : DImage {
    // The count block of `m_buffer` holds the allocation's true start; its distance to GetBuffer
    // is the alignment skip.
    uintptr_t AllocationStart() const
    {
        return reinterpret_cast<uintptr_t>(m_buffer.GetCountBlock()->block);
    }
};

// The first value above 7; Create and Attach are both expected to refuse it.
const DIMG_FORMAT kBadFormat = static_cast<DIMG_FORMAT>(8);

TEST(DImageCreate, PitchAndAlignment)
{
    // Pitch 0 asks for the default, the row bytes rounded up to 4: one BGR pixel is 3 bytes and
    // becomes 4, three RGB565 pixels are 6 and become 8; an explicit pitch such as 13 is kept.
    struct Case {
        const char* name;
        uint32_t width, height, pitch;
        DIMG_FORMAT format;
        uint32_t wantPitch, wantBits, wantBytes;
    } cases[] = {
        {"1x1 BGR, default pitch rounds 3 up to 4", 1, 1, 0, DIMG_FORMAT_BGR888, 4, 24, 3},
        {"5 RGBA pixels need no rounding", 5, 2, 0, DIMG_FORMAT_RGBA8888, 20, 32, 4},
        {"3 16-bit pixels round 6 up to 8", 3, 7, 0, DIMG_FORMAT_RGB565, 8, 16, 2},
        {"YCrCb is 24-bit", 2, 2, 0, DIMG_FORMAT_YCRCB888, 8, 24, 3},
        {"explicit pitch is kept, odd or not", 3, 3, 13, DIMG_FORMAT_ARGB1555, 13, 16, 2},
        {"pitch exactly the row", 4, 1, 12, DIMG_FORMAT_RGB888, 12, 24, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeekImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.pitch, c.format));
        EXPECT_EQ(c.wantPitch, image.GetPitch());
        EXPECT_EQ(c.wantBits, image.GetBitCount());
        EXPECT_EQ(c.wantBytes, image.GetByteCount());
        EXPECT_EQ(c.format, image.GetFormat());
        EXPECT_EQ(c.width, image.GetWidth());
        EXPECT_EQ(c.height, image.GetHeight());
        // The buffer sits on a 16-byte boundary but never at the allocation's first byte: an
        // allocation at 0x1000 yields a buffer at 0x1010, a skip of 16, and one at 0x1001 yields
        // the same address, a skip of 15.
        uintptr_t first = reinterpret_cast<uintptr_t>(image.GetBuffer());
        EXPECT_EQ(0u, first % 16);
        uintptr_t skip = first - image.AllocationStart();
        EXPECT_GE(skip, 1u);
        EXPECT_LE(skip, 16u);
        // The whole last row must lie inside height x pitch + 16 bytes.
        std::memset(image.GetBuffer(), 0x5A, size_t(c.height) * image.GetPitch());
    }
}

TEST(DImageCreate, RefusesAndChangesNothing)
{
    // Some cases fail only by overflow: 0x40000001 RGBA pixels need 0x100000004 row bytes, and
    // 0x10000 x 0x10000 x 4 is 2^34, both past 32 bits; ten RGBA pixels need 40 bytes, more than a
    // pitch of 28.
    struct Case {
        const char* name;
        uint32_t width, height, pitch;
        DIMG_FORMAT format;
    } cases[] = {
        {"width 0", 0, 4, 0, DIMG_FORMAT_RGBA8888},
        {"height 0", 4, 0, 0, DIMG_FORMAT_RGBA8888},
        {"format 8", 4, 4, 0, kBadFormat},
        {"format far above 7", 4, 4, 0, static_cast<DIMG_FORMAT>(0xFFFFFFFFu)},
        {"40 bytes of pixels in a pitch of 28", 10, 10, 28, DIMG_FORMAT_RGBA8888},
        {"row bytes overflow 32 bits", 0x40000001u, 1, 0, DIMG_FORMAT_RGBA8888},
        {"buffer size overflows 32 bits", 0x10000u, 0x10000u, 0, DIMG_FORMAT_RGBA8888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DImage fresh;
        EXPECT_FALSE(fresh.Create(c.width, c.height, c.pitch, c.format));
        EXPECT_EQ(nullptr, fresh.GetBuffer());
        EXPECT_EQ(0u, fresh.GetByteCount());

        // A failed call on an image that has pixels keeps its whole layout,
        // bytes per pixel included, so its buffer is still read correctly.
        DImage image;
        // Four 2-byte pixels give the default pitch of 8 checked below.
        ASSERT_TRUE(image.Create(4, 8, DIMG_FORMAT_ARGB1555));
        uint8_t* buffer = image.GetBuffer();
        EXPECT_FALSE(image.Create(c.width, c.height, c.pitch, c.format));
        EXPECT_EQ(buffer, image.GetBuffer());
        EXPECT_EQ(4u, image.GetWidth());
        EXPECT_EQ(8u, image.GetHeight());
        EXPECT_EQ(8u, image.GetPitch());
        EXPECT_EQ(16u, image.GetBitCount());
        EXPECT_EQ(2u, image.GetByteCount());
        EXPECT_EQ(DIMG_FORMAT_ARGB1555, image.GetFormat());
    }
}

TEST(DImageCreate, SameHeightAndPitchRelabelsInPlace)
{
    DImage image;
    // Four RGBA pixels and eight ARGB1555 pixels both fill a 16-byte row, so with the height of 8
    // kept the next Create reuses the buffer and leaves its bytes untouched.
    ASSERT_TRUE(image.Create(4, 8, DIMG_FORMAT_RGBA8888));
    uint8_t* buffer = image.GetBuffer();
    std::memset(buffer, 0x3C, 8 * 16);

    ASSERT_TRUE(image.Create(8, 8, 0, DIMG_FORMAT_ARGB1555));
    EXPECT_EQ(buffer, image.GetBuffer());
    EXPECT_EQ(8u, image.GetWidth());
    EXPECT_EQ(16u, image.GetPitch());
    EXPECT_EQ(2u, image.GetByteCount());
    EXPECT_EQ(DIMG_FORMAT_ARGB1555, image.GetFormat());
    for (int i = 0; i < 8 * 16; ++i)
        ASSERT_EQ(0x3C, buffer[i]) << "byte " << i;

    // Another height needs the buffer freed first.
    EXPECT_FALSE(image.Create(4, 9, 0, DIMG_FORMAT_RGBA8888));
    EXPECT_EQ(buffer, image.GetBuffer());
    EXPECT_EQ(DIMG_FORMAT_ARGB1555, image.GetFormat());
    ASSERT_TRUE(image.Free());
    EXPECT_TRUE(image.Create(4, 9, 0, DIMG_FORMAT_RGBA8888));
    EXPECT_EQ(9u, image.GetHeight());
}

TEST(DImageFree, KeepsFormatAndFailsWhenEmpty)
{
    DImage image;
    // Free reports false when there is no buffer.
    EXPECT_FALSE(image.Free());
    ASSERT_TRUE(image.Create(3, 2, DIMG_FORMAT_YCRCB888));
    EXPECT_TRUE(image.Free());
    EXPECT_EQ(nullptr, image.GetBuffer());
    EXPECT_EQ(0u, image.GetWidth());
    EXPECT_EQ(0u, image.GetHeight());
    EXPECT_EQ(0u, image.GetPitch());
    EXPECT_EQ(0u, image.GetBitCount());
    EXPECT_EQ(0u, image.GetByteCount());
    // The format survives Free while the geometry and sizes all go to 0.
    EXPECT_EQ(DIMG_FORMAT_YCRCB888, image.GetFormat());
    EXPECT_FALSE(image.Free());
}

TEST(DImageAddressing, TopDown)
{
    DImage image;
    // With pitch 20 and 3 bytes per pixel, pixel (2, 1) is 2 x 3 + 1 x 20 = 26 bytes in, and three
    // lines down is 60.
    ASSERT_TRUE(image.Create(3, 4, 20, DIMG_FORMAT_RGB888));
    uint8_t* buffer = image.GetBuffer();
    EXPECT_EQ(buffer, image.GetTop());
    EXPECT_EQ(buffer, image.Lock());
    EXPECT_EQ(buffer + 20, image.NextLine(buffer));
    EXPECT_EQ(buffer + 60, image.AdvanceLine(buffer, 3));
    EXPECT_EQ(buffer + 2 * 3 + 1 * 20, image.GetPixel(2, 1));
    EXPECT_EQ(buffer + 1 * 3 + 2 * 20, image.GetAddress(buffer, 1, 2));
}

TEST(DImageAddressing, ReverseWalksBottomUp)
{
    DImageReverse image;
    // The default pitch is 2 x 4 = 8 and image row 0 is the last row in memory, 16 bytes in;
    // NextLine steps back one pitch, and GetAddress(top, 1, 1) is top + 4 - 8.
    ASSERT_TRUE(image.Create(2, 3, 0, DIMG_FORMAT_BGRA8888));
    const uint32_t pitch = image.GetPitch();
    uint8_t* buffer = image.GetBuffer();
    uint8_t* top = image.GetTop();
    EXPECT_EQ(buffer + 2 * pitch, top);
    EXPECT_EQ(top, image.Lock());
    // LockBuffer gives the start of memory, Lock the image's top row.
    EXPECT_EQ(buffer, image.LockBuffer());
    EXPECT_EQ(buffer + pitch, image.NextLine(top));
    EXPECT_EQ(buffer, image.AdvanceLine(top, 2));
    EXPECT_EQ(buffer, image.GetPixel(0, 2));
    EXPECT_EQ(buffer + 2 * pitch + 4, image.GetPixel(1, 0));
    EXPECT_EQ(top + 4 - pitch, image.GetAddress(top, 1, 1));

    // Through the base class and on a const image the same rows come back.
    const DImage& base = image;
    EXPECT_EQ(top, base.GetTop());
    EXPECT_EQ(buffer + pitch, base.NextLine(static_cast<const uint8_t*>(top)));
    EXPECT_EQ(buffer, base.GetPixel(0, 2));
}

TEST(DImageHolderAttach, DescribesForeignMemory)
{
    zolt::DRef<uint8_t> block;
    block.Create(64);
    {
        DImageHolder holder;
        // A counted reference is shared, not copied.
        ASSERT_TRUE(holder.AttachBuffer(block, 4, 4, 0, DIMG_FORMAT_RGBA8888));
        EXPECT_EQ(block.Get(), holder.GetTop());
        // Two owners now: the test's reference and the holder's.
        EXPECT_EQ(2, block.GetCount());

        uint8_t raw[64];
        // The pitch is not checked against the width.
        ASSERT_TRUE(holder.Attach(raw, 8, 2, 4, DIMG_FORMAT_RGB565));
        EXPECT_EQ(raw, holder.GetTop());
        EXPECT_EQ(4u, holder.GetPitch());
        EXPECT_EQ(16u, holder.GetBitCount());
        EXPECT_EQ(raw + 4, holder.NextLine(raw));

        // Pitch 0 takes the default: 5 RGB888 pixels are 15 bytes, rounded up to 16.
        ASSERT_TRUE(holder.Attach(raw, 5, 2, 0, DIMG_FORMAT_RGB888));
        EXPECT_EQ(16u, holder.GetPitch());

        // Refused attaches leave the earlier attach in place.
        EXPECT_FALSE(holder.Attach(raw, 5, 2, 0, kBadFormat));
        EXPECT_FALSE(holder.Attach(raw, 0, 2, 0, DIMG_FORMAT_RGB888));
        EXPECT_FALSE(holder.Attach(raw, 5, 0, 0, DIMG_FORMAT_RGB888));
        EXPECT_EQ(raw, holder.GetTop());
        EXPECT_EQ(DIMG_FORMAT_RGB888, holder.GetFormat());

        // An empty reference is accepted too.
        EXPECT_TRUE(holder.AttachBuffer(zolt::DRef<uint8_t>(), 1, 1, 0, DIMG_FORMAT_RGBA8888));
        EXPECT_EQ(nullptr, holder.GetTop());
        // The empty reference replaced the holder's share of `block`; attaching it again takes one
        // back.
        EXPECT_EQ(1, block.GetCount());
        EXPECT_TRUE(holder.AttachBuffer(block, 4, 4, 0, DIMG_FORMAT_RGBA8888));
        EXPECT_EQ(2, block.GetCount());
    }
    // The holder gives up its reference when the scope ends.
    EXPECT_EQ(1, block.GetCount());
}

}  // namespace
