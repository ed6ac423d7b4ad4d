/*
 * Tests a doubly linked list of counted elements and a buffer that grows in blocks. Elements are
 * made with DRef::Create, and an Item's destructor logs its name in g_released, so each test sees
 * exactly which elements died and in what order. The fixture clears that log before every test.
 * Names walks from GetFirst to the end sentinel with Next, turning the list's order into a
 * comparable vector. The DBuffer tests check that capacity is rounded to whole blocks and that old
 * contents survive growth.
 */
#include "base/DList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zolt::DList;
using zolt::DRef;

// Names of released Items in destruction order; it is shared by every test and cleared in SetUp,
// so each expectation sees only its own test's releases.
std::vector<std::string> g_released;

struct Item {
    std::string name;
    ~Item()
    {
        // Items with an empty name are not logged, so only Items named through MakeItem appear in
        // the log.
        if (!name.empty())
            g_released.push_back(name);
    }
};

DRef<Item> MakeItem(const char* name)
{
    DRef<Item> item;
    // Create(1) builds one Item with an empty name; the name is set afterwards through the
    // reference.
    item.Create(1);
    item->name = name;
    return item;
}

std::vector<std::string> Names(DList<Item>& list)
{
    std::vector<std::string> names;
    // Positions are compared by the node they point at (Get), and the walk ends when Next reaches
    // the end sentinel.
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it))
        names.push_back(list.Get(it)->name);
    return names;
}

class DListTest : public ::testing::Test {
protected:
    void SetUp() override { g_released.clear(); }
};

TEST_F(DListTest, FreshListIsEmpty)
{
    DList<Item> list;
    EXPECT_EQ(list.GetFirst().Get(), list.GetEnd().Get());
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(list.Get(list.GetEnd()).IsEmpty());
    // An empty list still has an end sentinel, and GetFirst returns it; Get on it yields an empty
    // reference.
    EXPECT_EQ(list.Remove(list.GetEnd()).Get(), list.GetEnd().Get()) << "the end position removes nothing";
}

TEST_F(DListTest, ElementsKeepTheirOrder)
{
    DList<Item> list;
    list.Add(MakeItem("a"));
    list.Add(MakeItem("c"));
    // Next(GetFirst()) is the node of "c", so inserting before it puts "b" in the middle: a, b, c.
    list.InsertBefore(list.Next(list.GetFirst()), MakeItem("b"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.GetCount(), 3u);
}

TEST_F(DListTest, RemovingAHeldNodeReleasesItsElementAndReturnsTheNext)
{
    DList<Item> list;
    list.Add(MakeItem("a"));
    // Add returns an iterator to the new node, kept here so the node stays held after Remove.
    DList<Item>::Iterator b = list.Add(MakeItem("b"));
    list.Add(MakeItem("c"));

    DList<Item>::Iterator next = list.Remove(b);
    EXPECT_EQ(list.Get(next)->name, "c");
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(g_released, (std::vector<std::string>{"b"})) << "released at once, although the node is still held";
    // The iterator reaches the node itself; Remove empties the node's element reference but leaves
    // the node.
    EXPECT_TRUE(b->element.IsEmpty());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.Get(b->next)->name, "c") << "a removed node keeps its links while held";
}

TEST_F(DListTest, ClearReleasesEverythingAndTheListStaysUsable)
{
    DList<Item> list;
    list.Add(MakeItem("a"));
    list.Add(MakeItem("b"));
    list.Add(MakeItem("c"));
    // The end sentinel is held across Clear to check that Clear drops the list's own reference to
    // it, leaving this copy as the only count.
    DRef<zolt::DNode> sentinel = list.GetEnd();
    list.Clear();
    EXPECT_EQ(g_released, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(sentinel.GetCount(), 1) << "only our own reference keeps the old sentinel";
    // Adding after Clear shows the list has a working end again.
    list.Add(MakeItem("d"));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"d"}));
}

TEST_F(DListTest, PlainDataElements)
{
    DList<char> arguments;
    DRef<char> text;
    text.Create(3);
    text[0] = 'h';
    text[1] = 'i';
    text[2] = '\0';
    arguments.Add(text);
    // A count of 2 means the caller's reference plus the list's copy share one buffer; RemoveAll
    // gives the list's share back, leaving 1.
    EXPECT_EQ(text.GetCount(), 2);
    EXPECT_STREQ(arguments.Get(arguments.GetFirst()).Get(), "hi");
    arguments.RemoveAll();
    EXPECT_EQ(text.GetCount(), 1);
}

struct Matrix {
    float m[16];
};

TEST(DBufferTest, GrowsInWholeBlocksKeepingTheOldElements)
{
    // The second template argument is the block size in elements, and capacity is a multiple of
    // it: Reserve(1) gives 32 and Reserve(33) gives 64. Writing each index into m[15] lets the
    // test check that growth keeps the old elements.
    zolt::DBuffer<Matrix, 32> buffer;
    EXPECT_EQ(buffer.GetCapacity(), 0u);
    buffer.Reserve(1);
    EXPECT_EQ(buffer.GetCapacity(), 32u);
    for (uint32_t i = 0; i < 32; ++i)
        buffer[i].m[15] = float(i);
    buffer.Reserve(33);
    EXPECT_EQ(buffer.GetCapacity(), 64u);
    for (uint32_t i = 0; i < 32; ++i)
        ASSERT_EQ(buffer[i].m[15], float(i)) << "element " << i;
    Matrix* storage = buffer.Get();
    buffer.Reserve(10);
    EXPECT_EQ(buffer.GetCapacity(), 64u);
    EXPECT_EQ(buffer.Get(), storage) << "a smaller request changes nothing";

    // With blocks of 768, a request for 769 needs two blocks, so 1536; Free returns to zero
    // capacity and null storage.
    zolt::DBuffer<unsigned short, 768> indices;
    indices.Reserve(769);
    EXPECT_EQ(indices.GetCapacity(), 1536u);
    indices.Free();
    EXPECT_EQ(indices.GetCapacity(), 0u);
    EXPECT_EQ(indices.Get(), nullptr);
}

TEST(DBufferTest, RecordsAreCopiedByAssignment)
{
    // The second string is long enough to own heap storage, so a byte copy during growth would not
    // keep it intact. Both strings must carry over, and the new third slot starts as an empty
    // string.
    zolt::DBuffer<std::string, 2> names;
    names.Reserve(2);
    names[0] = "first";
    names[1] = "a second name too long for the small-string buffer";
    names.Reserve(3);
    EXPECT_EQ(names.GetCapacity(), 4u);
    EXPECT_EQ(names[0], "first");
    EXPECT_EQ(names[1], "a second name too long for the small-string buffer");
    EXPECT_EQ(names[2], "");
}

}  // namespace
