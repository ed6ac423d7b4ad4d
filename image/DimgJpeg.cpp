// JPEG files through libjpeg. Every fatal library error becomes DExceptFile,
// thrown from the error manager straight through the library, and nothing
// is ever printed; the source manager reads the file object in blocks.
#include "image/DimgLoad.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "base/DExcept.h"

using zolt::DExceptFile;
using zolt::DFile;
using zolt::DImage;

namespace {

constexpr int32_t kJpegBlockBytes = 4096;
constexpr JDIMENSION kMostSide = 16384;

// Whether `fileBytes` of data can describe the picture the frame header
// declares, judged before anything is sized by it. Every 8 x 8 block of
// every component is coded (edge blocks of interleaved scans even more), and
// with Huffman coding no block takes fewer than 2 bits in a baseline file
// (a DC difference and an end-of-block, at least one bit each) or 1 bit in
// a progressive one (the DC difference of its first scan; AC scans can cover
// thousands of blocks with one end-of-band run). Fewer bytes than that are
// no real picture, only a header asking for memory.
bool DataCanDescribe(const jpeg_decompress_struct& info, int64_t fileBytes)
{
    if (info.image_width > kMostSide || info.image_height > kMostSide)
        return false;
    if (fileBytes < 0)
        return true;  // size unknown: the side limit alone
    uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i)
        blocks += uint64_t(info.comp_info[i].width_in_blocks) * info.comp_info[i].height_in_blocks;
    const uint64_t leastBits = blocks * (info.progressive_mode ? 1 : 2);
    return uint64_t(fileBytes) * 8 >= leastBits;
}

}  // namespace

// libjpeg's source manager first, so the library's pointer is ours too.
struct _DimgJpegSource {
    jpeg_source_mgr pub;
    DFile* file;
    zolt::DRef<uint8_t> buffer;
    bool startOfFile;
};

namespace {

_DimgJpegSource& Source(j_decompress_ptr info)
{
    return *reinterpret_cast<_DimgJpegSource*>(info->src);
}

void OutputNothing(j_common_ptr) {}

void TermSource(j_decompress_ptr) {}

}  // namespace

void _DimgJpegErrorExit(j_common_ptr)
{
    throw DExceptFile();
}

void _DimgJpegInitSource(j_decompress_ptr info)
{
    _DimgJpegSource& source = Source(info);
    source.startOfFile = true;
    source.file->Seek(0, DFile::kBegin);
}

boolean _DimgJpegFillInput(j_decompress_ptr info)
{
    _DimgJpegSource& source = Source(info);
    int32_t got = source.file->Read(source.buffer.Get(), kJpegBlockBytes);
    if (got <= 0) {
        if (source.startOfFile)
            ERREXIT(info, JERR_INPUT_EMPTY);
        // Data that ends early decodes to its end as if the image ended here.
        WARNMS(info, JWRN_JPEG_EOF);
        source.buffer[0] = 0xFF;
        source.buffer[1] = JPEG_EOI;
        got = 2;
    }
    source.pub.next_input_byte = source.buffer.Get();
    source.pub.bytes_in_buffer = size_t(got);
    source.startOfFile = false;
    return TRUE;
}

void _DimgJpegSkipInput(j_decompress_ptr info, long count)
{
    _DimgJpegSource& source = Source(info);
    if (count <= 0)
        return;
    if (size_t(count) <= source.pub.bytes_in_buffer) {
        source.pub.next_input_byte += count;
        source.pub.bytes_in_buffer -= size_t(count);
        return;
    }
    const int64_t beyond = int64_t(count) - int64_t(source.pub.bytes_in_buffer);
    if (beyond > INT32_MAX || !source.file->Seek(int32_t(beyond), DFile::kCurrent))
        throw DExceptFile();
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
}

bool _DimgLoadJpeg(DImage& image, DFile& file)
{
    DimgQuietFile quiet(file);
    jpeg_decompress_struct info{};  // a null memory manager makes an early destroy safe
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    errors.error_exit = _DimgJpegErrorExit;
    errors.output_message = OutputNothing;

    _DimgJpegSource source{};
    bool ok = false;
    bool locked = false;
    try {
        jpeg_create_decompress(&info);
        source.file = &file;
        source.buffer.Create(kJpegBlockBytes);
        source.pub.init_source = _DimgJpegInitSource;
        source.pub.fill_input_buffer = _DimgJpegFillInput;
        source.pub.skip_input_data = _DimgJpegSkipInput;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = TermSource;
        info.src = &source.pub;

        jpeg_read_header(&info, TRUE);
        // Before jpeg_start_decompress, which sizes libjpeg's own buffers
        // (for a progressive file, every coefficient of the picture).
        if (!DataCanDescribe(info, file.GetSize()))
            throw DExceptFile();
        info.out_color_space = JCS_RGB;
        info.dct_method = JDCT_FLOAT;
        jpeg_start_decompress(&info);
        if (image.Create(info.output_width, info.output_height, DIMG_FORMAT_RGB888)) {
            image.GetTop();
            locked = true;
            while (info.output_scanline < info.output_height) {
                JSAMPROW row = image.GetPixel(0, int32_t(info.output_scanline));
                jpeg_read_scanlines(&info, &row, 1);
            }
            jpeg_finish_decompress(&info);
            ok = true;
        }
    } catch (const DExceptFile&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;  // a picture too large for memory is a failed read too
    }
    jpeg_destroy_decompress(&info);
    if (locked) {
        image.Unlock();
        // Rows decoded before a fatal error are no picture: the image is
        // empty again for the next reader.
        if (!ok)
            image.Free();
    }
    return ok;
}
