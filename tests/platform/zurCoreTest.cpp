/*
 * Checks the platform core primitives: a recursive lock with owner and depth fields, a wide-string
 * hash and the hash table built on it, a ring buffer, a block pool, an intrusive list, a growable
 * array and thread creation. Each test builds its own structure on the stack after the fixture has
 * started the platform. It drives the structure only through the public calls, then checks the
 * returned codes and the fields the structure exposes. Lock ownership is probed from a second
 * thread, so a thread other than the holder is the one asking.
 */
#include "platform/zurCore.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "PlatformTestUtil.h"

namespace {

// Starts the platform before every test so that each core call runs against an initialised
// platform.
class Core : public ::testing::Test {
protected:
    void SetUp() override { qvtest::startPlatform(); }
};

// Reports whether a thread other than the caller could take the lock at this moment; a successful
// try is released at once, so the lock is left as it was found.
ZurResult tryFromOtherThread(ZurLock* lock)
{
    ZurResult result = 0;
    // The lambda captures result by reference, which holds only because the thread is joined
    // before the function returns.
    std::thread other([&] {
        result = zurLockTry(lock);
        if (result == ZUR_OK)
            zurLockRelease(lock);
    });
    other.join();
    return result;
}

// Two acquires from one thread nest. After the first release the depth is still one, so another
// thread is still refused, and only the second release lets it in.
TEST_F(Core, LockTakenTwiceNeedsTwoReleases)
{
    ZurLock lock{};
    zurLockAcquire(&lock);
    zurLockAcquire(&lock);
    EXPECT_EQ(tryFromOtherThread(&lock), ZUR_E_BUSY);
    zurLockRelease(&lock);
    EXPECT_EQ(tryFromOtherThread(&lock), ZUR_E_BUSY);
    zurLockRelease(&lock);
    EXPECT_EQ(tryFromOtherThread(&lock), ZUR_OK);
}

TEST_F(Core, LockWithStaleOwnerDoesNotLetCallerIn)
{
    // Another thread is halfway through taking the lock (state 1) while the
    // owner field still names this thread from an earlier hold.
    ZurLock lock{};
    lock.state = 1;
    lock.depth = 1;
    lock.owner = GetCurrentThreadId();
    // A matching owner id alone does not count as a nested hold: the try must answer busy and
    // leave depth at 1.
    EXPECT_EQ(zurLockTry(&lock), ZUR_E_BUSY);
    EXPECT_EQ(lock.depth, 1);
}

TEST_F(Core, LockReleaseForgetsOwner)
{
    ZurLock lock{};
    zurLockAcquire(&lock);
    zurLockRelease(&lock);
    EXPECT_EQ(lock.state, 0);
    // Release resets the owner to zero as well as the state, so no old thread id is left to match
    // a later caller.
    EXPECT_EQ(lock.owner, 0u);
}

TEST_F(Core, LockExcludesThreads)
{
    ZurLock lock{};
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                zurLockAcquire(&lock);
                // The read and the write are kept as separate steps so that two threads inside at
                // once would lose an update; 4 threads times 20000 rounds must give exactly 80000.
                long seen = counter;
                counter = seen + 1;
                zurLockRelease(&lock);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST_F(Core, HashStringKnownValues)
{
    struct Case {
        const wchar_t* text;
        uint32_t hash;
    } cases[] = {
        {L"", 0x811C9DC5u},
        {L"a", 0x050C5D7Eu},
        {L"foobar", 0x31F0B262u},
    };
    for (const Case& c : cases) {
        // The trace gives the length rather than the text because the texts are wide strings.
        SCOPED_TRACE(testing::Message() << "text length " << wcslen(c.text));
        EXPECT_EQ(_zurHashString(c.text), c.hash);
    }
    // A unit above 255 is hashed as its high byte, then its low byte.
    EXPECT_EQ(_zurHashString(L"\x3042"), _zurHashString(L"\x30\x42"));
    // Swapping the two bytes gives a different hash, so their order matters.
    EXPECT_NE(_zurHashString(L"\x3042"), _zurHashString(L"\x42\x30"));
}

TEST_F(Core, HashTableInsertFindRemove)
{
    ZurHashTable table;
    // No release callback is given, so removing or destroying calls nothing for the stored values.
    zurHashInit(&table, 7, nullptr);
    int one = 1, two = 2, three = 3;
    EXPECT_EQ(zurHashInsert(&table, L"one", &one), ZUR_OK);
    EXPECT_EQ(zurHashInsert(&table, L"two", &two), ZUR_OK);
    // A duplicate key is refused with ZUR_E_KEY, and the next line shows that the first value
    // stays in place.
    EXPECT_EQ(zurHashInsert(&table, L"one", &three), ZUR_E_KEY);
    EXPECT_EQ(zurHashFind(&table, L"one"), &one);
    // Lookup is case-sensitive: "ONE" is not "one".
    EXPECT_EQ(zurHashFind(&table, L"ONE"), nullptr);
    EXPECT_EQ(zurHashRemove(&table, L"one"), ZUR_OK);
    EXPECT_EQ(zurHashRemove(&table, L"one"), ZUR_E_KEY);
    EXPECT_EQ(zurHashFind(&table, L"one"), nullptr);
    EXPECT_EQ(zurHashFind(&table, L"two"), &two);
    zurHashDestroy(&table);
}

TEST_F(Core, HashTableReleasesValues)
{
    static int released;
    released = 0;
    ZurHashTable table;
    // The callback runs once per released value: once for the removal of k3, then nine more times
    // on destroy, 10 in all.
    zurHashInit(&table, 4, [](void*, void*) { ++released; });
    int values[10] = {};
    const wchar_t* keys[10] = {L"k0", L"k1", L"k2", L"k3", L"k4", L"k5", L"k6", L"k7", L"k8", L"k9"};
    for (int i = 0; i < 10; ++i)
        zurHashInsert(&table, keys[i], &values[i]);
    zurHashRemove(&table, L"k3");
    EXPECT_EQ(released, 1);
    zurHashDestroy(&table);
    EXPECT_EQ(released, 10);
}

TEST_F(Core, RingWithoutStepHoldsCapacityLessOne)
{
    ZurRing ring;
    // A step of 0 gives a ring that does not grow. One of the 4 slots always stays empty, so 3
    // items fill it and a further push returns 0.
    zurRingInit(&ring, sizeof(int), 0, 4);
    int in[4] = {1, 2, 3, 4};
    EXPECT_EQ(zurRingPush(&ring, in, 3), 3u);
    EXPECT_EQ(zurRingPush(&ring, in + 3, 1), 0u);
    int out[4] = {};
    // Pop returns how many items it copied, which may be fewer than asked: 3 here, then 0 once the
    // ring is empty.
    EXPECT_EQ(zurRingPop(&ring, out, 4), 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(zurRingPop(&ring, out, 4), 0u);
    zurRingDestroy(&ring);
}

TEST_F(Core, RingGrowingWhileWrappedKeepsOrder)
{
    ZurRing ring;
    zurRingInit(&ring, sizeof(int), 4, 4);
    int first[3] = {1, 2, 3};
    zurRingPush(&ring, first, 3);
    int out[16] = {};
    ASSERT_EQ(zurRingPop(&ring, out, 2), 2u);
    // Read index 2, write index 3: these wrap around and then force growth.
    int more[5] = {4, 5, 6, 7, 8};
    ASSERT_EQ(zurRingPush(&ring, more, 5), 5u);
    // After the earlier pop, one item (3) is left, and five more are pushed. Six items exceed what
    // capacity 4 holds, so the ring grows while its contents wrap, and the pop must still yield 3
    // through 8 in order.
    ASSERT_EQ(zurRingPop(&ring, out, 16), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], i + 3) << "at " << i;
    zurRingDestroy(&ring);
}

TEST_F(Core, PoolReleaseTwiceChangesNothing)
{
    ZurPool pool;
    zurPoolInit(&pool, 2, 20);
    // The test expects a requested size of 20 to become 32. The third take, which comes from a
    // second block, must be 16-byte aligned.
    EXPECT_EQ(pool.elemSize, 32u);
    void* a = zurPoolTake(&pool);
    void* b = zurPoolTake(&pool);
    void* c = zurPoolTake(&pool);  // second block
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
    zurPoolRelease(&pool, b);
    // A second release of the same pointer changes nothing: used stays at 2, counting a and c.
    zurPoolRelease(&pool, b);
    EXPECT_EQ(pool.used, 2u);
    void* again = zurPoolTake(&pool);
    // The slot just released is the one handed out next.
    EXPECT_EQ(again, b);
    EXPECT_NE(again, a);
    zurPoolDestroy(&pool);
}

// The list is intrusive: each item carries its own node, and the list is given the node's offset
// so that it can go from node back to item.
struct Item {
    int value;
    ZurListNode link;
};

TEST_F(Core, ListClearCallsReleaseInOrder)
{
    static std::vector<int> seen;
    seen.clear();
    ZurList list;
    // The release callback receives the item pointer, not the node, as the cast shows.
    zurListInit(&list, offsetof(Item, link), [](void*, void* e) { seen.push_back(static_cast<Item*>(e)->value); },
                nullptr);
    Item items[3] = {{1, {}}, {2, {}}, {3, {}}};
    zurListPushBack(&list, &items[1]);
    zurListPushBack(&list, &items[2]);
    zurListPushFront(&list, &items[0]);
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(static_cast<Item*>(zurListFirst(&list))->value, 1);
    zurListClear(&list);
    // Clear releases from front to back, and the pushes above made that order 1, 2, 3.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(zurListFirst(&list), nullptr);
    EXPECT_EQ(list.count, 0u);
}

TEST_F(Core, ArrayReserveGrowsInSteps)
{
    ZurArray array;
    zurArrayInit(&array, sizeof(int), 8);
    // Reserve returns the buffer and adds to count. A request for 3 fits in the initial capacity
    // of 8.
    auto* items = static_cast<int*>(zurArrayReserve(&array, 3));
    EXPECT_EQ(array.capacity, 8u);
    items[2] = 42;
    // The pointer is fetched again because growing to 16 may move the buffer; the element written
    // earlier must survive the move.
    items = static_cast<int*>(zurArrayReserve(&array, 9));
    EXPECT_EQ(array.capacity, 16u);
    EXPECT_EQ(array.count, 9u);
    EXPECT_EQ(items[2], 42);
    zurArrayDestroy(&array);
    // Destroy leaves items null, so a destroyed array holds no buffer.
    EXPECT_EQ(array.items, nullptr);
}

TEST_F(Core, ThreadRunsWithArgument)
{
    // Static because the thread function is a captureless lambda, which can convert to a plain
    // function pointer; volatile because another thread writes it.
    static volatile long result;
    result = 0;
    void* handle = nullptr;
    long input = 41;
    ASSERT_EQ(zurThreadCreate(&handle, [](void* arg) -> unsigned {
        result = *static_cast<long*>(arg) + 1;
        return 7;
    }, &input, 2, 0), ZUR_OK);
    // The handle is a Windows thread handle: the caller waits on it, reads the exit code, which is
    // the function's return value 7, and closes it.
    ASSERT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(handle, &code);
    CloseHandle(handle);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(code, 7u);
}

}  // namespace
