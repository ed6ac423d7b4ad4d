/*
 * Supplies the wide-text helpers of the platform layer: bounded copies, comparisons with ASCII and
 * full-width case folding, printf-style formatting through the C multibyte conversions,
 * one-character UTF-8 conversion, and a tokenizer for blank-separated key = value items with
 * quotes and escapes. Formatting alone keeps state: zurStrFormatV takes formatLock and reuses the
 * two scratch arrays, making them on first use if zurStrInit has not. After zurStrExit frees them,
 * the next format makes them again. Every other function works only on its arguments.
 */
#include "platform/zurText.h"

#include <cstdio>
#include <cstdlib>

#include "platform/zurCore.h"

namespace {

// Formatting runs on the multibyte form; these arrays are shared, so every
// format takes the lock.
ZurLock formatLock;
ZurArray formatBytes;  // the format converted to multibyte text
ZurArray resultBytes;  // the formatted multibyte result
bool formatReady;

bool isBlank(wchar_t c)
{
    return c == 9 || c == 32 || c == 0x3000;
}

bool isCapital(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= 0xFF21 && c <= 0xFF3A);
}

bool isEquals(wchar_t c)
{
    return c == L'=' || c == 0xFF1D;
}

bool isEscape(wchar_t c)
{
    return c == L'\\' || c == 0xFFE5;
}

bool isQuote(wchar_t c)
{
    return c == L'"' || c == 0x201D;
}

bool endsLine(wchar_t c)
{
    return c == 0 || c == L'\n' || c == L'\r';
}

void setupFormatArrays()
{
    if (formatReady)
        return;
    zurArrayInit(&formatBytes, 1, 128);
    zurArrayInit(&resultBytes, 1, 128);
    formatReady = true;
}

// Returns false when the result does not fit or cannot be converted.
bool formatLocked(wchar_t* destination, uint32_t capacity, const wchar_t* format, va_list args)
{
    size_t formatLength = std::wcstombs(nullptr, format, 0);
    if (formatLength == static_cast<size_t>(-1))
        return false;
    auto* mbFormat = static_cast<char*>(zurArrayReserve(&formatBytes, formatLength + 1));
    std::wcstombs(mbFormat, format, formatLength + 1);

    // Room for capacity - 1 characters of at most three bytes each, plus the terminator: a
    // capacity of 4 gives 10 bytes.
    size_t resultSize = 3 * size_t(capacity) - 2;
    auto* mbResult = static_cast<char*>(zurArrayReserve(&resultBytes, resultSize));
    int written = std::vsnprintf(mbResult, resultSize, mbFormat, args);
    if (written < 0 || static_cast<size_t>(written) >= resultSize)
        return false;
    size_t wideLength = std::mbstowcs(nullptr, mbResult, 0);
    // Counts the wide characters first, so a result longer than capacity - 1 characters is refused
    // rather than cut.
    if (wideLength == static_cast<size_t>(-1) || wideLength + 1 > capacity)
        return false;
    std::mbstowcs(destination, mbResult, capacity);
    destination[wideLength] = 0;
    return true;
}

}  // namespace

void zurStrInit()
{
    formatLock = ZurLock{};
    setupFormatArrays();
}

void zurStrExit()
{
    if (!formatReady)
        return;
    zurArrayDestroy(&formatBytes);
    zurArrayDestroy(&resultBytes);
    formatReady = false;
}

// ---- copies and comparisons ---------------------------------------------------------

