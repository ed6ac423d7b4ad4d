/*
 * Tests the wide-character text helpers of the platform layer. It covers bounded formatting that
 * converts narrow arguments through the Japanese code page, bounded copy and append, case folding
 * that takes in full-width letters, token reading for key = value lines, single-character UTF-8
 * conversion, and character-class and path-separator queries. Each test runs after
 * qvtest::startPlatform has been called in the fixture's SetUp.
 */
#include "platform/zurText.h"

#include <string>

#include <gtest/gtest.h>

#include "PlatformTestUtil.h"

namespace {

class Text : public ::testing::Test {
protected:
    void SetUp() override { qvtest::startPlatform(); }
};

TEST_F(Text, FormatKeepsWhatFitsAndEmptiesTheRest)
{
    wchar_t out[10];
    zurStrFormat(out, 10, L"%s", "123456789");
    EXPECT_STREQ(out, L"123456789");
    // Capacity 10 holds nine characters plus the terminator. Ten characters do not fit, and then
    // the whole output is emptied rather than cut.
    zurStrFormat(out, 10, L"%s", "1234567890");
    EXPECT_STREQ(out, L"");
    // %d, %u and %x behave as in printf, so -5, 7 and 255 become -5-7-ff.
    zurStrFormat(out, 10, L"%d-%u-%x", -5, 7u, 255u);
    EXPECT_STREQ(out, L"-5-7-ff");
}

TEST_F(Text, FormatNarrowAndWideArgumentsAlike)
{
    wchar_t narrow[32], wide[32];
    // "テスト" in the Japanese multibyte code page, and as UTF-16.
    zurStrFormat(narrow, 32, L"[%s]", "\x83\x65\x83\x58\x83\x67");
    zurStrFormat(wide, 32, L"[%ls]", L"\x30C6\x30B9\x30C8");
    // Both calls must give the same UTF-16 text: %s converts narrow bytes from the code page,
    // while %ls takes wide text as it is.
    EXPECT_STREQ(narrow, L"[\x30C6\x30B9\x30C8]");
    EXPECT_STREQ(wide, L"[\x30C6\x30B9\x30C8]");
}

TEST_F(Text, FormatWithJapaneseFormatText)
{
    wchar_t out[64];
    // Non-ASCII characters in the format string itself pass through unchanged beside the converted
    // arguments.
    zurStrFormat(out, 64, L"Warning: [%s] \x30E1\x30E2\x30EA%d", "App", 3);
    // The literal is split because a hex escape would otherwise swallow the following digit 3.
    EXPECT_STREQ(out, L"Warning: [App] \x30E1\x30E2\x30EA" L"3");
}

TEST_F(Text, FormatUnrepresentableCharacterGivesEmpty)
{
    wchar_t out[32] = L"untouched";
    // The Hangul syllable has no place in the Japanese code page.
    zurStrFormat(out, 32, L"a\xAC00z");
    // The earlier content of the buffer is cleared on this failure, not kept.
    EXPECT_STREQ(out, L"");
}

TEST_F(Text, CopyAndAppendStayInCapacity)
{
    wchar_t out[6];
    const wchar_t* source = L"abcdefgh";
    // zurStrCopy returns the source position just after the last copied character. Capacity 6
    // takes five characters, so the result is source + 5.
    EXPECT_EQ(zurStrCopy(source, out, 6), source + 5);
    EXPECT_STREQ(out, L"abcde");
    // Capacity 1 leaves room only for the terminator.
    zurStrCopy(L"xyz", out, 1);
    EXPECT_STREQ(out, L"");
    zurStrCopy(L"ab", out, 6);
    // Append counts capacity over the whole buffer: the two existing characters plus three of
    // cdefg fill five slots, and the rest is cut, not emptied as zurStrFormat does.
    zurStrAppend(6, out, L"cdefg");
    EXPECT_STREQ(out, L"abcde");
}

TEST_F(Text, CaseFoldingIncludesFullWidth)
{
    // The third argument limits how many characters are compared. 0xFFFFFFFF compares whole
    // strings, so a length difference makes them unequal, while 2 looks only at the shared prefix.
    EXPECT_TRUE(zurStrEqualNoCase(L"A", L"a", 0xFFFFFFFFu));
    EXPECT_TRUE(zurStrEqualNoCase(L"\xFF21", L"\xFF41", 0xFFFFFFFFu));
    EXPECT_FALSE(zurStrEqualNoCase(L"ab", L"abc", 0xFFFFFFFFu));
    EXPECT_TRUE(zurStrEqualNoCase(L"ab", L"abc", 2));
    // The split keeps the escape for the full-width B from swallowing the hex letter a.
    // zurStrLower also folds that letter and leaves / and . alone.
    wchar_t text[] = L"Sys/\xFF22" L"ase.CNUT";
    zurStrLower(text);
    EXPECT_STREQ(text, L"sys/\xFF42" L"ase.cnut");
}

TEST_F(Text, ReadToken)
{
    // stopAtEquals lets an ASCII or full-width equals sign end an unquoted token. capacity counts
    // the terminator, so 4 keeps three characters. The cases show that quotes keep blanks, that
    // backslash and the yen sign escape the next character, and that a right double quotation mark
    // also quotes. A line feed ends a quote, and leading tabs and ideographic spaces are skipped.
    struct Case {
        const char* name;
        const wchar_t* line;
        bool stopAtEquals;
        uint32_t capacity;
        const wchar_t* token;
        const wchar_t* rest;  // what follows the token
    } cases[] = {
        {"key before equals", L"key = \"a b\"", true, 64, L"key", L" = \"a b\""},
        {"quoted value keeps blank", L" \"a b\"", true, 64, L"a b", L""},
        {"full-width equals", L"key\xFF1Dvalue", true, 64, L"key", L"\xFF1Dvalue"},
        {"equals inside without stop", L"a=b c", false, 64, L"a=b", L" c"},
        {"escaped quote", L"\\\"a b", true, 64, L"\"a", L" b"},
        {"yen sign escapes", L"a\xFFE5 b", true, 64, L"a b", L""},
        {"right double quotation mark", L"\x201D" L"a b\x201D" L"c", true, 64, L"a bc", L""},
        {"line feed ends quote", L"\"a\nb\"", true, 64, L"a", L"\nb\""},
        {"leading blanks and ideographic space", L"\t\x3000x y", true, 64, L"x", L" y"},
        {"cut to capacity", L"abcdef", true, 4, L"abc", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t out[64];
        // The returned pointer is where reading stopped: past a closing quote, past characters
        // dropped for capacity, or on the first blank or equals sign that ended the token.
        const wchar_t* end = zurStrReadToken(c.line, out, c.capacity, c.stopAtEquals);
        EXPECT_STREQ(out, c.token);
        EXPECT_STREQ(end, c.rest);
    }
}

TEST_F(Text, ReadTokenOnKeyValueLine)
{
    const wchar_t* line = L"key = \"a b\"";
    wchar_t key[16], value[16];
    // The reader leaves the pointer on the blank before the equals sign, so zurStrSkipBlank is
    // needed to reach it.
    const wchar_t* p = zurStrSkipBlank(zurStrReadToken(line, key, 16, true));
    ASSERT_EQ(*p, L'=');
    // Reading starts just past the equals sign; the reader skips the blank there by itself.
    zurStrReadToken(p + 1, value, 16, true);
    EXPECT_STREQ(key, L"key");
    EXPECT_STREQ(value, L"a b");
    // zurStrNextItem steps over a whole key = value item and the blanks after it, with an ASCII or
    // a full-width equals sign alike.
    EXPECT_STREQ(zurStrNextItem(L"k = v  next"), L"next");
    EXPECT_STREQ(zurStrNextItem(L"k\xFF1Dv next"), L"next");
}

TEST_F(Text, Utf8Decode)
{
    // result is 1 for a decoded character and 0 for a sequence cut short by the terminator. length
    // is the byte count that the lead byte announces, even when fewer bytes are present. Four-byte
    // sequences decode to '?', and a stray continuation byte passes through as its own value.
    struct Case {
        const char* name;
        const char* bytes;
        uint32_t result;
        wchar_t character;
        uint32_t length;
    } cases[] = {
        {"four bytes become ?", "\xF0\x9F\x98\x80", 1, L'?', 4},
        {"three bytes", "\xE3\x81\x82", 1, 0x3042, 3},
        {"two bytes", "\xC3\xA9", 1, 0xE9, 2},
        {"ascii", "A", 1, L'A', 1},
        {"stray continuation byte", "\x80x", 1, 0x80, 1},
        {"cut three-byte sequence", "\xE3\x81", 0, 0, 3},
        {"cut four-byte sequence", "\xF0\x9F\x98", 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wchar_t out = 0;
        uint32_t length = 0;
        EXPECT_EQ(zurUtf8ToUtf16(&out, &length, reinterpret_cast<const uint8_t*>(c.bytes)), c.result);
        EXPECT_EQ(length, c.length);
        // out is checked only on success, since a failed decode promises nothing about it.
        if (c.result) {
            EXPECT_EQ(out, c.character);
        }
    }
}

TEST_F(Text, Utf8EncodeOneCharacterAtATime)
{
    uint8_t out[5];
    uint32_t count = 0;
    // The return value is the byte length the whole text would need, and count is how many UTF-16
    // units were written. The five-byte buffer holds one three-byte sequence and its terminator.
    EXPECT_EQ(zurUtf16ToUtf8(out, &count, L"\x3042"), 3u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xE3\x81\x82");
    // A surrogate pair becomes two three-byte sequences; only the first fits.
    EXPECT_EQ(zurUtf16ToUtf8(out, &count, L"\xD83D\xDE00"), 6u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xED\xA0\xBD");
    // After a sequence that does not fit nothing more is written, not even a
    // shorter one that would: the output is always a prefix of the text.
    EXPECT_EQ(zurUtf16ToUtf8(out, &count, L"\x3042\x3044" L"a"), 7u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "\xE3\x81\x82");
}

TEST_F(Text, CharacterClasses)
{
    // Full-width digits and the ideographic space belong to their classes. Soft hyphen and
    // zero-width space count as control characters, while tab and line feed do not.
    EXPECT_TRUE(zurCharIsDigit(0xFF15));
    EXPECT_FALSE(zurCharIsDigit(L'a'));
    EXPECT_TRUE(zurCharIsSpace(0x3000));
    EXPECT_TRUE(zurCharIsControl(0xAD));
    EXPECT_TRUE(zurCharIsControl(0x200B));
    EXPECT_FALSE(zurCharIsControl(L'\t'));
    EXPECT_FALSE(zurCharIsControl(L'\n'));
    // zurSwap64 reverses the order of all eight bytes.
    EXPECT_EQ(zurSwap64(0x0102030405060708ull), 0x0807060504030201ull);
    const wchar_t* path = L"a\\b/c";
    // Backslash and slash both count as separators: the first is at index 1 and the last at index
    // 3.
    EXPECT_EQ(zurPathFindSep(path), path + 1);
    EXPECT_EQ(zurPathFindLastSep(path), path + 3);
}

}  // namespace
