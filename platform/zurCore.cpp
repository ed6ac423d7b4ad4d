/*
 * Provides process start-up and shutdown for the platform layer, a recursive spin lock, and plain
 * containers: a fixed-size record pool, an intrusive list, a growable array, a wide-string hash
 * table, a ring buffer and a thread launcher. zurInit records processor facts, sets the locale and
 * random seed, starts the text and file layers and two file-local pools, and registers zurExit to
 * undo them in reverse order. Every hash table takes its nodes from one shared pool, and every new
 * thread takes its start record from another; each pool is guarded by its own ZurLock through
 * takeLocked and releaseLocked. The containers themselves take no lock, so callers serialise
 * access to any one instance.
 */
#include "platform/zurCore.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <process.h>

#include <windows.h>

#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

// Makes zurInit and zurExit run their bodies once per start; zurExit clears it, so a later zurInit
// starts again.
bool started;
// Stays 1 until zurInit asks the system, so before zurInit the lock's wait loops skip spinning and
// go straight to Sleep(0).
uint32_t processorCount = 1;
bool sse2Enabled;

struct ThreadStart {
    ZurThreadProc proc;
    void* argument;
};

// Rounds up to the next multiple of 16: 24 becomes (24 + 15) & ~15 = 32, and 32 stays 32.
constexpr size_t roundTo16(size_t n)
{
    return (n + 15) & ~size_t(15);
}

}  // namespace

// One chain link of a ZurHashTable bucket; the full hash is cached so findSlot can skip the key
// comparison for nodes whose hash differs.
struct ZurHashNode {
    uint32_t hash;
    const wchar_t* key;
    void* value;
    ZurHashNode* next;
};

namespace {

// Both pools are usable before zurInit: only their sizes need to be set.
ZurLock threadLock;
// A perBlock of 4 means each growth makes room for four thread start records; zurInit later
// re-zeroes this pool with the same sizes.
ZurPool threadPool = {roundTo16(sizeof(ThreadStart)), 4, nullptr, 0, 0, 0, nullptr, 0, 0};

ZurLock hashNodeLock;
ZurPool hashNodePool = {roundTo16(sizeof(ZurHashNode)), 128, nullptr, 0, 0, 0, nullptr, 0, 0};

// The pools are shared by every thread and every table, so each take and release runs under that
// pool's lock; ZurLockHold lets go on every exit path, including an exception.
void* takeLocked(ZurLock* lock, ZurPool* pool)
{
    ZurLockHold hold(lock);
    return zurPoolTake(pool);
}

void releaseLocked(ZurLock* lock, ZurPool* pool, void* elem)
{
    ZurLockHold hold(lock);
    zurPoolRelease(pool, elem);
}

// Shared realloc wrapper for the pool index arrays and heap-backed arrays; a null block makes
// realloc allocate afresh, which is how the first growth works.
void* heapResize(void* block, size_t bytes)
{
    return zurCheckAlloc(std::realloc(block, bytes));
}

// Waits out the window in which another thread has claimed the lock (state 1) but not yet
// published its owner. With two or more processors it first spins up to 4096 pause instructions;
// on one processor spinning cannot help because the claiming thread cannot run, so it yields the
// time slice at once.
void spinWhileTaking(const ZurLock* lock)
{
    if (processorCount >= 2)
        for (int i = 0; i < 4096 && lock->state == 1; ++i)
            YieldProcessor();
    if (lock->state == 1)
        Sleep(0);
}

}  // namespace

// ---- start and stop ---------------------------------------------------------------

