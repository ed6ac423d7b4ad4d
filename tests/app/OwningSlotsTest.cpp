#include "app/OwningSlots.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// On its way out, writes down which slots still hold an element: 'x' for a
// held one, '.' for an empty one.
struct Witness {
    const OwningSlots<Witness, 3>* slots;
    std::string* seen;

    ~Witness()
    {
        for (const Witness* held : *slots)
            *seen += held ? 'x' : '.';
        *seen += ' ';
    }
};

// An element that goes never finds itself in its slot, and the elements
// after it are still held.
TEST(OwningSlots, EmptiesEachSlotBeforeItsElementGoes)
{
    std::string seen;
    {
        OwningSlots<Witness, 3> slots;
        slots[0] = new Witness{&slots, &seen};
        slots[2] = new Witness{&slots, &seen};
    }
    EXPECT_EQ(seen, "..x ... ");
}

}  // namespace
