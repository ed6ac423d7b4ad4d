/*
 * Tests the script context: loading compiled scripts from disk or from mounted archives, running
 * the body and then init, stepping a work function that suspends, and the foreign record that
 * names the context, host, owner and folder. Damaged compiled files are checked in two ways.
 * First, cut or patched copies of a compiled file must end the game with one of two loader errors.
 * Second, a ClosureStream built field by field is swept through cuts and field damage via
 * scriptReadClosure. Further tests cover the list that links contexts (interned folders and names,
 * name resolution, a collection cursor that visits one machine every 181 steps) and sysRun, which
 * runs a file relative to the running file's folder.
 */
#include "app/ScriptContext.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/LExceptGame.h"
#include "tests/support/VrchArchive.h"
#include "platform/zurArchive.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "ScriptTestUtil.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/Damage.h"
#include "tests/support/ScriptCompile.h"

namespace qvtest {
namespace {

class ScriptContextTest : public ScriptTest {
protected:
    void TearDown() override
    {
        // The list is emptied before the file layer restarts, so no context or interned folder
        // from this test reaches the next one.
        list.clear();
        zurFileExit();  // unmounts the archives
        // The file layer is started again at once, so ScriptTest::TearDown and the next test find
        // it usable.
        zurFileInit();
        ScriptTest::TearDown();
    }
    // Writes "<name>.cnut" compiled from the source; returns the script path.
    std::wstring script(const std::wstring& name, const wchar_t* source)
    {
        // The file gets ".cnut" but the returned path does not, because load and loadFile add the
        // extension themselves. A path that already ends in ".cnut" is not found, as
        // MissingFileIsNoScriptAndNoReport shows.
        scratch.write(name + L".cnut", CompileScript(source));
        return scratch.path() + name;
    }

