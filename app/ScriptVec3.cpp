/*
 * Implements the natives of the Vec3 script class, which all work on the three floats kept as each
 * instance's native data. defineVec3Class builds the class, sizes that data, stores the class in
 * the root table and the registry, and binds the methods. newVec3 finds the class in the registry
 * and calls it as a script would, so the constructor native fills the floats. Methods that yield a
 * vector build a new instance through newVec3. sinCos and angleOf do their trigonometry in double
 * and round the result to float.
 */
#include "app/ScriptVec3.h"

#include <cmath>
#include <cwchar>

#include "app/ScriptBind.h"
#include "app/ScriptVm.h"
#include "app/SingleFloat.h"
#include "platform/zurReport.h"

namespace {

// A full turn in radians, as a float; angleOf adds it to bring negative angles into range.
const float fullTurn = 6.2831855f;

// Where the class is kept for natives: the registry, so that a script that
// reuses the root slot "Vec3" does not change what natives return.
const wchar_t* const registryKey = L"Vec3";

void sinCos(float degrees, float* s, float* c)
{
    float t = degrees * kRadiansPerDegree;
    *s = static_cast<float>(std::sin(static_cast<double>(t)));
    *c = static_cast<float>(std::cos(static_cast<double>(t)));
}

// atan2 takes a as its y and b as its x; negative results get a full turn added, so the degrees
// lie in [0, 360). For example, angleOf(-1, 0) gives -pi/2, then 3pi/2, and so 270.
float angleOf(double a, double b)
{
    float t = static_cast<float>(std::atan2(a, b));
    while (t > fullTurn)
        t -= fullTurn;
    while (t < 0)
        t += fullTurn;
    return t * kDegreesPerRadian;
}

}  // namespace

void Vec3::constructor(const ScriptArgs& args)
{
    // Squirrel hands a new instance's native data over uninitialised; the
    // forms that set nothing (no argument, two, four or more) give a zero
    // vector, so no stale memory reaches a replay or the peer.
    x = y = z = 0.0f;
    set(args);
}

void Vec3::set(const ScriptArgs& args)
{
    // count includes this, so 3 means one argument. Another instance copies its floats, and a null
    // native pointer leaves them as they are. Any other value is read through getFloat into all
    // three. 5 means three components; other counts change nothing.
    if (args.count == 3) {
        if (args.getType(2) == OT_INSTANCE) {
            const float* other = static_cast<const float*>(args.getInstanceUp(2));
            if (other) {
                x = other[0];
                y = other[1];
                z = other[2];
            }
        } else {
            x = y = z = args.getFloat(2);
        }
    } else if (args.count == 5) {
        x = args.getFloat(2);
        y = args.getFloat(3);
        z = args.getFloat(4);
    }
}

void Vec3::cloned(ScriptObject original)
{
    // Squirrel's clone copies script members only, never the native data.
    if (const float* o = original.getVec3()) {
        x = o[0];
        y = o[1];
        z = o[2];
    }
}

// The sum adds x and y first; length and normalize use the same grouping, so their results stay
// consistent to the last bit.
float Vec3::lengthSq() { return (x * x + y * y) + z * z; }
float Vec3::length() { return std::sqrt(lengthSq()); }
float Vec3::lengthXZSq() { return x * x + z * z; }
float Vec3::lengthXZ() { return std::sqrt(lengthXZSq()); }
float Vec3::lengthYSq() { return y * y; }
float Vec3::lengthY() { return std::fabs(y); }

void Vec3::normalize(ScriptObject& result, HSQUIRRELVM vm)
{
    float r = 1.0f / std::sqrt((x * x + y * y) + z * z);
    result = newVec3(vm, r * x, r * y, r * z);
}

void Vec3::rotateX(ScriptObject& result, HSQUIRRELVM vm, float degrees)
{
    float s, c;
    sinCos(degrees, &s, &c);
    // The zero terms are not no-ops: they can turn -0 into +0 and carry NaN from an infinite
    // component. Rotating (0,1,0) by 90 gives s=1, c=0 and so (0,0,1).
    result = newVec3(vm, (0.0f * y + x) + 0.0f * z, (c * y + 0.0f * x) - s * z, (s * y + 0.0f * x) + c * z);
}

void Vec3::rotateY(ScriptObject& result, HSQUIRRELVM vm, float degrees)
{
    float s, c;
    sinCos(degrees, &s, &c);
    // Rotating (1,0,0) by 90 degrees gives (0,0,-1).
    result = newVec3(vm, (c * x + 0.0f * y) + s * z, (0.0f * x + y) + 0.0f * z, (-s * x + 0.0f * y) + c * z);
}

void Vec3::rotateZ(ScriptObject& result, HSQUIRRELVM vm, float degrees)
{
    float s, c;
    sinCos(degrees, &s, &c);
    // Rotating (1,0,0) by 90 degrees gives (0,1,0).
    result = newVec3(vm, (-s * y + c * x) + 0.0f * z, (c * y + s * x) + 0.0f * z, (0.0f * y + 0.0f * x) + z);
}

// The angle runs from +z toward +x: (1,0,0) gives 90 and (0,0,-1) gives 180.
float Vec3::getAngleXZ() { return angleOf(x, z); }

float Vec3::getAngleY()
{
    // h is the horizontal length; y=-1 gives angleOf(1, 0), which is 90, and y=1 gives 270.
    float h = std::sqrt(x * x + z * z);
    return angleOf(-y, h);
}

