/*
 * Tests DRef, a counted reference whose count blocks come from a fixed pool given by
 * DRefCountPool, with heap blocks used once that pool is used up. Destructors append to g_log, so
 * tests can check when elements die and in which order: arrays from the last element, derived
 * objects through their most derived destructor. When a constructor throws during Create, what was
 * already built is destroyed. The static_asserts fix which conversions between reference types
 * compile. Further tests cover offset views, Create(0), self-assignment, references without a
 * count and refArrayReset.
 */
#include "base/DRef.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zolt::DRef;

// Reads the 32-bit word just before a count block; the tests expect 1 there for pool blocks and 0
// for heap blocks.
uint32_t HeaderOf(const zolt::DRefCount* block)
{
    return reinterpret_cast<const uint32_t*>(block)[-1];
}

std::vector<std::string> g_log;

struct Record {
    int id = -1;
    // Each destroyed Record logs its id, so the log shows destruction order.
    ~Record() { g_log.push_back("record " + std::to_string(id)); }
};

struct Shape : zolt::DObject {
    ~Shape() override { g_log.push_back("shape"); }
};

struct Circle : Shape {
    std::string name = "a name long enough to live on the heap, not in the string";
    ~Circle() override { g_log.push_back("circle"); }
};

struct Fussy {
    // built numbers the elements as they are constructed; the third construction (built == 2)
    // throws before counting itself, so the elements that exist have ids 0 and 1.
    static int built;
    int id;
    Fussy() : id(built)
    {
        if (built == 2)
            throw std::runtime_error("third element refuses");
        ++built;
    }
    ~Fussy() { g_log.push_back("fussy " + std::to_string(id)); }
};
int Fussy::built = 0;

// Releasing through a base type must free the allocation as it was made: a
// record with a destructor never turns into plain data, which would free it
// from the wrong address; DObject classes and plain data convert freely.
static_assert(!std::is_constructible<DRef<void>, const DRef<Record>&>::value, "record as plain data");
// Circle derives from DObject, yet assigning it to a plain-data reference is still refused.
static_assert(!std::is_assignable<DRef<void>&, const DRef<Circle>&>::value, "object as plain data");
static_assert(std::is_constructible<DRef<zolt::DObject>, const DRef<Circle>&>::value, "object as its base");
static_assert(std::is_constructible<DRef<void>, const DRef<char>&>::value, "plain data as void");

class DRefTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
};

TEST_F(DRefTest, ExhaustedPoolFallsBackToHeapBlocks)
{
    // The pool has 4096 blocks, and the vector takes every block still free, however many earlier
    // tests still hold.
    zolt::DPool* pool = zolt::DRefCountPool();
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->GetBlockCount(), 4096u);
    std::vector<DRef<int>> refs(4096 - pool->GetUsed());
    for (auto& ref : refs)
        ref.Create(1);
    ASSERT_EQ(pool->GetUsed(), 4096u);
    EXPECT_EQ(HeaderOf(refs.back().GetCountBlock()), 1u);

    DRef<int> extra;
    extra.Create(1);
    *extra = 7;
    EXPECT_EQ(HeaderOf(extra.GetCountBlock()), 0u) << "the 4097th count block comes from the heap";
    EXPECT_EQ(extra.GetCount(), 1);
    extra.Reset();
    EXPECT_EQ(pool->GetUsed(), 4096u) << "releasing a heap block must not free a pool slot";

    // Returning one pool block should make the next Create take exactly that block rather than a
    // heap block.
    zolt::DRefCount* last = refs.back().GetCountBlock();
    refs.back().Reset();
    EXPECT_EQ(pool->GetUsed(), 4095u);
    extra.Create(1);
    EXPECT_EQ(extra.GetCountBlock(), last) << "a returned pool block serves the next request";
}

TEST_F(DRefTest, ReturnedPoolBlocksAreReusedLastInFirstOut)
{
    DRef<char> a, b, c;
    a.Create(1);
    b.Create(1);
    c.Create(1);
    zolt::DRefCount* blockA = a.GetCountBlock();
    zolt::DRefCount* blockB = b.GetCountBlock();
    zolt::DRefCount* blockC = c.GetCountBlock();
    // Blocks are returned in the order b, a, c and given out again in the order c, a, b: the last
    // block returned is the first one reused.
    b.Reset();
    a.Reset();
    c.Reset();
    DRef<char> x, y, z;
    x.Create(1);
    y.Create(1);
    z.Create(1);
    EXPECT_EQ(x.GetCountBlock(), blockC);
    EXPECT_EQ(y.GetCountBlock(), blockA);
    EXPECT_EQ(z.GetCountBlock(), blockB);
}