void zurInit()
{
    if (started)
        return;
    started = true;
    // The report lock, callback and fatal hook are reset before any step below can report an
    // error.
    zurReportLock = ZurLock{};
    zurSetReportCallback(nullptr);
    zurSetFatalHook(nullptr);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // A failed switch of the C locale is reported, but start-up continues.
    if (!std::setlocale(LC_ALL, "japanese"))
        zurReportText(ZUR_REPORT_ERROR, L"Error: Can't set up a base language.\n");

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // A reported count of zero is treated as 1, so the spin loops' test for two or more processors
    // stays meaningful.
    processorCount = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
    sse2Enabled = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;

    zurStrInit();
    threadLock = ZurLock{};
    zurPoolInit(&threadPool, 4, sizeof(ThreadStart));
    // Pins the calling thread, the main thread, to the first processor (mask bit 0).
    SetThreadAffinityMask(GetCurrentThread(), 1);
    hashNodeLock = ZurLock{};
    zurPoolInit(&hashNodePool, 128, sizeof(ZurHashNode));
    zurFileInit();
    // Registers zurExit so process exit tears the layer down; the started flag makes an explicit
    // zurExit followed by the exit-time call run the body once.
    if (std::atexit(zurExit) != 0)
        zurReportText(ZUR_REPORT_ERROR, L"Error: Can't initialized.");
}

void zurExit()
{
    if (!started)
        return;
    // Teardown runs in the reverse order of zurInit; destroyed pools keep their sizes, so they can
    // be taken from again.
    started = false;
    zurFileExit();
    zurPoolDestroy(&hashNodePool);
    zurPoolDestroy(&threadPool);
    zurStrExit();
}

uint32_t zurProcessorCount()
{
    return processorCount;
}

bool zurProcessorSse2()
{
    return sse2Enabled;
}

uint32_t zurProcessId()
{
    return GetCurrentProcessId();
}

void _zurInitCriticalSection(void* criticalSection)
{
    if (!InitializeCriticalSectionAndSpinCount(static_cast<CRITICAL_SECTION*>(criticalSection), 4096))
        zurReportText(ZUR_REPORT_ERROR, L"Error: Out of memory.");
}

// ---- recursive spin lock -----------------------------------------------------------------

ZurResult zurLockTry(ZurLock* lock)
{
    DWORD self = GetCurrentThreadId();
    // Claims a free lock by moving state from 0 to 1; only one thread can win this exchange.
    if (InterlockedCompareExchange(&lock->state, 1, 0) == 0) {
        lock->depth = 1;
        lock->owner = self;
        // State 2 is published with an interlocked exchange after depth and owner are written, so
        // any thread that sees state 2 also sees those fields.
        InterlockedExchange(&lock->state, 2);
        return ZUR_OK;
    }
    // Lost the exchange, so wait until the lock is either free or fully owned before reading
    // owner.
    spinWhileTaking(lock);
    // Only an owned lock (state 2) has a trustworthy owner field: while another
    // thread is taking it the field may still name a previous holder.
    if (lock->state == 2 && lock->owner == self) {
        // A recursive entry by the holder: each extra success needs its own zurLockRelease.
        ++lock->depth;
        return ZUR_OK;
    }
    // Also returned when the lock became free while waiting; zurLockAcquire simply tries again.
    return ZUR_E_BUSY;
}

ZurResult zurLockAcquire(ZurLock* lock)
{
    // Between attempts it spins while the lock is being taken or held (state not 0), then yields;
    // it returns only once zurLockTry succeeds, so it can wait without limit.
    while (zurLockTry(lock) != ZUR_OK) {
        if (processorCount >= 2)
            for (int i = 0; i < 4096 && lock->state != 0; ++i)
                YieldProcessor();
        if (lock->state != 0)
            Sleep(0);
    }
    return ZUR_OK;
}

void zurLockRelease(ZurLock* lock)
{
    // The caller must be the holder, and only the release matching the first acquire frees the
    // lock. Example: acquire, acquire, release leaves depth 1 and the lock still owned.
    if (--lock->depth > 0)
        return;
    lock->depth = 0;
    lock->owner = 0;
    // State goes to 0 only after owner is cleared, so the next thread to own the lock never sees a
    // stale owner in state 2.
    InterlockedExchange(&lock->state, 0);
}

// ---- record pool ------------------------------------------------------------------------------

void zurPoolInit(ZurPool* pool, size_t perBlock, size_t elemSize)
{
    *pool = ZurPool{};
    // Every count and pointer is zeroed first; elemSize is rounded to 16 bytes (20 becomes 32),
    // and a perBlock of 0 becomes 1 so that growth always adds elements.
    pool->elemSize = roundTo16(elemSize);
    pool->perBlock = perBlock ? perBlock : 1;
}

