// The image object: a rectangle of pixels in one of eight formats, held in a
// counted buffer whose first pixel is 16-byte aligned. Readers, converters
// and writers reach rows only through GetTop, NextLine and AdvanceLine, so
// bottom-up images and borrowed memory work unchanged.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/DRef.h"

// 16-bit formats are one little-endian word per pixel; the others are bytes
// in the order named. Formats 1, 3, 6 and 7 have no alpha.
enum DIMG_FORMAT : uint32_t {
    DIMG_FORMAT_RGBA8888 = 0,  // bytes R, G, B, A
    DIMG_FORMAT_RGB888 = 1,    // bytes R, G, B
    DIMG_FORMAT_BGRA8888 = 2,  // bytes B, G, R, A
    DIMG_FORMAT_BGR888 = 3,    // bytes B, G, R
    DIMG_FORMAT_ARGB1555 = 4,  // bit 15 A, 10-14 R, 5-9 G, 0-4 B
    DIMG_FORMAT_ARGB4444 = 5,  // bits 12-15 A, 8-11 R, 4-7 G, 0-3 B
    DIMG_FORMAT_RGB565 = 6,    // bits 11-15 R, 5-10 G, 0-4 B
    DIMG_FORMAT_YCRCB888 = 7,  // bytes Y, Cr, Cb (full range)
};

namespace zolt {

// Image row y is memory row y. No addressing operation checks its arguments
// against the image's size.
class DImage : public DObject {
public:
    DImage() = default;
    DImage(const DImage&) = delete;
    DImage& operator=(const DImage&) = delete;

    // Allocates height x pitch + 16 bytes (not cleared); pitch 0 asks for
    // width x bytes per pixel rounded up to 4. With the current height and
    // pitch it only relabels width and format, keeping buffer and bytes.
    // Fails, changing nothing, on a zero size, a format above 7, a pitch too
    // small for the width, sizes that do not fit in 32 bits, or a buffer of
    // another shape still present (Free it first).
    virtual bool Create(uint32_t width, uint32_t height, uint32_t pitch, DIMG_FORMAT format);
    virtual bool Create(uint32_t width, uint32_t height, DIMG_FORMAT format);
    // Drops the pixels and zeroes the sizes, keeping the format; false when
    // there were none.
    virtual bool Free();

    virtual uint32_t GetWidth() const { return m_width; }
    virtual uint32_t GetHeight() const { return m_height; }
    virtual uint32_t GetPitch() const { return m_pitch; }
    virtual uint32_t GetBitCount() const { return m_bitCount; }
    virtual uint32_t GetByteCount() const { return m_byteCount; }
    virtual DIMG_FORMAT GetFormat() const { return m_format; }

    // Pixel (x, y) counted from the row-0 address p.
    virtual uint8_t* GetAddress(uint8_t* p, int32_t x, int32_t y);
    virtual const uint8_t* GetAddress(const uint8_t* p, int32_t x, int32_t y) const;
    virtual uint8_t* GetPixel(int32_t x, int32_t y);
    virtual const uint8_t* GetPixel(int32_t x, int32_t y) const;
    // The row n image rows after row address p, and the next one.
    virtual uint8_t* AdvanceLine(uint8_t* p, int32_t n) const;
    virtual uint8_t* NextLine(uint8_t* p) const;
    virtual uint8_t* Lock() { return GetTop(); }
    virtual uint8_t* LockBuffer() { return GetBuffer(); }
    // Address of image row 0; opens every pixel access, Unlock closes it.
    virtual uint8_t* GetTop();
    virtual const uint8_t* GetTop() const;
    // Memory row 0: the rows in storage order.
    virtual uint8_t* GetBuffer() { return m_buffer.Get(); }
    virtual const uint8_t* GetBuffer() const { return m_buffer.Get(); }
    virtual void Unlock() const {}

    const uint8_t* AdvanceLine(const uint8_t* p, int32_t n) const
    {
        return AdvanceLine(const_cast<uint8_t*>(p), n);
    }
    const uint8_t* NextLine(const uint8_t* p) const { return NextLine(const_cast<uint8_t*>(p)); }

protected:
    // Bits and bytes per pixel of the format, and the pitch, where 0 asks for
    // width x bytes per pixel rounded up to 4. False on a zero size, a format
    // above 7 or a default pitch that does not fit in 32 bits.
    static bool _Layout(uint32_t width, uint32_t height, DIMG_FORMAT format, uint32_t& pitch,
                        uint32_t& bitCount, uint32_t& byteCount);
    void _Store(uint32_t width, uint32_t height, uint32_t pitch, DIMG_FORMAT format,
                uint32_t bitCount, uint32_t byteCount);

    // Element address: the first pixel, not the allocation's start.
    DRef<uint8_t> m_buffer;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_pitch = 0;
    uint32_t m_bitCount = 0;
    uint32_t m_byteCount = 0;
    DIMG_FORMAT m_format = DIMG_FORMAT_RGBA8888;
};

// Rows stored bottom-up, as bitmap files keep them: image row y is memory row
// height - 1 - y, so NextLine walks backwards through memory.
class DImageReverse : public DImage {
public:
    using DImage::AdvanceLine;
    using DImage::NextLine;

    uint8_t* GetAddress(uint8_t* p, int32_t x, int32_t y) override;
    const uint8_t* GetAddress(const uint8_t* p, int32_t x, int32_t y) const override;
    uint8_t* GetPixel(int32_t x, int32_t y) override;
    const uint8_t* GetPixel(int32_t x, int32_t y) const override;
    uint8_t* AdvanceLine(uint8_t* p, int32_t n) const override;
    uint8_t* NextLine(uint8_t* p) const override;
    uint8_t* GetTop() override;
    const uint8_t* GetTop() const override;
};

// Describes pixel memory owned by someone else, such as a locked texture
// level. The memory must stay valid while the holder is used.
class DImageHolder : public DImage {
public:
    // Takes a counted copy of the reference and describes its memory; pitch 0
    // means the default pitch and the pitch is not checked against the width.
    // Fails, changing nothing, on a zero size or a format above 7.
    bool AttachBuffer(const DRef<uint8_t>& buffer, uint32_t width, uint32_t height, uint32_t pitch,
                      DIMG_FORMAT format);
    // The same over raw memory, which the holder never frees.
    bool Attach(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                DIMG_FORMAT format);
};

}  // namespace zolt
