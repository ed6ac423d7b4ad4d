#include "base/DList.h"

namespace zolt {
namespace {

// A pool of list-node blocks that exists for the layout of the statics only:
// list nodes are counted allocations of their own and never come from it.
// Built first among the base library's statics and destroyed last.
__attribute__((init_priority(101))) DAllocator<DNode, 1024> g_nodeAllocator;

}  // namespace
}  // namespace zolt