// Adds one 16-byte-aligned block of perBlock elements and appends their addresses after every
// existing entry, where they count as free. Example: perBlock 4 and elemSize 32 give a 128-byte
// block whose elements start at offsets 0, 32, 64 and 96.
void zurPoolGrow(ZurPool* pool)
{
    auto* block = static_cast<uint8_t*>(zurCheckAlloc(_aligned_malloc(pool->perBlock * pool->elemSize, 16)));
    // The block list grows four slots at a time; blocks are kept only so zurPoolDestroy can free
    // them.
    if (pool->blockCount == pool->blocksCap) {
        pool->blocksCap += 4;
        pool->blocks = static_cast<void**>(heapResize(pool->blocks, pool->blocksCap * sizeof(void*)));
    }
    pool->blocks[pool->blockCount++] = block;
    // elems grows by exactly one block's worth, keeping a slot for every element ever made.
    if (pool->total + pool->perBlock > pool->elemsCap) {
        pool->elemsCap += pool->perBlock;
        pool->elems = static_cast<void**>(heapResize(pool->elems, pool->elemsCap * sizeof(void*)));
    }
    for (size_t i = 0; i < pool->perBlock; ++i)
        pool->elems[pool->total++] = block + i * pool->elemSize;
}

void* zurPoolTake(ZurPool* pool)
{
    // Free elements are the entries from used to total, so an empty free range triggers one
    // growth.
    if (pool->used == pool->total)
        zurPoolGrow(pool);
    return pool->elems[pool->used++];
}

// Finds elem among the in-use entries and swaps it with the last in-use entry, which keeps in-use
// entries packed at the front. An address that is not in use, including one released twice,
// matches nothing and the call does nothing. The cost grows linearly with the number of elements
// in use.
void zurPoolRelease(ZurPool* pool, void* elem)
{
    for (size_t i = 0; i < pool->used; ++i) {
        if (pool->elems[i] != elem)
            continue;
        pool->elems[i] = pool->elems[pool->used - 1];
        pool->elems[pool->used - 1] = elem;
        --pool->used;
        return;
    }
}

// Frees every block and both index arrays, then clears the pool but keeps elemSize and perBlock,
// so a later zurPoolTake can grow it again.
void zurPoolDestroy(ZurPool* pool)
{
    for (size_t i = 0; i < pool->blockCount; ++i)
        _aligned_free(pool->blocks[i]);
    std::free(pool->blocks);
    std::free(pool->elems);
    size_t elemSize = pool->elemSize, perBlock = pool->perBlock;
    *pool = ZurPool{};
    pool->elemSize = elemSize;
    pool->perBlock = perBlock;
}

// ---- intrusive list -------------------------------------------------------------------------------

