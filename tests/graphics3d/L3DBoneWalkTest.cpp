/*
 * Tests l3dWalkBones, which visits a tree of bones in pre-order and passes each visit the array
 * being walked, the bone's index in it and its parent bone. Build turns a letter-and-parentheses
 * description into nested DRef arrays, and Walk records every visit as "bone<parent". The tests
 * check the visit order and parents, that a visit returning true stops the walk, and that a
 * caller's L3DBoneWalkStack comes back at the size it had. They also check that a walk nested
 * inside a visit can share that stack without reallocating it, and that the walk goes down into
 * children a visit creates.
 */
#include "graphics3d/L3DBoneWalk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using zolt::DRef;

namespace {

// A bone in these tests: children holds childCount bones, and name is one letter used to record
// visits ('?' until Build or a visit sets it).
struct Bone
{
    char name = '?';
    uint32_t childCount = 0;
    DRef<Bone> children;
};

// Fills `list` from a description of one list: each bone is a letter,
// optionally followed by its children in parentheses, e.g. "a(bc(d))e".
void Build(DRef<Bone>& list, uint32_t& count, const std::string& text)
{
    // Each top-level bone of this list is collected as (name, text inside its parentheses) first,
    // so the count is known before the array is created.
    std::vector<std::pair<char, std::string>> bones;
    size_t at = 0;
    while (at < text.size()) {
        const char name = text[at++];
        std::string inner;
        if (at < text.size() && text[at] == '(') {
            const size_t start = at + 1;
            int depth = 0;
            // Scanning starts on the '(' so depth becomes 1, and ends just past its matching ')';
            // for "a(bc(d))e" and bone 'a', start is 2, at stops at 8 and inner is substr(2, 5) =
            // "bc(d)".
            do {
                depth += text[at] == '(' ? 1 : text[at] == ')' ? -1 : 0;
                ++at;
            } while (depth != 0);
            inner = text.substr(start, at - start - 1);
        }
        bones.emplace_back(name, inner);
    }
    // An empty description gives a count of 0, which is how each leaf gets its empty child list.
    count = uint32_t(bones.size());
    list.Create(count);
    for (uint32_t i = 0; i < count; ++i) {
        list[i].name = bones[i].first;
        // Recursion fills each child list in place, into the bone's own children and childCount.
        Build(list[i].children, list[i].childCount, bones[i].second);
    }
}

// "bone<parent" for every visit, parent '-' for the first list.
std::string Walk(L3DBoneWalkStack<Bone>& stack, const DRef<Bone>& list, uint32_t count, char stopAt = 0,
                 bool* stopped = nullptr)
{
    std::string seen;
    // The visit returns true only for the bone named stopAt; the default 0 matches no letter, so
    // the walk runs to the end.
    const bool result = l3dWalkBones(stack, list, count, [&](const DRef<Bone>& array, uint32_t i, Bone* parent) {
        seen += array[i].name;
        seen += '<';
        // The bones of the list passed in get a null parent, recorded as '-'.
        seen += parent ? parent->name : '-';
        seen += ' ';
        return array[i].name == stopAt;
    });
    if (stopped)
        *stopped = result;
    return seen;
}

// "a(bc(d)e)f(g)" must come out as a, b, c, d, e, f, g, with d under c and g under f, so a bone's
// children are visited right after it and before its next sibling.
TEST(BoneWalk, VisitsInPreOrderWithEachBonesParent)
{
    const struct {
        const char* tree;
        const char* visits;
    } cases[] = {
        {"", ""},
        {"a", "a<- "},
        {"abc", "a<- b<- c<- "},
        {"a(b(c(d)))", "a<- b<a c<b d<c "},
        {"a(bc(d)e)f(g)", "a<- b<a c<a d<c e<a f<- g<f "},
    };
    for (const auto& c : cases) {
        DRef<Bone> roots;
        uint32_t count = 0;
        Build(roots, count, c.tree);
        L3DBoneWalkStack<Bone> stack;
        // stopped starts as true so that the check below proves the walk returned false.
        bool stopped = true;
        EXPECT_EQ(Walk(stack, roots, count, 0, &stopped), c.visits) << c.tree;
        EXPECT_FALSE(stopped) << c.tree;
        EXPECT_TRUE(stack.empty()) << c.tree;
        std::string own;
        // The overload without a stack argument must visit the same bones in the same order.
        l3dWalkBones(roots, count, [&](const DRef<Bone>& array, uint32_t i, Bone*) {
            own += array[i].name;
            return false;
        });
        std::string names;
        // Each visit record is four characters, "x<y ", so stepping by 4 picks out the bone
        // letters.
        for (const char* t = c.visits; *t; t += 4)
            names += *t;
        EXPECT_EQ(own, names) << c.tree;
    }
}

// The stack holds one level before the walk starts; after stopping four visits in at d it must
// hold exactly that one again, so an early stop pops only what this walk pushed.
TEST(BoneWalk, StopsAtTheBoneTheVisitAsksAndLeavesTheStackAsFound)
{
    DRef<Bone> roots;
    uint32_t count = 0;
    Build(roots, count, "a(bc(d)e)f(g)");
    L3DBoneWalkStack<Bone> stack;
    stack.push_back(L3DBoneWalkLevel<Bone>{nullptr, 0, 0, nullptr});  // a walk already in progress
    bool stopped = false;
    EXPECT_EQ(Walk(stack, roots, count, 'd', &stopped), "a<- b<a c<a d<c ");
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stack.size(), 1u);
}

TEST(BoneWalk, ReservedStackIsReusedAndShared)
{
    DRef<Bone> roots;
    uint32_t count = 0;
    Build(roots, count, "a(bc(d)e)f(g)");
    L3DBoneWalkStack<Bone> stack;
    // Storage and capacity must be unchanged at the end, so the outer walk and the walk nested
    // inside it together must never need more than these three levels.
    stack.reserve(3);  // the tree's height
    const auto* storage = stack.data();
    // A walk started from a visit on the same stack walks its list and hands
    // the stack back with the outer walk's levels intact.
    std::string seen;
    l3dWalkBones(stack, roots, count, [&](const DRef<Bone>& array, uint32_t i, Bone*) {
        seen += array[i].name;
        if (array[i].name == 'c')
            seen += "[" + Walk(stack, array[i].children, array[i].childCount) + "]";
        return false;
    });
    EXPECT_EQ(seen, "abc[d<- ]defg");
    EXPECT_TRUE(stack.empty());
    EXPECT_EQ(stack.data(), storage);
    EXPECT_EQ(stack.capacity(), 3u);
}

// The visit names each bone and creates its children, and the walk must read them after the visit
// returns: a (no parent) gets b and c, then d (no parent) gets e and f, giving "a-bacad-edfd".
TEST(BoneWalk, GoesDownIntoChildrenTheVisitMakes)
{
    // The visit gives each root two children.
    DRef<Bone> roots;
    roots.Create(2);
    int made = 0;
    std::string seen;
    l3dWalkBones(roots, 2, [&](const DRef<Bone>& array, uint32_t i, Bone* parent) {
        Bone& b = array[i];
        b.name = char('a' + made++);
        seen += b.name;
        seen += parent ? parent->name : '-';
        // Roots get two children and children get none, so the tree stops at depth two.
        b.childCount = parent ? 0 : 2;
        b.children.Create(b.childCount);
        return false;
    });
    EXPECT_EQ(seen, "a-bacad-edfd");
}

}  // namespace
