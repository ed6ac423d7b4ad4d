#pragma once

// Depth-first pre-order walk over a bone tree (a bone, its children's
// subtrees, then its next sibling) with an explicit stack of the lists in
// progress instead of recursion, so the depth of a model's tree is limited by
// memory only. Works on any bone type with `childCount` and a
// `zolt::DRef<Bone> children` array. Internal to the 3D library.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/DRef.h"

// One list in progress: `parent` owns `bones` (null for the first list).
template <class Bone>
struct L3DBoneWalkLevel
{
    const zolt::DRef<Bone>* bones;
    uint32_t count;
    uint32_t next;
    Bone* parent;
};

template <class Bone>
using L3DBoneWalkStack = std::vector<L3DBoneWalkLevel<Bone>>;

// Calls visit(array, i, parent) for every bone below and including the list
// `bones`: the bone is array[i], `parent` the bone whose children array is
// (null for the first list). A visit may fill in the bone's children before
// the walk goes down to them, and returns true to stop the walk; the walk
// then returns true. The stack's storage is kept for the next walk, so a
// stack reserved to the tree's height makes the walk allocate nothing. A walk
// started from inside a visit on the same stack keeps the levels below its own.
template <class Bone, class Visit>
bool l3dWalkBones(L3DBoneWalkStack<Bone>& stack, const zolt::DRef<Bone>& bones, uint32_t count, Visit&& visit)
{
    struct Trim
    {
        L3DBoneWalkStack<Bone>& stack;
        size_t base;
        ~Trim() { stack.resize(base); }
    } trim{stack, stack.size()};
    if (count != 0)
        stack.push_back(L3DBoneWalkLevel<Bone>{&bones, count, 0, nullptr});
    while (stack.size() > trim.base) {
        L3DBoneWalkLevel<Bone>& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        // `top` may move while the visit walks on the same stack: read first.
        const uint32_t i = top.next++;
        const zolt::DRef<Bone>& array = *top.bones;
        if (visit(array, i, top.parent))
            return true;
        Bone& b = array[i];
        if (b.childCount != 0)
            stack.push_back(L3DBoneWalkLevel<Bone>{&b.children, b.childCount, 0, &b});
    }
    return false;
}

// The same walk with a stack of its own.
template <class Bone, class Visit>
bool l3dWalkBones(const zolt::DRef<Bone>& bones, uint32_t count, Visit&& visit)
{
    L3DBoneWalkStack<Bone> stack;
    return l3dWalkBones(stack, bones, count, visit);
}
