/*
 * Replaces the global operator new and delete with wrappers around malloc and free. While an
 * AllocationWatch exists, every new also records the largest size requested. The watch's
 * constructor resets the maximum and its destructor stops recording, and the maximum is kept in
 * atomics so that allocations on any thread are counted.
 */
#include "tests/support/AllocationWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

}  // namespace

void* operator new(size_t bytes)
{
    if (g_watching.load()) {
        size_t seen = g_largest.load();
        // When the compare-exchange fails, seen is reloaded, so the loop stops once another thread
        // has stored an equal or larger size.
        while (bytes > seen && !g_largest.compare_exchange_weak(seen, bytes)) {
        }
    }
    // A zero-byte request still gets a one-byte block, so new always returns a distinct non-null
    // pointer.
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace qvtest {

AllocationWatch::AllocationWatch()
{
    // The maximum is reset before watching is turned on, so the first allocation seen compares
    // against zero.
    g_largest = 0;
    g_watching = true;
}

AllocationWatch::~AllocationWatch()
{
    g_watching = false;
}

size_t AllocationWatch::Largest() const
{
    return g_largest.load();
}

}  // namespace qvtest
