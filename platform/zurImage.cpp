/*
 * Reads PNG images through the file layer with libpng, plus an optional .ait text sidecar of
 * "@prop" options. zurImageInit points the shared hooks at the two PNG functions. The info hook
 * checks the signature and reads width and height; then _zurImageLoadCommonInfo applies the
 * defaults and sidecar options and derives the cell size and flags. The decode hook decodes the
 * whole image to B, G, R, A bytes, then converts each row into one of four pixel formats. Both
 * rewind the handle, so they can run one after the other on it.
 */
#include "platform/zurImage.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <png.h>

#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

bool started;
bool exitRegistered;
ZurImageHooks hooks;

const char* const infoTag = "_zurImageLoadCommonInfo";
const wchar_t* const blendNames[] = {L"none", L"test", L"alpha", L"add", L"addalpha", L"mul", L"rmul"};
constexpr uint32_t tokenCapacity = 256;

// ---- PNG over the file layer ----------------------------------------------------------------------
// libpng leaves a function by longjmp, so nothing between setjmp and the end
// of a decode may own a resource with a destructor: buffers are plain blocks
// released after setjmp's second return too.

void readFromFile(png_structp png, png_bytep out, png_size_t count)
{
    // A short or failed read raises png_error, which leaves by longjmp, so a normal return means
    // count bytes arrived. Counts above 32 bits cannot pass to zurFileRead and fail as I/O errors.
    auto* file = static_cast<ZurFile*>(png_get_io_ptr(png));
    uint32_t got = 0;
    zurFileLock();
    ZurResult result = count <= 0xFFFFFFFFu ? zurFileRead(file, out, static_cast<uint32_t>(count), &got) : ZUR_E_IO;
    zurFileUnlock();
    if (result < 0 || got != count)
        png_error(png, "can't read data");
}

void quietError(png_structp png, png_const_charp)
{
    // Jumps back to the caller's setjmp without printing anything; that branch turns the failure
    // into a result code.
    png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) {}

// Seeks to the start and checks the 8-byte signature.
bool readSignature(ZurFile* file)
{
    uint8_t signature[8];
    uint32_t got = 0;
    zurFileLock();
    // Rewinding first lets info and decode run on one handle in turn. png_set_sig_bytes in
    // makeReader tells libpng these 8 bytes are already consumed.
    bool ok = zurFileSeek(file, 0, 0) >= 0 && zurFileRead(file, signature, 8, &got) >= 0 && got == 8;
    zurFileUnlock();
    return ok && png_sig_cmp(signature, 0, 8) == 0;
}

png_structp makeReader(ZurFile* file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png) {
        png_set_read_fn(png, file, readFromFile);
        png_set_sig_bytes(png, 8);
    }
    return png;
}

bool isPowerOfTwo(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// ---- pixel conversion ---------------------------------------------------------------------------

uint32_t bytesPerPixel(int kind)
{
    return kind == ZUR_IMAGE_A8R8G8B8 ? 4 : 2;
}

// `source` holds B, G, R, A bytes per pixel.
void convertRow(uint8_t* out, const uint8_t* source, uint32_t width, int kind)
{
    // B, G, R, A bytes read as a little-endian 32-bit word are already 0xAARRGGBB, so this format
    // is a plain copy.
    if (kind == ZUR_IMAGE_A8R8G8B8) {
        std::memcpy(out, source, static_cast<size_t>(width) * 4);
        return;
    }
    for (uint32_t x = 0; x < width; ++x, source += 4) {
        // Each channel keeps its top bits: a 0x80, r 0xFF, g 0x40, b 0x00 gives A4R4G4B4 0x8F40.
        // A1R5G5B5 sets alpha from 128 up, and R5G6B5 drops alpha.
        uint32_t b = source[0], g = source[1], r = source[2], a = source[3];
        uint16_t pixel = 0;
        switch (kind) {
        case ZUR_IMAGE_A4R4G4B4: pixel = uint16_t((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)); break;
        case ZUR_IMAGE_A1R5G5B5: pixel = uint16_t((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); break;
        default: pixel = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); break;
        }
        std::memcpy(out + 2 * x, &pixel, 2);
    }
}

// ---- the sidecar -------------------------------------------------------------------------------

bool isEqualsSign(wchar_t c)
{
    return c == L'=' || c == 0xFF1D;
}

// After an option name: skips blanks and one equals sign.
const wchar_t* skipEquals(const wchar_t* p)
{
    p = zurStrSkipBlank(p);
    // The sign is optional, so "cellCount 4 2" and "cellCount = 4 2" read alike.
    if (isEqualsSign(*p))
        p = zurStrSkipBlank(p + 1);
    return p;
}

const wchar_t* readNumber(const wchar_t* p, uint32_t* out)
{
    wchar_t token[tokenCapacity];
    p = zurStrReadToken(p, token, tokenCapacity, true);
    *out = static_cast<uint32_t>(std::wcstoul(token, nullptr, 0));
    return zurStrSkipBlank(p);
}

bool sameWord(const wchar_t* a, const wchar_t* b)
{
    return std::wcslen(a) == std::wcslen(b) && zurStrEqualNoCase(a, b, static_cast<uint32_t>(std::wcslen(b)));
}

// One "@prop" line's options; false when reading must stop.
bool readOptions(ZurImageInfo* info, const wchar_t* p, int line)
{
    wchar_t name[tokenCapacity];
    for (p = zurStrSkipBlank(p); *p; p = zurStrSkipBlank(p)) {
        p = zurStrReadToken(p, name, tokenCapacity, true);
        if (sameWord(name, L"alpha")) {
            info->flags |= ZUR_IMAGE_ALPHA;
        } else if (sameWord(name, L"noalpha")) {
            info->flags &= ~uint32_t(ZUR_IMAGE_ALPHA);
        } else if (sameWord(name, L"cellCount")) {
            p = readNumber(skipEquals(p), &info->cellsAcross);
            p = readNumber(p, &info->cellsDown);
        } else if (sameWord(name, L"blend")) {
            wchar_t word[tokenCapacity];
            p = zurStrReadToken(skipEquals(p), word, tokenCapacity, false);
            bool known = false;
            for (uint32_t i = 0; i < sizeof blendNames / sizeof blendNames[0]; ++i)
                if (sameWord(word, blendNames[i])) {
                    info->blend = i;
                    known = true;
                }
            // An unknown blend name only warns and keeps the previous value; reading of the line
            // goes on.
            if (!known)
                zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] blendに指定された\"%ls\"は認識できない", infoTag, word);
        } else {
            if (line > 0)
                zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] [line:%d] 認識できないオプション(%ls)", infoTag, line, name);
            else
                zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] 認識できないオプション(%ls)", infoTag, name);
            // An unknown option ends the whole sidecar, because readSidecar stops on false.
            return false;
        }
    }
    return true;
}

