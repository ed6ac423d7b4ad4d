#pragma once
// Counted references. The count lives in a separate two-word block taken from
// a locked pool of 4096; the counts themselves are plain integers, so one
// allocation must not have references copied or dropped on two threads at once.
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/DObject.h"
#include "base/DSection.h"

namespace zolt {

struct DRefCount {
    int32_t count;  // number of references
    void* block;    // the allocation as made; for arrays with a count word, the first element
};

// Fixed set of blocks, each a 32-bit header word (1 = pool block, 0 = heap
// block) followed by one element. Only count blocks are served from the pool;
// once it is used up further blocks come from the heap one by one.
class DPool {
public:
    static DPool* Create(uint32_t blockCount, uint32_t elementSize);  // null for size 0
    void* Alloc();           // the address after the header; throws std::bad_alloc
    void Free(void* block);  // pool blocks are reused last-in, first-out
    void Destroy();          // frees the storage, the stack and the pool object

    uint32_t GetUsed() const { return m_next; }  // pool blocks handed out
    uint32_t GetBlockCount() const { return m_blockCount; }

private:
    DPool() = default;
    ~DPool();

    DSection m_lock;
    unsigned char* m_storage = nullptr;
    unsigned char** m_stack = nullptr;  // header addresses; entries from m_next on are free
    uint32_t m_elementSize = 0;
    uint32_t m_blockCount = 0;
    uint32_t m_next = 0;
};

template <class T, uint32_t N>
class DAllocator {
public:
    DAllocator() : m_pool(DPool::Create(N, sizeof(T))) {}
    virtual ~DAllocator()
    {
        if (m_pool)
            m_pool->Destroy();
        m_pool = nullptr;
    }
    DAllocator(const DAllocator&) = delete;
    DAllocator& operator=(const DAllocator&) = delete;

    DPool* GetPool() const { return m_pool; }

private:
    DPool* m_pool;
};

// The pool that serves every count block (null before its static is built and
// after it is gone; count blocks then come from the heap).
DPool* DRefCountPool();
DRefCount* DRefNewCount(void* block);  // count 0; throws std::bad_alloc
void DRefFreeCount(DRefCount* count);

namespace detail {

// Raw memory for counted allocations.
void* RefAllocBytes(size_t bytes, size_t align);  // throws std::bad_alloc
void RefFreeBytes(void* p, size_t align);
[[noreturn]] void RefTooLarge();

// Plain data needs no destructor and has no count word. Everything else
// (records with a destructor, DObject classes) is stored after a head that
// holds the element count in the word just before the first element and, in
// front of it, the function that destroys the elements by the type they were
// created as. That keeps a DRef<Base> on a created Derived correct.
template <class T>
constexpr bool kRefPlain = std::is_void<T>::value || std::is_trivially_destructible<T>::value;

using RefDestroyFn = void (*)(void* first);
constexpr size_t kRefHead = (sizeof(RefDestroyFn) + 4 + alignof(RefDestroyFn) - 1) / alignof(RefDestroyFn) *
                            alignof(RefDestroyFn);

template <class T>
constexpr size_t RefAlign()
{
    return alignof(T) > alignof(RefDestroyFn) ? alignof(T) : alignof(RefDestroyFn);
}
template <class T>
constexpr size_t RefPrefix()  // bytes from the raw block to the first element
{
    return (kRefHead + RefAlign<T>() - 1) / RefAlign<T>() * RefAlign<T>();
}

inline uint32_t& RefCountWord(void* first) { return reinterpret_cast<uint32_t*>(first)[-1]; }
inline RefDestroyFn& RefDestroyWord(void* first)
{
    return *reinterpret_cast<RefDestroyFn*>(static_cast<unsigned char*>(first) - kRefHead);
}

template <class T>
void RefDestroyArray(void* first)
{
    T* elements = static_cast<T*>(first);
    for (uint32_t i = RefCountWord(first); i > 0; --i)
        elements[i - 1].~T();
    RefFreeBytes(static_cast<unsigned char*>(first) - RefPrefix<T>(), RefAlign<T>());
}

template <class T>
void* RefMake(uint32_t n)
{
    if (uint64_t(n) * sizeof(T) > 0xFFFFFFFFu)
        RefTooLarge();
    if constexpr (kRefPlain<T>) {
        return RefAllocBytes(size_t(n) * sizeof(T), alignof(T));
    } else {
        unsigned char* raw =
            static_cast<unsigned char*>(RefAllocBytes(RefPrefix<T>() + size_t(n) * sizeof(T), RefAlign<T>()));
        void* first = raw + RefPrefix<T>();
        RefDestroyWord(first) = &RefDestroyArray<T>;
        T* elements = static_cast<T*>(first);
        uint32_t built = 0;
        try {
            for (; built < n; ++built)
                new (elements + built) T;
        } catch (...) {
            while (built > 0)
                elements[--built].~T();
            RefFreeBytes(raw, RefAlign<T>());
            throw;
        }
        RefCountWord(first) = n;
        return first;
    }
}

template <class T>
struct RefAlignOf {
    static constexpr size_t value = alignof(T);
};
template <>
struct RefAlignOf<void> {
    static constexpr size_t value = 1;
};

template <class T>
void RefDestroy(void* block)
{
    if constexpr (kRefPlain<T>)
        RefFreeBytes(block, RefAlignOf<T>::value);
    else
        RefDestroyWord(block)(block);
}

// A reference may turn into one of a base type only when releasing it through
// that type frees the allocation the way it was made: a record with a
// destructor never turns into plain data (such as void), which would free it
// from the wrong address. Cast is the explicit way for holders that release
// by the element's own type.
template <class U, class T>
constexpr bool kRefConvertible = std::is_convertible<U*, T*>::value && (!kRefPlain<T> || kRefPlain<U>);

}  // namespace detail

// Counted reference {count block, element pointer}. A reference whose count
// block is null counts nothing: copying or dropping it never frees anything
// (literals, buffers owned by the caller, back-links). A view made by Offset or
// Next points further into the same allocation; the allocation is always freed
// through the count block, never through the element pointer.
template <class T>
class DRef {
public:
    DRef() = default;
    explicit DRef(T* uncounted) : m_ptr(uncounted) {}
    DRef(const DRef& other) : m_count(other.m_count), m_ptr(other.m_ptr) { _AddRef(); }
    template <class U, class = typename std::enable_if<detail::kRefConvertible<U, T>>::type>
    DRef(const DRef<U>& other) : m_count(other.GetCountBlock()), m_ptr(other.Get())
    {
        _AddRef();
    }
    ~DRef() { Reset(); }

