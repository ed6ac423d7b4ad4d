/*
 * Keeps integer parameters clamped to their bounds: define stores min, max and their range, define
 * and set clamp only while that range is nonzero, and the grow helpers lengthen tables but never
 * shorten them.
 */
#include "fight/Parameter.h"

namespace kw {

float parameterRange(int32_t min, int32_t max)
{
    if (min == max)
        return 0.0f;
    // The difference wraps as a 32-bit word, as the table stores it.
    int32_t difference = static_cast<int32_t>(static_cast<uint32_t>(max) - static_cast<uint32_t>(min));
    // The volatile variable makes the result pass through a single-precision float before it is
    // returned.
    volatile float range = static_cast<float>(difference);
    return range;
}

void Parameter::define(int32_t newMin, int32_t newMax, int32_t newFlag)
{
    min = newMin;
    max = newMax;
    range = parameterRange(newMin, newMax);
    // min 0, max 100 and a stored value of 150 leave 100.
    if (ranged()) {
        if (value < min)
            value = min;
        else if (value > max)
            value = max;
    }
    flag = newFlag;
}

void Parameter::set(int32_t newValue)
{
    if (ranged()) {
        if (newValue < min)
            newValue = min;
        else if (newValue > max)
            newValue = max;
    }
    value = newValue;
}

Parameter parameterFromDefine(const ParameterDefine& define)
{
    Parameter p;
    p.value = define.value;
    // The value is stored first, so define clamps it into the new bounds.
    p.define(define.min, define.max, define.flag);
    return p;
}

void growParameters(std::vector<Parameter>& table, int32_t n)
{
    if (n > 0 && static_cast<size_t>(n) > table.size())
        table.resize(static_cast<size_t>(n));
}

void growParameterDefines(std::vector<ParameterDefine>& table, int32_t n)
{
    if (n > 0 && static_cast<size_t>(n) > table.size())
        table.resize(static_cast<size_t>(n));
}

}  // namespace kw