namespace {

// Maps an element to its embedded link by adding linkOffset, and elemOf subtracts it. Example: a
// linkOffset of 8 puts the link of an element at address A at A + 8.
ZurListNode* nodeOf(const ZurList* list, void* elem)
{
    return reinterpret_cast<ZurListNode*>(static_cast<uint8_t*>(elem) + list->linkOffset);
}

void* elemOf(const ZurList* list, ZurListNode* node)
{
    return reinterpret_cast<uint8_t*>(node) - list->linkOffset;
}

void linkBetween(ZurListNode* node, ZurListNode* prev, ZurListNode* next)
{
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

}  // namespace

void zurListInit(ZurList* list, size_t linkOffset, ZurListRelease release, void* releaseContext)
{
    // An empty list is a sentinel that points to itself both ways, so pushes and removes never
    // test for null.
    list->sentinel.next = list->sentinel.prev = &list->sentinel;
    list->linkOffset = linkOffset;
    list->count = 0;
    list->release = release;
    list->releaseContext = releaseContext;
}

void zurListPushBack(ZurList* list, void* elem)
{
    linkBetween(nodeOf(list, elem), list->sentinel.prev, &list->sentinel);
    ++list->count;
}

void zurListPushFront(ZurList* list, void* elem)
{
    linkBetween(nodeOf(list, elem), &list->sentinel, list->sentinel.next);
    ++list->count;
}

void* zurListFirst(ZurList* list)
{
    return list->sentinel.next == &list->sentinel ? nullptr : elemOf(list, list->sentinel.next);
}

void* zurListNext(ZurList* list, void* elem)
{
    // The sentinel marks the end of the list. elem must still be linked, because zurListRemove
    // nulls its links.
    ZurListNode* next = nodeOf(list, elem)->next;
    return next == &list->sentinel ? nullptr : elemOf(list, next);
}

// Unlinks elem and then hands it to the release callback, so the element may be gone after this
// call; when iterating, fetch its successor with zurListNext before removing it.
void zurListRemove(ZurList* list, void* elem)
{
    ZurListNode* node = nodeOf(list, elem);
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node->prev = nullptr;
    --list->count;
    if (list->release)
        list->release(list->releaseContext, elem);
}

void zurListClear(ZurList* list)
{
    // Removes from the front until the list is empty, so the release callback sees the elements in
    // list order.
    while (void* elem = zurListFirst(list))
        zurListRemove(list, elem);
}

// ---- growable array ------------------------------------------------------------------------------------

void zurArrayInit(ZurArray* array, size_t elemSize, size_t step)
{
    *array = ZurArray{};
    array->elemSize = elemSize;
    array->step = step ? step : 1;
}

void* zurArrayReserve(ZurArray* array, size_t n)
{
    // Capacity is n rounded up to a multiple of step: a step of 8 and an n of 13 give (13 + 7) / 8
    // * 8 = 16. Storage never shrinks, so a smaller n only lowers count. zurArrayInit leaves
    // allocator null, so a custom one must be set after it.
    if (n > array->capacity) {
        size_t capacity = (n + array->step - 1) / array->step * array->step;
        size_t bytes = capacity * array->elemSize;
        void* items = array->allocator
            ? zurCheckAlloc(array->allocator->reallocate(array->allocator->context, array->items, bytes))
            : heapResize(array->items, bytes);
        array->items = items;
        array->capacity = capacity;
    }
    array->count = n;
    return array->items;
}

// Frees through the same allocator that grew the storage; elemSize, step and allocator survive, so
// the array can be reserved again.
void zurArrayDestroy(ZurArray* array)
{
    if (array->allocator)
        array->allocator->release(array->allocator->context, array->items);
    else
        std::free(array->items);
    array->items = nullptr;
    array->count = array->capacity = 0;
}

// ---- hash table ----------------------------------------------------------------------------------------

uint32_t _zurHashString(const wchar_t* text)
{
    // The running value is multiplied by the prime and then mixed with each byte, high byte first
    // for units above 255. Example: the single unit 0x4142 feeds in 0x41 then 0x42, the same bytes
    // as the two units of "AB", so both hash alike and only table->equal tells them apart.
    uint32_t h = 0x811C9DC5u;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint16_t>(*text);
        if (c < 256) {
            h = (h * 16777619u) ^ c;
        } else {
            h = (h * 16777619u) ^ (c >> 8);
            h = (h * 16777619u) ^ (c & 0xFF);
        }
    }
    return h;
}

namespace {

bool equalText(const wchar_t* a, const wchar_t* b)
{
    return zurStrEqual(a, b);
}

// Returns the address of the link that points at the matching node, or of the null link that ends
// the chain, so callers can read, insert or unlink at that spot. The cached hash is compared
// before table->equal is called.
ZurHashNode** findSlot(ZurHashTable* table, const wchar_t* key, uint32_t hash)
{
    ZurHashNode** slot = &table->buckets[hash % table->bucketCount];
    for (; *slot; slot = &(*slot)->next)
        if ((*slot)->hash == hash && table->equal((*slot)->key, key))
            return slot;
    return slot;
}

void freeNode(ZurHashNode* node)
{
    // Nodes go back to the shared pool under its lock, because tables on other threads use the
    // same pool.
    releaseLocked(&hashNodeLock, &hashNodePool, node);
}

}  // namespace

