// The script class Vec3: three floats held as the instance's native data,
// reached through _get/_set, with arithmetic metamethods. Angles are degrees.
// Every method that yields a vector makes a new instance; only constructor,
// set and _set change one, and _cloned fills a clone. A vector made without
// components (no argument, or two) is zero.
#pragma once

#include <squirrel.h>

#include "app/ScriptObject.h"

struct Vec3 {
    float x, y, z;

    void constructor(const ScriptArgs& args);
    void set(const ScriptArgs& args);
    float lengthSq();
    float length();
    float lengthXZSq();
    float lengthXZ();
    float lengthYSq();
    float lengthY();
    void normalize(ScriptObject& result, HSQUIRRELVM vm);
    void rotateX(ScriptObject& result, HSQUIRRELVM vm, float degrees);
    void rotateY(ScriptObject& result, HSQUIRRELVM vm, float degrees);
    void rotateZ(ScriptObject& result, HSQUIRRELVM vm, float degrees);
    float getAngleXZ();
    float getAngleY();
    float get(const wchar_t* key);
    float setMember(const wchar_t* key, float value);
    void add(ScriptObject& result, HSQUIRRELVM vm, ScriptObject other);
    void sub(ScriptObject& result, HSQUIRRELVM vm, ScriptObject other);
    void mul(ScriptObject& result, HSQUIRRELVM vm, float f);
    void div(ScriptObject& result, HSQUIRRELVM vm, float f);
    void unm(ScriptObject& result, HSQUIRRELVM vm);
    // Runs on the new instance of `clone original`.
    void cloned(ScriptObject original);
};

// Creates the class "Vec3" in the root table with its methods; null holder
// (after an error report) when the class cannot be made.
ScriptObject defineVec3Class(const ScriptObject& root);
// A new instance of the machine's Vec3 class, made exactly as a script's
// Vec3(x, y, z) call makes it.
ScriptObject newVec3(HSQUIRRELVM vm, float x, float y, float z);
// The same with a given class, the call's suspension slot being the caller's
// (a context passes its own class and saved-top slot).
ScriptObject newVec3(const ScriptObject& cls, int32_t* savedTopSlot, float x, float y, float z);
