// Platform core: start and stop, result codes, the recursive spin lock and the
// plain containers of the platform layer. Containers lock nothing themselves.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 is success; every failure has the top bit set, so callers test the sign.
typedef int32_t ZurResult;

constexpr ZurResult ZUR_OK = 1;
constexpr ZurResult ZUR_E_BUSY = static_cast<ZurResult>(0x80000001u);
constexpr ZurResult ZUR_E_ARGUMENT = static_cast<ZurResult>(0x80000002u);
constexpr ZurResult ZUR_E_CREATE = static_cast<ZurResult>(0x80000004u);
constexpr ZurResult ZUR_E_KEY = static_cast<ZurResult>(0x80000005u);
constexpr ZurResult ZUR_E_NOT_FOUND = static_cast<ZurResult>(0x80000006u);
constexpr ZurResult ZUR_E_UNAVAILABLE = static_cast<ZurResult>(0x80000008u);
constexpr ZurResult ZUR_E_NOT_READY = static_cast<ZurResult>(0x80000009u);
constexpr ZurResult ZUR_E_IO = static_cast<ZurResult>(0x8000000bu);
constexpr ZurResult ZUR_E_WRITE = static_cast<ZurResult>(0x8000000cu);

// ---- start and stop --------------------------------------------------------

// Both run on the main thread; zurExit is also registered for process exit and
// may run twice.
void zurInit();
void zurExit();
uint32_t zurProcessorCount();
bool zurProcessorSse2();
// The operating system's number of this process.
uint32_t zurProcessId();

// Critical section with a spin count of 4096; failure is an out-of-memory error.
void _zurInitCriticalSection(void* criticalSection);

// ---- recursive spin lock -------------------------------------------------------

// state: 0 free, 1 being taken, 2 owned. Zero-initialise to make a free lock.
struct ZurLock {
    volatile long state;
    long depth;
    volatile unsigned long owner;  // thread id while owned, 0 otherwise
};

// One attempt: 1 when the caller now holds the lock, 0x80000001 when another
// thread does.
ZurResult zurLockTry(ZurLock* lock);
ZurResult zurLockAcquire(ZurLock* lock);
void zurLockRelease(ZurLock* lock);

// Holds a lock for a scope. Out of memory inside a lock reports an error, and
// the application's fatal hook throws: the lock must still be let go, or every
// other thread that reports or formats would spin for ever.
class ZurLockHold {
public:
    explicit ZurLockHold(ZurLock* lock) : lock_(lock) { zurLockAcquire(lock_); }
    ~ZurLockHold() { zurLockRelease(lock_); }
    ZurLockHold(const ZurLockHold&) = delete;
    ZurLockHold& operator=(const ZurLockHold&) = delete;

private:
    ZurLock* lock_;
};

// ---- record pool ---------------------------------------------------------------

// Records of one size (rounded up to 16 bytes, 16-byte aligned). Elements keep
// their address for the life of the pool.
struct ZurPool {
    size_t elemSize;
    size_t perBlock;
    void** elems;      // every element ever made; the first `used` are in use
    size_t used;
    size_t total;
    size_t elemsCap;
    void** blocks;
    size_t blockCount;
    size_t blocksCap;
};

void zurPoolInit(ZurPool* pool, size_t perBlock, size_t elemSize);
void* zurPoolTake(ZurPool* pool);
void zurPoolRelease(ZurPool* pool, void* elem);
void zurPoolGrow(ZurPool* pool);
void zurPoolDestroy(ZurPool* pool);

// ---- intrusive list --------------------------------------------------------------

struct ZurListNode {
    ZurListNode* next;
    ZurListNode* prev;
};

typedef void (*ZurListRelease)(void* context, void* elem);

// `linkOffset` is where the ZurListNode sits inside an element.
struct ZurList {
    ZurListNode sentinel;
    size_t linkOffset;
    size_t count;
    ZurListRelease release;
    void* releaseContext;
};

void zurListInit(ZurList* list, size_t linkOffset, ZurListRelease release, void* releaseContext);
void zurListPushBack(ZurList* list, void* elem);
void zurListPushFront(ZurList* list, void* elem);
void* zurListFirst(ZurList* list);
void* zurListNext(ZurList* list, void* elem);
void zurListRemove(ZurList* list, void* elem);
void zurListClear(ZurList* list);

// ---- growable array ----------------------------------------------------------------

struct ZurAllocator {
    void* (*reallocate)(void* context, void* block, size_t bytes);
    void (*release)(void* context, void* block);
    void* context;
};

struct ZurArray {
    size_t elemSize;
    size_t step;             // capacity grows in multiples of this
    ZurAllocator* allocator; // null: the heap
    size_t count;
    void* items;
    size_t capacity;
};

void zurArrayInit(ZurArray* array, size_t elemSize, size_t step);
// Sets the count to n, growing the storage when needed; returns the items.
void* zurArrayReserve(ZurArray* array, size_t n);
void zurArrayDestroy(ZurArray* array);

// ---- hash table with wide-string keys ------------------------------------------------

typedef void (*ZurHashRelease)(void* context, void* item);

struct ZurHashNode;

// Keys are not copied: callers keep them alive while they are in the table.
struct ZurHashTable {
    uint32_t bucketCount;
    ZurHashNode** buckets;
    uint32_t (*hash)(const wchar_t* key);
    bool (*equal)(const wchar_t* a, const wchar_t* b);
    ZurHashRelease keyRelease;
    ZurHashRelease valueRelease;
    void* releaseContext;
};

// FNV-1 over UTF-16 code units; a unit above 255 contributes its high byte first.
uint32_t _zurHashString(const wchar_t* text);

void zurHashInit(ZurHashTable* table, uint32_t bucketCount, ZurHashRelease valueRelease);
void* zurHashFind(ZurHashTable* table, const wchar_t* key);
ZurResult zurHashInsert(ZurHashTable* table, const wchar_t* key, void* value);
ZurResult zurHashRemove(ZurHashTable* table, const wchar_t* key);
void zurHashDestroy(ZurHashTable* table);

// ---- ring buffer -------------------------------------------------------------------------

// Holds at most capacity - 1 elements (read == write means empty). The owner
// sets elemSize, step and the first capacity; a step of 0 never grows.
struct ZurRing {
    size_t elemSize;
    size_t step;
    uint8_t* buffer;
    size_t capacity;
    size_t read;
    size_t write;
};

void zurRingInit(ZurRing* ring, size_t elemSize, size_t step, size_t capacity);
size_t zurRingPush(ZurRing* ring, const void* elems, size_t n);
size_t zurRingPop(ZurRing* ring, void* out, size_t n);
void zurRingDestroy(ZurRing* ring);

// ---- threads --------------------------------------------------------------------------------

typedef unsigned (*ZurThreadProc)(void* argument);

// priority: 0 highest, 1 above normal, 2 normal, 3 below normal, 4 lowest.
// Without `outHandle` the thread's handle is closed at once.
ZurResult zurThreadCreate(void** outHandle, ZurThreadProc proc, void* argument, int priority,
                          uint32_t stackSize);
