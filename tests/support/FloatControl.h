#pragma once
// The floating-point control words of both units, read and set directly (on
// 64-bit Windows the run time's _controlfp leaves the x87 precision alone).
#include <cstdint>

namespace qvtest {

inline uint16_t X87Word()
{
    uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}
inline void SetX87Word(uint16_t word)
{
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}
inline uint32_t Mxcsr()
{
    uint32_t value;
    __asm__ __volatile__("stmxcsr %0" : "=m"(value));
    return value;
}
inline void SetMxcsr(uint32_t value)
{
    __asm__ __volatile__("ldmxcsr %0" : : "m"(value));
}

// Puts both words back as they were when the object was made.
class SavedFloatControl {
public:
    SavedFloatControl() : x87_(X87Word()), mxcsr_(Mxcsr()) {}
    ~SavedFloatControl()
    {
        SetX87Word(x87_);
        SetMxcsr(mxcsr_);
    }
    SavedFloatControl(const SavedFloatControl&) = delete;
    SavedFloatControl& operator=(const SavedFloatControl&) = delete;

private:
    uint16_t x87_;
    uint32_t mxcsr_;
};

}  // namespace qvtest
