/*
 * Tokenizes lines of double-byte code-page text. ReadChar decodes one character into a code (lead
 * × 256 + trail) and every scanner steps through it, so a double-byte character is never split and
 * a line end is never consumed by reading. Writer is the bounded copy shared by ltxtGetWord and
 * ltxtUnquote; it places only whole characters and only while the terminator still fits.
 * SkipSpace, ltxtGetWord and ltxtGetKeyValue move a caller's cursor, while ltxtUnquote and
 * ltxtCopyLower copy a whole string.
 */
#include "base/ltxt.h"

#include <ctype.h>

namespace {

bool IsLead(unsigned char c)
{
    // isleadbyte answers for the C runtime's current multibyte code page, so whether a byte starts
    // a pair depends on the locale in force.
    return isleadbyte(c) != 0;
}

bool IsSpace(unsigned code)
{
    // 0x8140 is compared with the two-byte code from ReadChar, so it matches a lead 0x81 followed
    // by a trail 0x40, never a single byte.
    return code == '\t' || code == ' ' || code == 0x8140;
}

unsigned Width(unsigned code)
{
    // A code above 0xff came from two bytes of text; ltxtGetKeyValue adds this to turn characters
    // into raw byte lengths.
    return code > 0xff ? 2 : 1;
}

// Reads the character at p as a code (lead x 256 + trail for a double-byte
// one) and steps over it. At a line end it returns 0 and stays. A lead byte
// directly before the terminator is no character: p moves onto the
// terminator and 0 is returned, so the orphan byte is never copied.
unsigned ReadChar(const char*& p)
{
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0 || c == '\r' || c == '\n')
        return 0;
    if (IsLead(c)) {
        // c is nonzero here, so p[1] is at worst the terminator. Only the terminator cancels the
        // pair; any other byte, CR and LF included, is taken as the trail.
        unsigned char trail = static_cast<unsigned char>(p[1]);
        if (trail == 0) {
            ++p;
            return 0;
        }
        p += 2;
        // For example, bytes 0x82 0xA0 give the code 0x82A0.
        return c << 8 | trail;
    }
    ++p;
    return c;
}

// Appends whole characters while they leave room for the terminator.
class Writer
{
public:
    Writer(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

    void Put(unsigned code)
    {
        if (code > 0xff) {
            // With size 4 and written_ 1, 1 + 2 < 4 holds and bytes 1 and 2 are written, which
            // leaves byte 3 for the terminator. With written_ 2 the pair is dropped, but a later
            // single-byte character can still fit.
            if (written_ + 2 < size_) {
                buffer_[written_++] = static_cast<char>(code >> 8);
                buffer_[written_++] = static_cast<char>(code);
            }
        } else if (written_ + 1 < size_) {
            buffer_[written_++] = static_cast<char>(code);
        }
    }

    void Terminate()
    {
        // Put keeps written_ at most size - 1, so this store is in range; with size 0 nothing is
        // written at all.
        if (size_ > 0)
            buffer_[written_] = 0;
    }

private:
    char* buffer_;
    size_t size_;
    size_t written_ = 0;
};

void SkipSpace(const char*& p)
{
    for (;;) {
        // ReadChar always advances past a character, so the cursor is rewound to `before` once a
        // non-space is seen.
        const char* before = p;
        unsigned c = ReadChar(p);
        if (c == 0)
            return;
        if (!IsSpace(c)) {
            p = before;
            return;
        }
    }
}

}  // namespace

void ltxtSkipSpace(const char** cursor)
{
    SkipSpace(*cursor);
}

void ltxtSkipLine(const char** cursor)
{
    const char* p = *cursor;
    // ReadChar returns 0 at CR, LF or the terminator without moving, so this loop stops on the
    // line end. The next loop then eats every CR and LF, which skips blank lines too.
    while (ReadChar(p) != 0) {
    }
    while (*p == '\r' || *p == '\n')
        ++p;
    *cursor = p;
}