    ScratchDir scratch{L"app"};
    // Shared by every context a test makes. A context joins it on construction and leaves it on
    // destruction, as the count checks below show.
    ScriptContextList list;
};

TEST_F(ScriptContextTest, LoadRunsTheBodyThenInitAndRemembersWhoRunsIt)
{
    std::wstring path = script(L"Fighter/Main",
                               L"order <- [\"body\"];"
                               L"function init() { order.append(\"init\"); return 7; }");
    int host = 0, owner = 0;
    ScriptContext context(list);
    // load runs the body, then init, and returns init's result, here the integer 7.
    ScriptObject result = context.load(path.c_str(), &host, &owner);
    ASSERT_EQ(result.type(), OT_INTEGER);
    // Two entries, "body" then "init", prove the order: the body ran before init.
    EXPECT_EQ(context.getRootTable().getRequired(L"order").size(), 2);
    EXPECT_EQ(context.foreign().context, &context);
    EXPECT_EQ(context.foreign().host, &host);
    EXPECT_EQ(context.foreign().owner, &owner);
    // The folder is the directory part of the path, lower-cased and ending in a slash ("Fighter/"
    // gives "fighter/"). Because it is interned, a pointer comparison is enough.
    EXPECT_EQ(context.foreign().folder, list.internFolder((scratch.path() + L"fighter/").c_str()));

    // Without init: the start-up scripts run their body only.
    ScriptContext startup(list);
    // With the last argument false, init is skipped and the result is null, so order keeps only
    // the body's entry.
    EXPECT_TRUE(startup.loadFile(path.c_str(), nullptr, nullptr, false).isNull());
    EXPECT_EQ(startup.getRootTable().getRequired(L"order").size(), 1);
}

TEST_F(ScriptContextTest, MissingFileIsNoScriptAndNoReport)
{
    std::wstring path = script(L"main", L"ran <- true; function work() { ran = false; }");
    const std::wstring missing[] = {
        scratch.path() + L"absent",
        path + L".cnut",  // the extension is added once more
    };
    for (const std::wstring& name : missing) {
        ScriptContext context(list);
        // Host and owner are given, yet the record stays empty below: nothing is filled in when
        // the file is not found.
        EXPECT_TRUE(context.load(name.c_str(), &list, &list).isNull()) << name.c_str();
        EXPECT_EQ(context.foreign().folder, nullptr);
        EXPECT_EQ(context.foreign().host, nullptr);
        // Stepping a context with no script loaded does nothing and gives null.
        EXPECT_TRUE(context.step().isNull());
        EXPECT_FALSE(context.getRootTable().has(L"ran"));
    }
    // A missing script is not an error, so nothing is reported.
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScriptContextTest, WorkStartsAtTheFirstStepAndResumesWhileItSuspends)
{
    std::wstring once = script(L"once", L"n <- 0; function work() { n++; return n; }");
    std::wstring loop = script(L"loop", L"n <- 0; function work() { for (local i = 10; i < 13; i++) { n++; suspend(i); } n = 100; }");
    std::wstring idle = script(L"idle", L"n <- 0;");

    ScriptContext a(list);
    // load runs only the body; work waits for the first step.
    a.load(once.c_str(), nullptr, nullptr);
    EXPECT_EQ(a.getRootTable().getInt(L"n"), 0) << "work waits for the first step";
    // The first step runs work to its return, giving the integer n = 1.
    EXPECT_EQ(a.step().type(), OT_INTEGER);
    // Once work has returned, later steps give null and do not run it again, so n stays 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(a.step().isNull());
    EXPECT_EQ(a.getRootTable().getInt(L"n"), 1);

    ScriptContext b(list);
    b.load(loop.c_str(), nullptr, nullptr);
    // Each of the first three steps resumes the loop once: n goes up by one and the loop suspends
    // with i = 10, 11, 12. The fourth step leaves the loop and sets n to 100. Steps five and six
    // find work finished and change nothing.
    const int expected[] = {1, 2, 3, 100, 100, 100};
    for (int i = 0; i < 6; ++i) {
        ScriptObject value = b.step();
        EXPECT_EQ(b.getRootTable().getInt(L"n"), expected[i]) << "step " << i;
        if (i < 3) {
            // The suspended value is stored in a table so it can be read through the typed getter
            // by key.
            ScriptObject holder = ScriptObject::newTable(b.vm().vm);
            holder.setObject(L"v", value);
            EXPECT_EQ(holder.getInt(L"v"), 10 + i);
        }
    }
    EXPECT_FALSE(b.vm().isSuspended());

    ScriptContext c(list);
    c.load(idle.c_str(), nullptr, nullptr);
    EXPECT_TRUE(c.step().isNull());
    EXPECT_TRUE(c.step().isNull());
}

TEST_F(ScriptContextTest, EveryContextHasTheStandardNativesAndItsOwnVec3)
{
    // Vec3(3, 0, 4) has length sqrt(9 + 16) = 5, and mathSqrt(16.0) is 4.
    std::wstring path = script(L"main", L"v <- Vec3(3, 0, 4); len <- v.length(); s <- mathSqrt(16.0);");
    ScriptContext a(list), b(list);
    a.load(path.c_str(), nullptr, nullptr);
    ScriptObject root = a.getRootTable();
    EXPECT_FLOAT_EQ(root.getFloat(L"len"), 5.0f);
    EXPECT_FLOAT_EQ(root.getFloat(L"s"), 4.0f);
    EXPECT_TRUE(root.has(L"sysRun"));

    // b never loaded a script, so Vec3 exists from construction. The value belongs to b's own
    // machine.
    ScriptObject v = b.newVec3(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(v.vm(), b.vm().vm);
    ASSERT_NE(v.getVec3(), nullptr);
    EXPECT_EQ(v.getVec3()[2], 3.0f);
    // Making the vector leaves b's stack empty.
    EXPECT_EQ(sq_gettop(b.vm().vm), 0);
}

TEST_F(ScriptContextTest, ScriptsComeFromTheArchivesBeforeTheDisk)
{
    // The archive stores the lower-case name "sys/config.cnut".
    std::wstring archive =
        scratch.write(L"system.dat", vrchArchive({{L"sys/config.cnut", CompileScript(L"from <- \"archive\";")}}));
    ASSERT_EQ(zurArchiveMount(archive.c_str()), ZUR_OK);
    ScriptContext context(list);
    // The mixed-case name "SYS/Config" still finds the archive entry.
    context.loadFile(L"SYS/Config", nullptr, nullptr, false);
    EXPECT_EQ(std::wstring(context.getRootTable().getString(L"from")), L"archive");
    // The recorded folder is the interned, lower-cased "sys/".
    EXPECT_EQ(context.foreign().folder, list.internFolder(L"sys"));
}

TEST_F(ScriptContextTest, LoadsAScriptCompiledByTheTool)
{
    // tools/compile-nut made it from tests/app/fixtures/tool.nut at build
    // time; the program folder is bin/.
    ScriptContext context(list);
    // The path is relative to the program folder, and the recorded folder keeps the "../" step as
    // given.
    ScriptObject result = context.load(L"../fixtures/app/tool", nullptr, nullptr);
    ScriptObject root = context.getRootTable();
    EXPECT_STREQ(root.getString(L"greeting"), L"こんにちは, Ｑｕｏｒｖａｎｅ");
    // Fifteen characters, and the upper half of a 64-bit integer.
    ASSERT_EQ(result.type(), OT_INTEGER);
    ScriptObject holder = ScriptObject::newTable(context.vm().vm);
    holder.setObject(L"v", result);
    EXPECT_EQ(holder.getInt(L"v"), 31);
    EXPECT_EQ(context.foreign().folder, list.internFolder(L"../fixtures/app/"));
    // Three steps let work run until it sets done.
    for (int i = 0; i < 3; ++i)
        context.step();
    EXPECT_TRUE(root.getBool(L"done"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScriptContextTest, DamagedFilesEndTheGame)
{
    Bytes good = CompileScript(L"x <- 1;");
    // Keeps the first size bytes of the good stream.
    auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    // Returns a copy of the good stream with width bytes at offset overwritten by value.
    auto patched = [&](size_t offset, const void* value, size_t width) {
        Bytes b = good;
        std::memcpy(&b[offset], value, width);
        return b;
    };
    auto patched64 = [&](size_t offset, int64_t value) { return patched(offset, &value, sizeof value); };
    // Offsets in the stream: the first section tag ("TRAP" as stored) ends
    // the head; the counts follow the second.
    std::vector<size_t> parts;
    // Every occurrence of the section tag gives one offset. The first three mark the head's end,
    // the counts and the literals.
    for (size_t i = 0; i + 4 <= good.size(); ++i)
        if (std::memcmp(&good[i], "TRAP", 4) == 0)
            parts.push_back(i);
    ASSERT_GE(parts.size(), 3u);
    // After the first tag come the source name's 4-byte type and then its 64-bit length, which is
    // what gets patched.
    const size_t sourceLength = parts[0] + 4 + 4;  // after the source name's type
    const size_t counts = parts[1] + 4;
    // The instruction count is the seventh 64-bit count, after literals, parameters, free
    // variables, locals, lines and defaults: 6 × 8 bytes in.
    const size_t instructions = counts + 6 * 8;
    const size_t firstLiteral = parts[2] + 4;
    // This source nests no function, so its stack size, generator flag and
    // parameter flag end the stream just before the tail tag.
    const size_t stackSize = good.size() - 4 - 8 - 1 - 8;
    const size_t generator = stackSize + 8;
    const uint8_t two = 2;
    const uint32_t unknownType = 0x12345678;
    const uint32_t wrongTag = 0x54524158;  // "XART"
    // Each literal needs at least a 4-byte type. So literalRoom + 1 literals cannot fit in the
    // bytes that follow the literal count.
    const size_t literalRoom = (good.size() - counts - 8) / 4;

    const std::wstring shortRead = L"Error: [File::read] ファイル操作でエラーが発生しました。";
    const std::wstring damaged = L"[] Script Error: can't read a closure";
    struct Case {
        const wchar_t* name;
        Bytes data;
        // A reference to one of the two messages above, which outlive the table.
        const std::wstring& error;
    };
    // Cuts inside the head or the tail fail as a short file read. Damage that passes the first
    // reads, such as oversized counts, unknown types or a wrong tag, fails as an unreadable
    // closure.
    const Case cases[] = {
        {L"empty", {}, shortRead},
        {L"one", {0xFA}, shortRead},
        {L"cutInTheHead", cut(8), shortRead},
        {L"cutInTheTail", cut(good.size() - 2), shortRead},
        // The counts promise more than the rest of the file holds.
        {L"cutAfterTheCounts", cut(counts + 8 * 8), damaged},
        {L"cutInTheCode", cut(good.size() / 2), damaged},
        {L"tag", patched(0, &unknownType, 2), damaged},
        {L"sectionTag", patched(parts[2], &wrongTag, 4), damaged},
        {L"hugeString", patched64(sourceLength, int64_t(1) << 40), damaged},
        {L"negativeString", patched64(sourceLength, -1), damaged},
        {L"hugeLiterals", patched64(counts, INT64_MAX / 2), damaged},
        {L"negativeLiterals", patched64(counts, -3), damaged},
        {L"literalsBeyondTheRest", patched64(counts, static_cast<int64_t>(literalRoom + 1)), damaged},
        {L"hugeCode", patched64(instructions, int64_t(1) << 32), damaged},
        {L"unknownLiteralType", patched(firstLiteral, &unknownType, 4), damaged},
        {L"hugeStackSize", patched64(stackSize, int64_t(1) << 24), damaged},
        {L"generatorFlag", patched(generator, &two, 1), damaged},
    };
    for (const Case& c : cases) {
        // The case names are plain ASCII, so each wide character is narrowed as it is.
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + std::wcslen(c.name)));
        scratch.write(std::wstring(c.name) + L".cnut", c.data);
        ScriptContext context(list);
        EXPECT_GAME_ERROR(context.load((scratch.path() + c.name).c_str(), nullptr, nullptr), c.error);
        // A refused file leaves nothing on the stack.
        EXPECT_EQ(sq_gettop(context.vm().vm), 0);
    }
}

// ---- damaged compiled scripts ---------------------------------------------------------------------

// A compiled closure stream built field by field (Squirrel 3.1: 16-bit
// characters, 64-bit integers, 32-bit floats, little-endian): a main
// function that holds a nested one, with literals of every type a stream
// carries, a free variable, a local, line and default-parameter entries.
// Every field a reader sizes or checks is remembered for the field sweep.
class ClosureStream {
public:
    ClosureStream()
    {
        // Every field is recorded at the builder's position before its bytes are written, so its
        // offset points at them.
        field("stream tag", 2);
        b_.U16(SQ_BYTECODE_STREAM_TAG);
        field("head tag", 4);
        b_.Code("RIQS");
        field("character size", 4);
        b_.U32(2);
        field("integer size", 4);
        b_.U32(8);
        field("float size", 4);
        b_.U32(4);
        // The main function carries the nested inner function inside it.
        function("main", true);
        field("tail tag", 4);
        b_.Code("LIAT");
    }

    const Bytes& bytes() const { return b_.Get(); }
    const std::vector<Field>& fields() const { return fields_; }

private:
    // Records a damageable field under the current function's prefix, with its offset and width in
    // bytes.
    void field(const std::string& name, int width)
    {
        // Field keeps a raw pointer to the name, and names_ is a list so earlier strings do not
        // move as more are added.
        names_.push_back(prefix_ + name);
        fields_.push_back({names_.back().c_str(), b_.At(), width});
    }
    // A 64-bit count or length, damaged through either half.
    void count(const std::string& name, uint64_t value)
    {
        // Both halves are recorded at the same position. The high half is then moved 4 bytes on.
        field(name + " (low half)", 4);
        field(name + " (high half)", 4);
        fields_.back().at += 4;
        b_.U64(value);
    }
    // A string is a 4-byte type, a 64-bit length in characters, and then one 16-bit unit per
    // character with no terminator.
    void string(const std::string& name, const wchar_t* text)
    {
        field(name + " type", 4);
        b_.U32(OT_STRING);
        count(name + " length", std::wcslen(text));
        for (const wchar_t* c = text; *c; ++c)
            b_.U16(*c);
    }
    // An integer literal is a type and a 64-bit value. The caller records the type as a field if
    // it needs one.
    void integer(uint64_t value)
    {
        b_.U32(OT_INTEGER).U64(value);
    }

    void function(const std::string& name, bool outer)
    {
        // The prefix names the fields of this function, such as "main literal count".
        prefix_ = name + " ";
        field("first section tag", 4);
        b_.Code("TRAP");
        string("source name", L"sweep.nut");
        string("name", outer ? L"main" : L"inner");
        b_.Code("TRAP");
        // Five literals match the string, integer, float, bool and null written below. Only inner
        // has a free variable and a default, and only main holds a nested function.
        count("literal count", 5);
        count("parameter count", 2);
        count("free variable count", outer ? 0 : 1);
        count("local count", 1);
        count("line count", 2);
        count("default count", outer ? 0 : 1);
        count("instruction count", 3);
        count("function count", outer ? 1 : 0);
        b_.Code("TRAP");
        string("string literal", L"literal");
        field("integer literal type", 4);
        integer(0x123456789);
        // The float takes 32 bits, the bool 64, and the null only its type.
        b_.U32(OT_FLOAT).F32(1.5f);
        b_.U32(OT_BOOL).U64(1);
        b_.U32(OT_NULL);
        b_.Code("TRAP");
        string("this parameter", L"this");
        string("parameter", L"a");
        b_.Code("TRAP");
        if (!outer) {
            field("free variable kind", 4);
            // The free variable's kind is a 64-bit field. FreeVariableKindIgnoresItsHighHalf
            // damages its upper 4 bytes.
            b_.U64(0);
            field("free variable position type", 4);
            integer(1);
            string("free variable name", L"up");
        }
        b_.Code("TRAP");
        string("local name", L"this");
        b_.U64(0).U64(0).U64(3);
        b_.Code("TRAP");
        b_.U64(1).U64(0).U64(2).U64(2);
        b_.Code("TRAP");
        if (!outer)
            b_.U64(1);
        b_.Code("TRAP");
        // Three zeroed 8-byte instructions, matching the instruction count of 3.
        b_.Fill(3 * 8);
        field("last section tag", 4);
        b_.Code("TRAP");
        if (outer) {
            // The inner function is written after main's last section tag. Main's prefix is set
            // again because the nested call changed it.
            function("inner", false);
            prefix_ = name + " ";
        }
        // Every function ends with its stack size, generator flag and variable-parameter count.
        count("stack size", 4);
        field("generator flag", 1);
        b_.U8(0);
        count("variable parameters", 0);
    }

    ByteBuilder b_;
    std::string prefix_;
    std::list<std::string> names_;  // stable storage for the field names
    std::vector<Field> fields_;
};

// A small script with every section a compiled file has: nested functions,
// a free variable, default parameters, a generator and literals.
const wchar_t* const kSweepSource =
    L"local offset = 10;\n"
    L"function add(a, b = 2) { local s = a + b; return s + offset; }\n"
    L"function count() { for (local i = 0; i < 3; i++) yield i; }\n"
    L"big <- 0x123456789; text <- \"\u30C6\u30AD\u30B9\u30C8\"; r <- add(1.5);";

class ScriptStreamSweepTest : public ScriptContextTest {
protected:
    void SetUp() override
    {
        ScriptContextTest::SetUp();
        // Each sweep test reads through a fresh context's machine.
        context.reset(new ScriptContext(list));
        vm = context->vm().vm;
    }
    void TearDown() override
    {
        // The context goes before the base TearDown clears the list.
        context.reset();
        ScriptContextTest::TearDown();
    }

    // Reads one variant: it is either refused with one of the two loader
    // errors before Squirrel's reader sees it (the machine holds no error of
    // the reader's), or it loads as a closure. The stack is kept either way.
    void read(const uint8_t* data, size_t size)
    {
        // The error is cleared first, so a null last error after a refusal proves Squirrel's
        // reader never ran.
        sq_reseterror(vm);
        SQInteger top = sq_gettop(vm);
        try {
            ScriptObject closure = scriptReadClosure(data, size, vm);
            EXPECT_EQ(closure.type(), OT_CLOSURE);
            ++loaded;
        } catch (const LExceptGame&) {
            std::wstring error = lastError();
            EXPECT_TRUE(error == L"[] Script Error: can't read a closure" ||
                        error == L"Error: [File::read] ファイル操作でエラーが発生しました。")
                << std::string(error.begin(), error.end());
            // This pushes the last error, and the settop below removes it again.
            sq_getlasterror(vm);
            EXPECT_EQ(sq_gettype(vm, -1), OT_NULL) << "the reader ran on a stream the check refused";
            ++refused;
        }
        // Restoring the top keeps every variant independent of the ones before it.
        sq_settop(vm, top);
        EXPECT_EQ(sq_gettop(vm), top);
    }
    Reader reader()
    {
        return [this](const uint8_t* data, size_t size) { read(data, size); };
    }

    std::unique_ptr<ScriptContext> context;
    HSQUIRRELVM vm = nullptr;
    int loaded = 0;
    int refused = 0;
};

TEST_F(ScriptStreamSweepTest, TheWholeFixturesLoad)
{
    ClosureStream stream;
    GuardedBytes built(stream.bytes());
    read(built.data(), built.size());
    Bytes compiled = CompileScript(kSweepSource);
    GuardedBytes guarded(compiled);
    read(guarded.data(), guarded.size());
    // Both the built stream and the compiled fixture load as closures.
    EXPECT_EQ(loaded, 2);
}

// Compilers write a free variable's 32-bit kind into a 64-bit field and leave
// the high half as it was in memory; such files load.
TEST_F(ScriptStreamSweepTest, FreeVariableKindIgnoresItsHighHalf)
{
    ClosureStream stream;
    Bytes bytes = stream.bytes();
    bool found = false;
    for (const Field& f : stream.fields()) {
        if (std::string(f.name) == "inner free variable kind") {
            // Only the upper 4 bytes of the inner kind are filled. The stream still loads.
            Poke32(bytes, f.at + 4, 0xCDCDCDCD);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    read(bytes.data(), bytes.size());
    EXPECT_EQ(loaded, 1);
}

TEST_F(ScriptStreamSweepTest, EveryCutIsRefused)
{
    Bytes compiled = CompileScript(kSweepSource);
    ASSERT_FALSE(compiled.empty());
    SweepCuts(compiled, reader());
    SweepCuts(ClosureStream().bytes(), reader());
    // Without its tail no stream is whole.
    EXPECT_EQ(loaded, 0);
    // Every read is refused and the count equals the total byte length, so the sweep reads each
    // stream once per shorter length.
    EXPECT_EQ(refused, static_cast<int>(compiled.size() + ClosureStream().bytes().size()));
}

TEST_F(ScriptStreamSweepTest, DamagedFieldsAreRefusedOrLoad)
{
    ClosureStream stream;
    SweepFields(stream.bytes(), stream.fields(), reader());
    // The sweep reads five variants of every recorded field, and each is either refused or loads.
    EXPECT_EQ(loaded + refused, static_cast<int>(5 * stream.fields().size()));
    // Most variants are refused.
    EXPECT_GT(refused, loaded);
}

// An opener that never gives a machine, so construction fails at the first step.
HSQUIRRELVM noMachine(SQInteger)
{
    return nullptr;
}

// A machine whose root table is null: nothing can be stored in it, so the
// class Vec3 cannot be made a slot of it.
HSQUIRRELVM machineWithoutRoot(SQInteger initialStack)
{
    HSQUIRRELVM vm = sq_open(initialStack);
    sq_pushnull(vm);
    sq_setroottable(vm);
    return vm;
}

TEST_F(ScriptContextTest, AContextThatFailsToBeMadeLeavesNoLink)
{
    struct Case {
        const char* name;
        scriptseam::VmOpener opener;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"no machine", noMachine, L"[] Script Error: can't open vm"},
        {"class refused", machineWithoutRoot, L"[] Script Error: can't find object(Vec3)"},
    };
    ScriptContext before(list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener is swapped only for this construction and restored right after.
        scriptseam::VmOpener previous = scriptseam::SetVmOpener(c.opener);
        EXPECT_GAME_ERROR(ScriptContext failed(list), c.error);
        scriptseam::SetVmOpener(previous);
        // A context that failed to construct never joined the list: only the first one remains.
        ASSERT_EQ(list.count(), 1u);
        EXPECT_EQ(list.first(), &before);
    }
    // The list is whole: a new context joins after the first, and the
    // collection cursor walks both and comes back to the list.
    {
        ScriptContext after(list);
        EXPECT_EQ(list.count(), 2u);
        // 3 × 181 steps move the cursor through both contexts and back to the list.
        for (int i = 0; i < 3 * 181; ++i)
            list.collectGarbageStep();
    }
    // Leaving the block destroys after, which unlinks it.
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.first(), &before);
}

TEST_F(ScriptContextTest, InternedFoldersAndNames)
{
    // Folders are lower-cased and end in a slash. Equal texts give the same pointer.
    const wchar_t* folder = list.internFolder(L"Chars/Ryu");
    EXPECT_EQ(list.internFolder(L"chars/ryu/"), folder);
    EXPECT_EQ(std::wstring(folder), L"chars/ryu/");
    // An empty folder becomes "/".
    EXPECT_EQ(std::wstring(list.internFolder(L"")), L"/");
    // Names are lower-cased too, full-width letters included, but get no slash.
    EXPECT_EQ(std::wstring(list.internName(L"Ｒyu/X")), L"ｒyu/x");
    // Names and folders are interned apart, so equal text still gives different pointers.
    EXPECT_NE(list.internName(L"chars/ryu"), folder);

    std::wstring longName(130, L'A');
    // A folder holds at most 127 characters. 130 'A's are cut to 127 'a's and lose the slash,
    // while 126 'b's fit with their slash.
    EXPECT_EQ(std::wstring(list.internFolder(longName.c_str())), std::wstring(127, L'a'));
    std::wstring exact(126, L'b');
    EXPECT_EQ(std::wstring(list.internFolder(exact.c_str())), exact + L"/");
}

TEST_F(ScriptContextTest, ResolvesNamesInsideTheirFolder)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* folder;
        const wchar_t* expected;  // null: refused
    };
    const Case cases[] = {
        {L"main", L"start/", L"start/main"},
        {L"../common/lib", L"chars/ryu/", L"chars/common/lib"},
        {L"./x", L"a/", L"a/x"},
        {L"../../../x", L"a/", L"x"},  // never above the program folder
        {L"x", L"//<tmp>/a/", L"//<tmp>/a/x"},
        {L"//<tmp>/x", L"a/", nullptr},  // a path token
        {L"/x", L"a/", nullptr},         // an absolute path
        {L"b/../../x", L"a/", nullptr},  // climbs out past the leading steps
        {L"C:/x", L"a/", nullptr},       // a drive
        {L"", L"a/", nullptr},           // nothing
        {L"..", L"a/", nullptr},         // only steps
    };
    for (const Case& c : cases) {
        // 128 wide characters, the same room as an interned folder.
        wchar_t out[128];
        bool ok = scriptResolveName(out, c.name, c.folder);
        EXPECT_EQ(ok, c.expected != nullptr) << c.name;
        if (ok && c.expected) {
            EXPECT_EQ(std::wstring(out), c.expected) << c.name;
        }
    }
}

// ---- garbage collection ---------------------------------------------------------------------------

std::vector<int> released;

SQInteger releaseTag(SQUserPointer p, SQInteger)
{
    // Records the tag that makeGarbage stored when the user data is freed.
    released.push_back(*static_cast<int*>(p));
    return 1;
}

// makeGarbage(tag): a table that holds itself and a user data that records
// its tag when freed, so only a full collection frees it.
SQInteger makeGarbage(HSQUIRRELVM vm)
{
    SQInteger tag = 0;
    // The tag is the first argument after this, at stack slot 2.
    sq_getinteger(vm, 2, &tag);
    sq_newtable(vm);
    sq_pushstring(vm, L"self", -1);
    // The table's self slot refers to the table, so the cycle keeps it alive until a full
    // collection.
    sq_push(vm, -2);
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, L"data", -1);
    *static_cast<int*>(sq_newuserdata(vm, sizeof(int))) = static_cast<int>(tag);
    sq_setreleasehook(vm, -1, releaseTag);
    sq_newslot(vm, -3, SQFalse);
    // Returning 0 drops the table, leaving it reachable only through its own cycle.
    return 0;
}

