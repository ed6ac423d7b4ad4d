#include "app/ScriptContext.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "app/File.h"
#include "app/ScriptStd.h"
#include "app/ScriptVec3.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

const uint32_t kPathCapacity = 128;

void freeInterned(void*, void* item)
{
    std::free(item);
}

// The bytes of a script file, handed to the machine's reader piece by piece.
struct StreamBytes {
    const unsigned char* data;
    size_t left;
};

SQInteger readFromBytes(SQUserPointer up, SQUserPointer buffer, SQInteger size)
{
    auto* bytes = static_cast<StreamBytes*>(up);
    size_t n = static_cast<size_t>(size);
    if (size < 0 || n > bytes->left) {
        // A file that ends early; should the report return, the reader sees
        // zeros, which no stream accepts as its tags.
        if (size > 0)
            std::memset(buffer, 0, n);
        bytes->left = 0;
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
        return size;
    }
    std::memcpy(buffer, bytes->data, n);
    bytes->data += n;
    bytes->left -= n;
    return size;
}

// Walks a compiled closure stream exactly as sq_readclosure will read it,
// without building anything: Squirrel 3.1 with 16-bit characters, 64-bit
// integers and 32-bit floats, little-endian. The reader trusts every count
// and string length it finds and allocates for it before it reads on, so the
// machine is only ever given a stream this walk has passed whole: every tag
// in place, every object of a type the reader takes, every count and length
// within the bytes left, and the nesting and stack sizes within what the
// compiler writes. No count of the file reaches an allocation unchecked.
class StreamCheck {
public:
    enum Result {
        kWhole,    // the reader may run
        kShort,    // the stream ends inside a fixed-size field
        kDamaged,  // a tag, type, count or length no compiler writes
    };

    StreamCheck(const unsigned char* data, size_t size) : p_(data), left_(size) {}

    Result walk()
    {
        uint16_t streamTag = 0;
        if (!fixed(&streamTag))
            return result_;
        if (streamTag != SQ_BYTECODE_STREAM_TAG)
            return kDamaged;
        if (!tag(kHead) || !tag(sizeof(SQChar)) || !tag(sizeof(SQInteger)) || !tag(sizeof(SQFloat)) ||
            !function(0) || !tag(kTail))
            return result_;
        return kWhole;
    }

private:
    static constexpr uint32_t kHead = ('S' << 24) | ('Q' << 16) | ('I' << 8) | 'R';
    static constexpr uint32_t kPart = ('P' << 24) | ('A' << 16) | ('R' << 8) | 'T';
    static constexpr uint32_t kTail = ('T' << 24) | ('A' << 16) | ('I' << 8) | 'L';
    static constexpr uint32_t kOuterLocal = 0;
    static constexpr uint32_t kOuterOuter = 1;
    // Functions nest as deeply as the script's source does; the reader
    // recurses once per level.
    static constexpr int kMaxDepth = 64;
    // The compiler gives no function more than 256 stack slots; a call grows
    // the machine's stack by this size.
    static constexpr SQInteger kMaxStackSize = 1024;
    // The least bytes each counted element takes in the stream.
    static constexpr size_t kTypeBytes = sizeof(uint32_t);
    static constexpr size_t kIntBytes = sizeof(SQInteger);
    static constexpr size_t kLiteralBytes = kTypeBytes;
    static constexpr size_t kOuterBytes = kIntBytes + kTypeBytes + kIntBytes + kTypeBytes + kIntBytes;
    static constexpr size_t kLocalBytes = kTypeBytes + kIntBytes + 3 * kIntBytes;
    static constexpr size_t kLineBytes = 2 * kIntBytes;
    static constexpr size_t kInstructionBytes = 8;
    static constexpr size_t kFunctionBytes = 10 * sizeof(kPart) + 2 * kTypeBytes + 8 * kIntBytes + 2 * kIntBytes + 1;

    bool fail(Result r)
    {
        result_ = r;
        return false;
    }

    bool skip(size_t n)
    {
        if (n > left_)
            return fail(kShort);
        p_ += n;
        left_ -= n;
        return true;
    }

    template <class T>
    bool fixed(T* out)
    {
        if (left_ < sizeof(T))
            return fail(kShort);
        std::memcpy(out, p_, sizeof(T));
        return skip(sizeof(T));
    }

