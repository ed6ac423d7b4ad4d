/*
 * Builds the generator state from a seed using the run-time library's linear congruential step,
 * expands it to 521 words by shifts and XOR, then permutes the words into place. zurRandomNext
 * produces each value by XOR of two table words.
 */
#include "platform/zurRandom.h"

#include <cstdlib>
#include <ctime>

#include "platform/zurReport.h"

namespace {

const uint32_t WORDS = 521;

uint32_t lcgStep(uint32_t s)
{
    return s * 214013u + 2531011u;
}

}  // namespace

ZurRandom* zurRandomCreate(uint32_t seed)
{
    auto* random = static_cast<ZurRandom*>(zurCheckAlloc(std::malloc(sizeof(ZurRandom))));
    if (!random)
        return nullptr;
    uint32_t s = seed ? seed : static_cast<uint32_t>(std::time(nullptr));
    uint32_t t[WORDS];
    // 21 bits per word from the classic run-time generator.
    for (uint32_t n = 0; n <= 16; ++n) {
        // Each of words 0 to 16 takes three steps: 10 bits come from the third step and 11 from
        // the second.
        uint32_t s2 = lcgStep(lcgStep(s));
        uint32_t s3 = lcgStep(s2);
        t[n] = ((s3 >> 21) & 0x3FF) | ((s2 >> 10) & 0x1FFC00);
        s = s3;
    }
    // Word 16 is rebuilt from words 0 and 15 and its own low bits. Each later word mixes the words
    // 17, 16 and 1 places back.
    t[16] = ((t[0] >> 9) ^ t[15]) | (t[16] << 23);
    for (uint32_t n = 17; n < WORDS; ++n)
        t[n] = ((t[n - 17] << 23) | (t[n - 16] >> 9)) ^ t[n - 1];

    uint32_t c = 0;
    // c advances 16 places per output word, and because 521 is prime it reaches every index. Each
    // step also XORs t[c] with the word 489 places on.
    for (uint32_t m = 0; m < WORDS; ++m) {
        random->words[m] = t[c];
        for (int round = 0; round < 16; ++round) {
            t[c] ^= t[(c + 489) % WORDS];
            c = (c + 1) % WORDS;
        }
    }
    random->i = 0;
    random->j = 489;
    random->k = 0;
    // The first output after seeding is discarded.
    zurRandomNext(random);
    return random;
}

uint32_t zurRandomNext(ZurRandom* random)
{
    // j stays 489 places after i and k equals i, so the returned word is replaced by the word 489
    // places on XOR its old value.
    uint32_t value = random->words[random->i];
    random->words[random->i] = random->words[random->j] ^ random->words[random->k];
    random->i = random->i == WORDS - 1 ? 0 : random->i + 1;
    random->j = random->j == WORDS - 1 ? 0 : random->j + 1;
    random->k = random->k == WORDS - 1 ? 0 : random->k + 1;
    return value;
}
