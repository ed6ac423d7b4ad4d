/*
 * Wraps Squirrel values for native code. ScriptObject holds one reference to an object of a
 * machine, taken with sq_addref and given back with sq_release, and reads or writes the object's
 * slots by name and its elements by index through the machine's stack. Each accessor pushes the
 * holder, works on the stack top and lets a StackTop guard put the stack height back as it found
 * it. Numbers go through one conversion shared by object slots and native arguments, and
 * ScriptArgs reads a native call's arguments by position. Missing values read as zero, false, an
 * empty string or a null holder; the required getters, the setters and the argument readers also
 * report.
 */
#include "app/ScriptObject.h"

#include <cmath>
#include <cstdint>

#include "platform/zurReport.h"

namespace {

// Puts the stack top back on every way out of an accessor; reports call
// restore() first so that a throwing fatal hook leaves a clean stack.
class StackTop {
public:
    // Records the height at construction. In a failure branch restore() runs twice, once before
    // the report and once in the destructor, and both times it sets the same height. A holder
    // returned from inside the guard's scope is built, with its own reference, before the
    // destructor pops the value.
    explicit StackTop(HSQUIRRELVM vm) : vm_(vm), top_(sq_gettop(vm)) {}
    ~StackTop() { restore(); }
    void restore() { sq_settop(vm_, top_); }

private:
    HSQUIRRELVM vm_;
    SQInteger top_;
};

HSQOBJECT nullObject()
{
    // A reset handle holds no reference, so a holder made from it owns nothing until assigned.
    HSQOBJECT o;
    sq_resetobject(&o);
    return o;
}

// How a script number converts to what a reader asks for.
template <class T>
struct Number;

// As a 32-bit integer, the same on both float builds. A float is truncated
// toward zero and saturates at the 32-bit limits, infinities included; NaN
// reads 0. An integer keeps its low 32 bits: the scripts were written for
// 32-bit integers, whose arithmetic and hexadecimal constants (0xFFFFFFFF is
// -1) wrap, and the low half of the 64-bit value is exactly what that
// arithmetic gave.
template <>
struct Number<int32_t> {
    // Through uint64 and uint32 only the low half survives: 0xFFFFFFFF (4294967295) reads -1, and
    // 0x100000005 reads 5.
    static int32_t from(SQInteger i) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i))); }
    static int32_t from(SQFloat f)
    {
        if (std::isnan(f))
            return 0;
        // 2147483647 is not a float; it rounds to 2147483648.0f, so the test starts there. A float
        // at or above 2^31 cannot be cast to int32 without undefined behaviour, so the clamp must
        // come before the cast. For example, 3e9f reads INT32_MAX.
        if (f >= 2147483648.0f)
            return INT32_MAX;
        // -2147483648.0f is exactly INT32_MIN, so this catches it and all below. Anything between
        // the limits truncates: -2.7f reads -2.
        if (f <= -2147483648.0f)
            return INT32_MIN;
        return static_cast<int32_t>(f);
    }
};

template <>
struct Number<float> {
    // Integers above 2^24 lose precision: 16777217 reads 16777216.
    static float from(SQInteger i) { return static_cast<float>(i); }
    static float from(SQFloat f) { return f; }
};

// Integers and floats read as either kind.
template <class T>
bool readNumber(HSQUIRRELVM vm, SQInteger idx, T* out)
{
    // Any other type, bool included, returns false and leaves *out untouched, so callers keep the
    // default they set.
    switch (sq_gettype(vm, idx)) {
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, idx, &i);
        *out = Number<T>::from(i);
        return true;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, idx, &f);
        *out = Number<T>::from(f);
        return true;
    }
    default:
        return false;
    }
}

bool readInt(HSQUIRRELVM vm, SQInteger idx, int32_t* out)
{
    return readNumber(vm, idx, out);
}

bool readFloat(HSQUIRRELVM vm, SQInteger idx, float* out)
{
    return readNumber(vm, idx, out);
}

bool readBool(HSQUIRRELVM vm, SQInteger idx, bool* out)
{
    if (sq_gettype(vm, idx) != OT_BOOL)
        return false;
    SQBool b = SQFalse;
    sq_getbool(vm, idx, &b);
    *out = b != SQFalse;
    return true;
}

// The caller gets sq_getstring's pointer as it is; nothing here copies the characters.
bool readString(HSQUIRRELVM vm, SQInteger idx, const wchar_t** out)
{
    const SQChar* s = nullptr;
    if (sq_gettype(vm, idx) != OT_STRING || SQ_FAILED(sq_getstring(vm, idx, &s)))
        return false;
    *out = s;
    return true;
}

}  // namespace