    bool tag(uint32_t expected)
    {
        uint32_t t = 0;
        return fixed(&t) && (t == expected || fail(kDamaged));
    }

    // A count of elements that each take at least `unit` bytes of what is left.
    bool count(SQInteger* out, size_t unit)
    {
        if (!fixed(out))
            return false;
        if (*out < 0 || static_cast<uint64_t>(*out) > left_ / unit)
            return fail(kDamaged);
        return true;
    }

    // Any object the reader takes; `type`, when given, receives its type.
    bool object(uint32_t* type = nullptr)
    {
        uint32_t t = 0;
        if (!fixed(&t))
            return false;
        if (type)
            *type = t;
        switch (t) {
        case OT_NULL: return true;
        case OT_INTEGER:
        case OT_BOOL: return skip(kIntBytes);
        case OT_FLOAT: return skip(sizeof(SQFloat));
        case OT_STRING: {
            SQInteger length = 0;
            return count(&length, sizeof(SQChar)) && skip(static_cast<size_t>(length) * sizeof(SQChar));
        }
        default: return fail(kDamaged);
        }
    }

    // An object of one type only: the machine reads names of locals and free
    // variables as strings and their positions as integers without asking.
    bool objectOf(uint32_t expected)
    {
        uint32_t t = 0;
        return object(&t) && (t == expected || fail(kDamaged));
    }

    bool objects(SQInteger n)
    {
        for (SQInteger i = 0; i < n; ++i)
            if (!object())
                return false;
        return true;
    }

    bool function(int depth)
    {
        if (depth > kMaxDepth)
            return fail(kDamaged);
        SQInteger literals, parameters, outers, locals, lines, defaults, instructions, functions;
        if (!tag(kPart) || !object() || !object() || !tag(kPart) || !count(&literals, kLiteralBytes) ||
            !count(&parameters, kLiteralBytes) || !count(&outers, kOuterBytes) || !count(&locals, kLocalBytes) ||
            !count(&lines, kLineBytes) || !count(&defaults, kIntBytes) || !count(&instructions, kInstructionBytes) ||
            !count(&functions, kFunctionBytes))
            return false;
        if (!tag(kPart) || !objects(literals) || !tag(kPart) || !objects(parameters) || !tag(kPart))
            return false;
        for (SQInteger i = 0; i < outers; ++i) {
            // The writer copies a 32-bit kind into a 64-bit field, so the
            // high half holds whatever followed it in memory; the reader
            // keeps only the low half.
            uint64_t field = 0;
            if (!fixed(&field))
                return false;
            uint32_t kind = static_cast<uint32_t>(field);
            if (kind != kOuterLocal && kind != kOuterOuter)
                return fail(kDamaged);
            if (!objectOf(OT_INTEGER) || !objectOf(OT_STRING))
                return false;
        }
        if (!tag(kPart))
            return false;
        for (SQInteger i = 0; i < locals; ++i)
            if (!objectOf(OT_STRING) || !skip(3 * kIntBytes))
                return false;
        // These counts were held against what was left when they were read,
        // before the sections in between; held again against what is left now.
        if (!tag(kPart) || !within(lines, kLineBytes) || !tag(kPart) || !within(defaults, kIntBytes) ||
            !tag(kPart) || !within(instructions, kInstructionBytes) || !tag(kPart))
            return false;
        for (SQInteger i = 0; i < functions; ++i)
            if (!function(depth + 1))
                return false;
        SQInteger stackSize = 0, varParams = 0;
        uint8_t generator = 0;
        if (!fixed(&stackSize) || !fixed(&generator) || !fixed(&varParams))
            return false;
        if (stackSize < 0 || stackSize > kMaxStackSize || generator > 1)
            return fail(kDamaged);
        return true;
    }

    // Skips n elements of `unit` bytes; more than is left marks damage.
    bool within(SQInteger n, size_t unit)
    {
        if (static_cast<uint64_t>(n) > left_ / unit)
            return fail(kDamaged);
        return skip(static_cast<size_t>(n) * unit);
    }

    const unsigned char* p_;
    size_t left_;
    Result result_ = kDamaged;
};

HSQUIRRELVM openMachine(SQInteger initialStack)
{
    return sq_open(initialStack);
}

scriptseam::VmOpener vmOpener = openMachine;