const wchar_t* zurStrCopy(const wchar_t* source, wchar_t* destination, uint32_t capacity)
{
    // Capacity 0 writes nothing. Otherwise at most capacity - 1 characters are copied and the
    // result is always terminated. The return points at the first character not copied: capacity 3
    // and "abcd" give "ab" and a pointer to "c".
    if (capacity == 0)
        return source;
    uint32_t i = 0;
    for (; i + 1 < capacity && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = 0;
    return source + i;
}

void zurStrAppend(uint32_t capacity, wchar_t* destination, const wchar_t* source)
{
    uint32_t length = 0;
    // The search is bounded by capacity, so a destination with no terminator inside it is left
    // unchanged.
    while (length < capacity && destination[length])
        ++length;
    if (length < capacity)
        zurStrCopy(source, destination + length, capacity - length);
}

bool zurStrEqual(const wchar_t* a, const wchar_t* b)
{
    if (a == b)
        return true;
    for (; *a == *b; ++a, ++b)
        if (*a == 0)
            return true;
    return false;
}

wchar_t zurCharLower(wchar_t c)
{
    // Adding 0x20 maps A-Z to a-z and full-width A-Z (U+FF21 to U+FF3A) to full-width a-z (U+FF41
    // to U+FF5A); every other character is unchanged.
    return isCapital(c) ? static_cast<wchar_t>(c + 0x20) : c;
}

bool zurStrEqualNoCase(const wchar_t* a, const wchar_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (zurCharLower(a[i]) != zurCharLower(b[i]))
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

void zurStrLower(wchar_t* text)
{
    for (; *text; ++text)
        *text = zurCharLower(*text);
}

// ---- formatting ----------------------------------------------------------------------------

void zurStrFormat(wchar_t* destination, uint32_t capacity, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    zurStrFormatV(destination, capacity, format, args);
    va_end(args);
}

void zurStrFormatV(wchar_t* destination, uint32_t capacity, const wchar_t* format, va_list args)
{
    if (capacity == 0)
        return;
    ZurLockHold hold(&formatLock);
    setupFormatArrays();
    if (!formatLocked(destination, capacity, format, args))
        destination[0] = 0;
}

// ---- UTF-8 -------------------------------------------------------------------------------------

uint32_t zurUtf16ToUtf8(uint8_t* output, uint32_t* outCount, const wchar_t* text)
{
    const uint32_t room = 5;
    uint32_t needed = 0, written = 0, count = 0;
    bool full = false;  // once a sequence is left out, later ones are too: the output stays a prefix
    for (; *text; ++text) {
        // Each UTF-16 unit is encoded alone, so a surrogate pair gives two three-byte sequences.
        uint32_t c = static_cast<uint16_t>(*text);
        uint8_t seq[3];
        uint32_t length;
        if (c < 0x80) {
            seq[0] = static_cast<uint8_t>(c);
            length = 1;
        } else if (c < 0x800) {
            seq[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
            seq[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 2;
        } else {
            seq[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
            seq[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            seq[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
            length = 3;
        }
        needed += length;
        // A sequence must leave one byte for the terminator. Example: "ab" then a three-byte
        // character gives 2 + 3 = 5, which reaches room, so only "ab" is written and count is 2,
        // while needed still becomes 5.
        full = full || written + length >= room;
        if (!full) {
            for (uint32_t i = 0; i < length; ++i)
                output[written++] = seq[i];
            ++count;
        }
    }
    if (written < room)
        output[written] = 0;
    if (outCount)
        *outCount = count;
    return needed;
}

uint32_t zurUtf8ToUtf16(wchar_t* output, uint32_t* outBytes, const uint8_t* text)
{
    // Lead bytes 0xF0-0xF7, 0xE0-0xEF and 0xC0-0xDF give lengths 4, 3 and 2; any other byte is
    // taken as a one-byte character with its own value.
    uint8_t b = text[0];
    uint32_t length = 1;
    if (b >= 0xF0 && b <= 0xF7)
        length = 4;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3;
    else if (b >= 0xC0 && b <= 0xDF)
        length = 2;
    if (outBytes)
        *outBytes = length;
    if (b == 0)
        return 0;
    // Checking each continuation byte for the terminator keeps the read inside the text.
    for (uint32_t i = 1; i < length; ++i)
        if (text[i] == 0)
            return 0;
    switch (length) {
    case 4: *output = L'?'; break;
    // Example: E3 81 82 gives (3 << 12) | (1 << 6) | 2 = U+3042.
    case 3: *output = static_cast<wchar_t>(((b & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F)); break;
    case 2: *output = static_cast<wchar_t>(((b & 0x1F) << 6) | (text[1] & 0x3F)); break;
    default: *output = b; break;
    }
    return 1;
}

// ---- tokens --------------------------------------------------------------------------------------

const wchar_t* zurStrSkipBlank(const wchar_t* text)
{
    // Control characters are skipped along with blanks, but LF and CR are neither, so skipping
    // stops at a line break.
    while (*text && (isBlank(*text) || zurCharIsControl(*text)))
        ++text;
    return text;
}

const wchar_t* zurStrReadToken(const wchar_t* text, wchar_t* output, uint32_t capacity,
                               bool stopAtEquals)
{
    const wchar_t* p = zurStrSkipBlank(text);
    uint32_t written = 0;
    bool quoted = false;
    while (!endsLine(*p)) {
        wchar_t c = *p;
        if (isEscape(c)) {
            // An escape just before the line end is consumed and the token ends there. Otherwise
            // the next character is taken as written, even a quote, blank or equals sign.
            if (endsLine(p[1])) {
                ++p;
                break;
            }
            c = *++p;
        } else if (isQuote(c)) {
            // Quotes toggle quoting and are not copied; inside quotes, blanks, control characters
            // and equals signs belong to the token.
            quoted = !quoted;
            ++p;
            continue;
        } else if (!quoted && (isBlank(c) || zurCharIsControl(c) || (stopAtEquals && isEquals(c)))) {
            break;
        }
        // Keeps one place for the terminator, so capacity 4 stores at most 3 characters. The rest
        // are read but dropped, and the return still lies past the whole token.
        if (output && written + 2 <= capacity)
            output[written++] = c;
        ++p;
    }
    if (output && capacity != 0)
        output[written] = 0;
    return p;
}

const wchar_t* zurStrNextItem(const wchar_t* text)
{
    // Skips the key, then the value after an equals sign: for "a = b c" the result points at "c".
    const wchar_t* p = zurStrSkipBlank(zurStrReadToken(text, nullptr, 0, true));
    if (isEquals(*p))
        p = zurStrReadToken(p + 1, nullptr, 0, false);
    return zurStrSkipBlank(p);
}

// ---- paths, bytes, classes ---------------------------------------------------------------------

const wchar_t* zurPathFindSep(const wchar_t* text)
{
    for (; *text; ++text)
        if (*text == L'\\' || *text == L'/')
            return text;
    return nullptr;
}

const wchar_t* zurPathFindLastSep(const wchar_t* text)
{
    const wchar_t* last = nullptr;
    for (; *text; ++text)
        if (*text == L'\\' || *text == L'/')
            last = text;
    return last;
}

uint64_t zurSwap64(uint64_t value)
{
    // Takes the low byte out first, reversing the byte order: 0x0102030405060708 becomes
    // 0x0807060504030201.
    uint64_t result = 0;
    for (int i = 0; i < 8; ++i) {
        result = (result << 8) | (value & 0xFF);
        value >>= 8;
    }
    return result;
}

bool zurCharIsDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= 0xFF10 && c <= 0xFF19);
}

bool zurCharIsSpace(wchar_t c)
{
    return isBlank(c);
}

bool zurCharIsControl(wchar_t c)
{
    return c <= 8 || c == 11 || c == 12 || (c >= 14 && c <= 31) || (c >= 127 && c <= 160) || c == 173 ||
           (c >= 0x2000 && c <= 0x200F) || c == 0x2011 || (c >= 0x2028 && c <= 0x202F) ||
           (c >= 0x205F && c <= 0x206F);
}