class ScriptGcTest : public ScriptContextTest {
protected:
    // Registers makeGarbage in the new context, loads the script, sets tag, and steps once so work
    // leaves one garbage table behind.
    ScriptContext* withGarbage(int tag)
    {
        auto* context = new ScriptContext(list);
        HSQUIRRELVM vm = context->vm().vm;
        sq_pushroottable(vm);
        sq_pushstring(vm, L"makeGarbage", -1);
        sq_newclosure(vm, makeGarbage, 0);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
        context->load(garbageScript.c_str(), nullptr, nullptr);
        context->getRootTable().setInt(L"tag", tag);
        context->step();
        return context;
    }
    // Runs the steps; returns the tags freed meanwhile.
    std::vector<int> steps(int n)
    {
        // released is global, so it is cleared before each run of steps.
        released.clear();
        for (int i = 0; i < n; ++i)
            list.collectGarbageStep();
        return released;
    }

    std::wstring garbageScript = script(L"garbage", L"tag <- 0; function work() { makeGarbage(tag); }");
};

TEST_F(ScriptGcTest, EachListCollectsOneMachineEvery181Steps)
{
    // An empty list counts down and starts again without collecting anything.
    EXPECT_TRUE(steps(181).empty());
    withGarbage(1);
    withGarbage(2);
    // The first 180 steps collect nothing. The 181st collects the first context's machine (tag 1),
    // and the next 181 steps collect the second's.
    EXPECT_TRUE(steps(180).empty());
    EXPECT_EQ(steps(1), std::vector<int>{1});
    EXPECT_TRUE(steps(180).empty());
    EXPECT_EQ(steps(1), std::vector<int>{2});
    // After the last context the cursor rests on the list itself for one turn.
    EXPECT_TRUE(steps(181).empty());
}

