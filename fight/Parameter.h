// Parameters of the fighting engine: clamped integers in the system table of
// the engine and in each player's table, the latter built from the engine's
// player parameter defines when a player loads.
#pragma once

#include <cstdint>
#include <vector>

namespace kw {

// The condition that the player natives attach to a parameter: the listed
// parameter indices and a threshold. Empty in a new entry.
struct ParameterCondition {
    std::vector<int32_t> indices;
    int32_t threshold = 0;
    uint32_t count() const { return static_cast<uint32_t>(indices.size()); }
};

struct Parameter {
    int32_t value = 0;
    int32_t min = 0;
    int32_t max = 0;
    // max - min (32-bit difference) in single precision; 0.0 when min equals
    // max, which leaves the value unclamped. Also the divisor of the rate
    // that the guides report.
    float range = 0.0f;
    ParameterCondition condition;
    int32_t flag = 0;

    bool ranged() const { return range != 0.0f; }
    // Sets min, max and range, clamps the current value when ranged and
    // stores the flag.
    void define(int32_t newMin, int32_t newMax, int32_t newFlag);
    // Stores the value, clamped into [min, max] when ranged.
    void set(int32_t newValue);
};

// A record of the player parameter define table.
struct ParameterDefine {
    int32_t value = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t flag = 0;
};

// The range of a min and max: 0.0 when equal.
float parameterRange(int32_t min, int32_t max);
// A player's parameter built from its define: the define's value, clamped
// when ranged.
Parameter parameterFromDefine(const ParameterDefine& define);
// Grows a table to n entries (n <= 0 or not above the count changes
// nothing); kept entries keep their conditions, new ones are cleared.
void growParameters(std::vector<Parameter>& table, int32_t n);
void growParameterDefines(std::vector<ParameterDefine>& table, int32_t n);

}  // namespace kw