// Skips the leading "./" and "../" steps (and a lone "." or "..").
const wchar_t* skipRelativeSteps(const wchar_t* name)
{
    for (;;) {
        if (name[0] == L'.' && name[1] == L'/')
            name += 2;
        else if (name[0] == L'.' && name[1] == L'.' && name[2] == L'/')
            name += 3;
        else
            return name;
    }
}

}  // namespace

namespace scriptseam {
VmOpener SetVmOpener(VmOpener opener)
{
    VmOpener previous = vmOpener;
    vmOpener = opener ? opener : openMachine;
    return previous;
}
}  // namespace scriptseam

// ---- list ------------------------------------------------------------------------------------------

ScriptContextList::ScriptContextList()
{
    head_ = {&head_, &head_, nullptr};
    gcCursor_ = &head_;
    zurHashInit(&names_, 256, freeInterned);
}

ScriptContextList::~ScriptContextList()
{
    clear();
    zurHashDestroy(&names_);
}

void ScriptContextList::clear()
{
    while (head_.next != &head_)
        delete head_.next->context;
    zurHashDestroy(&names_);
    zurHashInit(&names_, 256, freeInterned);
    gcCursor_ = &head_;
}

ScriptContext* ScriptContextList::first() const
{
    return head_.next->context;
}

const wchar_t* ScriptContextList::intern(const wchar_t* text, bool asFolder)
{
    wchar_t buffer[kPathCapacity];
    zurStrCopy(text ? text : L"", buffer, kPathCapacity);
    zurStrLower(buffer);
    size_t length = std::wcslen(buffer);
    if (asFolder && (length == 0 || buffer[length - 1] != L'/') && length + 1 < kPathCapacity) {
        buffer[length++] = L'/';
        buffer[length] = 0;
    }
    if (void* found = zurHashFind(&names_, buffer))
        return static_cast<const wchar_t*>(found);
    auto* copy = static_cast<wchar_t*>(zurCheckAlloc(std::malloc((length + 1) * sizeof(wchar_t))));
    if (!copy)
        return nullptr;
    std::wmemcpy(copy, buffer, length + 1);
    zurHashInsert(&names_, copy, copy);
    return copy;
}

const wchar_t* ScriptContextList::internFolder(const wchar_t* text) { return intern(text, true); }
const wchar_t* ScriptContextList::internName(const wchar_t* text) { return intern(text, false); }

void ScriptContextList::collectGarbageStep()
{
    if (gcCountdown_ != 0) {
        --gcCountdown_;
        return;
    }
    if (gcCursor_ == &head_)
        gcCursor_ = head_.next;
    if (ScriptContext* context = gcCursor_->context)
        sq_collectgarbage(context->vm_.vm);
    gcCountdown_ = kGcInterval;
    gcCursor_ = gcCursor_->next;
}

// ---- context ---------------------------------------------------------------------------------------

ScriptContext::ScriptContext(ScriptContextList& list) : list_(&list)
{
    vm_.vm = vmOpener(1024);
    vm_.owned = true;
    foreign_ = {this, nullptr, nullptr, nullptr};
    if (vm_.vm) {
        try {
            prepareMachine();
        } catch (...) {
            // A failure ends the game through the fatal hook's exception: the
            // context never existed, so it leaves neither a link nor a machine.
            vec3Class_ = ScriptObject();
            vm_.release();
            throw;
        }
    } else {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't open vm", L"");
    }
    // Joins the list only once it is made, so a construction that throws
    // leaves no link behind.
    link_ = {&list.head_, list.head_.prev, this};
    list.head_.prev->next = &link_;
    list.head_.prev = &link_;
    ++list.count_;
}

void ScriptContext::prepareMachine()
{
    sq_setforeignptr(vm_.vm, &foreign_);
    scriptInstallHandlers(vm_.vm);
    ScriptObject root = getRootTable();
    scriptBindStandardNatives(root);
    defineVec3Class(root);
    vec3Class_ = root.getRequired(L"Vec3");
}

ScriptContext::~ScriptContext()
{
    vec3Class_ = ScriptObject();
    if (list_->gcCursor_ == &link_)
        list_->gcCursor_ = link_.next;
    link_.prev->next = link_.next;
    link_.next->prev = link_.prev;
    --list_->count_;
    vm_.release();
}

