#include "base/ltxt.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "graphics3d/L3DNameRef.h"

namespace {

// Shift-JIS characters used below. The trail bytes of HYOU and SO are
// backslashes, which must never be taken for escapes.
#define HYOU "\x95\x5c"    // 表
#define SO "\x83\x5c"      // ソ
#define A_KANA "\x82\xa0"  // あ
#define I_KANA "\x82\xa2"  // い
#define IDEO_SPACE "\x81\x40"
#define HALF_A "\xb1"      // ｱ, a one-byte character
#define CUT "\x82"         // a lead byte without its trail

enum Op { kSkipSpace, kSkipLine, kGetWord, kUnquote, kKeyValues, kCopyLower };

struct Case
{
    const char* name;
    Op op;
    const char* text;
    size_t size;  // buffer size for kGetWord and kUnquote
    const char* expected;
};

// What an operation gives, as one string: the copied text or the pairs read,
// then "|" and the text the cursor was left on.
std::string Apply(const Case& c, const char* text)
{
    const char* cursor = text;
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    std::string result;
    switch (c.op) {
    case kSkipSpace:
        ltxtSkipSpace(&cursor);
        break;
    case kSkipLine:
        ltxtSkipLine(&cursor);
        break;
    case kGetWord: {
        const char* start = ltxtGetWord(&cursor, buffer, c.size);
        result = std::to_string(start - text) + ":" + buffer;
        break;
    }
    case kUnquote:
        ltxtUnquote(buffer, c.size, text);
        return buffer;
    case kCopyLower:
        ltxtCopyLower(text, buffer);
        return buffer;
    case kKeyValues: {
        bool lineEnd = false;
        for (int i = 0; i < 8 && !lineEnd; ++i) {
            const char *key, *value;
            uint32_t keyLength, valueLength;
            ltxtGetKeyValue(&cursor, &key, &keyLength, &value, &valueLength, &lineEnd);
            result += "[" + std::string(key, keyLength) + "]";
            if (value)
                result += "=[" + std::string(value, valueLength) + "]";
            result += lineEnd ? "$" : " ";
        }
        break;
    }
    }
    if (cursor > text + std::strlen(text))
        return "cursor passed the end of the text";
    return result + "|" + cursor;
}

TEST(Tokenizer, ShiftJisText)
{
    const Case cases[] = {
        {"spaces of all three kinds", kSkipSpace, "\t " IDEO_SPACE "x y", 0, "|x y"},
        {"skip space stands on a line end", kSkipSpace, "\r\nx", 0, "|\r\nx"},
        {"skip line over blank lines", kSkipLine, "xyz\r\n\r\n\nuvw", 0, "|uvw"},
        {"skip line of the last line", kSkipLine, "xyz", 0, "|"},
        {"word cut at its buffer size", kGetWord, "  uvwxyz next", 4, "2:uvw| next"},
        {"double-byte character not split", kGetWord, "a" A_KANA I_KANA " z", 4, "0:a" A_KANA "| z"},
        {"double-byte character dropped whole", kGetWord, "a" HYOU, 3, "0:a|"},
        {"word with a backslash trail byte", kGetWord, HYOU SO " y", 16, "0:" HYOU SO "| y"},
        {"word ends at a line end", kGetWord, "ab\ncd", 16, "0:ab|\ncd"},
        {"pairs with and without the flag", kKeyValues, "count = 5 flags=3d", 0,
         "[count]=[5] [flags]=[3d]$|"},
        {"quoted value", kKeyValues, "name = \"a b\"\r\nnext", 0, "[name]=[\"a b\"]$|\r\nnext"},
        {"unclosed quote at the end of a line", kKeyValues, "name=\"ab\rnext", 0, "[name]=[\"ab]$|\rnext"},
        {"key without a value", kKeyValues, "xyz\n", 0, "[xyz]$|\n"},
        {"key without an equals sign", kKeyValues, "key value=1", 0, "[key] [value]=[1]$|"},
        {"escaped space in a value", kKeyValues, "k=a\\ b c=d", 0, "[k]=[a\\ b] [c]=[d]$|"},
        {"backslash trail byte in a value", kKeyValues, "k=" HYOU " " SO "=1", 0,
         "[k]=[" HYOU "] [" SO "]=[1]$|"},
        {"backslash before a line end", kKeyValues, "k=a\\\nz", 0, "[k]=[a\\]$|\nz"},
        {"unquote with escapes", kUnquote, "a\"b c\"\\\"d", 64, "ab c\"d"},
        {"unquote stops at the line end", kUnquote, "\"ab\r\ncd", 64, "ab"},
        {"unquote keeps backslash trail bytes", kUnquote, "\"" HYOU "\"" SO, 64, HYOU SO},
        {"unquote drops what does not fit", kUnquote, "a" A_KANA "bc", 3, "ab"},
        {"lower-case copy", kCopyLower, "XYZ" A_KANA "Q" HALF_A, 0, "xyz" A_KANA "q" HALF_A},
        // A lead byte cut off by the end of the text ends it; nothing reads on.
        {"cut-off character in a word", kGetWord, "ab" CUT, 16, "0:ab|"},
        {"cut-off character in a line", kSkipLine, "ab" CUT, 0, "|"},
        {"cut-off character after spaces", kSkipSpace, "  " CUT, 0, "|"},
        {"cut-off character in a key", kKeyValues, "ab" CUT, 0, "[ab]$|"},
        {"cut-off character in a value", kKeyValues, "k=\"v" CUT, 0, "[k]=[\"v]$|"},
        {"cut-off character unquoted", kUnquote, "a" CUT, 64, "a"},
        {"cut-off character lower-cased", kCopyLower, "AB" CUT, 0, "ab" CUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text that follows the terminator shows up if anything reads past it.
        std::string text = std::string(c.text) + '\0' + "PAST=1 \"\r\n";
        EXPECT_EQ(Apply(c, text.c_str()), c.expected);
    }
}

TEST(Tokenizer, KeyValueOutputsMayBeOmitted)
{
    const char* cursor = "key = value next";
    bool lineEnd = false;
    uint32_t valueLength = 99;
    ltxtGetKeyValue(&cursor, nullptr, nullptr, nullptr, &valueLength, &lineEnd);
    EXPECT_EQ(valueLength, 5u);
    EXPECT_STREQ(cursor, "next");

    // Once the flag is set the line is used up: nothing more is read.
    lineEnd = true;
    const char* key = "x";
    ltxtGetKeyValue(&cursor, &key, nullptr, nullptr, &valueLength, &lineEnd);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(valueLength, 0u);
    EXPECT_STREQ(cursor, "next");
}

TEST(Tokenizer, CopyUnquotedNameReference)
{
    char buffer[264];
    ltxtCopyUnquoted(buffer, L3D_NAMEREF{"\"ab\"cd", 5});  // the length ends it
    EXPECT_STREQ(buffer, "abc");
    ltxtCopyUnquoted(buffer, L3D_NAMEREF{nullptr, 7});
    EXPECT_STREQ(buffer, "");

    std::string longName(300, 'n');
    ltxtCopyUnquoted(buffer, L3D_NAMEREF{longName.c_str(), 300});
    EXPECT_EQ(std::strlen(buffer), 263u);
}

}  // namespace
