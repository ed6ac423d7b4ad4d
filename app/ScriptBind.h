// Binding program functions as script natives. The function sits in the
// closure's single free variable; one dispatch instance per signature reads
// the arguments (last position first, so the highest bad position is named),
// calls it and pushes its result. Kinds by the function's shape:
//   R f(HSQUIRRELVM, A...)                     a native on the machine
//   void f(ScriptObject&, HSQUIRRELVM, A...)   the same with an object result
//   R f(H*, A...)                              a handle native: position 2 is the handle
//   void f(ScriptObject&, H*, HSQUIRRELVM, A...)  the same with an object result
//   R f(A...)                                  a plain native
//   R (C::*)(A...)                             a method on the instance data of position 1
//   void (C::*)(ScriptObject&, HSQUIRRELVM, A...)  the same with an object result
//   void (C::*)(const ScriptArgs&)             a method that reads its arguments itself
// Parameters: int32_t, float, bool, const wchar_t*, any pointer (a user
// pointer) and ScriptObject (any value). Results: the same but ScriptObject,
// plus void.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include <squirrel.h>

#include "app/ScriptObject.h"
#include "platform/zurReport.h"

namespace scriptbind {

template <typename T>
struct Arg {
    static T read(const ScriptArgs& args, int32_t pos) { return static_cast<T>(args.getUserPointer(pos)); }
};
template <>
struct Arg<int32_t> {
    static int32_t read(const ScriptArgs& args, int32_t pos) { return args.getInt(pos); }
};
template <>
struct Arg<float> {
    static float read(const ScriptArgs& args, int32_t pos) { return args.getFloat(pos); }
};
template <>
struct Arg<bool> {
    static bool read(const ScriptArgs& args, int32_t pos) { return args.getBool(pos); }
};
template <>
struct Arg<const wchar_t*> {
    static const wchar_t* read(const ScriptArgs& args, int32_t pos) { return args.getString(pos); }
};
template <>
struct Arg<ScriptObject> {
    static ScriptObject read(const ScriptArgs& args, int32_t pos) { return args.getObject(pos); }
};

template <typename R>
struct Result {
    static void push(HSQUIRRELVM vm, R value) { sq_pushuserpointer(vm, value); }
};
template <>
struct Result<int32_t> {
    static void push(HSQUIRRELVM vm, int32_t value) { sq_pushinteger(vm, value); }
};
template <>
struct Result<float> {
    static void push(HSQUIRRELVM vm, float value) { sq_pushfloat(vm, value); }
};
template <>
struct Result<bool> {
    static void push(HSQUIRRELVM vm, bool value) { sq_pushbool(vm, value ? SQTrue : SQFalse); }
};
template <>
struct Result<const wchar_t*> {
    static void push(HSQUIRRELVM vm, const wchar_t* value)
    {
        if (value)
            sq_pushstring(vm, value, -1);
        else
            sq_pushnull(vm);
    }
};

template <typename... A>
using Values = std::tuple<std::decay_t<A>...>;

// Reads the arguments from position first + n - 1 down to first.
template <typename... A, size_t... I>
Values<A...> readArgs(const ScriptArgs& args, int32_t first, std::index_sequence<I...>)
{
    constexpr size_t n = sizeof...(A);
    Values<A...> values;
    (void)std::initializer_list<int>{
        (std::get<n - 1 - I>(values) =
             Arg<std::tuple_element_t<n - 1 - I, Values<A...>>>::read(args, first + int32_t(n - 1 - I)),
         0)...};
    return values;
}

template <typename... A>
Values<A...> readArgs(const ScriptArgs& args, int32_t first)
{
    return readArgs<A...>(args, first, std::index_sequence_for<A...>());
}

// Calls `call` with the read values and pushes what it returns.
template <typename R, typename Call, typename Tuple>
SQInteger finish(HSQUIRRELVM vm, Call&& call, Tuple& values)
{
    if constexpr (std::is_void_v<R>) {
        std::apply(call, values);
        return 0;
    } else {
        R r = std::apply(call, values);
        Result<R>::push(vm, r);
        return 1;
    }
}

inline SQInteger pushObject(HSQUIRRELVM vm, const ScriptObject& result)
{
    sq_pushobject(vm, result.handle());
    return 1;
}

template <typename F>
struct Invoker;

// Natives on the machine.
template <typename R, typename... A>
struct Invoker<R (*)(HSQUIRRELVM, A...)> {
    static SQInteger invoke(const ScriptArgs& args, R (*f)(HSQUIRRELVM, A...), void*)
    {
        auto values = readArgs<A...>(args, 2);
        return finish<R>(args.vm, [&](auto&... v) { return f(args.vm, v...); }, values);
    }
};
template <typename... A>
struct Invoker<void (*)(ScriptObject&, HSQUIRRELVM, A...)> {
    static SQInteger invoke(const ScriptArgs& args, void (*f)(ScriptObject&, HSQUIRRELVM, A...), void*)
    {
        auto values = readArgs<A...>(args, 2);
        ScriptObject result(args.vm);
        std::apply([&](auto&... v) { f(result, args.vm, v...); }, values);
        return pushObject(args.vm, result);
    }
};

// Handle natives: the handle at position 2 is read after the other arguments.
template <typename R, typename H, typename... A>
struct Invoker<R (*)(H*, A...)> {
    static SQInteger invoke(const ScriptArgs& args, R (*f)(H*, A...), void*)
    {
        auto values = readArgs<A...>(args, 3);
        H* handle = Arg<H*>::read(args, 2);
        return finish<R>(args.vm, [&](auto&... v) { return f(handle, v...); }, values);
    }
};
template <typename H, typename... A>
struct Invoker<void (*)(ScriptObject&, H*, HSQUIRRELVM, A...)> {
    static SQInteger invoke(const ScriptArgs& args, void (*f)(ScriptObject&, H*, HSQUIRRELVM, A...), void*)
    {
        auto values = readArgs<A...>(args, 3);
        H* handle = Arg<H*>::read(args, 2);
        ScriptObject result(args.vm);
        std::apply([&](auto&... v) { f(result, handle, args.vm, v...); }, values);
        return pushObject(args.vm, result);
    }
};

// Plain natives.
template <typename R, typename... A>
struct Invoker<R (*)(A...)> {
    static SQInteger invoke(const ScriptArgs& args, R (*f)(A...), void*)
    {
        auto values = readArgs<A...>(args, 2);
        return finish<R>(args.vm, f, values);
    }
};

// Methods on the native data of the instance at position 1.
template <typename R, typename C, typename... A>
struct Invoker<R (C::*)(A...)> {
    static constexpr bool method = true;
    static SQInteger invoke(const ScriptArgs& args, R (C::*f)(A...), void* self)
    {
        auto values = readArgs<A...>(args, 2);
        C* object = static_cast<C*>(self);
        return finish<R>(args.vm, [&](auto&... v) { return (object->*f)(v...); }, values);
    }
};
template <typename C, typename... A>
struct Invoker<void (C::*)(ScriptObject&, HSQUIRRELVM, A...)> {
    static constexpr bool method = true;
    static SQInteger invoke(const ScriptArgs& args, void (C::*f)(ScriptObject&, HSQUIRRELVM, A...), void* self)
    {
        auto values = readArgs<A...>(args, 2);
        C* object = static_cast<C*>(self);
        ScriptObject result(args.vm);
        std::apply([&](auto&... v) { (object->*f)(result, args.vm, v...); }, values);
        return pushObject(args.vm, result);
    }
};
template <typename C>
struct Invoker<void (C::*)(const ScriptArgs&)> {
    static constexpr bool method = true;
    static SQInteger invoke(const ScriptArgs& args, void (C::*f)(const ScriptArgs&), void* self)
    {
        (static_cast<C*>(self)->*f)(args);
        return 0;
    }
};

template <typename F, typename = void>
struct IsMethod : std::false_type {};
template <typename F>
struct IsMethod<F, std::void_t<decltype(Invoker<F>::method)>> : std::true_type {};

}  // namespace scriptbind

// The entry point of every native closure of the signature F.
template <typename F>
SQInteger nativeDispatch(HSQUIRRELVM vm)
{
    int32_t count = static_cast<int32_t>(sq_gettop(vm));
    ScriptArgs args{vm, count};
    void* self = nullptr;
    if constexpr (scriptbind::IsMethod<F>::value)
        self = args.getInstanceUp(1);
    SQUserPointer data = nullptr;
    if (count < 1 || SQ_FAILED(sq_getuserdata(vm, count, &data, nullptr))) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get user data from stack(%d)", L"", count);
        return 0;
    }
    F function;
    std::memcpy(&function, data, sizeof function);
    return scriptbind::Invoker<F>::invoke(args, function, self);
}

template <typename F>
const ScriptObject& ScriptObject::bindNative(const wchar_t* name, F function) const
{
    SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, value_);
    sq_pushstring(vm_, name, -1);
    // A member-function pointer needs more than a plain pointer's bytes.
    void* data = sq_newuserdata(vm_, sizeof function);
    std::memcpy(data, &function, sizeof function);
    sq_newclosure(vm_, nativeDispatch<F>, 1);
    sq_newslot(vm_, -3, SQFalse);
    sq_settop(vm_, top);
    return *this;
}
