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

// Walks a compiled closure stream the way the machine's reader does, without
// building anything. The reader trusts every count and string length it
// reads and allocates for it before reading on, so a damaged one would make
// it allocate wildly; here a negative or huge count or length, or a nesting
// deeper than any script has, marks the stream as damaged. A stream that merely ends early passes: the
// reader then reports the short read itself.
class StreamCheck {
public:
    StreamCheck(const unsigned char* data, size_t size) : p_(data), left_(size) {}

    // False for a damaged stream.
    bool plausible()
    {
        // Stream tag, head tag and the sizes of character, integer and float.
        if (!skip(2 + 4 * kTag))
            function(0);
        return !damaged_;
    }

private:
    static constexpr int kMaxDepth = 64;
    // Far beyond any script, yet small enough for the reader to allocate.
    static constexpr SQInteger kMaxCount = SQInteger(1) << 20;
    static constexpr size_t kObjectType = 4;
    static constexpr size_t kTag = 4;
    static constexpr size_t kInstruction = 8;

    // True when the stream ends inside the skipped bytes.
    bool skip(size_t n)
    {
        if (n > left_) {
            left_ = 0;
            return true;
        }
        p_ += n;
        left_ -= n;
        return false;
    }

    // Reads an integer of the machine's width; true when the stream ends.
    bool integer(SQInteger* out)
    {
        if (left_ < sizeof(SQInteger))
            return skip(sizeof(SQInteger));
        std::memcpy(out, p_, sizeof(SQInteger));
        return skip(sizeof(SQInteger));
    }

    // A count of elements of at least `unit` bytes each.
    bool count(SQInteger* out, size_t unit)
    {
        if (integer(out))
            return true;
        if (*out < 0 || *out > kMaxCount) {
            damaged_ = true;
            return true;
        }
        // More than the rest holds but still small: a file cut short, which
        // the reader reports when it gets there.
        if (static_cast<unsigned long long>(*out) > left_ / unit)
            return skip(left_ + 1);
        return false;
    }

    bool object()
    {
        if (left_ < kObjectType)
            return skip(kObjectType);
        uint32_t type = 0;
        std::memcpy(&type, p_, sizeof type);
        skip(kObjectType);
        switch (type) {
        case OT_STRING: {
            SQInteger length = 0;
            return count(&length, sizeof(SQChar)) || skip(static_cast<size_t>(length) * sizeof(SQChar));
        }
        case OT_INTEGER:
        case OT_BOOL: return skip(sizeof(SQInteger));
        case OT_FLOAT: return skip(sizeof(SQFloat));
        default: return false;  // the reader refuses other types itself
        }
    }

    // True when the walk stops: the stream ended or is damaged.
    bool function(int depth)
    {
        if (depth > kMaxDepth) {
            damaged_ = true;
            return true;
        }
        if (skip(kTag) || object() || object() || skip(kTag))
            return true;
        SQInteger literals, parameters, outers, locals, lines, defaults, instructions, functions;
        if (count(&literals, kObjectType) || count(&parameters, kObjectType) ||
            count(&outers, sizeof(SQUnsignedInteger) + 2 * kObjectType) ||
            count(&locals, kObjectType + 3 * sizeof(SQUnsignedInteger)) || count(&lines, 2 * sizeof(SQInteger)) ||
            count(&defaults, sizeof(SQInteger)) || count(&instructions, kInstruction) ||
            count(&functions, 2 * kTag) || skip(kTag))
            return true;
        for (SQInteger i = 0; i < literals; ++i)
            if (object())
                return true;
        if (skip(kTag))
            return true;
        for (SQInteger i = 0; i < parameters; ++i)
            if (object())
                return true;
        if (skip(kTag))
            return true;
        for (SQInteger i = 0; i < outers; ++i)
            if (skip(sizeof(SQUnsignedInteger)) || object() || object())
                return true;
        if (skip(kTag))
            return true;
        for (SQInteger i = 0; i < locals; ++i)
            if (object() || skip(3 * sizeof(SQUnsignedInteger)))
                return true;
        if (skip(kTag) || skip(static_cast<size_t>(lines) * 2 * sizeof(SQInteger)) || skip(kTag) ||
            skip(static_cast<size_t>(defaults) * sizeof(SQInteger)) || skip(kTag) ||
            skip(static_cast<size_t>(instructions) * kInstruction) || skip(kTag))
            return true;
        for (SQInteger i = 0; i < functions; ++i)
            if (function(depth + 1))
                return true;
        return skip(sizeof(SQInteger) + sizeof(bool) + sizeof(SQInteger));
    }

    const unsigned char* p_;
    size_t left_;
    bool damaged_ = false;
};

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
    vm_.vm = sq_open(1024);
    vm_.owned = true;
    link_ = {&list.head_, list.head_.prev, this};
    list.head_.prev->next = &link_;
    list.head_.prev = &link_;
    ++list.count_;
    foreign_ = {this, nullptr, nullptr, nullptr};
    if (!vm_.vm) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: can't open vm", L"");
        return;
    }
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
    SQInteger top = sq_gettop(vm);
    StreamBytes bytes{data.data(), data.size()};
    if (!StreamCheck(data.data(), data.size()).plausible() || SQ_FAILED(sq_readclosure(vm, readFromBytes, &bytes))) {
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