// ---- holding -------------------------------------------------------------------------------

ScriptObject::ScriptObject(HSQUIRRELVM vm) : vm_(vm), value_(nullObject()) {}

// Only a holder with a machine takes a reference; the machine-less default is a null holder that
// never touches a machine.
ScriptObject::ScriptObject(HSQUIRRELVM vm, const HSQOBJECT& value) : vm_(vm), value_(value)
{
    if (vm_)
        sq_addref(vm_, &value_);
}

ScriptObject::ScriptObject(const ScriptObject& other) : ScriptObject(other.vm_, other.value_) {}

ScriptObject::~ScriptObject()
{
    if (vm_)
        sq_release(vm_, &value_);
}

ScriptObject& ScriptObject::operator=(const ScriptObject& other)
{
    // The new reference is added before the old one is released. In self-assignment old and new
    // are the same object, so its count never falls to zero in between.
    HSQUIRRELVM oldVm = vm_;
    HSQOBJECT old = value_;
    vm_ = other.vm_;
    value_ = other.value_;
    if (vm_)
        sq_addref(vm_, &value_);
    if (oldVm)
        sq_release(oldVm, &old);
    return *this;
}

ScriptObject ScriptObject::fromStackTop(HSQUIRRELVM vm)
{
    // The returned holder takes its own reference, so every caller here may pop the stack right
    // after.
    HSQOBJECT o;
    sq_resetobject(&o);
    sq_getstackobj(vm, -1, &o);
    return ScriptObject(vm, o);
}

ScriptObject ScriptObject::newTable(HSQUIRRELVM vm)
{
    // The guard pops the new table once the holder references it; the holder alone keeps it alive.
    StackTop top(vm);
    sq_newtable(vm);
    return fromStackTop(vm);
}

ScriptObject ScriptObject::newArray(HSQUIRRELVM vm, int32_t size)
{
    StackTop top(vm);
    sq_newarray(vm, size);
    return fromStackTop(vm);
}

void ScriptObject::assignInteger(int32_t value)
{
    // Replaces the held value with a fresh integer of the same machine; operator= releases the old
    // value.
    StackTop top(vm_);
    sq_pushinteger(vm_, value);
    *this = fromStackTop(vm_);
}

void ScriptObject::assignFloat(float value)
{
    StackTop top(vm_);
    sq_pushfloat(vm_, value);
    *this = fromStackTop(vm_);
}

// ---- slots by name ---------------------------------------------------------------------------

bool ScriptObject::pushSlot(const wchar_t* key) const
{
    // On success the slot's value alone sits one above the entry height. On failure the pop
    // removes the holder. sq_get here is not raw and may go through delegates, unlike the setters'
    // sq_rawset.
    sq_pushobject(vm_, value_);
    sq_pushstring(vm_, key, -1);
    if (SQ_FAILED(sq_get(vm_, -2))) {
        sq_pop(vm_, 1);
        return false;
    }
    sq_remove(vm_, -2);
    return true;
}

ScriptObject ScriptObject::get(const wchar_t* key) const
{
    StackTop top(vm_);
    return pushSlot(key) ? fromStackTop(vm_) : ScriptObject();
}

bool ScriptObject::has(const wchar_t* key) const
{
    // A slot that exists but holds null counts as absent, as in getRequired.
    StackTop top(vm_);
    return pushSlot(key) && sq_gettype(vm_, -1) != OT_NULL;
}

ScriptObject ScriptObject::getRequired(const wchar_t* key) const
{
    StackTop top(vm_);
    if (pushSlot(key) && sq_gettype(vm_, -1) != OT_NULL)
        return fromStackTop(vm_);
    top.restore();
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't find object(%ls)", L"", key);
    return ScriptObject();
}

int32_t ScriptObject::getInt(const wchar_t* key) const
{
    StackTop top(vm_);
    int32_t v = 0;
    // A missing slot and a non-number both read 0, without a report.
    if (!pushSlot(key) || !readInt(vm_, -1, &v))
        return 0;
    return v;
}

float ScriptObject::getFloat(const wchar_t* key) const
{
    StackTop top(vm_);
    float v = 0.0f;
    if (!pushSlot(key) || !readFloat(vm_, -1, &v))
        return 0.0f;
    return v;
}

bool ScriptObject::getBool(const wchar_t* key) const
{
    StackTop top(vm_);
    bool v = false;
    // Only a real bool can be true; an integer 1 reads false.
    return pushSlot(key) && readBool(vm_, -1, &v) && v;
}

