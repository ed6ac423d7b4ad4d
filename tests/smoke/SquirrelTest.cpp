// Squirrel compiles a script, writes it as a compiled closure, reads it back
// and runs it, with 16-bit characters surviving the trip.
#include <squirrel.h>
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace {

struct Bytes {
    std::vector<unsigned char> data;
    size_t pos = 0;
};

SQInteger WriteBytes(SQUserPointer up, SQUserPointer p, SQInteger size)
{
    auto* b = static_cast<Bytes*>(up);
    auto* c = static_cast<unsigned char*>(p);
    b->data.insert(b->data.end(), c, c + size);
    return size;
}

SQInteger ReadBytes(SQUserPointer up, SQUserPointer p, SQInteger size)
{
    auto* b = static_cast<Bytes*>(up);
    SQInteger n = std::min<SQInteger>(size, b->data.size() - b->pos);
    std::memcpy(p, b->data.data() + b->pos, n);
    b->pos += n;
    return n;
}

}  // namespace

TEST(SmokeSquirrel, CompiledClosureRoundTrip)
{
    static_assert(sizeof(SQChar) == 2, "Squirrel is built with 16-bit characters");
    const SQChar script[] = L"function f(n) { return n * 6; } return \"\u30C6\u30B9\u30C8\" + f(7);";

    HSQUIRRELVM writer = sq_open(1024);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(writer, script, wcslen(script), L"smoke", SQTrue)));
    Bytes bytes;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(writer, WriteBytes, &bytes)));
    sq_close(writer);
    ASSERT_GT(bytes.data.size(), 16u);

    HSQUIRRELVM reader = sq_open(1024);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(reader, ReadBytes, &bytes)));
    sq_pushroottable(reader);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(reader, 1, SQTrue, SQFalse)));
    const SQChar* result = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(reader, -1, &result)));
    EXPECT_STREQ(result, L"\u30C6\u30B9\u30C842");
    sq_close(reader);
}
