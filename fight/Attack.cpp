#include "fight/Attack.h"

#include <cmath>

#include "fight/Object.h"
#include "fight/SystemNatives.h"
#include "fight/Unit.h"
#include "platform/zurReport.h"

namespace kw {

namespace {

constexpr float kTwoPi = 6.2831855f;

int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool conditionHolds(const std::vector<Parameter>& parameters, const ParameterCondition& condition)
{
    int64_t sum = 0;
    for (int32_t i : condition.indices)
        if (i >= 0 && static_cast<size_t>(i) < parameters.size())
            sum += parameters[i].value;
    return sum >= condition.threshold;
}

// Squared world distance of two centres, summed z, y, then x.
float squaredDistance(const Sphere& a, const Sphere& b)
{
    const float k = 1.0f / 1024.0f;
    float dx = static_cast<float>(static_cast<int64_t>(a.x) - b.x) * k;
    float dy = static_cast<float>(static_cast<int64_t>(a.y) - b.y) * k;
    float dz = static_cast<float>(static_cast<int64_t>(a.z) - b.z) * k;
    return (dz * dz + dy * dy) + dx * dx;
}

float radiusSum(const Sphere& a, const Sphere& b)
{
    return static_cast<float>(static_cast<int64_t>(a.radius) + b.radius) * (1.0f / 1024.0f);
}

}  // namespace

bool sphereSetsOverlap(const SphereSet& a, const SphereSet& b)
{
    if (a.bound.radius == 0 || b.bound.radius == 0)
        return false;
    float r = radiusSum(a.bound, b.bound);
    if (r * r < squaredDistance(a.bound, b.bound))
        return false;
    for (uint32_t i = 0; i < a.count; ++i)
        for (uint32_t j = 0; j < b.count; ++j) {
            float pair = radiusSum(a.spheres[i], b.spheres[j]);
            if (pair * pair >= squaredDistance(a.spheres[i], b.spheres[j]))
                return true;
        }
    return false;
}

NotifyList readPairList(const ScriptObject& value, bool clampCounts, uint32_t indexCount, const wchar_t* what)
{
    NotifyList list;
    int32_t n = value.size() / 2;
    for (int32_t i = 0; i < n; ++i) {
        NotifyPair pair{value.getIntAt(2 * i), value.getIntAt(2 * i + 1)};
        if (pair.index == -1)
            break;
        if (indexCount != kAnyParameterCount || pair.index < 0) {
            if (!scriptCheckIndex(pair.index, indexCount == kAnyParameterCount ? 0x7fffffffu : indexCount,
                                  what))
                break;
        }
        if (clampCounts && pair.delta < 0)
            pair.delta = 0;
        list.push_back(pair);
    }
    list.push_back({-1, 0});
    return list;
}

NotifyLists readNotifyLists(const ScriptObject& table, bool allowNull, uint32_t parameterCount)
{
    NotifyLists lists;
    ScriptObject notify = table.get(L"notifyPlayers");
    if (!notify.isNull())
        lists.notify = readPairList(notify, false, parameterCount, L"parameter");
    else if (!allowNull)
        lists.notify.push_back({-1, 0});
    ScriptObject erase = table.get(L"eraseScoretips");
    if (!erase.isNull())
        lists.erase = readPairList(erase, true, kAnyParameterCount, L"scoretip define");
    else if (!allowNull)
        lists.erase.push_back({-1, 0});
    return lists;
}

void applyNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list)
{
    for (const NotifyPair& pair : list) {
        if (pair.index == -1)
            break;
        if (pair.index < 0 || static_cast<size_t>(pair.index) >= parameters.size())
            continue;
        Parameter& p = parameters[pair.index];
        if (p.condition.count() != 0 && conditionHolds(parameters, p.condition))
            continue;
        p.set(wrappingAdd(p.value, pair.delta));
    }
}

void addNotifyPairs(std::vector<Parameter>& parameters, const NotifyList& list)
{
    for (const NotifyPair& pair : list) {
        if (pair.index == -1)
            break;
        if (pair.index < 0 || static_cast<size_t>(pair.index) >= parameters.size())
            continue;
        Parameter& p = parameters[pair.index];
        p.set(wrappingAdd(p.value, pair.delta));
    }
}

int32_t damageRotation(const int32_t d[3], int32_t ownRotation)
{
    if (d[0] == 0 && d[2] == 0)
        return ownRotation;
    const float k = 1.0f / 1024.0f;
    volatile float x = static_cast<float>(-static_cast<int64_t>(d[0])) * k;
    volatile float z = static_cast<float>(-static_cast<int64_t>(d[2])) * k;
    volatile float a = static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(z)));
    float angle = a;
    while (angle > kTwoPi)
        angle -= kTwoPi;
    while (angle < 0.0f)
        angle += kTwoPi;
    return toUnit(angle);
}

void setParameterCondition(Parameter& parameter, const ScriptObject& indices, int32_t threshold,
                           uint32_t parameterCount)
{
    int32_t n = indices.size();
    std::vector<int32_t> copy;
    for (int32_t i = 0; i < n; ++i) {
        int32_t index = indices.getIntAt(i);
        if (!scriptCheckIndex(index, parameterCount, L"parameter"))
            return;
        copy.push_back(index);
    }
    parameter.condition.indices = copy;
    parameter.condition.threshold = copy.empty() ? 0 : threshold;
}

void defineAttackNatives(ScriptContext&)
{
}

}  // namespace kw
