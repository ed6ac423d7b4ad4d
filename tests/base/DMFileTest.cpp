/*
 * Tests opening a container through DMFile and reading its entries. Container bytes are built by
 * JqmContainer and exposed as a DFile by OpenMemory. Open reads the directory, Find looks a name
 * up with ASCII case folding, and OpenData opens a file limited to that entry's bytes. The damaged
 * containers listed by BadContainers must be refused as a whole, leave the container closed and
 * give the source back its throw flag. Some of them raise DExceptFile when the source is set to
 * throw. A fixture with a double-byte locale checks that trail bytes of such names are never
 * folded.
 */
#include "base/DMFile.h"

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/JqmContainer.h"
#include "tests/support/MemorySource.h"

using qvtest::Bytes;
using qvtest::JqmContainer;
using qvtest::JqmEntry;
using qvtest::OpenMemory;
using qvtest::ReadRest;
using zolt::DExceptFile;
using zolt::DFile;
using zolt::DMFile;

namespace {

// Reads one entry of an opened container back through OpenData.
std::string EntryText(DMFile& container, const char* name)
{
    DFile file;
    // A missing entry yields the marker "<absent>" rather than an empty string, so it cannot be
    // mistaken for an empty entry.
    if (!container.OpenData(file, name))
        return "<absent>";
    return ReadRest(file);
}

TEST(DMFileOpen, NamesCompareWithoutAsciiCase)
{
    DFile source;
    OpenMemory(source, JqmContainer({{"Shader/Skin_B0", "skin"}, {"other", "o"}}), "renderer.csa");
    DMFile container;
    ASSERT_TRUE(container.Open(source));
    // Three spellings that differ only in ASCII case must all reach the same entry.
    for (const char* name : {"Shader/Skin_B0", "shader/skin_b0", "SHADER/SKIN_B0"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(EntryText(container, name), "skin");
    }
    EXPECT_EQ(EntryText(container, "other"), "o");
    EXPECT_EQ(EntryText(container, "shader/skin_b1"), "<absent>");
    // A null name is answered with null.
    EXPECT_EQ(container.Find(nullptr), nullptr);
    ASSERT_NE(container.Find("shader/skin_b0"), nullptr);
    // The entry's file is named after the container, " | " and the entry name, which appears here
    // in lower case rather than as stored.
    EXPECT_STREQ(container.Find("shader/skin_b0")->file.GetName(), "renderer.csa | shader/skin_b0");
}

TEST(DMFileOpen, EntryWindowEndsAtItsSize)
{
    DFile source;
    OpenMemory(source, JqmContainer({{"a", "first"}, {"b", "second"}}));
    DMFile container;
    ASSERT_TRUE(container.Open(source));
    DFile file;
    ASSERT_TRUE(container.OpenData(file, "a"));
    // The entry file's size is the entry's 5 bytes, not the container's, and a read of 16 bytes
    // stops after those 5.
    EXPECT_EQ(file.GetSize(), 5);
    char buffer[16];
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 5);
    // The caller's source may be closed: the container keeps its own window.
    source.Close();
    EXPECT_EQ(EntryText(container, "b"), "second");
}

TEST(DMFileOpen, EmptyContainerOpensAndFindsNothing)
{
    DFile source;
    OpenMemory(source, JqmContainer({}));
    DMFile container;
    ASSERT_TRUE(container.Open(source));
    EXPECT_TRUE(container.IsOpened());
    // In an empty directory even the empty name finds nothing.
    EXPECT_EQ(container.Find(""), nullptr);
    EXPECT_EQ(container.Find("anything"), nullptr);
}

TEST(DMFileOpen, SecondOpenClosesTheContainer)
{
    DFile source;
    OpenMemory(source, JqmContainer({{"a", "x"}}));
    DMFile container;
    ASSERT_TRUE(container.Open(source));
    // Opening an already opened container fails and also closes it, so earlier entries are no
    // longer found.
    EXPECT_FALSE(container.Open(source));
    EXPECT_FALSE(container.IsOpened());
    EXPECT_EQ(container.Find("a"), nullptr);
}

// Containers that must be refused as a whole.
struct BadCase {
    const char* name;
    Bytes bytes;
    bool throwsWhenAsked;  // damage the reader raises DExceptFile for
};

std::vector<BadCase> BadContainers()
{
    std::vector<BadCase> cases;
    // Lookup folds ASCII case, so two names that differ only in case could not be told apart and
    // the container is refused.
    cases.push_back({"names differing only in case", JqmContainer({{"Tex/A", "1"}, {"tex/a", "2"}}), false});
    // A name of 264 bytes is refused, and a throwing source reports it with DExceptFile.
    JqmEntry longName{std::string(264, 'n'), "x"};
    cases.push_back({"name length 264", JqmContainer({longName}), true});
    JqmEntry lying{"a", "x"};
    // nameLength overrides the stored length field, which then claims 264 bytes while only one
    // follows.
    lying.nameLength = 264;
    cases.push_back({"stored length 264 on a short name", JqmContainer({lying}), true});
    // The last argument replaces the container's magic with other bytes.
    cases.push_back({"wrong magic", JqmContainer({{"a", "x"}}, "JQM!"), false});
    JqmEntry pastEnd{"a", "data"};
    pastEnd.sizeDelta = 1;  // offset + size one byte beyond the container
    cases.push_back({"entry reaching past the end", JqmContainer({pastEnd}), false});
    JqmEntry farOffset{"a", "data"};
    // offsetDelta moves the stored offset far past the end of the data.
    farOffset.offsetDelta = 0x7FFFFFF0;
    cases.push_back({"offset far beyond the end", JqmContainer({farOffset}), false});
    JqmEntry wrap{"a", "data"};
    wrap.sizeDelta = 0xFFFFFFF0 - 4;  // offset + size wraps in 32 bits
    cases.push_back({"offset plus size wrapping", JqmContainer({wrap}), false});
    Bytes count = JqmContainer({{"a", "x"}});
    // Byte 4 is changed to 2 here, so the header announces a second entry the directory does not
    // hold, and reading it runs out of bytes.
    count[4] = 2;  // a second entry the directory does not hold
    cases.push_back({"count larger than the directory", count, true});
    return cases;
}

TEST(DMFileOpen, RefusesDamagedContainers)
{
    for (const BadCase& c : BadContainers()) {
        SCOPED_TRACE(c.name);
        DFile source;
        OpenMemory(source, c.bytes);
        DMFile container;
        EXPECT_FALSE(container.Open(source));
        EXPECT_FALSE(container.IsOpened());
        EXPECT_EQ(container.Find("a"), nullptr);
        EXPECT_FALSE(source.GetThrow());  // the caller's flag is given back

        DFile throwing;
        OpenMemory(throwing, c.bytes);
        // The same bytes are opened again from a source that throws: some damage is reported by
        // exception, the rest by a plain false.
        throwing.SetThrow(true);
        DMFile again;
        if (c.throwsWhenAsked) {
            EXPECT_THROW(again.Open(throwing), DExceptFile);
        } else {
            EXPECT_FALSE(again.Open(throwing));
        }
        EXPECT_FALSE(again.IsOpened());
        EXPECT_TRUE(throwing.GetThrow());
    }
}

TEST(DMFileOpen, DirectoryCutAtAnyByteIsRefused)
{
    Bytes whole = JqmContainer({{"first", "11"}, {"second", "2222"}});
    // Data follows the directory, and the two entries hold 2 + 4 = 6 bytes, so every cut before
    // the last six bytes leaves the header or directory incomplete.
    size_t directoryEnd = whole.size() - 6;
    for (size_t cut = 0; cut < directoryEnd; ++cut) {
        SCOPED_TRACE(cut);
        DFile source;
        OpenMemory(source, Bytes(whole.begin(), whole.begin() + long(cut)));
        DMFile container;
        EXPECT_FALSE(container.Open(source));
    }
}

class DMFileShiftJis : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current locale name is saved, or "C" if none is reported, so TearDown can restore
        // it.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        m_previous = previous ? previous : "C";
        // Selects the double-byte locale these names need; setup fails if the platform cannot
        // provide it.
        ASSERT_NE(std::setlocale(LC_ALL, ".932"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

private:
    std::string m_previous;
};

TEST_F(DMFileShiftJis, DoubleByteCharactersCompareExactly)
{
    // "ア" is 83 41 and "ャ" 83 61: folding the trail byte would make them one name.
    DFile source;
    // "アb" has an ASCII letter after a double-byte character, so it can check that folding starts
    // again after the pair.
    OpenMemory(source, JqmContainer({{"ア", "a"}, {"ャ", "ya"}, {"アb", "ab"}}));
    DMFile container;
    ASSERT_TRUE(container.Open(source));
    EXPECT_EQ(EntryText(container, "ア"), "a");
    EXPECT_EQ(EntryText(container, "ャ"), "ya");
    // A capital after a double-byte character folds like any other.
    EXPECT_EQ(EntryText(container, "アB"), "ab");
}

}  // namespace
