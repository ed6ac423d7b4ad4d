// Image files: one entry reads any supported file, trying the readers in a
// fixed order; the bitmap writer makes screenshots. Every reader starts at
// offset 0 of the file object's window and expects an empty image.
#pragma once

#include <cstdint>

#include "base/DFile.h"
#include "image/DImage.h"

// Bitmap, then PNG and YKI, then JPEG, then the Susie plug-ins; the first
// picture decoded wins. The image is emptied after each reader that fails, so
// the next one can create it and a failed load leaves it empty. When all
// fail, one "Load Error" debug line and false. Never throws for a bad file,
// whatever the file's throw flag.
bool DimgLoad(zolt::DFile& file, zolt::DImage& image);

// Writes the image as a bottom-up 24-bit bitmap. On failure the bytes already
// written stay; with the file's throw flag set the DExceptFile goes on to the
// caller, otherwise a "Write Error" debug line and false.
bool DimgWriteBitmap(zolt::DFile& file, const zolt::DImage& image);

// ---------------------------------------------------------------------------
// The readers (image, file) -> bool
// ---------------------------------------------------------------------------

// BMP with 8, 24 or 32 bits per pixel and an info header of at least 40
// bytes into format 0. A damaged file leaves the image empty again.
bool _DimgLoadBitmap(zolt::DImage& image, zolt::DFile& file);

// PNG and YKI into format 0 (with alpha, delivered as 255 - the file's alpha)
// or format 1. A damaged stream writes one "[Error] " debug line and leaves
// the image empty; an ancillary chunk that libpng drops with a warning (bad
// CRC, a colour profile it dislikes) is skipped quietly.
bool _DimgLoadYKI(zolt::DImage& image, zolt::DFile& file);

// JPEG into format 1 with the floating-point inverse DCT; quiet on failure,
// which leaves the image empty. Data that ends early still loads, the missing
// rows filled by the decoder, unless the file is far too small for the size
// its header declares; more than 16384 pixels on a side is refused too.
bool _DimgLoadJpeg(zolt::DImage& image, zolt::DFile& file);

// Through the first Susie plug-in that accepts the file's head, at offset 0
// or 128, into format 3. Without plug-ins it always fails.
bool _DSusieLoad(zolt::DImage& image, zolt::DFile& file);

// Susie image plug-ins beside the executable: loaded by DInit (app/AppEntry.h),
// unloaded last by the entry point.
bool _DSusieInit();
void _DSusieTerm();
// Loads the "*.spi" plug-ins of one folder, named in UTF-16 so that any name
// will do; _DSusieInit passes the executable's and _DSusieTerm unloads them
// all.
void _DSusieInitFolder(const wchar_t* folder);

// ---------------------------------------------------------------------------
// Bitmap headers, little-endian; a short transfer throws DExceptFile
// ---------------------------------------------------------------------------

struct DimgBitmapFileHeader {
    uint16_t type = 0;
    uint32_t size = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t offBits = 0;
};

struct DimgBitmapInfoHeader {
    uint32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t clrUsed = 0;
    uint32_t clrImportant = 0;
};

void _DimgReadFileHeader(zolt::DFile& file, DimgBitmapFileHeader& header);
void _DimgReadInfoHeader(zolt::DFile& file, DimgBitmapInfoHeader& header);
void _DimgWriteFileHeader(zolt::DFile& file, const DimgBitmapFileHeader& header);
void _DimgWriteInfoHeader(zolt::DFile& file, const DimgBitmapInfoHeader& header);

// The bytes from the file's position to the end of its window, or -1 when
// either is unknown. A loose file can be positioned past its end (a seek
// there succeeds): nothing is left then, never a negative count.
inline int64_t DimgBytesLeft(zolt::DFile& file)
{
    const int32_t size = file.GetSize();
    const int32_t position = file.Tell();
    if (size < 0 || position < 0)
        return -1;
    return position < size ? int64_t(size) - position : 0;
}

// Turns the file's throw flag off for a reader's duration: a reader sees
// failed reads as results, so a caller's flag cannot make DimgLoad throw.
class DimgQuietFile {
public:
    explicit DimgQuietFile(zolt::DFile& file) : m_file(file), m_old(file.SetThrow(false)) {}
    ~DimgQuietFile() { m_file.SetThrow(m_old); }
    DimgQuietFile(const DimgQuietFile&) = delete;
    DimgQuietFile& operator=(const DimgQuietFile&) = delete;

private:
    zolt::DFile& m_file;
    bool m_old;
};