TEST_F(ScriptGcTest, DeletingTheContextAtTheCursorPassesTheTurnOn)
{
    ScriptContext* a = withGarbage(1);
    ScriptContext* b = withGarbage(2);
    withGarbage(3);
    // The first turn collects a's machine, and the cursor moves on to b.
    EXPECT_EQ(steps(181), std::vector<int>{1});
    delete b;  // the cursor was on b; closing it frees its garbage
    EXPECT_EQ(list.count(), 2u);
    // With b gone, the next turn falls to the third context (tag 3).
    EXPECT_EQ(steps(181), std::vector<int>{3});
    delete a;
    // With a and b deleted, only the third context is left.
    EXPECT_EQ(list.first()->getRootTable().getInt(L"tag"), 3);
}

// ---- sysRun -----------------------------------------------------------------------------------------

TEST_F(ScriptContextTest, SysRunResolvesAgainstTheRunningFilesFolder)
{
    script(L"dir/leaf", L"leaf <- \"top\";");
    script(L"dir/sub/leaf", L"leaf <- \"sub\";");
    script(L"dir/sub/inner", L"sysRun(\"leaf\"); return \"inner\";");
    script(L"dir/lib", L"inner <- sysRun(\"sub/inner\"); return \"lib\";");
    script(L"outside", L"outside <- true;");
    // main resolves "lib" against dir/. lib runs "sub/inner", which runs "leaf" against dir/sub/,
    // so b sees "sub". "./leaf" then gives "top", an unknown name gives null, and
    // "sub/../../outside" climbs past its leading steps and is refused.
    std::wstring main = script(L"Dir/main",
                               L"a <- sysRun(\"lib\"); b <- leaf;"
                               L"sysRun(\"./leaf\"); c <- leaf;"
                               L"missing <- sysRun(\"nothing\");"
                               L"refused <- sysRun(\"sub/../../outside\");");
    ScriptContext context(list);
    int host = 0;
    context.load(main.c_str(), &host, nullptr);
    ScriptObject root = context.getRootTable();
    EXPECT_EQ(std::wstring(root.getString(L"a")), L"lib");
    EXPECT_EQ(std::wstring(root.getString(L"inner")), L"inner");
    EXPECT_EQ(std::wstring(root.getString(L"b")), L"sub");
    EXPECT_EQ(std::wstring(root.getString(L"c")), L"top");
    EXPECT_TRUE(root.get(L"missing").isNull());
    EXPECT_TRUE(root.get(L"refused").isNull());
    EXPECT_FALSE(root.has(L"outside"));
    // The calling file's record is back, folder and all.
    EXPECT_EQ(context.foreign().folder, list.internFolder((scratch.path() + L"dir").c_str()));
    // The machine's foreign pointer points at this context's record.
    EXPECT_EQ(sq_getforeignptr(context.vm().vm), &context.foreign());
    EXPECT_EQ(context.foreign().host, &host);
    EXPECT_TRUE(texts(ZUR_REPORT_ERROR).empty());
}

TEST_F(ScriptContextTest, SysRunIsRefusedOnceWorkHasSuspended)
{
    script(L"lib", L"x <- 1;");
    std::wstring main = script(L"main", L"function work() { suspend(0); sysRun(\"lib\"); }");
    ScriptContext context(list);
    context.load(main.c_str(), nullptr, nullptr);
    context.step();
    // The second step resumes work. sysRun then throws, because a script cannot be prepared while
    // the machine is suspended.
    EXPECT_THROW(context.step(), LExceptGame);
    EXPECT_EQ(texts(ZUR_REPORT_ERROR).front(), L"[] Script Error: can't prepare script because vm suspends now");
}

}  // namespace
}  // namespace qvtest