TEST_F(DRefTest, ClassArrayIsDestroyedFromTheLastElement)
{
    DRef<Record> records;
    records.Create(3);
    for (int i = 0; i < 3; ++i)
        records[i].id = i;
    // The copy shares the count block, so the elements are destroyed only when the last reference
    // goes.
    DRef<Record> copy(records);
    records.Reset();
    EXPECT_TRUE(g_log.empty()) << "a copy still holds the array";
    copy.Reset();
    EXPECT_EQ(g_log, (std::vector<std::string>{"record 2", "record 1", "record 0"}));
}

TEST_F(DRefTest, PolymorphicElementIsDestroyedByItsMostDerivedDestructor)
{
    DRef<Circle> circle;
    circle.Create(1);
    // Shape and DObject references share the circle's count block, so only the last Reset destroys
    // the object.
    DRef<Shape> shape(circle);
    DRef<zolt::DObject> object;
    object = shape;
    circle.Reset();
    shape.Reset();
    EXPECT_TRUE(g_log.empty());
    object.Reset();
    EXPECT_EQ(g_log, (std::vector<std::string>{"circle", "shape"}));
}

TEST_F(DRefTest, ThrowingConstructorLeavesTheReferenceEmpty)
{
    zolt::DPool* pool = zolt::DRefCountPool();
    uint32_t used = pool->GetUsed();
    Fussy::built = 0;
    DRef<Fussy> ref;
    ref.Create(1);
    // The first Create built one Fussy with id 0; resetting built makes Create(3) build ids 0 and
    // 1, and the third throws. The log then holds the old element, followed by the two new ones in
    // reverse, and the pool gets the count block back.
    Fussy::built = 0;
    EXPECT_THROW(ref.Create(3), std::runtime_error);
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_EQ(ref.GetCountBlock(), nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"fussy 0", "fussy 1", "fussy 0"}))
        << "the old element goes first, then the built ones in reverse";
    EXPECT_EQ(pool->GetUsed(), used);
}

TEST_F(DRefTest, OffsetViewKeepsTheAllocationAlive)
{
    DRef<Record> records;
    records.Create(2);
    records[0].id = 10;
    records[1].id = 11;
    // Offset moves by sizeof(Record) bytes to the second element and shares the count, so GetCount
    // is 2. The last reference, even the view, destroys the whole array from its last element.
    DRef<Record> view = DRef<Record>::Offset(records, sizeof(Record));
    EXPECT_EQ(view->id, 11);
    EXPECT_EQ(records.GetCount(), 2);
    records.Reset();
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(view->id, 11);
    view.Reset();
    EXPECT_EQ(g_log, (std::vector<std::string>{"record 11", "record 10"}));

    DRef<unsigned short> codes;
    codes.Create(2);
    codes[1] = 0x82A0;
    // Next points one element further, here at index 1.
    EXPECT_EQ(*DRef<unsigned short>::Next(codes), 0x82A0);
}

TEST_F(DRefTest, CreateZeroLeavesTheReferenceEmpty)
{
    zolt::DPool* pool = zolt::DRefCountPool();
    DRef<Record> ref;
    ref.Create(1);
    uint32_t used = pool->GetUsed();
    // Create(0) releases the old allocation, which logs one destroyed Record, and takes no new
    // count block.
    ref.Create(0);
    EXPECT_TRUE(ref.IsEmpty());
    EXPECT_EQ(ref.GetCountBlock(), nullptr);
    EXPECT_EQ(pool->GetUsed(), used - 1) << "the old allocation is released, no new block taken";
    EXPECT_EQ(g_log.size(), 1u);
}

TEST_F(DRefTest, SelfAssignmentKeepsTheCount)
{
    DRef<Record> ref;
    ref.Create(1);
    DRef<Record> other(ref);
    // Assigning a reference to itself, or Assign from a reference to the same block, must keep the
    // count at 2.
    ref = ref;
    EXPECT_EQ(ref.GetCount(), 2);
    ref.Assign(other);
    EXPECT_EQ(ref.GetCount(), 2);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(DRefTest, UncountedReferenceNeverFrees)
{
    Record local;
    local.id = 5;
    // Built from a plain pointer, the reference has count 0, and it and its copies never destroy
    // the object.
    DRef<Record> ref(&local);
    DRef<Record> copy(ref);
    EXPECT_EQ(copy.GetCount(), 0);
    copy.Reset();
    ref.Reset();
    EXPECT_TRUE(g_log.empty());
}

TEST_F(DRefTest, RefArrayResetEmptiesTheRecord)
{
    zolt::DRefArray<float> array;
    // count and size are set by hand; refArrayReset empties data and sets both to zero, whatever
    // they held.
    array.data.Create(4);
    array.count = 4;
    array.size = 16;
    zolt::refArrayReset(array);
    EXPECT_TRUE(array.data.IsEmpty());
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.size, 0u);
}

}  // namespace
