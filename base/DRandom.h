#pragma once
// MT19937 generator (period 2^19937 - 1). The whole state is regenerated and
// tempered in one pass, so a draw is an index step into the output block. The
// pass has a scalar and an MMX form, chosen once; both give the same numbers.
#include <cstdint>

namespace zolt {

class DRandom {
public:
    static constexpr int kWords = 624;

    DRandom();  // seeded with 4357

    void Seed(uint32_t seed);  // the 1998 reference seeding, then Generate
    void Generate();           // one state update, all 624 outputs tempered, index 0

    uint32_t Draw()
    {
        if (m_index >= kWords)
            Generate();
        return m_output[m_index++];
    }

    bool GetMmx() const { return m_mmx; }
    void SetMmx(bool mmx) { m_mmx = mmx; }  // for comparing the two forms

private:
    void _UpdateScalar();
    void _UpdateMmx();

    bool m_mmx;
    int32_t m_index;
    uint32_t m_state[kWords + 1];  // the spare word holds the new word 0 during an update
    uint32_t m_output[kWords];
};

}  // namespace zolt
