#pragma once
// Circular list of counted element references, and the growable array. The
// list makes its sentinel node on first use; an iterator is a counted node
// reference and keeps its node alive even after the node was removed. The
// buffer keeps no element count: its owner does.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/DObject.h"
#include "base/DRef.h"

namespace zolt {

// Node of every list. The element is untyped; the owning list releases it by
// the element type's rule when the node is removed.
struct DNode {
    DRef<DNode> next;
    DRef<DNode> previous;
    DRef<void> element;

    ~DNode()
    {
        previous.Reset();
        next.Reset();
    }
};

template <class T>
class DList : public DObject {
public:
    using Iterator = DRef<DNode>;

    DList() = default;
    ~DList() override
    {
        Clear();
        m_sentinel.Reset();
    }
    DList(const DList&) = delete;
    DList& operator=(const DList&) = delete;

    void _Prepare()
    {
        if (!m_sentinel.IsEmpty())
            return;
        m_sentinel.Create(1);
        m_sentinel->next = m_sentinel;
        m_sentinel->previous = m_sentinel;
    }

    Iterator GetFirst()
    {
        _Prepare();
        return m_sentinel->next;
    }

    Iterator GetEnd()
    {
        _Prepare();
        return m_sentinel;
    }

    Iterator Next(const Iterator& position)
    {
        _Prepare();
        return position->next;
    }

    // A new counted reference to the element; empty at the end position.
    DRef<T> Get(const Iterator& position)
    {
        _Prepare();
        return DRef<T>::Cast(position->element);
    }

    Iterator InsertBefore(const Iterator& position, const DRef<T>& element)
    {
        _Prepare();
        Iterator node;
        node.Create(1);
        node->next = position;
        node->previous = position->previous;
        node->element = DRef<void>::Cast(element);  // released by T's rule in Remove
        position->previous->next = node;
        position->previous = node;
        ++m_count;
        return node;
    }

    Iterator Add(const DRef<T>& element) { return InsertBefore(GetEnd(), element); }

    // Unlinks the node and releases its element at once; returns the node that
    // followed it. The end position removes nothing.
    Iterator Remove(const Iterator& position)
    {
        _Prepare();
        if (position.Get() == m_sentinel.Get())
            return m_sentinel;
        DNode* node = position.Get();
        Iterator following = node->next;
        node->previous->next = node->next;
        node->next->previous = node->previous;
        --m_count;
        DRef<T> element;
        element.Attach(node->element.GetCountBlock(), static_cast<T*>(node->element.Get()));
        node->element.Detach();
        element.Reset();
        return following;
    }

    void RemoveAll()
    {
        while (m_count != 0)
            Remove(GetFirst());
    }

    // Back to the state of a new list: no elements and no sentinel.
    void Clear()
    {
        if (m_sentinel.IsEmpty())
            return;
        RemoveAll();
        m_sentinel->next.Reset();
        m_sentinel->previous.Reset();
        m_sentinel.Reset();
    }

    uint32_t GetCount() const { return m_count; }

private:
    Iterator m_sentinel;
    uint32_t m_count = 0;
};

// Growable array: Reserve rounds up to a multiple of N and copies every old
// slot, used or not. New slots of plain data are not initialised.
template <class T, uint32_t N>
class DBuffer : public DObject {
    static_assert(N > 0, "the growth block must not be empty");

public:
    DBuffer() = default;
    ~DBuffer() override { Free(); }
    DBuffer(const DBuffer&) = delete;
    DBuffer& operator=(const DBuffer&) = delete;

    void Reserve(uint32_t n)
    {
        if (m_capacity >= n)
            return;
        uint64_t capacity = (uint64_t(n) + N - 1) / N * N;
        if (capacity > 0xFFFFFFFFu)
            detail::RefTooLarge();
        DRef<T> fresh;
        fresh.Create(uint32_t(capacity));
        if constexpr (std::is_trivially_copyable<T>::value) {
            if (m_capacity > 0)
                std::memcpy(static_cast<void*>(fresh.Get()), m_storage.Get(), sizeof(T) * m_capacity);
        } else {
            for (uint32_t i = 0; i < m_capacity; ++i)
                fresh[i] = m_storage[i];
        }
        m_storage = fresh;
        m_capacity = uint32_t(capacity);
    }

    void Free()
    {
        m_capacity = 0;
        m_storage.Reset();
    }

    T* Get() const { return m_storage.Get(); }
    T& operator[](uint32_t i) const { return m_storage.Get()[i]; }
    uint32_t GetCapacity() const { return m_capacity; }
    const DRef<T>& GetStorage() const { return m_storage; }

private:
    DRef<T> m_storage;
    uint32_t m_capacity = 0;
};

}  // namespace zolt
