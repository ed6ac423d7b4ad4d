#pragma once
// Watches the program's allocations for the largest single block asked for,
// so a reader of outside data can be held to what its input could describe.
// Linking this helper replaces the global operator new and delete of the
// test program (plain malloc and free underneath).
#include <cstddef>

namespace qvtest {

class AllocationWatch {
public:
    AllocationWatch();   // starts watching; one watch at a time
    ~AllocationWatch();  // stops
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    size_t Largest() const;  // bytes of the largest block asked for so far
};

}  // namespace qvtest