void readSidecar(ZurImageInfo* info, const wchar_t* path)
{
    wchar_t sidecar[1024];
    // The sidecar is the image path with the extension "ait". A name needing 1024 or more
    // characters would be cut, so it is skipped and the defaults stand.
    if (!path || zurPathChangeExt(path, sidecar, 1024, L"ait") >= 1024)
        return;
    ZurFile* file = zurFileOpen(ZUR_FILE_READ, sidecar, ZUR_FILE_TEXT);
    if (!file)
        return;
    int64_t size = 0;
    zurFileGetSize(file, &size);
    wchar_t* text = static_cast<wchar_t*>(zurCheckAlloc(std::malloc(ZUR_LINE_CAPACITY * sizeof(wchar_t))));
    for (int line = 1;; ++line) {
        int64_t position = 0;
        if (zurFileTell(file, &position) < 0 || position >= size)
            break;
        uint32_t count = 0;
        if (zurFileReadLine(&count, text, file) < 0) {
            zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] [line:%d] ファイル操作でエラーが発生しました。", infoTag, line);
            break;
        }
        const wchar_t* p = zurStrSkipBlank(text);
        if (!*p || *p == L';')
            continue;
        wchar_t command[tokenCapacity];
        p = zurStrReadToken(p, command, tokenCapacity, false);
        // Any first word other than @prop (in any case) warns and stops reading.
        if (!sameWord(command, L"@prop")) {
            zurReport(ZUR_REPORT_WARNING, L"Warning: [%s] [line:%d] 認識できないコマンド(%ls)", infoTag, line, command);
            break;
        }
        if (!readOptions(info, p, line))
            break;
    }
    std::free(text);
    zurFileClose(file);
}

}  // namespace

// ---- start and stop -------------------------------------------------------------------------------

void zurImageInit()
{
    if (started)
        return;
    started = true;
    hooks.info = _zurImagePngInfo;
    hooks.decode = _zurImagePngDecode;
    if (!exitRegistered) {
        if (std::atexit(zurImageExit) != 0)
            zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
        exitRegistered = true;
    }
}

void zurImageExit()
{
    started = false;
}

bool zurImageStarted()
{
    return started;
}

const ZurImageHooks* zurImageGetHooks()
{
    return &hooks;
}

// ---- the hooks ----------------------------------------------------------------------------------

void _zurImageLoadCommonInfo(ZurImageInfo* info, const wchar_t* path)
{
    // These defaults apply before the sidecar; info->width and height must already hold the image
    // size.
    info->cellsAcross = 1;
    info->cellsDown = 1;
    info->flags = ZUR_IMAGE_ALPHA;
    info->blend = ZUR_BLEND_ALPHA;
    readSidecar(info, path);
    // A cell count of 0 from the sidecar becomes 1, so the divisions below never divide by zero.
    if (info->cellsAcross == 0)
        info->cellsAcross = 1;
    if (info->cellsDown == 0)
        info->cellsDown = 1;
    // This is integer division: 256 pixels in 3 cells give cells of 85, and the pixel left over
    // belongs to no cell.
    info->cellWidth = info->width / info->cellsAcross;
    info->cellHeight = info->height / info->cellsDown;
    // Only alpha survives from the sidecar, and the other bits are recomputed. For example, 256 by
    // 128 with cellCount 4 2 gives 64 by 64 cells, so both power-of-two bits and square are set.
    info->flags = (info->flags & ZUR_IMAGE_ALPHA) | ZUR_IMAGE_POW2_WIDTH | ZUR_IMAGE_POW2_HEIGHT;
    if (!isPowerOfTwo(info->cellWidth))
        info->flags &= ~uint32_t(ZUR_IMAGE_POW2_WIDTH);
    if (!isPowerOfTwo(info->cellHeight))
        info->flags &= ~uint32_t(ZUR_IMAGE_POW2_HEIGHT);
    if (info->cellWidth == info->cellHeight)
        info->flags |= ZUR_IMAGE_SQUARE;
}

