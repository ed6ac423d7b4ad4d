/*
 * Defines the natives every script gets and binds them into the root table through bindNative,
 * which converts script values by each function's parameter and result types. sysRun swaps the
 * machine's foreign record for a copy that names the nested file's folder, and a scope guard puts
 * the caller's record back when it leaves. The trigonometric helpers take and give degrees,
 * converting through kRadiansPerDegree and kDegreesPerRadian.
 */
#include "app/ScriptStd.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "app/AngleStep.h"
#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SingleFloat.h"
#include "platform/zurReport.h"

namespace {

void sysError(HSQUIRRELVM, const wchar_t* text)
{
    zurReport(ZUR_REPORT_ERROR, L"Error: [%s] [%ls] %ls", "`anonymous-namespace'::sysError", L"", text);
}

// Runs another compiled file in the calling machine: its body's definitions
// land in the same root table. While it runs, the machine's record names the
// file's own folder, so its natives and nested runs resolve against it.
void sysRun(ScriptObject& result, HSQUIRRELVM vm, const wchar_t* name)
{
    // Without a record or a context there is nothing to load from, and result is left as the
    // caller passed it.
    auto* own = static_cast<ScriptForeign*>(sq_getforeignptr(vm));
    if (!own || !own->context)
        return;
    // The copy keeps every other field of the caller's record and only its folder is replaced
    // below, so the caller's record itself is never changed.
    ScriptForeign nested = *own;
    wchar_t path[128];
    if (!scriptResolveName(path, name, own->folder))
        return;
    ScriptContext* context = own->context;
    ScriptObject closure;
    // readScriptFile fills closure and yields the folder for the nested record; a null folder
    // means the file was not read, and nothing runs.
    nested.folder = context->readScriptFile(path, closure);
    if (!nested.folder)
        return;
    // nested lives on this native's stack, so the guard must restore the caller's pointer before
    // sysRun returns, including when the call below reports an error.
    sq_setforeignptr(vm, &nested);
    struct Restore {
        HSQUIRRELVM vm;
        ScriptForeign* own;
        ~Restore() { sq_setforeignptr(vm, own); }
    } restore{vm, own};
    // While the machine is suspended, prepareCall refuses and call gives a null holder.
    result = context->vm().prepareCall(closure).call();
}

int32_t sysGetDebugTime(HSQUIRRELVM)
{
    return 0;
}

// A float keeps its type and takes fabs; an integer takes its absolute value; any other type
// leaves i at 0 and gives integer 0.
void mathGetAbsolute(ScriptObject& result, HSQUIRRELVM vm, ScriptObject value)
{
    sq_pushobject(vm, value.handle());
    if (value.type() == OT_FLOAT) {
        SQFloat f = 0;
        sq_getfloat(vm, -1, &f);
        sq_pop(vm, 1);
        result.assignFloat(std::fabs(f));
        return;
    }
    SQInteger i = 0;
    if (value.type() == OT_INTEGER)
        sq_getinteger(vm, -1, &i);
    sq_pop(vm, 1);
    // The most negative integer has no positive counterpart: it stays at the largest.
    if (i == std::numeric_limits<SQInteger>::min())
        i = std::numeric_limits<SQInteger>::max();
    sq_pushinteger(vm, i < 0 ? -i : i);
    // fromStackTop holds the pushed integer; the pop afterwards leaves the stack as it was found.
    // For example, -5 gives 5.
    result = ScriptObject::fromStackTop(vm);
    sq_pop(vm, 1);
}

// Steps of 360 as the plain loops take them, without their cost; an infinite
// angle gives NaN.
float roundAngle(float x, float bottom, float top)
{
    return angleWrap(x, 360.0f, bottom, top, std::numeric_limits<float>::quiet_NaN());
}

float mathRoundAngle360(float x)
{
    return roundAngle(x, 0.0f, 360.0f);
}

float mathRoundAngle180(float x)
{
    return roundAngle(x, -180.0f, 180.0f);
}

float mathSqrt(float x) { return std::sqrt(x); }
float mathRcp(float x) { return 1.0f / x; }
// Angles go in as degrees: mathSin(90) becomes sin of pi/2 and gives 1; the inverse functions give
// degrees, so mathAtan2(1, 0) gives 90.
float mathSin(float x) { return std::sin(x * kRadiansPerDegree); }
float mathCos(float x) { return std::cos(x * kRadiansPerDegree); }
float mathTan(float x) { return std::tan(x * kRadiansPerDegree); }
float mathAsin(float x) { return std::asin(x) * kDegreesPerRadian; }
float mathAcos(float x) { return std::acos(x) * kDegreesPerRadian; }
float mathAtan(float x) { return std::atan(x) * kDegreesPerRadian; }
float mathAtan2(float y, float x) { return std::atan2(y, x) * kDegreesPerRadian; }

}  // namespace

bool scriptCheckRange(int32_t n, int32_t low, int32_t high, const wchar_t* what)
{
    // Both bounds count as inside: with low 1 and high 8, both 1 and 8 pass and 9 is reported.
    if (n >= low && n <= high)
        return true;
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: %ls out of range(%d)", L"", what, n);
    return false;
}

void scriptBindStandardNatives(const ScriptObject& root)
{
    root.bindNative(L"sysError", sysError)
        .bindNative(L"sysRun", sysRun)
        .bindNative(L"sysGetDebugTime", sysGetDebugTime)
        .bindNative(L"mathGetAbsolute", mathGetAbsolute)
        .bindNative(L"mathRoundAngle360", mathRoundAngle360)
        .bindNative(L"mathRoundAngle180", mathRoundAngle180)
        .bindNative(L"mathSqrt", mathSqrt)
        .bindNative(L"mathRcp", mathRcp)
        .bindNative(L"mathSin", mathSin)
        .bindNative(L"mathCos", mathCos)
        .bindNative(L"mathTan", mathTan)
        .bindNative(L"mathAsin", mathAsin)
        .bindNative(L"mathAcos", mathAcos)
        .bindNative(L"mathAtan", mathAtan)
        .bindNative(L"mathAtan2", mathAtan2);
}