const wchar_t* ScriptObject::getString(const wchar_t* key) const
{
    StackTop top(vm_);
    const wchar_t* s = L"";
    if (!pushSlot(key) || !readString(vm_, -1, &s))
        return L"";
    return s;
}

void* ScriptObject::getUserPointer(const wchar_t* key) const
{
    StackTop top(vm_);
    // Unlike the other slot getters, this one reports a missing slot as well as a wrong type.
    if (!pushSlot(key)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't find slot(%ls) for user pointer", L"", key);
        return nullptr;
    }
    SQUserPointer p = nullptr;
    if (sq_gettype(vm_, -1) != OT_USERPOINTER || SQ_FAILED(sq_getuserpointer(vm_, -1, &p))) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't get user pointer", L"");
        return nullptr;
    }
    return p;
}

namespace {

// Raw set of the three values on the stack top (holder, key, value); raw,
// so an instance only takes existing members and an array only indices inside it.
bool rawSet(HSQUIRRELVM vm)
{
    // The holder sits at -3, below key and value. Whatever the call leaves on the stack, the
    // caller's guard drops it.
    return SQ_SUCCEEDED(sq_rawset(vm, -3));
}

}  // namespace

// A table gains a missing key. An instance or array refuses one, and that failure is reported with
// the key.
void ScriptObject::setInt(const wchar_t* key, int32_t value) const
{
    StackTop top(vm_);
    sq_pushobject(vm_, value_);
    sq_pushstring(vm_, key, -1);
    sq_pushinteger(vm_, value);
    if (!rawSet(vm_)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't set value(%ls)", L"", key);
    }
}

void ScriptObject::setFloat(const wchar_t* key, float value) const
{
    StackTop top(vm_);
    sq_pushobject(vm_, value_);
    sq_pushstring(vm_, key, -1);
    sq_pushfloat(vm_, value);
    if (!rawSet(vm_)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't set value(%ls)", L"", key);
    }
}

void ScriptObject::setObject(const wchar_t* key, const ScriptObject& value) const
{
    StackTop top(vm_);
    sq_pushobject(vm_, value_);
    sq_pushstring(vm_, key, -1);
    sq_pushobject(vm_, value.value_);
    if (!rawSet(vm_)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't set value(%ls)", L"", key);
    }
}

// ---- elements by index ---------------------------------------------------------------------

bool ScriptObject::pushElement(int32_t index) const
{
    // Same stack contract as pushSlot, with an integer key; an index outside an array fails here
    // and reads as absent.
    sq_pushobject(vm_, value_);
    sq_pushinteger(vm_, index);
    if (SQ_FAILED(sq_get(vm_, -2))) {
        sq_pop(vm_, 1);
        return false;
    }
    sq_remove(vm_, -2);
    return true;
}

ScriptObject ScriptObject::getAt(int32_t index) const
{
    StackTop top(vm_);
    return pushElement(index) ? fromStackTop(vm_) : ScriptObject();
}

ScriptObject ScriptObject::getRequiredAt(int32_t index) const
{
    StackTop top(vm_);
    if (pushElement(index) && sq_gettype(vm_, -1) != OT_NULL)
        return fromStackTop(vm_);
    top.restore();
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't find object(%d)", L"", index);
    return ScriptObject();
}

int32_t ScriptObject::getIntAt(int32_t index) const
{
    StackTop top(vm_);
    int32_t v = 0;
    if (!pushElement(index) || !readInt(vm_, -1, &v))
        return 0;
    return v;
}

float ScriptObject::getFloatAt(int32_t index) const
{
    StackTop top(vm_);
    float v = 0.0f;
    if (!pushElement(index) || !readFloat(vm_, -1, &v))
        return 0.0f;
    return v;
}

bool ScriptObject::getBoolAt(int32_t index) const
{
    StackTop top(vm_);
    bool v = false;
    return pushElement(index) && readBool(vm_, -1, &v) && v;
}

const wchar_t* ScriptObject::getStringAt(int32_t index) const
{
    StackTop top(vm_);
    const wchar_t* s = L"";
    if (!pushElement(index) || !readString(vm_, -1, &s))
        return L"";
    return s;
}

void ScriptObject::setFloatAt(int32_t index, float value) const
{
    StackTop top(vm_);
    sq_pushobject(vm_, value_);
    sq_pushinteger(vm_, index);
    sq_pushfloat(vm_, value);
    // Raw set on an array only replaces an existing index; it never appends, so writing at the
    // array's size is reported.
    if (!rawSet(vm_)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't set value(%d)", L"", index);
    }
}