const char* ltxtGetWord(const char** cursor, char* buffer, size_t size)
{
    const char* p = *cursor;
    SkipSpace(p);
    // Returned even when the word is empty, and then it points at the line end.
    const char* start = p;
    Writer out(buffer, size);
    for (;;) {
        const char* before = p;
        unsigned c = ReadChar(p);
        if (c == 0)
            break;
        if (IsSpace(c)) {
            // The space is left unread so that the next call starts on it.
            p = before;
            break;
        }
        out.Put(c);
    }
    out.Terminate();
    *cursor = p;
    return start;
}

void ltxtUnquote(char* buffer, size_t size, const char* source)
{
    // The write position never passes the read position, so source may be
    // the buffer itself.
    Writer out(buffer, size);
    bool escaped = false;
    bool quoted = false;
    unsigned c;
    // A backslash is dropped and the character after it is copied as it is, so \" yields a quote.
    // Double quotes without a backslash are dropped. A backslash that is the last character of the
    // line is dropped as well.
    while ((c = ReadChar(source)) != 0) {
        if (escaped) {
            escaped = false;
            out.Put(c);
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            out.Put(c);
        }
    }
    out.Terminate();
}

void ltxtGetKeyValue(const char** cursor, const char** keyStart, uint32_t* keyLength,
                     const char** valueStart, uint32_t* valueLength, bool* lineEnd)
{
    // These let any output be null; one dummy serves both pointers and one both lengths, since
    // nothing reads them back.
    const char* dummyStart;
    uint32_t dummyLength;
    if (!keyStart)
        keyStart = &dummyStart;
    if (!keyLength)
        keyLength = &dummyLength;
    if (!valueStart)
        valueStart = &dummyStart;
    if (!valueLength)
        valueLength = &dummyLength;
    *keyStart = *valueStart = nullptr;
    *keyLength = *valueLength = 0;
    // lineEnd comes from an earlier call, so once a pair has ended the line every call returns
    // null and 0 until the caller clears it.
    if (*lineEnd)
        return;

    const char* p = *cursor;
    SkipSpace(p);
    *keyStart = p;
    uint32_t length = 0;
    for (;;) {
        const char* before = p;
        unsigned c = ReadChar(p);
        // A key that runs into the line end has no value: valueStart stays null and the cursor
        // rests on the line end.
        if (c == 0) {
            *keyLength = length;
            *lineEnd = true;
            *cursor = p;
            return;
        }
        if (IsSpace(c))
            break;
        if (c == '=') {
            // The '=' is put back so that the check below finds it; "a=b" and "a = b" read alike.
            p = before;
            break;
        }
        length += Width(c);
    }
    *keyLength = length;

    SkipSpace(p);
    // A key without '=' leaves the value null and lineEnd unset, and the cursor stops on the next
    // word, which the next call reads as a key.
    if (*p != '=') {
        *cursor = p;
        return;
    }
    ++p;
    SkipSpace(p);
    *valueStart = p;
    length = 0;
    bool escaped = false;
    bool quoted = false;
    // Escaped characters and spaces inside quotes count toward the value. The space that ends it
    // has been read already, so the cursor passes it. For example, `x = "a b" c` gives a value of
    // 5 bytes ("a b" with its quotes) and the next key c.
    for (;;) {
        unsigned c = ReadChar(p);
        if (c == 0) {
            *lineEnd = true;
            break;
        }
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && IsSpace(c)) {
            break;
        }
        length += Width(c);
    }
    *valueLength = length;
    *cursor = p;
}

void ltxtCopyLower(const char* source, char* destination)
{
    unsigned char c;
    while ((c = static_cast<unsigned char>(*source)) != 0) {
        // Both bytes of a pair are copied unchanged, so a trail byte in the 'A'..'Z' range is not
        // lower-cased.
        if (IsLead(c)) {
            *destination++ = *source++;
            if (*source == 0)
                break;  // a lead byte cut off by the end: kept, nothing read after it
            *destination++ = *source++;
            continue;
        }
        *destination++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        ++source;
    }
    *destination = 0;
}