ScriptContext* ScriptContext::fromVm(HSQUIRRELVM vm)
{
    auto* foreign = static_cast<ScriptForeign*>(sq_getforeignptr(vm));
    return foreign ? foreign->context : nullptr;
}

ScriptObject ScriptContext::getRootTable() const
{
    return vm_.getRootTable();
}

ScriptObject ScriptContext::loadFile(const wchar_t* path, void* host, void* owner, bool runInit)
{
    ScriptObject closure;
    const wchar_t* folder = readScriptFile(path, closure);
    foreign_.folder = folder;
    if (!folder)
        return ScriptObject();
    foreign_.host = host;
    foreign_.owner = owner;
    workPending_ = true;
    vm_.prepareCall(closure).call();
    if (runInit) {
        ScriptObject root = getRootTable();
        if (root.has(L"init"))
            return vm_.prepareCall(root.get(L"init")).call();
    }
    return ScriptObject();
}

ScriptObject ScriptContext::loadInFolder(const wchar_t* name, const wchar_t* folder, void* host, void* owner)
{
    wchar_t path[kPathCapacity];
    if (!scriptResolveName(path, name, folder)) {
        foreign_.folder = nullptr;
        return ScriptObject();
    }
    return load(path, host, owner);
}

ScriptObject ScriptContext::step()
{
    if (workPending_) {
        workPending_ = false;
        ScriptObject root = getRootTable();
        if (root.has(L"work"))
            return vm_.prepareCall(root.get(L"work")).call();
        return ScriptObject();
    }
    if (vm_.isSuspended())
        return vm_.wakeUp();
    return ScriptObject();
}

const wchar_t* ScriptContext::readScriptFile(const wchar_t* path, ScriptObject& closure)
{
    wchar_t filePath[kPathCapacity];
    wchar_t folder[kPathCapacity];
    zurPathJoin(kPathCapacity, filePath, nullptr, path, L"cnut");
    zurPathGetDir(folder, filePath);
    if (zurFileExists(filePath) < 0)
        return nullptr;
    File file;
    file.create(filePath, ZUR_FILE_READ, 0);
    if (!file.handle())
        return nullptr;
    closure = scriptReadClosure(file, vm_.vm);
    file.close();
    // Only when the fatal hook lets a failed read return: no script then.
    if (closure.isNull())
        return nullptr;
    return list_->internFolder(folder);
}

ScriptObject ScriptContext::newVec3(float x, float y, float z)
{
    return ::newVec3(vec3Class_, &vm_.savedTop, x, y, z);
}

// ---- loading ---------------------------------------------------------------------------------------

ScriptObject scriptReadClosure(File& file, HSQUIRRELVM vm)
{
    int64_t size = 0;
    if (!file.handle() || zurFileGetSize(file.handle(), &size) < 0 || size < 0 || size > INT32_MAX) {
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
        return ScriptObject(vm);
    }
    std::vector<unsigned char> data(static_cast<size_t>(size));
    if (!data.empty())
        file.read(data.data(), static_cast<uint32_t>(data.size()));
    return scriptReadClosure(data.data(), data.size(), vm);
}

ScriptObject scriptReadClosure(const unsigned char* data, size_t size, HSQUIRRELVM vm)
{
    switch (StreamCheck(data, size).walk()) {
    case StreamCheck::kWhole: break;
    case StreamCheck::kShort:
        // The file ends early: what the reader's own short read reports.
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
        return ScriptObject(vm);
    case StreamCheck::kDamaged:
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't read a closure", L"");
        return ScriptObject(vm);
    }
    SQInteger top = sq_gettop(vm);
    StreamBytes bytes{data, size};
    if (SQ_FAILED(sq_readclosure(vm, readFromBytes, &bytes))) {
        sq_settop(vm, top);
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't read a closure", L"");
        return ScriptObject(vm);
    }
    ScriptObject closure = ScriptObject::fromStackTop(vm);
    sq_settop(vm, top);
    return closure;
}

bool scriptResolveName(wchar_t* out, const wchar_t* name, const wchar_t* folder)
{
    out[0] = 0;
    const wchar_t* rest = skipRelativeSteps(name ? name : L"");
    if (zurPathCheckName(rest) < 0)
        return false;
    if (zurPathMakeAbsolute(out, folder, kPathCapacity, name) >= kPathCapacity) {
        out[0] = 0;
        return false;
    }
    return true;
}