void ScriptObject::setObjectAt(int32_t index, const ScriptObject& value) const
{
    StackTop top(vm_);
    sq_pushobject(vm_, value_);
    sq_pushinteger(vm_, index);
    sq_pushobject(vm_, value.value_);
    if (!rawSet(vm_)) {
        top.restore();
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't set value(%d)", L"", index);
    }
}

// ---- whole values ----------------------------------------------------------------------------

int32_t ScriptObject::size() const
{
    // Only these four have a size here: the squirrel in use would also give a
    // class or instance its user-data size, which no caller means to ask for.
    switch (value_._type) {
    case OT_STRING:
    case OT_ARRAY:
    case OT_USERDATA:
    case OT_TABLE: {
        // The size is sq_getsize's answer for the pushed value; the cast assumes it fits in 32
        // bits.
        StackTop top(vm_);
        sq_pushobject(vm_, value_);
        return static_cast<int32_t>(sq_getsize(vm_, -1));
    }
    default:
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't get object size", L"");
        return 0;
    }
}

float* ScriptObject::getVec3() const
{
    // An instance without native data (a class without a user-data size) is
    // refused like any other value rather than handing out a null pointer.
    if (vm_ && value_._type == OT_INSTANCE) {
        // vm_ is checked first, because a null holder has no machine to push onto.
        StackTop top(vm_);
        SQUserPointer p = nullptr;
        sq_pushobject(vm_, value_);
        if (SQ_SUCCEEDED(sq_getinstanceup(vm_, -1, &p, nullptr)) && p)
            return static_cast<float*>(p);
    }
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't get instance up", L"");
    return nullptr;
}

// ---- arguments of a native call ------------------------------------------------------------

SQObjectType ScriptArgs::getType(int32_t pos) const
{
    // Positions count from 1, as the machine's stack does; count bounds them so a native never
    // reads past its own arguments.
    if (pos < 1 || pos > count) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get stack type(%d)", L"", pos);
        return OT_NULL;
    }
    return sq_gettype(vm, pos);
}

int32_t ScriptArgs::getInt(int32_t pos) const
{
    int32_t v = 0;
    // Even after the report, v is returned; it is still 0 because readNumber leaves it untouched
    // on failure.
    if (pos < 1 || pos > count || !readInt(vm, pos, &v))
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get integer from stack(%d)", L"", pos);
    return v;
}

float ScriptArgs::getFloat(int32_t pos) const
{
    float v = 0.0f;
    if (pos < 1 || pos > count || !readFloat(vm, pos, &v))
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get float from stack(%d)", L"", pos);
    return v;
}

bool ScriptArgs::getBool(int32_t pos) const
{
    bool v = false;
    // Here a non-bool argument is reported, unlike getBool on a slot, which quietly reads false.
    if (pos < 1 || pos > count || !readBool(vm, pos, &v))
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get bool from stack(%d)", L"", pos);
    return v;
}

const wchar_t* ScriptArgs::getString(int32_t pos) const
{
    const wchar_t* s = L"";
    if (pos < 1 || pos > count || !readString(vm, pos, &s)) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get string from stack(%d)", L"", pos);
        return L"";
    }
    return s;
}

void* ScriptArgs::getUserPointer(int32_t pos) const
{
    SQUserPointer p = nullptr;
    // The type is checked before sq_getuserpointer, so only a plain user pointer passes.
    if (pos < 1 || pos > count || sq_gettype(vm, pos) != OT_USERPOINTER ||
        SQ_FAILED(sq_getuserpointer(vm, pos, &p))) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get user pointer from stack(%d)", L"", pos);
        return nullptr;
    }
    return p;
}

void* ScriptArgs::getInstanceUp(int32_t pos) const
{
    SQUserPointer p = nullptr;
    // A null pointer from an instance without native data is refused and reported, as in getVec3.
    if (pos < 1 || pos > count || sq_gettype(vm, pos) != OT_INSTANCE ||
        SQ_FAILED(sq_getinstanceup(vm, pos, &p, nullptr)) || !p) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get instance up from stack(%d)", L"", pos);
        return nullptr;
    }
    return p;
}

ScriptObject ScriptArgs::getObject(int32_t pos) const
{
    HSQOBJECT o;
    sq_resetobject(&o);
    // On success the holder takes its own reference, so the object outlives the native call's
    // stack.
    if (pos < 1 || pos > count || SQ_FAILED(sq_getstackobj(vm, pos, &o))) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get stack object(%d)", L"", pos);
        return ScriptObject();
    }
    return ScriptObject(vm, o);
}