ZurResult _zurImagePngInfo(ZurImageInfo* info, const wchar_t* path, ZurFile* file)
{
    if (!readSignature(file))
        return ZUR_E_NOT_FOUND;
    png_structp png = makeReader(file);
    png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return ZUR_E_NOT_FOUND;
    }
    // It is volatile so that its value, set after setjmp, is still right after a longjmp back.
    volatile bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        zurFileLock();
        png_read_info(png, pngInfo);
        zurFileUnlock();
        info->width = png_get_image_width(png, pngInfo);
        info->height = png_get_image_height(png, pngInfo);
        ok = true;
    } else {
        // png_read_info left by longjmp with the lock still held, so it is released here.
        zurFileUnlock();
    }
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    if (!ok)
        return ZUR_E_NOT_FOUND;
    _zurImageLoadCommonInfo(info, path);
    return ZUR_OK;
}

ZurResult _zurImagePngDecode(void* pixels, int kind, uint32_t pitch, uint32_t rows, const ZurImageInfo*,
                             uint32_t flag, ZurFile* file)
{
    // Only flag 0 and the four formats that convertRow knows are decoded.
    if (flag != 0 || (kind != ZUR_IMAGE_A8R8G8B8 && kind != ZUR_IMAGE_A4R4G4B4 && kind != ZUR_IMAGE_A1R5G5B5 &&
                      kind != ZUR_IMAGE_R5G6B5))
        return ZUR_E_NOT_FOUND;
    if (!readSignature(file))
        return ZUR_E_NOT_FOUND;
    png_structp png = makeReader(file);
    png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return ZUR_E_NOT_FOUND;
    }
    // Whole image as B, G, R, A, decoded first so that a broken file leaves
    // the destination untouched; interlaced images need it whole anyway.
    uint8_t* volatile image = nullptr;
    png_bytep* volatile rowPointers = nullptr;
    volatile ZurResult result = ZUR_E_NOT_FOUND;
    // One lock covers the whole decode and is released below on both paths, since a longjmp skips
    // any unlock inside.
    zurFileLock();
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_read_info(png, pngInfo);
        uint32_t width = png_get_image_width(png, pngInfo);
        uint32_t height = png_get_image_height(png, pngInfo);
        // 64-bit products of 32-bit values cannot overflow.
        uint64_t rowBytes = uint64_t(width) * bytesPerPixel(kind);
        // A destination that is too narrow or too short gives ZUR_E_CREATE before any pixel is
        // written. For example, 100 pixels of R5G6B5 need a pitch of 200 or more.
        if (rowBytes > pitch || height > rows) {
            result = ZUR_E_CREATE;
        } else {
            // These turn every colour type into 8-bit B, G, R, A. Palette and low-bit grey expand
            // to 8 bits, 16-bit channels drop to 8, grey becomes RGB, missing alpha is filled with
            // 0xFF, and png_read_image runs all interlace passes.
            png_set_expand(png);
            png_set_strip_16(png);
            png_set_gray_to_rgb(png);
            png_set_bgr(png);
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
            png_set_interlace_handling(png);
            png_read_update_info(png, pngInfo);
            uint64_t sourceBytes = uint64_t(width) * 4;
            uint64_t total = sourceBytes * height;
            // Any layout other than 4 bytes per pixel, or a size beyond size_t, goes through
            // png_error.
            if (png_get_rowbytes(png, pngInfo) != sourceBytes || total > SIZE_MAX)
                png_error(png, "unexpected layout");
            // At least 1 byte is requested, so malloc never gets 0.
            image = static_cast<uint8_t*>(std::malloc(total ? size_t(total) : 1));
            rowPointers = static_cast<png_bytep*>(std::malloc((height ? height : 1) * sizeof(png_bytep)));
            if (!image || !rowPointers)
                png_error(png, "out of memory");
            for (uint32_t y = 0; y < height; ++y)
                rowPointers[y] = image + y * sourceBytes;
            png_read_image(png, rowPointers);
            png_read_end(png, nullptr);
            // Rows are converted only after the full decode, so a failure leaves the destination
            // as it was. Rows past height are not touched.
            for (uint32_t y = 0; y < height; ++y)
                convertRow(static_cast<uint8_t*>(pixels) + uint64_t(y) * pitch, rowPointers[y], width, kind);
            result = ZUR_OK;
        }
    }
    zurFileUnlock();
    std::free(image);
    std::free(rowPointers);
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    return result;
}