    DRef& operator=(const DRef& other) { return Assign(other); }
    template <class U, class = typename std::enable_if<detail::kRefConvertible<U, T>>::type>
    DRef& operator=(const DRef<U>& other)
    {
        return Assign(DRef(other));
    }

    // Raises the source's count before releasing the own reference, so
    // assigning a reference to itself is safe.
    DRef& Assign(const DRef& other)
    {
        if (other.m_count)
            ++other.m_count->count;
        DRefCount* count = other.m_count;
        T* ptr = other.m_ptr;
        Release();
        m_count = count;
        m_ptr = ptr;
        return *this;
    }

    // Drops one reference; the last one destroys the allocation and returns the
    // count block. The fields are left as they are: use Reset to empty them too.
    void Release()
    {
        if (m_count && --m_count->count == 0) {
            detail::RefDestroy<T>(m_count->block);
            DRefFreeCount(m_count);
        }
    }

    void Reset()
    {
        Release();
        m_count = nullptr;
        m_ptr = nullptr;
    }

    // Takes fields whose count the caller has already raised.
    void Attach(DRefCount* count, T* ptr)
    {
        Release();
        m_count = count;
        m_ptr = ptr;
    }

    // Empties the reference without dropping its count (the caller took it over).
    void Detach()
    {
        m_count = nullptr;
        m_ptr = nullptr;
    }

    // Holds n new elements with count 1; n = 0 leaves the reference empty.
    // Plain data is not initialised; records are default-constructed in index
    // order. On an exception the reference stays empty.
    void Create(uint32_t n)
    {
        Reset();
        if (n == 0)
            return;
        void* block = detail::RefMake<T>(n);
        DRefCount* count;
        try {
            count = DRefNewCount(block);
        } catch (...) {
            detail::RefDestroy<T>(block);
            throw;
        }
        count->count = 1;
        m_count = count;
        m_ptr = static_cast<T*>(block);
    }

    // A view advanced by n bytes into the same allocation (count + 1).
    static DRef Offset(const DRef& ref, ptrdiff_t bytes)
    {
        DRef view(ref);
        view.m_ptr = reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(view.m_ptr) + bytes);
        return view;
    }

    // A view advanced by one element (used on 16-bit codes).
    static DRef Next(const DRef& ref)
    {
        DRef view(ref);
        view.m_ptr = view.m_ptr + 1;
        return view;
    }

    // A counted reference of another element type on the same allocation.
    template <class U>
    static DRef Cast(const DRef<U>& ref)
    {
        DRef out;
        if (ref.GetCountBlock())
            ++ref.GetCountBlock()->count;
        out.m_count = ref.GetCountBlock();
        out.m_ptr = static_cast<T*>(ref.Get());
        return out;
    }

    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    template <class U = T>
    typename std::enable_if<!std::is_void<U>::value, U&>::type operator*() const
    {
        return *m_ptr;
    }
    template <class U = T>
    typename std::enable_if<!std::is_void<U>::value, U&>::type operator[](size_t i) const
    {
        return m_ptr[i];
    }
    DRefCount* GetCountBlock() const { return m_count; }
    int32_t GetCount() const { return m_count ? m_count->count : 0; }
    bool IsEmpty() const { return m_ptr == nullptr; }

private:
    void _AddRef()
    {
        if (m_count)
            ++m_count->count;
    }

    DRefCount* m_count = nullptr;
    T* m_ptr = nullptr;
};

// A plain-data array with two counts of its owner (vertex and constant arrays).
template <class T>
struct DRefArray {
    DRef<T> data;
    uint32_t count = 0;
    uint32_t size = 0;
};

template <class T>
void refArrayReset(DRefArray<T>& record)
{
    record.data.Reset();
    record.count = 0;
    record.size = 0;
}

}  // namespace zolt
