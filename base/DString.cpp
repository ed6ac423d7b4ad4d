/*
 * Provides a growable text buffer held by counted reference, plus byte-text helpers that step over
 * double-byte characters whole: comparison, bounded copying, conversion to and from 16-bit codes,
 * path splitting, joining and resolving, and conversion to and from wide text through code page
 * 932. The path functions work in fixed buffers of DpathBufferSize and cut longer results at 263
 * characters. DpathResolve chains DpathSplit, DstrToCodesN, DstrFromCodes, DpathJoin and
 * DpathAppend. The comparisons report only equal (0) or different (1), never an order.
 */
#include "base/DString.h"

#include <cstring>
#include <cwchar>

#include <ctype.h>
#include <sys/stat.h>

#include <windows.h>

namespace zolt {
namespace {

// Leaves room for the terminator in every DpathBufferSize buffer.
constexpr uint32_t kPathMax = DpathBufferSize - 1;

bool Lead(char c)
{
    // isleadbyte follows the current locale's multibyte code page, so what counts as a double-byte
    // character depends on that setting.
    return isleadbyte(static_cast<unsigned char>(c)) != 0;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Appends text to a path buffer holding `length` characters, cutting at 263.
void AppendCut(char* buffer, uint32_t& length, const char* text)
{
    // Text past kPathMax characters is dropped quietly, and the buffer is terminated even when
    // nothing is appended.
    for (; *text && length < kPathMax; ++text)
        buffer[length++] = *text;
    buffer[length] = '\0';
}

bool HasDrive(const char* path)
{
    // A lead byte starts a double-byte character, so the byte after it is never read as a drive
    // colon. For example, "C:/x" has a drive and "/x" does not.
    return path[0] && !Lead(path[0]) && path[1] == ':';
}

// GetRef hands out this shared empty text as an uncounted reference, so an empty string still
// yields a valid pointer without an allocation.
char g_emptyText[1] = {'\0'};

// Texts of different lengths are different; otherwise `compare` decides over
// the whole length.
int CompareSameLength(const char* a, const char* b, int (*compare)(const char*, const char*, uint32_t))
{
    // A null text counts as "". The compare functions apply the same rule themselves, so a and b
    // can be passed on unchanged.
    size_t length = std::strlen(OrEmpty(a));
    if (length != std::strlen(OrEmpty(b)))
        return 1;
    return compare(a, b, uint32_t(length));
}

}  // namespace

// --- DString ----------------------------------------------------------------------

DString::DString(const char* text)
{
    // Assign replaces whatever Replace sees as the current length, so this constructor depends on
    // the length starting at 0.
    Assign(text);
}

DString::DString(const DString& other) : DObject()
{
    Assign(other.Get());
}

DString& DString::operator=(const DString& other)
{
    if (this != &other)
        Assign(other.Get());
    return *this;
}

DString::~DString()
{
    m_capacity = 0;
    m_length = 0;
    m_buffer.Reset();
}

void DString::Reserve(uint32_t n)
{
    // Capacity counts bytes including the terminator and grows in steps of 32: n = 33 gives 64,
    // and n = 0 gives 0, which is never larger than the capacity, so nothing happens.
    uint64_t wanted = (uint64_t(n) + 31) / 32 * 32;
    if (m_capacity >= wanted)
        return;
    // For n near 0xFFFFFFFF the rounded size reaches 2^32, so RefTooLarge throws std::bad_alloc
    // before Create is called.
    if (wanted > 0xFFFFFFFFu)
        detail::RefTooLarge();
    DRef<char> fresh;
    fresh.Create(uint32_t(wanted));
    if (m_length > 0)
        std::memcpy(fresh.Get(), m_buffer.Get(), m_length);
    fresh[m_length] = '\0';
    // The old buffer is released only when this was its last reference, so texts taken earlier
    // through GetRef keep their copy.
    m_buffer = fresh;
    m_capacity = uint32_t(wanted);
}

DRef<char> DString::GetRef() const
{
    return m_buffer.IsEmpty() ? DRef<char>(g_emptyText) : m_buffer;
}

void DString::_Move(uint32_t to, uint32_t from, uint32_t count)
{
    // memmove is used because source and target overlap whenever a replacement changes the length.
    std::memmove(m_buffer.Get() + to, m_buffer.Get() + from, count);
}

void DString::Replace(uint32_t m, const char* text, uint32_t n)
{
    // A null text or n of 0 empties the whole string, whatever m is.
    if (!text || n == 0) {
        m_length = 0;
        if (!m_buffer.IsEmpty())
            m_buffer[0] = '\0';
        return;
    }
    // The text may lie in our own buffer, which the move below would overwrite.
    DString own;
    const char* buffer = m_buffer.Get();
    // A text inside the own buffer is first copied to a temporary, because Reserve may swap the
    // buffer and _Move shifts the tail over it.
    if (buffer && text >= buffer && text < buffer + m_capacity) {
        own.Reserve(n + 1);
        std::memcpy(own.m_buffer.Get(), text, n);
        text = own.m_buffer.Get();
    }
    if (m > m_length)
        m = m_length;
    // For example, "abcdef" with Replace(2, "XYZ", 3) reserves 6 + 3 - 2 + 1 = 8 bytes and shifts
    // "cdef" to index 3. Copying "XYZ" to the front then gives "XYZcdef" with length 7.
    if (m < n)
        Reserve(m_length + n - m + 1);
    if (m != n)
        _Move(n, m, m_length - m);
    std::memcpy(m_buffer.Get(), text, n);
    m_length = m_length + n - m;
    m_buffer[m_length] = '\0';
}

void DString::Assign(const char* text)
{
    // Passing the current length as m replaces the whole content.
    Replace(m_length, text, text ? uint32_t(std::strlen(text)) : 0);
}

void DString::Append(const char* text)
{
    if (!text)
        return;
    uint32_t n = uint32_t(std::strlen(text));
    // If text points into the old buffer, this reference keeps it alive after Reserve installs a
    // new one, so the memmove still reads valid bytes.
    DRef<char> keep(m_buffer);  // the text may lie in the buffer that Reserve replaces
    Reserve(m_length + n + 1);
    std::memmove(m_buffer.Get() + m_length, text, n);
    m_length += n;
    m_buffer[m_length] = '\0';
}

void DString::UpdateLength()
{
    if (m_buffer.IsEmpty())
        return;
    // This recounts after the buffer was written directly; strnlen never reads past the capacity.
    m_length = uint32_t(strnlen(m_buffer.Get(), m_capacity));
    if (m_length == m_capacity) {  // no terminator was written: keep the invariant
        m_length = m_capacity - 1;
        m_buffer[m_length] = '\0';
    }
}

bool DString::Equals(const char* text) const
{
    // A string that never allocated equals both null and "".
    if (m_buffer.IsEmpty())
        return !text || !*text;
    return DstrCompare(m_buffer.Get(), text) == 0;
}

// --- comparison -------------------------------------------------------------------

int DstrCompareN(const char* a, const char* b, uint32_t n)
{
    // Bytes compare exactly. Equal up to n bytes, or up to a shared terminator, gives 0.
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (uint32_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return 1;
        if (!a[i])
            return 0;
    }
    return 0;
}

int DstrCompare(const char* a, const char* b)
{
    return CompareSameLength(a, b, &DstrCompareN);
}

int DstrCompareNoCaseN(const char* a, const char* b, uint32_t n)
{
    a = OrEmpty(a);
    b = OrEmpty(b);
    uint32_t i = 0;
    while (i < n) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        // Double-byte characters compare byte for byte, and only single-byte 'A'..'Z' are folded,
        // so "Ab" and "aB" give 0. If n ends right after a lead byte, only that byte is compared.
        if (Lead(a[i]) || Lead(b[i])) {
            if (ca != cb)
                return 1;
            if (i + 1 < n) {
                if (a[i + 1] != b[i + 1])
                    return 1;
                if (!a[i + 1])
                    return 0;
            }
            i += 2;
            continue;
        }
        if (FoldAscii(ca) != FoldAscii(cb))
            return 1;
        // FoldAscii maps only 0 to 0, so here both texts have ended together.
        if (!ca)
            return 0;
        ++i;
    }
    return 0;
}

int DstrCompareNoCase(const char* a, const char* b)
{
    return CompareSameLength(a, b, &DstrCompareNoCaseN);
}

// --- copying ----------------------------------------------------------------------

void DstrCopyN(char* destination, const char* text, uint32_t n)
{
    // n counts bytes including the terminator: at most n - 1 bytes are copied, and n = 0 leaves
    // the destination untouched.
    if (n == 0)
        return;
    text = OrEmpty(text);
    uint32_t i = 0;
    for (; i + 1 < n && text[i]; ++i)
        destination[i] = text[i];
    destination[i] = '\0';
}

void DstrCopy(char* destination, const char* text)
{
    // Nothing limits the copy; the destination must already hold the whole text.
    std::strcpy(destination, OrEmpty(text));
}

void DstrCat(char* destination, const char* text)
{
    std::strcat(destination, OrEmpty(text));
}

// --- character codes ------------------------------------------------------------------

uint32_t DstrToCodesN(uint16_t* destination, const char* text, uint32_t n)
{
    // A lead byte L followed by a trail T gives one code L * 256 + T. A lead byte with no trail
    // within n is stored alone. The destination needs room for the returned count plus one.
    text = OrEmpty(text);
    uint32_t count = 0;
    uint32_t i = 0;
    while (i < n && text[i]) {
        auto c = static_cast<unsigned char>(text[i]);
        if (Lead(text[i]) && i + 1 < n && text[i + 1]) {
            destination[count++] = uint16_t(c << 8 | static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            destination[count++] = c;
            ++i;
        }
    }
    destination[count] = 0;
    return count;
}

uint32_t DstrToCodes(const char* text, uint16_t* destination)
{
    return DstrToCodesN(destination, text, 0xFFFFFFFFu);
}

uint32_t DstrFromCodesN(char* destination, const uint16_t* codes, uint32_t n)
{
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < n && codes[i]; ++i) {
        // Codes of 256 and above are written high byte first, matching DstrToCodesN. The result
        // counts the terminator, so codes for "ab" give 3.
        if (codes[i] >= 256)
            destination[bytes++] = char(codes[i] >> 8);
        destination[bytes++] = char(codes[i] & 0xFF);
    }
    destination[bytes] = '\0';
    return bytes + 1;
}

uint32_t DstrFromCodes(char* destination, const uint16_t* codes)
{
    return DstrFromCodesN(destination, codes, 0xFFFFFFFFu);
}

uint32_t DstrGetChar(const char** cursor)
{
    const char* p = *cursor;
    auto c = static_cast<unsigned char>(*p);
    // At a terminator or line break the cursor stays where it is, so repeated calls keep returning
    // 0 there.
    if (c == 0 || c == '\r' || c == '\n')
        return 0;
    if (Lead(*p) && p[1]) {
        *cursor = p + 2;
        return uint32_t(c) << 8 | static_cast<unsigned char>(p[1]);
    }
    *cursor = p + 1;
    return c;
}

// --- paths --------------------------------------------------------------------------

void DpathSplit(const char* path, char* directory, char* name, char* extension)
{
    // The directory keeps every character up to the last separator, with each separator written as
    // '/'. The name runs to the last dot, and the extension follows it without the dot. For
    // example, "a\\b\\c.tar.gz" gives "a/b/", "c.tar" and "gz", while ".profile" gives an empty
    // name and "profile".
    char copy[DpathBufferSize];
    DstrCopyN(copy, path, DpathBufferSize);
    char folder[DpathBufferSize];
    uint32_t folderLength = 0;
    uint32_t segment = 0;
    for (uint32_t i = 0; copy[i];) {
        // Skipping double-byte characters whole stops a trail byte that equals a separator from
        // splitting the path.
        if (Lead(copy[i]) && copy[i + 1]) {
            i += 2;
            continue;
        }
        if (IsSeparator(copy[i])) {
            std::memcpy(folder + folderLength, copy + segment, i - segment);
            folderLength += i - segment;
            folder[folderLength++] = '/';
            segment = i + 1;
        }
        ++i;
    }
    folder[folderLength] = '\0';

    char* base = copy + segment;
    char* dot = nullptr;
    for (char* p = base; *p;) {
        if (Lead(*p) && p[1]) {
            p += 2;
            continue;
        }
        if (*p == '.')
            dot = p;
        ++p;
    }
    const char* ext = "";
    if (dot) {
        *dot = '\0';
        ext = dot + 1;
    }
    if (directory)
        DstrCopyN(directory, folder, DpathBufferSize);
    if (name)
        DstrCopyN(name, base, DpathBufferSize);
    if (extension)
        DstrCopyN(extension, ext, DpathBufferSize);
}

void DpathSplitDrive(const char* path, char* drive, char* directory, char* name)
{
    char folder[DpathBufferSize];
    DpathSplit(path, folder, name, nullptr);
    const char* rest = folder;
    char letter[3] = "";
    // For example, "C:/x/y.txt" gives drive "C:", directory "/x/" and name "y"; the extension is
    // split off and dropped.
    if (HasDrive(folder)) {
        letter[0] = folder[0];
        letter[1] = ':';
        rest = folder + 2;
    }
    if (drive)
        DstrCopyN(drive, letter, 3);
    if (directory)
        DstrCopyN(directory, rest, DpathBufferSize);
}

void DpathJoin(const char* directory, char* result, const char* name, const char* extension)
{
    char out[DpathBufferSize];
    DstrCopyN(out, directory, DpathBufferSize);
    uint32_t length = uint32_t(std::strlen(out));
    // A separator is added only to a non-empty directory that lacks one and still has room. For
    // example, "a" + "b" + "txt" gives "a/b.txt".
    if (length > 0 && length <= kPathMax - 1) {
        const char* last = out;
        // Stepping whole characters makes last the start of the final character, never a trail
        // byte.
        for (const char* p = out; *p; p += (Lead(*p) && p[1]) ? 2 : 1)
            last = p;
        if (!IsSeparator(*last))
            AppendCut(out, length, "/");
    }
    if (name && *name)
        AppendCut(out, length, name);
    if (extension && *extension && length <= kPathMax - 1) {
        AppendCut(out, length, ".");
        AppendCut(out, length, extension);
    }
    DpathToSlash(out);
    DstrCopyN(result, out, DpathBufferSize);
}

void DpathAppend(const char* prefix, char* buffer)
{
    // This puts the prefix in front of the buffer: "C:" and "/x" give "C:/x". A null prefix leaves
    // the buffer as it is.
    if (!prefix)
        return;
    char out[DpathBufferSize];
    DstrCopyN(out, prefix, DpathBufferSize);
    uint32_t length = uint32_t(std::strlen(out));
    AppendCut(out, length, buffer);
    DstrCopyN(buffer, out, DpathBufferSize);
}

DString DpathResolve(const char* path, const char* base)
{
    path = OrEmpty(path);
    base = OrEmpty(base);
    // An empty path gives the base, an empty base gives the path, and two different drives give
    // the path unchanged.
    if (!*path)
        return DString(base);
    if (!*base)
        return DString(path);
    bool pathDrive = HasDrive(path);
    bool baseDrive = HasDrive(base);
    if (pathDrive && baseDrive && (path[0] != base[0] || path[1] != base[1]))
        return DString(path);

    char drive[3] = "";
    if (pathDrive) {
        DstrCopyN(drive, path, 3);
        path += 2;
    }
    // When both have a drive they are equal here, so taking the base's drive second changes
    // nothing.
    if (baseDrive) {
        DstrCopyN(drive, base, 3);
        base += 2;
    }
    char out[DpathBufferSize * 2];
    // An absolute path, or a base that is not rooted, is returned as the drive followed by the
    // path, with no dot segments resolved.
    if (IsSeparator(path[0]) || !IsSeparator(base[0])) {
        DstrCopyN(out, drive, DpathBufferSize);
        uint32_t length = uint32_t(std::strlen(out));
        AppendCut(out, length, path);
        return DString(out);
    }

    // A relative path on a rooted base. Work on character codes so trail bytes
    // are never taken for slashes or dots.
    char folder[DpathBufferSize], name[DpathBufferSize], extension[DpathBufferSize];
    DpathSplit(path, folder, name, extension);
    uint16_t baseCodes[DpathBufferSize + 1];
    uint32_t baseLength = DstrToCodesN(baseCodes, base, kPathMax);
    for (uint32_t i = 0; i < baseLength; ++i)
        if (baseCodes[i] == '\\')
            baseCodes[i] = '/';
    // The base starts with a separator in this branch, so baseLength is at least 1.
    if (baseCodes[baseLength - 1] != '/' && baseLength < kPathMax) {
        baseCodes[baseLength++] = '/';
        baseCodes[baseLength] = 0;
    }
    uint16_t folderCodes[DpathBufferSize];
    DstrToCodes(folder, folderCodes);

    // Leading dot segments: each dot after the first of a segment climbs one level.
    uint32_t levels = 0;
    uint32_t scan = 0;
    // For example, with base "/a/b" and path "../c.txt", the folder is "../" and levels becomes 1.
    // Climbing leaves "/a/", and the join gives "/a/c.txt". A segment of three dots climbs two
    // levels, and "./" climbs none.
    while (folderCodes[scan] == '.') {
        uint32_t end = scan;
        while (folderCodes[end] == '.')
            ++end;
        levels += end - scan - 1;
        // Scanning stops at the first run of dots that is not followed by a slash.
        if (folderCodes[end] != '/')
            break;
        scan = end + 1;
    }

    int32_t keep = int32_t(baseLength) - 1;  // index of the base's closing slash
    for (uint32_t level = 0; level < levels; ++level) {
        int32_t j = keep - 1;
        while (j >= 0 && baseCodes[j] != '/')
            --j;
        if (j < 0) {  // above the root: keep the path as it was
            DstrCopyN(out, drive, DpathBufferSize);
            uint32_t length = uint32_t(std::strlen(out));
            AppendCut(out, length, "/");
            AppendCut(out, length, path);
            return DString(out);
        }
        keep = j;
    }

    uint16_t joined[DpathBufferSize * 2];
    uint32_t count = 0;
    for (int32_t i = 0; i <= keep; ++i)
        joined[count++] = baseCodes[i];
    for (uint32_t i = scan; folderCodes[i]; ++i)
        joined[count++] = folderCodes[i];
    joined[count] = 0;
    char joinedText[DpathBufferSize * 4];
    DstrFromCodes(joinedText, joined);
    char result[DpathBufferSize];
    DpathJoin(joinedText, result, name, extension);
    // Puts the drive, taken off earlier, back in front of the joined result.
    DpathAppend(drive, result);
    return DString(result);
}

void DpathToSlash(char* text)
{
    if (!text)
        return;
    for (char* p = text; *p;) {
        if (Lead(*p) && p[1]) {
            p += 2;
            continue;
        }
        if (*p == '\\')
            *p = '/';
        ++p;
    }
}

// --- wide text -----------------------------------------------------------------

namespace {

constexpr UINT kShiftJis = 932;

}  // namespace

std::wstring DstrToWide(const char* text)
{
    const int bytes = text ? int(std::strlen(text)) : 0;
    if (bytes == 0)
        return std::wstring();
    // The first call only measures. A failed conversion returns 0 and yields an empty string.
    const int length = MultiByteToWideChar(kShiftJis, 0, text, bytes, nullptr, 0);
    std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(kShiftJis, 0, text, bytes, &wide[0], length);
    return wide;
}

namespace {

// The text in Shift-JIS with these conversion flags; *usedDefault (when
// given) says whether a character had to become the default character.
std::string FromWide(const wchar_t* text, DWORD flags, BOOL* usedDefault)
{
    const int characters = text ? int(std::wcslen(text)) : 0;
    if (characters == 0)
        return std::string();
    const int bytes = WideCharToMultiByte(kShiftJis, flags, text, characters, nullptr, 0, nullptr, usedDefault);
    std::string narrow(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(kShiftJis, flags, text, characters, &narrow[0], bytes, nullptr, usedDefault);
    return narrow;
}

}  // namespace

std::string DstrFromWide(const wchar_t* text)
{
    return FromWide(text, 0, nullptr);
}

bool DstrFromWideExact(const wchar_t* text, std::string* narrow)
{
    BOOL usedDefault = FALSE;
    *narrow = FromWide(text, WC_NO_BEST_FIT_CHARS, &usedDefault);
    // WC_NO_BEST_FIT_CHARS turns characters with no exact match into the default character, which
    // usedDefault then reports. A non-empty input that produced no bytes also gives false.
    return !usedDefault && (narrow->size() > 0 || !text || !*text);
}

// --- paths (files) ----------------------------------------------------------------

bool DpathIsFile(const char* path)
{
    struct _stat status;
    // A null path or a failing _wstat gives false. Going through wide text lets paths with
    // double-byte characters reach the file system.
    if (!path || _wstat(DstrToWide(path).c_str(), &status) != 0)
        return false;
    return (status.st_mode & 0x8000) != 0;
}

}  // namespace zolt
