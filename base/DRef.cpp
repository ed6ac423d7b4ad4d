#include "base/DRef.h"

#include <cstdlib>

namespace zolt {
namespace {

// Each pool block is a header word followed by the element; the element is
// kept pointer-aligned, so the header sits in the last four bytes of a
// pointer-sized slot.
constexpr size_t kSlot = sizeof(void*) > 4 ? sizeof(void*) : 4;

size_t BlockBytes(uint32_t elementSize)
{
    return (kSlot + elementSize + kSlot - 1) / kSlot * kSlot;
}

uint32_t& Header(void* element)
{
    return reinterpret_cast<uint32_t*>(element)[-1];
}

void* HeapBlock()
{
    auto* raw = static_cast<unsigned char*>(::operator new(kSlot + sizeof(DRefCount)));
    void* element = raw + kSlot;
    Header(element) = 0;
    return element;
}

// Built before every static of default priority (after the node pool) and
// destroyed after them, so statics that hold references may still release
// them in their destructors.
__attribute__((init_priority(102))) DAllocator<DRefCount, 4096> g_refCountAllocator;

}  // namespace

DPool* DPool::Create(uint32_t blockCount, uint32_t elementSize)
{
    if (elementSize == 0)
        return nullptr;
    DPool* pool = new DPool;
    pool->m_lock.Enter();
    size_t blockBytes = BlockBytes(elementSize);
    pool->m_storage = static_cast<unsigned char*>(::operator new(blockBytes * blockCount));
    pool->m_stack = new unsigned char*[blockCount];
    for (uint32_t i = 0; i < blockCount; ++i) {
        unsigned char* element = pool->m_storage + i * blockBytes + kSlot;
        Header(element) = 1;
        pool->m_stack[i] = element - 4;
    }
    pool->m_elementSize = elementSize;
    pool->m_blockCount = blockCount;
    pool->m_next = 0;
    pool->m_lock.Leave();
    return pool;
}

DPool::~DPool()
{
    ::operator delete(m_storage);
    delete[] m_stack;
}

void DPool::Destroy()
{
    delete this;
}

void* DPool::Alloc()
{
    m_lock.Enter();
    void* element = nullptr;
    if (m_elementSize == sizeof(DRefCount) && m_next < m_blockCount)
        element = m_stack[m_next++] + 4;
    m_lock.Leave();
    return element ? element : HeapBlock();
}

void DPool::Free(void* block)
{
    if (Header(block) == 0) {
        ::operator delete(static_cast<unsigned char*>(block) - kSlot);
        return;
    }
    m_lock.Enter();
    m_stack[--m_next] = static_cast<unsigned char*>(block) - 4;
    m_lock.Leave();
}

DPool* DRefCountPool()
{
    return g_refCountAllocator.GetPool();
}

DRefCount* DRefNewCount(void* block)
{
    DPool* pool = DRefCountPool();
    auto* count = static_cast<DRefCount*>(pool ? pool->Alloc() : HeapBlock());
    count->count = 0;
    count->block = block;
    return count;
}

void DRefFreeCount(DRefCount* count)
{
    // A heap block (header 0) never needs the pool, which may be gone already.
    if (Header(count) == 0)
        ::operator delete(reinterpret_cast<unsigned char*>(count) - kSlot);
    else
        DRefCountPool()->Free(count);
}

namespace detail {

void* RefAllocBytes(size_t bytes, size_t align)
{
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t(align));
    return ::operator new(bytes);
}

void RefFreeBytes(void* p, size_t align)
{
    if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(p, std::align_val_t(align));
    else
        ::operator delete(p);
}

void RefTooLarge()
{
    throw std::bad_alloc();
}

}  // namespace detail
}  // namespace zolt
