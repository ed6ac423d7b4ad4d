/*
 * Tests two parts of the 3D library. The first is l3dRadixSort, which returns the indices of float
 * keys in ascending key order. The second is the renderer's depth-sorted drawing, where groups
 * registered with _RegistZSDGroup or RegistZSD are drawn by DrawZSD from far to near through a
 * callback. The Record and RecordToo callbacks copy each call into a static list that SetUp
 * clears. The tests then check the draw order, how neighbouring elements merge into one call, the
 * fog state, index sorting, the 16-bit vertex limit and the reuse of storage blocks.
 */
#include "graphics3d/L3DZSort.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/l3dMessage.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DRenderer.h"
#include "tests/support/AllocationWatch.h"

namespace {

std::vector<uint32_t> Sorted(const std::vector<float>& keys)
{
    // The returned order lives in the library's own buffers, which later sorts reuse, so it is
    // copied at once.
    const uint32_t* order = l3dRadixSort(keys.data(), uint32_t(keys.size()));
    // A null result becomes an empty vector, so null or zero-length input compares equal to an
    // empty order.
    return order ? std::vector<uint32_t>(order, order + keys.size()) : std::vector<uint32_t>();
}

TEST(RadixSort, OrdersSmallKeySets)
{
    struct Case
    {
        const char* name;
        std::vector<float> keys;
        std::vector<uint32_t> order;
    };
    // The expected order is read smallest key first: for {-1.5, -1.25, -1.75} it is -1.75 (index
    // 2), -1.5 (0), then -1.25 (1).
    const Case cases[] = {
        {"both signs", {-2, 3, -5, 0}, {2, 0, 3, 1}},
        {"already ordered", {1, 1, 2}, {0, 1, 2}},
        {"all equal and negative", {-1, -1, -1}, {0, 1, 2}},
        {"negative, one top byte", {-1.5f, -1.25f, -1.75f}, {2, 0, 1}},
        {"equal positives keep their order", {5, 2, 5, 2}, {1, 3, 0, 2}},
        {"positives differing in the low byte", {1.0000001f, 1.0f, 1.0000002f}, {1, 0, 2}},
        {"one key", {7}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sorted(c.keys), c.order);
    }
    const float key = 1;
    // A null key array or a zero count both give nullptr rather than an empty order.
    EXPECT_EQ(l3dRadixSort(nullptr, 3), nullptr);
    EXPECT_EQ(l3dRadixSort(&key, 0), nullptr);
}

TEST(RadixSort, MatchesAStableSortOnRandomKeys)
{
    // Negative keys are drawn distinct: the sort reverses equal negative keys.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> magnitude(1e-6f, 1e6f);
    std::uniform_int_distribution<int> small(0, 40);
    std::set<float> negatives;
    std::vector<float> keys;
    // A rejected duplicate negative key skips the push, so the loop runs until 5000 keys are
    // actually accepted.
    while (keys.size() < 5000) {
        // Of the 41 values, 0..9 give repeated small keys, 10..24 positive random keys and 25..40
        // negative ones.
        const int pick = small(random);
        float key;
        if (pick < 10)
            key = float(pick);  // repeated non-negative keys, zero among them
        else if (pick < 25)
            key = magnitude(random);
        else {
            key = -magnitude(random);
            if (!negatives.insert(key).second)
                continue;
        }
        keys.push_back(key);
    }
    std::vector<uint32_t> expected(keys.size());
    std::iota(expected.begin(), expected.end(), 0u);
    // Ties keep their input order here, which is what the radix sort must reproduce for
    // non-negative keys.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    EXPECT_EQ(Sorted(keys), expected);
}

TEST(RadixSort, KeepsItsBuffersUntilTheLibraryTerminates)
{
    std::vector<float> keys(1000);
    for (size_t i = 0; i < keys.size(); ++i)
        keys[i] = float(keys.size() - i);
    const uint32_t n = uint32_t(keys.size());
    // The first sort allocates the buffers, so the watched call that follows can show that none
    // are allocated again.
    l3dRadixSort(keys.data(), n);
    size_t largest = 0;
    {
        qvtest::AllocationWatch watch;
        const uint32_t* order = l3dRadixSort(keys.data(), n);
        largest = watch.Largest();
        EXPECT_EQ(order[0], n - 1);
    }
    EXPECT_EQ(largest, 0u);
    l3dTerm();
    {
        qvtest::AllocationWatch watch;
        const uint32_t* order = l3dRadixSort(keys.data(), n);
        largest = watch.Largest();
        EXPECT_EQ(order[0], n - 1);
    }
    // After l3dTerm the buffers are gone, and the next sort must allocate at least one 32-bit
    // index per key.
    EXPECT_GE(largest, n * sizeof(uint32_t));
}

// --- depth-sorted drawing -------------------------------------------------------------

struct Call
{
    // Holds one callback invocation, copied out with the renderer's fog values as they stood
    // during that call.
    uintptr_t user;
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<unsigned short> indices;
    uint8_t fogEnabled;
    uint32_t fogColor;
    float fogScale, fogOffset;
};

std::vector<Call>& Calls()
{
    // A static list because the callbacks are plain function pointers and can only reach test
    // state this way.
    static std::vector<Call> calls;
    return calls;
}

void Record(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
            const unsigned short* indices, uint32_t indexCount, uintptr_t user)
{
    Calls().push_back({user, std::vector<L3D_RENDERER_VERTEX>(vertices, vertices + vertexCount),
                       std::vector<unsigned short>(indices, indices + indexCount), renderer->fogEnabled,
                       renderer->fogColor, renderer->fogScale, renderer->fogOffset});
}

void RecordToo(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
               const unsigned short* indices, uint32_t indexCount, uintptr_t user)
{
    // The user value is shifted by 1000, so a call made through this callback can be told apart;
    // user 2 becomes 1002.
    Record(renderer, vertices, vertexCount, indices, indexCount, user + 1000);
}

// n vertices whose x is first, first + 1, ...
std::vector<L3D_RENDERER_VERTEX> Vertices(uint32_t n, float first)
{
    std::vector<L3D_RENDERER_VERTEX> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Zeroes every field except x, so the vertices compare only by their position along x.
        std::memset(&v[i], 0, sizeof v[i]);
        v[i].x = first + float(i);
    }
    return v;
}