void zurHashInit(ZurHashTable* table, uint32_t bucketCount, ZurHashRelease valueRelease)
{
    *table = ZurHashTable{};
    // A bucket count of 0 becomes 1; keyRelease and releaseContext start null and can be set after
    // this call.
    table->bucketCount = bucketCount ? bucketCount : 1;
    table->buckets = static_cast<ZurHashNode**>(zurCheckAlloc(std::calloc(table->bucketCount, sizeof(ZurHashNode*))));
    table->hash = _zurHashString;
    table->equal = equalText;
    table->valueRelease = valueRelease;
}

void* zurHashFind(ZurHashTable* table, const wchar_t* key)
{
    ZurHashNode* node = *findSlot(table, key, table->hash(key));
    return node ? node->value : nullptr;
}

ZurResult zurHashInsert(ZurHashTable* table, const wchar_t* key, void* value)
{
    uint32_t hash = table->hash(key);
    // A key already present leaves the table unchanged and returns ZUR_E_KEY.
    if (*findSlot(table, key, hash))
        return ZUR_E_KEY;
    auto* node = static_cast<ZurHashNode*>(takeLocked(&hashNodeLock, &hashNodePool));
    // New nodes go to the head of their bucket, so findSlot meets the newest first.
    ZurHashNode** head = &table->buckets[hash % table->bucketCount];
    *node = ZurHashNode{hash, key, value, *head};
    *head = node;
    return ZUR_OK;
}

ZurResult zurHashRemove(ZurHashTable* table, const wchar_t* key)
{
    ZurHashNode** slot = findSlot(table, key, table->hash(key));
    ZurHashNode* node = *slot;
    if (!node)
        return ZUR_E_KEY;
    *slot = node->next;
    // The key is released before the value, both with the same context, and the node returns to
    // the pool last.
    if (table->keyRelease)
        table->keyRelease(table->releaseContext, const_cast<wchar_t*>(node->key));
    if (table->valueRelease)
        table->valueRelease(table->releaseContext, node->value);
    freeNode(node);
    return ZUR_OK;
}

void zurHashDestroy(ZurHashTable* table)
{
    // A table whose buckets are null, because it was already destroyed or never set up, is left
    // alone, so a second destroy does nothing.
    if (!table->buckets)
        return;
    // All keys are released in a first pass, before any value or node; the whole pass is skipped
    // when keyRelease is null.
    for (uint32_t b = 0; b < table->bucketCount && table->keyRelease; ++b)
        for (ZurHashNode* node = table->buckets[b]; node; node = node->next)
            table->keyRelease(table->releaseContext, const_cast<wchar_t*>(node->key));
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        for (ZurHashNode* node = table->buckets[b]; node;) {
            // next is read before the node goes back to the pool, where it can be handed out
            // again.
            ZurHashNode* next = node->next;
            if (table->valueRelease)
                table->valueRelease(table->releaseContext, node->value);
            freeNode(node);
            node = next;
        }
    }
    std::free(table->buckets);
    table->buckets = nullptr;
}

// ---- ring buffer ------------------------------------------------------------------------------------------

void zurRingInit(ZurRing* ring, size_t elemSize, size_t step, size_t capacity)
{
    *ring = ZurRing{};
    ring->elemSize = elemSize;
    ring->step = step;
    // A capacity of 0 becomes 1, which holds no elements until step lets the ring grow.
    ring->capacity = capacity ? capacity : 1;
    ring->buffer = static_cast<uint8_t*>(zurCheckAlloc(std::malloc(ring->capacity * elemSize)));
}

