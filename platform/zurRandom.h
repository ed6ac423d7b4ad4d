// The 521-word lagged-XOR random generator. Its whole sequence follows from
// one 32-bit seed, so both machines of a network game and a replay agree.
#pragma once

#include <cstdint>

struct ZurRandom {
    uint32_t words[521];
    uint32_t i;  // oldest word, the next one returned
    uint32_t j;  // 32 words newer than i
    uint32_t k;  // equals i
};

// A seed of 0 takes the current time. The caller frees the generator with free().
ZurRandom* zurRandomCreate(uint32_t seed);
uint32_t zurRandomNext(ZurRandom* random);