class ZSort : public ::testing::Test
{
protected:
    void SetUp() override { Calls().clear(); }

    // One group of one element at distance `distance` on the z axis.
    void Add(float distance, const std::vector<L3D_RENDERER_VERTEX>& vertices,
             const std::vector<unsigned short>& indices, uintptr_t user,
             uint32_t flags = L3D_RENDERER_ZSDREQUEST::kKeepOrder, L3D_RENDERER_ZSDCALLBACK callback = Record,
             const std::vector<L3D_RENDERER_VERTEX>* sort = nullptr)
    {
        // The group sits on the z axis. Going by the RegistZSD test, the key is the squared length
        // of the position, so distance d gives key d².
        const float position[3] = {0, 0, distance};
        L3D_RENDERER_ZSDREQUEST request = {};
        request.vertexCount = uint32_t(vertices.size());
        request.vertices = vertices.data();
        // Without separate sort positions, the drawn vertices are also used to sort the element's
        // indices.
        request.sortPositions = sort ? sort->data() : vertices.data();
        request.indexCount = uint32_t(indices.size());
        request.indices = indices.data();
        request.callback = callback;
        request.userData = user;
        request.flags = flags;
        // The zero-initialised request has no next element, so each Add registers exactly one
        // group of one element.
        renderer_._RegistZSDGroup(position, &request);
    }

    std::vector<uintptr_t> Users() const
    {
        std::vector<uintptr_t> users;
        for (const Call& c : Calls())
            users.push_back(c.user);
        return users;
    }

    L3DRenderer renderer_;
};

