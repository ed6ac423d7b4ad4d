/*
 * Compiles Squirrel source on a throwaway machine and serialises the resulting closure into a byte
 * vector through a write callback. It reads such bytes back onto a machine through a read callback
 * that walks a cursor over the vector. CompileScript and PushClosure share no state; the bytes are
 * their only link.
 */
#include "tests/support/ScriptCompile.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace qvtest {

namespace {

// Cursor for readBytes: the vector being read and how many of its bytes are already handed out.
struct Reading {
    const Bytes* bytes;
    size_t position;
};

SQInteger appendBytes(SQUserPointer up, SQUserPointer data, SQInteger size)
{
    auto* out = static_cast<Bytes*>(up);
    auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return size;
}

// Gives what is left when less than asked, so a short stream fails in the
// machine's own reader.
SQInteger readBytes(SQUserPointer up, SQUserPointer data, SQInteger size)
{
    auto* r = static_cast<Reading*>(up);
    // The subtraction cannot underflow because position only grows by an n no larger than what is
    // left; with 10 bytes, position 8 and 4 asked, it gives 2.
    size_t n = std::min(static_cast<size_t>(size), r->bytes->size() - r->position);
    if (n)
        std::memcpy(data, r->bytes->data() + r->position, n);
    r->position += n;
    return static_cast<SQInteger>(n);
}

}  // namespace

Bytes CompileScript(const wchar_t* source, const wchar_t* sourceName)
{
    Bytes out;
    HSQUIRRELVM vm = sq_open(1024);
    // The closure is written only after a successful compile, so a failed compile leaves out
    // empty, and a failed write clears the partly written stream.
    if (SQ_SUCCEEDED(sq_compilebuffer(vm, source, static_cast<SQInteger>(std::wcslen(source)), sourceName, SQFalse)) &&
        SQ_FAILED(sq_writeclosure(vm, appendBytes, &out)))
        out.clear();
    sq_close(vm);
    return out;
}

bool PushClosure(HSQUIRRELVM vm, const Bytes& compiled)
{
    SQInteger top = sq_gettop(vm);
    Reading reading{&compiled, 0};
    if (SQ_SUCCEEDED(sq_readclosure(vm, readBytes, &reading)))
        return true;
    sq_settop(vm, top);
    return false;
}

}  // namespace qvtest
