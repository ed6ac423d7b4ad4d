/*
 * Lays out and addresses the image object's pixels. _Layout derives bytes per pixel and a default
 * pitch, _Store records the shape, and Create allocates an aligned buffer only when the shape
 * changes. DImageHolder reuses the same two steps to describe memory it is given. DImageReverse
 * mirrors DImage's addressing with the row term negated and GetTop moved to the last memory row,
 * so code walking rows from GetTop with NextLine reads either kind top to bottom.
 */
#include "image/DImage.h"

#include <cstddef>

namespace zolt {

bool DImage::_Layout(uint32_t width, uint32_t height, DIMG_FORMAT format, uint32_t& pitch,
                     uint32_t& bitCount, uint32_t& byteCount)
{
    // Indexed by format value; the bytes per pixel computed below round these up to 4, 3 or 2.
    static const uint32_t kBits[8] = {32, 24, 32, 24, 16, 16, 16, 24};
    if (width == 0 || height == 0 || format > 7)
        return false;
    bitCount = kBits[format];
    byteCount = (bitCount + 7) / 8;
    if (pitch == 0) {
        // Example: width 5 in a 3-byte format gives 15 bytes, rounded up to 16.
        uint64_t rounded = (uint64_t(width) * byteCount + 3) & ~uint64_t(3);
        if (rounded > 0xFFFFFFFFu)
            return false;
        pitch = static_cast<uint32_t>(rounded);
    }
    return true;
}

void DImage::_Store(uint32_t width, uint32_t height, uint32_t pitch, DIMG_FORMAT format,
                    uint32_t bitCount, uint32_t byteCount)
{
    m_width = width;
    m_height = height;
    m_pitch = pitch;
    m_bitCount = bitCount;
    m_byteCount = byteCount;
    m_format = format;
}

bool DImage::Create(uint32_t width, uint32_t height, uint32_t pitch, DIMG_FORMAT format)
{
    // Nothing is stored before every check has passed: an image that keeps
    // its old buffer must keep the pixel size that buffer was laid out for.
    uint32_t bitCount, byteCount;
    if (!_Layout(width, height, format, pitch, bitCount, byteCount))
        return false;
    // Checks explicit pitches too; a default pitch always passes.
    if (uint64_t(width) * byteCount > pitch)
        return false;

    // Only height and pitch fix the buffer's size, so a matching call reuses it even when width or
    // format change.
    if (height == m_height && pitch == m_pitch) {
        _Store(width, height, pitch, format, bitCount, byteCount);
        return true;
    }
    if (!m_buffer.IsEmpty())
        return false;

    // The 16 spare bytes cover the alignment skip computed below, which is 1 to 16.
    uint64_t bytes = uint64_t(height) * pitch + 16;
    if (bytes > 0xFFFFFFFFu)
        return false;
    DRef<uint8_t> block;
    block.Create(static_cast<uint32_t>(bytes));
    // The first pixel sits on the first 16-byte boundary strictly above the
    // allocation's start; the count block keeps the start for freeing.
    ptrdiff_t skip = 16 - static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(block.Get()) % 16);
    // An allocation that is 8 modulo 16 is moved 8 bytes; an already aligned one is moved a full
    // 16.
    m_buffer = DRef<uint8_t>::Offset(block, skip);
    _Store(width, height, pitch, format, bitCount, byteCount);
    return true;
}

bool DImage::Create(uint32_t width, uint32_t height, DIMG_FORMAT format)
{
    return Create(width, height, 0, format);
}

bool DImage::Free()
{
    if (m_buffer.IsEmpty())
        return false;
    m_buffer.Reset();
    m_width = m_height = m_pitch = m_bitCount = m_byteCount = 0;
    return true;
}

uint8_t* DImage::GetAddress(uint8_t* p, int32_t x, int32_t y)
{
    // Neither argument is checked, and negative x or y give addresses before p.
    return p + ptrdiff_t(x) * m_byteCount + ptrdiff_t(y) * m_pitch;
}

const uint8_t* DImage::GetAddress(const uint8_t* p, int32_t x, int32_t y) const
{
    return p + ptrdiff_t(x) * m_byteCount + ptrdiff_t(y) * m_pitch;
}

uint8_t* DImage::GetPixel(int32_t x, int32_t y)
{
    return GetAddress(m_buffer.Get(), x, y);
}

const uint8_t* DImage::GetPixel(int32_t x, int32_t y) const
{
    return GetAddress(static_cast<const uint8_t*>(m_buffer.Get()), x, y);
}

uint8_t* DImage::AdvanceLine(uint8_t* p, int32_t n) const
{
    return p + ptrdiff_t(n) * m_pitch;
}

uint8_t* DImage::NextLine(uint8_t* p) const
{
    // Moves one whole pitch, which may include padding past the row's last pixel.
    return p + m_pitch;
}

uint8_t* DImage::GetTop()
{
    return m_buffer.Get();
}

const uint8_t* DImage::GetTop() const
{
    return m_buffer.Get();
}

// --- DImageReverse ---------------------------------------------------------

uint8_t* DImageReverse::GetAddress(uint8_t* p, int32_t x, int32_t y)
{
    // p is the address of image row 0, so later image rows lie at lower addresses.
    return p + ptrdiff_t(x) * m_byteCount - ptrdiff_t(y) * m_pitch;
}

const uint8_t* DImageReverse::GetAddress(const uint8_t* p, int32_t x, int32_t y) const
{
    return p + ptrdiff_t(x) * m_byteCount - ptrdiff_t(y) * m_pitch;
}

uint8_t* DImageReverse::GetPixel(int32_t x, int32_t y)
{
    // Example: with height 4, image row 0 is memory row 3 and image row 3 is memory row 0.
    return m_buffer.Get() + ptrdiff_t(x) * m_byteCount + (ptrdiff_t(m_height) - 1 - y) * m_pitch;
}

const uint8_t* DImageReverse::GetPixel(int32_t x, int32_t y) const
{
    return const_cast<DImageReverse*>(this)->GetPixel(x, y);
}

uint8_t* DImageReverse::AdvanceLine(uint8_t* p, int32_t n) const
{
    return p - ptrdiff_t(n) * m_pitch;
}

uint8_t* DImageReverse::NextLine(uint8_t* p) const
{
    return p - m_pitch;
}

uint8_t* DImageReverse::GetTop()
{
    return m_buffer.Get() + (ptrdiff_t(m_height) - 1) * m_pitch;
}

const uint8_t* DImageReverse::GetTop() const
{
    return const_cast<DImageReverse*>(this)->GetTop();
}

// --- DImageHolder ----------------------------------------------------------

bool DImageHolder::AttachBuffer(const DRef<uint8_t>& buffer, uint32_t width, uint32_t height,
                                uint32_t pitch, DIMG_FORMAT format)
{
    uint32_t bitCount, byteCount;
    if (!_Layout(width, height, format, pitch, bitCount, byteCount))
        return false;
    m_buffer = buffer;
    _Store(width, height, pitch, format, bitCount, byteCount);
    return true;
}

bool DImageHolder::Attach(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch,
                          DIMG_FORMAT format)
{
    return AttachBuffer(DRef<uint8_t>(pixels), width, height, pitch, format);
}

}  // namespace zolt