TEST_F(ZSort, GroupsDrawFarToNearAndEqualKeysOldestFirst)
{
    struct Case
    {
        const char* name;
        std::vector<float> distances;
        std::vector<uintptr_t> order;  // users, which are the registration numbers
    };
    const Case cases[] = {
        {"distances 1, 3, 2", {1, 3, 2}, {1, 2, 0}},
        {"equal keys", {2, 2, 2}, {0, 1, 2}},
        {"equal keys between others", {1, 4, 4, 9, 4}, {3, 1, 2, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        const auto v = Vertices(3, 0);
        for (size_t i = 0; i < c.distances.size(); ++i)
            Add(c.distances[i], v, {0, 1, 2}, i);
        renderer_.DrawZSD();
        EXPECT_EQ(Users(), c.order);
        // DrawZSD empties the group list once it has drawn it.
        EXPECT_EQ(renderer_.zsdGroupCount, 0u);
        EXPECT_EQ(renderer_.zsdGroups, nullptr);
    }
}

TEST_F(ZSort, NeighboursOfOneCallbackAndUserMergeUnderTheFarFog)
{
    renderer_.fogEnabled = 1;
    renderer_.fogColor = 0x112233;
    renderer_.fogScale = -0.5f;
    renderer_.fogOffset = 2;
    Add(3, Vertices(3, 10), {2, 1, 0}, 7);
    renderer_.fogEnabled = 0;
    renderer_.fogColor = 0x445566;
    renderer_.fogScale = -0.25f;
    renderer_.fogOffset = 1;
    // Same callback and user as the farther group, so the two merge into one call. The indices of
    // this group are shifted by the first group's 3 vertices, turning {0,1,2,3,2,1} into
    // {3,4,5,6,5,4}.
    Add(1, Vertices(4, 20), {0, 1, 2, 3, 2, 1}, 7);
    // Changed after both groups are registered, to show that DrawZSD puts back the fog the
    // renderer has at draw time.
    renderer_.fogColor = 0x778899;
    renderer_.fogScale = 4;
    renderer_.DrawZSD();

    ASSERT_EQ(Calls().size(), 1u);
    const Call& call = Calls()[0];
    EXPECT_EQ(call.indices, (std::vector<unsigned short>{2, 1, 0, 3, 4, 5, 6, 5, 4}));
    ASSERT_EQ(call.vertices.size(), 7u);
    const float xs[7] = {10, 11, 12, 20, 21, 22, 23};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(call.vertices[i].x, xs[i]) << i;
    // A merged call draws under the fog recorded with its first, farthest group.
    EXPECT_EQ(call.fogEnabled, 1);
    EXPECT_EQ(call.fogColor, 0x112233u);
    EXPECT_EQ(call.fogScale, -0.5f);
    EXPECT_EQ(call.fogOffset, 2.0f);
    // The renderer's own fog is back.
    EXPECT_EQ(renderer_.fogEnabled, 0);
    EXPECT_EQ(renderer_.fogColor, 0x778899u);
    EXPECT_EQ(renderer_.fogScale, 4.0f);
    EXPECT_EQ(renderer_.fogOffset, 1.0f);
}

TEST_F(ZSort, BatchesBreakAtOtherCallbacksOrUsers)
{
    const auto v = Vertices(3, 0);
    Add(5, v, {0, 1, 2}, 1);
    Add(4, v, {0, 1, 2}, 2);  // other user
    // The groups are registered far to near, so the draw order follows the registration order. The
    // two last groups, both user 1 with the same callback, merge into one 6-vertex call.
    Add(3, v, {0, 1, 2}, 2, L3D_RENDERER_ZSDREQUEST::kKeepOrder, RecordToo);  // other callback
    Add(2, v, {0, 1, 2}, 1);
    Add(1, v, {0, 1, 2}, 1);
    renderer_.DrawZSD();
    EXPECT_EQ(Users(), (std::vector<uintptr_t>{1, 2, 1002, 1}));
    ASSERT_EQ(Calls().size(), 4u);
    EXPECT_EQ(Calls()[3].vertices.size(), 6u);
}

TEST_F(ZSort, ElementIndicesKeepOrderOrGoFarToNear)
{
    // Six vertices, drawn at x = 0..5; sorted by positions whose z makes
    // triangle 1 the farthest, then triangle 2, then triangle 0.
    const auto drawn = Vertices(6, 0);
    // x is cleared, so only z decides the order. Triangle 1 (3,4,5) has z 9,9,5, triangle 2
    // (2,4,5) has z 1,9,5 and triangle 0 has z 1,1,1.
    std::vector<L3D_RENDERER_VERTEX> sort = Vertices(6, 0);
    const float z[6] = {1, 1, 1, 9, 9, 5};
    for (int i = 0; i < 6; ++i) {
        sort[i].x = 0;
        sort[i].z = z[i];
    }
    const std::vector<unsigned short> indices = {0, 1, 2, 3, 4, 5, 2, 4, 5};
    struct Case
    {
        const char* name;
        std::vector<unsigned short> indices;
        uint32_t flags;
        std::vector<unsigned short> drawn;
    };
    const Case cases[] = {
        {"kept", indices, L3D_RENDERER_ZSDREQUEST::kKeepOrder, indices},
        {"sorted", indices, 0, {3, 4, 5, 2, 4, 5, 0, 1, 2}},
        {"other bits do not keep", indices, 1 | 4 | 0x100, {3, 4, 5, 2, 4, 5, 0, 1, 2}},
        {"five indices keep one triangle", {3, 4, 5, 0, 1}, 0, {3, 4, 5}},
        {"two indices are copied", {4, 5}, 0, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls().clear();
        Add(1, drawn, c.indices, 1, c.flags, Record, &sort);
        renderer_.DrawZSD();
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0].indices, c.drawn);
    }
}

TEST_F(ZSort, AnElementWithoutVerticesDrawsOnlyWithOthers)
{
    // Elements without vertices make no call of their own; only user 2's element with vertices is
    // drawn.
    Add(5, {}, {}, 1);
    Add(4, {}, {}, 2);
    Add(3, Vertices(3, 0), {0, 1, 2}, 2);
    renderer_.DrawZSD();
    EXPECT_EQ(Users(), (std::vector<uintptr_t>{2}));
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].vertices.size(), 3u);

    Calls().clear();
    // A lone element with no vertices produces no callback at all.
    Add(1, {}, {}, 3);
    renderer_.DrawZSD();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ZSort, MergedBatchesStayWithinSixteenBitIndices)
{
    // 30000 + 30000 fit in one batch; a third element would pass 65536 and
    // starts the next batch.
    const auto v = Vertices(30000, 0);
    for (int i = 0; i < 3; ++i)
        Add(float(10 - i), v, {0, 1, 2}, 1);
    renderer_.DrawZSD();
    ASSERT_EQ(Calls().size(), 2u);
    // 30000 + 30000 = 60000 vertices fit in one call; a third element would bring it to 90000,
    // past 65536.
    EXPECT_EQ(Calls()[0].vertices.size(), 60000u);
    EXPECT_EQ(Calls()[0].indices, (std::vector<unsigned short>{0, 1, 2, 30000, 30001, 30002}));
    EXPECT_EQ(Calls()[1].vertices.size(), 30000u);

    Calls().clear();
    const auto exact = Vertices(32768, 0);
    Add(2, exact, {0, 1, 2}, 1);
    Add(1, exact, {0, 1, 2}, 1);
    renderer_.DrawZSD();
    ASSERT_EQ(Calls().size(), 1u);
    // 32768 × 2 = 65536 exactly, so the limit includes a batch whose indices reach 65535.
    EXPECT_EQ(Calls()[0].vertices.size(), 65536u);
}