// Copies n elements one at a time. When the next write position would meet read, the ring is full:
// with step 0 it stops and returns how many were stored, otherwise it grows by step slots and goes
// on, returning n.
size_t zurRingPush(ZurRing* ring, const void* elems, size_t n)
{
    const auto* src = static_cast<const uint8_t*>(elems);
    const size_t size = ring->elemSize;
    for (size_t done = 0; done < n; ++done) {
        size_t next = (ring->write + 1) % ring->capacity;
        if (next == ring->read) {
            if (ring->step == 0)
                return done;
            size_t capacity = ring->capacity + ring->step;
            auto* buffer = static_cast<uint8_t*>(zurCheckAlloc(std::malloc(capacity * size)));
            size_t held = 0;
            // Moves the held elements to the start of the new buffer in read order. Example:
            // capacity 4, read 2 and write 1 hold slots 2, 3 and 0; tail is 2, held is 3, and they
            // land in new slots 0, 1 and 2.
            if (ring->write >= ring->read) {
                held = ring->write - ring->read;
                std::memcpy(buffer, ring->buffer + ring->read * size, held * size);
            } else {
                size_t tail = ring->capacity - ring->read;
                std::memcpy(buffer, ring->buffer + ring->read * size, tail * size);
                std::memcpy(buffer + tail * size, ring->buffer, ring->write * size);
                held = tail + ring->write;
            }
            std::free(ring->buffer);
            ring->buffer = buffer;
            ring->capacity = capacity;
            ring->read = 0;
            ring->write = held;
            // After growth write equals held, and held + 1 lies inside the new capacity for any
            // step of at least 1.
            next = held + 1;
        }
        std::memcpy(ring->buffer + ring->write * size, src + done * size, size);
        ring->write = next;
    }
    return n;
}

// Copies at most n elements in read order and returns how many it copied: fewer when the ring
// empties first, and 0 when it is empty.
size_t zurRingPop(ZurRing* ring, void* out, size_t n)
{
    auto* dst = static_cast<uint8_t*>(out);
    size_t taken = 0;
    for (; taken < n && ring->read != ring->write; ++taken) {
        std::memcpy(dst + taken * ring->elemSize, ring->buffer + ring->read * ring->elemSize, ring->elemSize);
        ring->read = (ring->read + 1) % ring->capacity;
    }
    return taken;
}

void zurRingDestroy(ZurRing* ring)
{
    std::free(ring->buffer);
    ring->buffer = nullptr;
    // A capacity of 0 leaves the ring unusable until zurRingInit runs again.
    ring->capacity = ring->read = ring->write = 0;
}

// ---- threads ----------------------------------------------------------------------------------------------

namespace {

unsigned __stdcall threadTrampoline(void* record)
{
    // Copies proc and argument onto the new thread's stack and returns the record to the pool
    // before running proc, so the record is free for the next zurThreadCreate while this thread
    // runs.
    ThreadStart start = *static_cast<ThreadStart*>(record);
    releaseLocked(&threadLock, &threadPool, record);
    return start.proc(start.argument);
}

}  // namespace

ZurResult zurThreadCreate(void** outHandle, ZurThreadProc proc, void* argument, int priority,
                          uint32_t stackSize)
{
    static const int priorities[5] = {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_ABOVE_NORMAL,
                                      THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_BELOW_NORMAL,
                                      THREAD_PRIORITY_LOWEST};
    // The start record comes from the shared pool because _beginthreadex passes only one pointer
    // to the new thread.
    auto* record = static_cast<ThreadStart*>(takeLocked(&threadLock, &threadPool));
    *record = ThreadStart{proc, argument};

    // The thread is created suspended so its priority is set before proc starts; a stackSize of 0
    // takes the default.
    uintptr_t handle = _beginthreadex(nullptr, stackSize, threadTrampoline, record, CREATE_SUSPENDED, nullptr);
    if (!handle) {
        // On failure the thread never ran, so the record goes back to the pool here rather than in
        // threadTrampoline.
        releaseLocked(&threadLock, &threadPool, record);
        if (outHandle)
            *outHandle = nullptr;
        return ZUR_E_CREATE;
    }
    // Out-of-range priorities fall back to 2, normal.
    if (priority < 0 || priority > 4)
        priority = 2;
    SetThreadPriority(reinterpret_cast<HANDLE>(handle), priorities[priority]);
    ResumeThread(reinterpret_cast<HANDLE>(handle));
    // Closing the handle does not stop the thread; it only gives up the caller's means to wait on
    // it.
    if (outHandle)
        *outHandle = reinterpret_cast<void*>(handle);
    else
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    return ZUR_OK;
}
