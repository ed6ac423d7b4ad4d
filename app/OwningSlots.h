// A fixed row of slots that own what they hold: each slot is null or an
// element that goes with the slots, released by `Release` (plain delete by
// default). Each slot is emptied before its element is released, first to
// last, so code that runs while an element goes never finds it in its slot.
#pragma once

#include <cstdint>
#include <memory>

template <class T, uint32_t N, class Release = std::default_delete<T>>
class OwningSlots {
public:
    OwningSlots() = default;
    ~OwningSlots()
    {
        for (T*& slot : slots_) {
            T* element = slot;
            slot = nullptr;
            if (element)
                Release()(element);
        }
    }
    OwningSlots(const OwningSlots&) = delete;
    OwningSlots& operator=(const OwningSlots&) = delete;

    T*& operator[](uint32_t i) { return slots_[i]; }
    T* const& operator[](uint32_t i) const { return slots_[i]; }
    T** begin() { return slots_; }
    T** end() { return slots_ + N; }
    T* const* begin() const { return slots_; }
    T* const* end() const { return slots_ + N; }

private:
    T* slots_[N] = {};
};