// Reached as _get; any key other than x, y and z reads as 0 rather than raising an error.
float Vec3::get(const wchar_t* key)
{
    if (std::wcscmp(key, L"x") == 0)
        return x;
    if (std::wcscmp(key, L"y") == 0)
        return y;
    if (std::wcscmp(key, L"z") == 0)
        return z;
    return 0.0f;
}

// Unknown keys are ignored, but the value is still returned as the assignment's result.
float Vec3::setMember(const wchar_t* key, float value)
{
    if (std::wcscmp(key, L"x") == 0)
        x = value;
    else if (std::wcscmp(key, L"y") == 0)
        y = value;
    else if (std::wcscmp(key, L"z") == 0)
        z = value;
    return value;
}

void Vec3::add(ScriptObject& result, HSQUIRRELVM vm, ScriptObject other)
{
    // getVec3 reports an error for anything that is not a Vec3; result then stays as the caller
    // passed it.
    const float* o = other.getVec3();
    if (o)
        result = newVec3(vm, o[0] + x, o[1] + y, o[2] + z);
}

void Vec3::sub(ScriptObject& result, HSQUIRRELVM vm, ScriptObject other)
{
    const float* o = other.getVec3();
    if (o)
        result = newVec3(vm, x - o[0], y - o[1], z - o[2]);
}

void Vec3::mul(ScriptObject& result, HSQUIRRELVM vm, float f) { result = newVec3(vm, x * f, y * f, z * f); }

void Vec3::div(ScriptObject& result, HSQUIRRELVM vm, float f)
{
    // Multiplies by one reciprocal: f=4 gives r=0.25. This can differ from x/f in the last bit.
    float r = 1.0f / f;
    result = newVec3(vm, r * x, r * y, r * z);
}

void Vec3::unm(ScriptObject& result, HSQUIRRELVM vm) { result = newVec3(vm, -x, -y, -z); }

ScriptObject defineVec3Class(const ScriptObject& root)
{
    HSQUIRRELVM vm = root.vm();
    // Every path restores this top, so the caller's stack is unchanged whether or not the class is
    // made.
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, root.handle());
    sq_pushstring(vm, L"Vec3", -1);
    if (SQ_FAILED(sq_newclass(vm, SQFalse))) {
        sq_settop(vm, top);
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't create class(%ls)", L"", L"Vec3");
        return ScriptObject();
    }
    // Reserves sizeof(Vec3) bytes of native data in each instance; getInstanceUp and getVec3 read
    // them as the three floats.
    sq_setclassudsize(vm, -1, sizeof(Vec3));
    // The holder keeps the class alive after sq_newslot pops it together with the key.
    ScriptObject cls = ScriptObject::fromStackTop(vm);
    sq_newslot(vm, -3, SQFalse);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, registryKey, -1);
    sq_pushobject(vm, cls.handle());
    // rawset stores the class without metamethods; newVec3 reads it back with rawget under the
    // same key.
    sq_rawset(vm, -3);
    sq_settop(vm, top);

    // The constructor is bound here, so newVec3 only works once defineVec3Class has returned.
    cls.bindNative(L"constructor", &Vec3::constructor)
        .bindNative(L"set", &Vec3::set)
        .bindNative(L"lengthSq", &Vec3::lengthSq)
        .bindNative(L"length", &Vec3::length)
        .bindNative(L"lengthXZSq", &Vec3::lengthXZSq)
        .bindNative(L"lengthXZ", &Vec3::lengthXZ)
        .bindNative(L"lengthYSq", &Vec3::lengthYSq)
        .bindNative(L"lengthY", &Vec3::lengthY)
        .bindNative(L"normalize", &Vec3::normalize)
        .bindNative(L"rotateX", &Vec3::rotateX)
        .bindNative(L"rotateY", &Vec3::rotateY)
        .bindNative(L"rotateZ", &Vec3::rotateZ)
        .bindNative(L"getAngleXZ", &Vec3::getAngleXZ)
        .bindNative(L"getAngleY", &Vec3::getAngleY)
        .bindNative(L"_set", &Vec3::setMember)
        .bindNative(L"_get", &Vec3::get)
        .bindNative(L"_add", &Vec3::add)
        .bindNative(L"_sub", &Vec3::sub)
        .bindNative(L"_mul", &Vec3::mul)
        .bindNative(L"_div", &Vec3::div)
        .bindNative(L"_unm", &Vec3::unm)
        .bindNative(L"_cloned", &Vec3::cloned);
    return cls;
}

ScriptObject newVec3(HSQUIRRELVM vm, float x, float y, float z)
{
    SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, registryKey, -1);
    sq_rawget(vm, -2);
    ScriptObject cls = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);

    // The constructor is a native and cannot suspend, so the call needs no
    // machine-wide slot for a suspended stack top.
    int32_t savedTop = -1;
    return newVec3(cls, &savedTop, x, y, z);
}

ScriptObject newVec3(const ScriptObject& cls, int32_t* savedTopSlot, float x, float y, float z)
{
    HSQUIRRELVM vm = cls.vm();
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, cls.handle());
    sq_pushroottable(vm);
    // Braced in field order: machine, argument count 0, the top to restore, and the suspension
    // slot. Each pushFloat adds one to the count.
    ScriptCall call{vm, 0, static_cast<int32_t>(top), savedTopSlot};
    call.pushFloat(x);
    call.pushFloat(y);
    call.pushFloat(z);
    // call runs the class with the root table as this and three floats, then cuts the stack back
    // to top.
    return call.call();
}
