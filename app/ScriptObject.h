// Held script values: a ScriptObject keeps one Squirrel value alive through the
// machine's reference table and reads or writes its slots with defaults for
// optional values; a required value that is missing ends the game. Every
// accessor leaves the machine's stack as it found it.
#pragma once

#include <cstdint>

#include <squirrel.h>

class ScriptObject {
public:
    explicit ScriptObject(HSQUIRRELVM vm = nullptr);
    ScriptObject(HSQUIRRELVM vm, const HSQOBJECT& value);
    ScriptObject(const ScriptObject& other);
    ~ScriptObject();
    ScriptObject& operator=(const ScriptObject& other);

    static ScriptObject fromStackTop(HSQUIRRELVM vm);
    static ScriptObject newTable(HSQUIRRELVM vm);
    static ScriptObject newArray(HSQUIRRELVM vm, int32_t size);

    HSQUIRRELVM vm() const { return vm_; }
    const HSQOBJECT& handle() const { return value_; }
    SQObjectType type() const { return value_._type; }
    bool isNull() const { return value_._type == OT_NULL; }

    void assignInteger(int32_t value);
    void assignFloat(float value);

    // By name; lookups go through sq_get, so delegates and _get take part.
    bool pushSlot(const wchar_t* key) const;
    ScriptObject get(const wchar_t* key) const;
    bool has(const wchar_t* key) const;
    ScriptObject getRequired(const wchar_t* key) const;
    int32_t getInt(const wchar_t* key) const;
    float getFloat(const wchar_t* key) const;
    bool getBool(const wchar_t* key) const;
    const wchar_t* getString(const wchar_t* key) const;
    void* getUserPointer(const wchar_t* key) const;
    void setInt(const wchar_t* key, int32_t value) const;
    void setFloat(const wchar_t* key, float value) const;
    void setObject(const wchar_t* key, const ScriptObject& value) const;

    // By integer index, for arrays and integer-keyed tables.
    bool pushElement(int32_t index) const;
    ScriptObject getAt(int32_t index) const;
    ScriptObject getRequiredAt(int32_t index) const;
    int32_t getIntAt(int32_t index) const;
    float getFloatAt(int32_t index) const;
    bool getBoolAt(int32_t index) const;
    const wchar_t* getStringAt(int32_t index) const;
    void setFloatAt(int32_t index, float value) const;
    void setObjectAt(int32_t index, const ScriptObject& value) const;

    // Registers a program function as a native of this table or class under
    // the name; its parameters and result decide how script values convert
    // (app/ScriptBind.h defines it). Returns this holder for chaining.
    template <typename F>
    const ScriptObject& bindNative(const wchar_t* name, F function) const;

    // Characters of a string, elements of an array, bytes of a user data or
    // used slots of a table.
    int32_t size() const;
    // The three floats of a Vec3 instance; null (after an error) for anything else.
    float* getVec3() const;

private:
    HSQUIRRELVM vm_;
    HSQOBJECT value_;
};

// The stack slots of a native call: `this` at 1, the arguments from 2 on and
// the closure's free variable last.
struct ScriptArgs {
    HSQUIRRELVM vm;
    int32_t count;

    SQObjectType getType(int32_t pos) const;
    int32_t getInt(int32_t pos) const;
    float getFloat(int32_t pos) const;
    bool getBool(int32_t pos) const;
    const wchar_t* getString(int32_t pos) const;
    void* getUserPointer(int32_t pos) const;
    void* getInstanceUp(int32_t pos) const;
    ScriptObject getObject(int32_t pos) const;
};
