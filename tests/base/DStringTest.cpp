/*
 * Tests the string and path helpers under the "japanese" locale. Comparisons give 0 for equal and
 * 1 for different, never an order, and case is folded only for ASCII bytes, never for a trail
 * byte. Text converts to 16-bit codes and back, with a double-byte character as one code. Path
 * split, join and resolve turn backslashes into slashes, except where a backslash is the trail
 * byte of a character, and they cut long paths. DString grows in steps of 32, and the wide
 * conversions give the same Shift-JIS result in any locale.
 */
#include "base/DString.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace {

// The game runs in the "japanese" locale: double-byte characters are Shift-JIS.
class DStringTest : public ::testing::Test {
protected:
    // ASSERT_NE in SetUp stops the test if the locale is missing, so the double-byte cases never
    // run under a different locale.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "japanese"), nullptr); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(DStringTest, Compare)
{
    struct Case {
        const char* a;
        const char* b;
        int exact;
        int noCase;
    };
    // exact and noCase are the expected results of the two comparisons, where 1 means different; a
    // null string compares equal to the empty one.
    const Case cases[] = {
        {"abc", "abd", 1, 1},
        {"abd", "abc", 1, 1},  // never an order: both directions give 1
        {"abc", "abc", 0, 0},
        {"", "", 0, 0},
        {"abc", "abcd", 1, 1},
        {"Stage", "sTAGE", 1, 0},
        {"A", "\xC1", 1, 1},           // no folding beyond ASCII
        {"\x82\xA0", "\x82\xA1", 1, 1},  // same lead byte, different trail byte
        {"\x83\x41", "\x83\x61", 1, 1},  // trail bytes that look like A and a stay exact
        {"x\x82\xA0Y", "X\x82\xA0y", 1, 0},
        {nullptr, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + c.b);
        EXPECT_EQ(zolt::DstrCompare(c.a, c.b), c.exact);
        EXPECT_EQ(zolt::DstrCompareNoCase(c.a, c.b), c.noCase);
    }
    // At most n bytes are compared: "abcX" and "abcY" match in 3, "ab" and "abc" differ at the
    // terminator, and n = 0 always gives a match.
    EXPECT_EQ(zolt::DstrCompareN("abcX", "abcY", 3), 0);
    EXPECT_EQ(zolt::DstrCompareN("ab", "abc", 3), 1);
    EXPECT_EQ(zolt::DstrCompareN("a", "b", 0), 0);
    EXPECT_EQ(zolt::DstrCompareNoCaseN("ABCx", "abcy", 3), 0);
}

TEST_F(DStringTest, CodesRoundTrip)
{
    uint16_t codes[8];
    // The literal is split so the hex escape cannot swallow the A. A lead and trail byte become
    // one code with the lead byte high, a single byte becomes its own code, a 0 code ends the
    // array, and the count is 2.
    EXPECT_EQ(zolt::DstrToCodes("\x82\xA0" "A", codes), 2u);
    EXPECT_EQ(codes[0], 0x82A0);
    EXPECT_EQ(codes[1], 0x0041);
    EXPECT_EQ(codes[2], 0);
    char text[8];
    // The return counts bytes written including the terminator: 2 + 1 + 1 = 4.
    EXPECT_EQ(zolt::DstrFromCodes(text, codes), 4u) << "three bytes plus one";
    EXPECT_STREQ(text, "\x82\xA0" "A");
    EXPECT_EQ(zolt::DstrToCodes("", codes), 0u);
    EXPECT_EQ(zolt::DstrToCodesN(codes, "ab\x82\xA0", 3), 3u) << "a lead byte cut off by n stands alone";
    EXPECT_EQ(codes[2], 0x82);

    const char* cursor = "\x82\xA0z\r\n";
    // DstrGetChar returns the next character, one or two bytes, and moves the cursor past it; at
    // CR it returns 0.
    EXPECT_EQ(zolt::DstrGetChar(&cursor), 0x82A0u);
    EXPECT_EQ(zolt::DstrGetChar(&cursor), uint32_t('z'));
    EXPECT_EQ(zolt::DstrGetChar(&cursor), 0u);
    EXPECT_EQ(*cursor, '\r') << "CR does not advance";
}

TEST_F(DStringTest, PathSplit)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    // The directory keeps its closing slash with backslashes turned into slashes, the name ends at
    // the last dot, and the extension has no dot.
    const Case cases[] = {
        {"a\\b.c\\x.tar.gz", "a/b.c/", "x.tar", "gz"},
        {"bare", "", "bare", ""},
        {"dir/", "dir/", "", ""},
        {"/abs/f.vqo", "/abs/", "f", "vqo"},
        {"C:\\Game\\run.exe", "C:/Game/", "run", "exe"},
        // 0x95 0x5C is one character whose trail byte is a backslash.
        {"\x95\x5C\\x.png", "\x95\x5C/", "x", "png"},
        {"d.e\\\x95\x5C", "d.e/", "\x95\x5C", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char directory[zolt::DpathBufferSize], name[zolt::DpathBufferSize], extension[zolt::DpathBufferSize];
        zolt::DpathSplit(c.path, directory, name, extension);
        EXPECT_STREQ(directory, c.directory);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(extension, c.extension);
    }

    char drive[3], directory[zolt::DpathBufferSize], name[zolt::DpathBufferSize];
    // The drive is the leading two characters, the directory starts at its root, and the dot
    // inside "Some.Dir" does not start the extension.
    zolt::DpathSplitDrive("D:\\Some.Dir\\run.exe", drive, directory, name);
    EXPECT_STREQ(drive, "D:");
    EXPECT_STREQ(directory, "/Some.Dir/");
    EXPECT_STREQ(name, "run");
}

TEST_F(DStringTest, PathJoinAndResolve)
{
    struct JoinCase {
        const char* directory;
        const char* name;
        const char* extension;
        const char* result;
    };
    // Join adds a separator only when the directory does not already end in one, and an empty
    // extension adds no dot.
    const JoinCase joins[] = {
        {"dir", "f", "vqo", "dir/f.vqo"},
        {"dir/", "f", "vqo", "dir/f.vqo"},
        {"dir\\sub", "f", "", "dir/sub/f"},
        {"", "f", "vqo", "f.vqo"},
        {"\x95\x5C", "f", "vqo", "\x95\x5C/f.vqo"},  // a trail byte is not a closing separator
    };
    for (const JoinCase& c : joins) {
        SCOPED_TRACE(c.directory);
        char result[zolt::DpathBufferSize];
        zolt::DpathJoin(c.directory, result, c.name, c.extension);
        EXPECT_STREQ(result, c.result);
    }

    struct ResolveCase {
        const char* path;
        const char* base;
        const char* result;
    };
    // Leading "./" and "../" segments climb the base. A rooted path keeps the base's drive, and a
    // path with a drive ignores the base. Climbing past the root keeps the extra "../" segments
    // after the drive.
    const ResolveCase resolves[] = {
        {"../snd/a.wav", "C:/Game/data/", "C:/Game/snd/a.wav"},
        {"snd/a.wav", "C:/Game/data/", "C:/Game/data/snd/a.wav"},
        {"./snd/a.wav", "C:/Game/data", "C:/Game/data/snd/a.wav"},
        {"../../x", "C:\\Game\\data", "C:/x"},
        {"/x/y", "C:/Game/data/", "C:/x/y"},
        {"D:/x", "C:/Game/data/", "D:/x"},
        {"../../../x", "C:/Game/data/", "C:/../../../x"},
        {"a/../b", "C:/G/", "C:/G/a/../b"},  // only leading dot segments climb
        {"", "C:/G/", "C:/G/"},
        {"rel/x", "", "rel/x"},
        {"rel/x", "relative/base/", "rel/x"},  // an unrooted base resolves nothing
    };
    for (const ResolveCase& c : resolves) {
        SCOPED_TRACE(std::string(c.path) + " against " + c.base);
        // The result comes back as a DRef<char>, which stays alive until the end of the statement,
        // so Get() is valid for the check.
        EXPECT_STREQ(zolt::DpathResolve(c.path, c.base).Get(), c.result);
    }
}

TEST_F(DStringTest, LongPathsAreCut)
{
    // Each result is cut to 263 characters: "dir/" plus 259 names for the join, with the extension
    // lost; 263 for the split name; and for the append, 250 of prefix plus the first 13 characters
    // of the buffer.
    std::string longName(300, 'n');
    char result[zolt::DpathBufferSize];
    zolt::DpathJoin("dir", result, longName.c_str(), "ext");
    EXPECT_EQ(std::string(result), "dir/" + std::string(259, 'n'));
    char name[zolt::DpathBufferSize];
    // Null buffers for directory and extension mean those parts are not written.
    zolt::DpathSplit(longName.c_str(), nullptr, name, nullptr);
    EXPECT_EQ(std::string(name).size(), 263u);
    std::string prefix(250, 'p');
    char buffer[zolt::DpathBufferSize] = "0123456789abcdefghij";
    zolt::DpathAppend(prefix.c_str(), buffer);
    EXPECT_EQ(std::string(buffer), prefix + "0123456789abc");
}

// Capacity is the length plus the terminator, rounded up to 32: 33 characters need 34 bytes and
// get 64, and 31 characters need exactly 32.
TEST_F(DStringTest, StringGrowsInStepsOf32)
{
    zolt::DString text;
    EXPECT_STREQ(text.Get(), "");
    EXPECT_EQ(text.GetCapacity(), 0u);
    EXPECT_TRUE(text.Equals(nullptr));
    EXPECT_TRUE(text.Equals(""));
    for (int i = 0; i < 33; ++i)
        text.Append("x");
    EXPECT_EQ(text.GetLength(), 33u);
    EXPECT_EQ(text.GetCapacity(), 64u);
    zolt::DString direct(std::string(33, 'y').c_str());
    EXPECT_EQ(direct.GetCapacity(), 64u);
    zolt::DString exact(std::string(31, 'y').c_str());
    EXPECT_EQ(exact.GetCapacity(), 32u) << "31 characters and the terminator fit in 32";
}

TEST_F(DStringTest, StringEdits)
{
    zolt::DString text("hello world");
    // In these cases the first argument is how many leading characters are replaced: five of
    // "hello" give "goodbye world", then seven of "goodbye" give "hi world".
    text.Replace(5, "goodbye", 7);
    EXPECT_STREQ(text.Get(), "goodbye world");
    text.Replace(7, "hi", 2);
    EXPECT_STREQ(text.Get(), "hi world");
    // Doubling "hi world" gives 16 characters, which still fit in 32. The second doubling needs 33
    // bytes, so it moves to 64 while reading from the buffer being replaced.
    text.Append(text.Get());
    EXPECT_EQ(text.GetCapacity(), 32u);
    text.Append(text.Get());  // its own text, while the buffer is replaced
    EXPECT_EQ(text.GetCapacity(), 64u);
    EXPECT_STREQ(text.Get(), "hi worldhi worldhi worldhi world");
    // Offset 19 is the start of the third "world", so Assign copies text out of its own buffer.
    text.Assign(text.Get() + 19);
    EXPECT_STREQ(text.Get(), "worldhi world");
    EXPECT_TRUE(text.Equals("worldhi world"));
    EXPECT_FALSE(text.Equals("worldhi"));

    zolt::DRef<char> shared = text.GetRef();
    EXPECT_EQ(shared.Get(), text.Get()) << "the buffer is shared, not copied";
    zolt::DString copy(text);
    EXPECT_NE(copy.Get(), text.Get());
    EXPECT_STREQ(copy.Get(), "worldhi world");

    // Writing through GetBuffer does not update the stored length, so UpdateLength counts again up
    // to the new terminator: 5.
    text.GetBuffer()[5] = '\0';
    text.UpdateLength();
    EXPECT_EQ(text.GetLength(), 5u);
    text.Replace(0, "abc", 0);
    EXPECT_STREQ(text.Get(), "") << "n = 0 empties the string";
    EXPECT_EQ(text.GetLength(), 0u);
    // An empty DString's reference has no count block, yet Get still gives an empty string.
    EXPECT_TRUE(zolt::DString().GetRef().GetCountBlock() == nullptr);
    EXPECT_STREQ(zolt::DString().GetRef().Get(), "");
}

TEST_F(DStringTest, CopyHelpers)
{
    char buffer[8] = "zzzzzzz";
    // DstrCopyN writes at most n - 1 characters and a terminator, so n = 4 gives "abc".
    zolt::DstrCopyN(buffer, "abcdef", 4);
    EXPECT_STREQ(buffer, "abc");
    zolt::DstrCopyN(buffer, "q", 0);
    EXPECT_STREQ(buffer, "abc") << "n = 0 writes nothing";
    zolt::DstrCat(buffer, "de");
    EXPECT_STREQ(buffer, "abcde");
    char slashes[] = "a\\b\x95\x5C" "c";
    // Only free-standing backslashes become slashes; the backslash byte that ends a double-byte
    // character stays.
    zolt::DpathToSlash(slashes);
    EXPECT_STREQ(slashes, "a/b\x95\x5C" "c");
}

// Conversions for Windows' wide functions: Shift-JIS both ways, whatever
// the locale or the system's code page.
TEST(DStringWideTest, ShiftJisBothWays)
{
    struct Case {
        const char* name;
        const char* narrow;
        std::wstring wide;
    };
    // Every case runs under both "C" and "japanese", so the results cannot depend on the locale.
    const Case cases[] = {
        {"empty", "", L""},
        {"ASCII with a backslash", "a\\b~c", L"a\\b~c"},
        {"kanji ending in the byte of a backslash", "\x95\x5C\x8E\xA6", L"表示"},
        {"half-width katakana", "\xB1\xDD", L"ｱﾝ"},
        {"a message", "対戦相手への接続に失敗しました", L"対戦相手への接続に失敗しました"},
    };
    for (const char* locale : {"C", "japanese"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            EXPECT_EQ(zolt::DstrToWide(c.narrow), c.wide);
            EXPECT_EQ(zolt::DstrFromWide(c.wide.c_str()), c.narrow);
            std::string exact = "left over";
            // The output starts as "left over" to show the exact conversion overwrites it, and
            // true means every character was converted.
            EXPECT_TRUE(zolt::DstrFromWideExact(c.wide.c_str(), &exact));
            EXPECT_EQ(exact, c.narrow);
        }
    }
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(zolt::DstrToWide(nullptr), L"");
    EXPECT_EQ(zolt::DstrFromWide(nullptr), "");
}

// A name from the system must lead back to the same file: a character that
// Shift-JIS lacks is refused, never replaced by a look-alike.
TEST(DStringWideTest, ExactConversionRefusesLookAlikes)
{
    struct Case {
        const char* name;
        std::wstring wide;
        const char* shown;  // what the refused text holds, to show it
    };
    const Case cases[] = {
        {"e acute", L"Jos\u00e9", "Jos?"},
        {"u umlaut among kanji", L"M\u00fcller表示", "M?ller\x95\x5C\x8E\xA6"},
        {"a character of no code page", L"a\u0101b", "a?b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string narrow;
        // A refused conversion still fills the output, with '?' for each character that has no
        // Shift-JIS code.
        EXPECT_FALSE(zolt::DstrFromWideExact(c.wide.c_str(), &narrow));
        EXPECT_EQ(narrow, c.shown);
    }
    std::string empty = "left over";
    // A null input counts as converted and gives an empty output.
    EXPECT_TRUE(zolt::DstrFromWideExact(nullptr, &empty));
    EXPECT_EQ(empty, "");
}

TEST_F(DStringTest, IsFile)
{
    // A directory is not a file, and neither is a path that does not exist.
    EXPECT_TRUE(zolt::DpathIsFile("Z:" QV_SOURCE_DIR "/base/DString.h"));
    EXPECT_FALSE(zolt::DpathIsFile("Z:" QV_SOURCE_DIR "/base"));
    EXPECT_FALSE(zolt::DpathIsFile("Z:" QV_SOURCE_DIR "/no such file"));
}

}  // namespace