TEST_F(ZSort, ASecondFrameReusesTheBlocks)
{
    // More groups and elements than one block holds.
    const auto v = Vertices(3, 0);
    auto frame = [&] {
        for (int i = 0; i < 300; ++i) {
            L3D_RENDERER_ZSDREQUEST requests[2] = {};
            for (auto& r : requests) {
                r.vertexCount = 3;
                r.vertices = r.sortPositions = v.data();
                r.callback = Record;
                r.userData = uintptr_t(i);
            }
            // Chains two elements into each group, giving 300 groups and 600 elements per frame.
            requests[0].next = &requests[1];
            // Group i lies at distance i along x, so group 299 is the farthest and is drawn first.
            const float position[3] = {float(i), 0, 0};
            renderer_._RegistZSDGroup(position, requests);
        }
        renderer_.DrawZSD();
    };
    frame();
    EXPECT_EQ(renderer_.zsdGroupBlocks.GetCount(), 2u);
    EXPECT_EQ(renderer_.zsdElementBlocks.GetCount(), 2u);
    // After drawing, all storage is back on the free lists: 512 groups and 1024 elements over two
    // blocks each.
    EXPECT_EQ(renderer_.zsdFreeGroupCount, 512u);
    EXPECT_EQ(renderer_.zsdFreeElementCount, 1024u);
    // Both elements of a group share a callback and user, so each group yields one call.
    ASSERT_EQ(Calls().size(), 300u);
    EXPECT_EQ(Calls().front().user, 299u);
    // The second frame takes everything from the free lists without new blocks. SetUp does not run
    // again, so the calls add up to 600.
    frame();
    EXPECT_EQ(renderer_.zsdGroupBlocks.GetCount(), 2u);
    EXPECT_EQ(renderer_.zsdElementBlocks.GetCount(), 2u);
    EXPECT_EQ(renderer_.zsdFreeGroupCount, 512u);
    EXPECT_EQ(renderer_.zsdFreeElementCount, 1024u);
    EXPECT_EQ(Calls().size(), 600u);
}

TEST_F(ZSort, RegistZSDCopiesItsArguments)
{
    zolt::DRef<L3D_RENDERER_VERTEX> vertices;
    vertices.Create(3);
    for (uint32_t i = 0; i < 3; ++i) {
        std::memset(&vertices[i], 0, sizeof vertices[i]);
        vertices[i].x = float(i);
    }
    zolt::DRef<unsigned short> indices;
    indices.Create(3);
    indices[0] = 2;
    indices[1] = 0;
    indices[2] = 1;
    const float position[3] = {1, 2, 3};
    renderer_.RegistZSD(position, 3, vertices, vertices, indices, 3, Record, 5, 0);
    // 1² + 2² + 3² = 14.
    EXPECT_EQ(renderer_.zsdGroups->key, 14.0f);
    // Changing the caller's arrays after registering does not reach the draw.
    vertices[0].x = 100;  // the renderer holds its own copy
    indices[0] = 0;
    renderer_.DrawZSD();
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].user, 5u);
    // Flags 0 ask for sorting, but a single triangle keeps its indices {2, 0, 1}.
    EXPECT_EQ(Calls()[0].indices, (std::vector<unsigned short>{2, 0, 1}));
    EXPECT_EQ(Calls()[0].vertices[0].x, 0.0f);
}

}  // namespace
