/*
 * Keeps every script context in a circular doubly linked list with a sentinel head, plus a table
 * of interned lower-case names and folders whose copies the list owns. Each ScriptContext opens
 * its own Squirrel VM, links itself at the tail, and installs handlers, the standard natives and
 * the Vec3 class; its destructor unlinks it. Loading reads a compiled closure from a ".cnut" file,
 * runs it and optionally calls the script's init. It also marks work as pending, so the next step
 * calls work once and later steps wake a suspended VM. collectGarbageStep visits the contexts in
 * turn, one per interval.
 */
#include "app/script_context.h"

#include <cstdlib>
#include <cwchar>

#include "app/file.h"
#include "app/script_std.h"
#include "app/script_vec3.h"
#include "platform/zur_file.h"
#include "platform/zur_report.h"
#include "platform/zur_text.h"

namespace {

const uint32_t kPathCapacity = 128;

// The table's free callback; it releases each interned copy when the table is destroyed.
void freeInterned(void*, void* item)
{
    std::free(item);
}

// Squirrel's read callback; it always reports the requested size as read.
SQInteger readFromFile(SQUserPointer file, SQUserPointer buffer, SQInteger size)
{
    static_cast<File*>(file)->read(buffer, static_cast<uint32_t>(size));
    return size;
}

// Skips the leading "./" and "../" steps (and a lone "." or "..").
const wchar_t* skipRelativeSteps(const wchar_t* name)
{
    // For example "./../a/b" becomes "a/b", while "..x" is returned unchanged.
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
    // The sentinel points at itself while the list is empty; its null context marks the head.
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
    // Each context's destructor unlinks itself, so deleting head_.next moves the loop forward.
    while (head_.next != &head_)
        delete head_.next->context;
    // Rebuilding the table frees every interned string, so pointers returned before clear no
    // longer hold.
    zurHashDestroy(&names_);
    zurHashInit(&names_, 256, freeInterned);
    gcCursor_ = &head_;
}

ScriptContext* ScriptContextList::first() const
{
    // On an empty list this returns the sentinel's null context.
    return head_.next->context;
}

const wchar_t* ScriptContextList::intern(const wchar_t* text, bool asFolder)
{
    wchar_t buffer[kPathCapacity];
    // A null text counts as empty, and anything past 127 characters is cut off.
    zurStrCopy(text ? text : L"", buffer, kPathCapacity);
    zurStrLower(buffer);
    size_t length = std::wcslen(buffer);
    // The folder form ends in '/', for example "Scripts/Title" becomes "scripts/title/", but only
    // when there is room.
    if (asFolder && (length == 0 || buffer[length - 1] != L'/') && length + 1 < kPathCapacity) {
        buffer[length++] = L'/';
        buffer[length] = 0;
    }
    // Equal texts after lowering yield one shared pointer.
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
    // Collects only once every kGcInterval + 1 calls.
    if (gcCountdown_ != 0) {
        --gcCountdown_;
        return;
    }
    // Skips the sentinel; on an empty list head_.next is the head itself, whose null context
    // collects nothing.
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
    // sq_open takes the VM's initial stack size.
    vm_.vm = sq_open(1024);
    vm_.owned = true;
    // The context is linked before the VM check, so the destructor's unlink is valid even when the
    // VM failed to open.
    link_ = {&list.head_, list.head_.prev, this};
    list.head_.prev->next = &link_;
    list.head_.prev = &link_;
    ++list.count_;
    // The foreign pointer lets natives get back to this context through fromVm.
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
    // The Vec3 class is kept for newVec3.
    vec3Class_ = root.getRequired(L"Vec3");
}

ScriptContext::~ScriptContext()
{
    // Drops the class reference before the VM is released.
    vec3Class_ = ScriptObject();
    // Moves the collection cursor on, so collectGarbageStep never visits a removed link.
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
    // A null folder means the file was missing or unreadable; host, owner and pending work then
    // stay unchanged.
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
        // A name that cannot be resolved also clears the folder.
        foreign_.folder = nullptr;
        return ScriptObject();
    }
    return load(path, host, owner);
}

ScriptObject ScriptContext::step()
{
    // The first step after a load calls work once; later steps only resume a suspended VM.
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
    // Adds the "cnut" extension; the folder is the directory of the resulting file path.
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
    // The folder is interned lower-case and shared through the list's table.
    return list_->internFolder(folder);
}

ScriptObject ScriptContext::newVec3(float x, float y, float z)
{
    return ::newVec3(vec3Class_, &vm_.savedTop, x, y, z);
}

// ---- loading ---------------------------------------------------------------------------------------

ScriptObject scriptReadClosure(File& file, HSQUIRRELVM vm)
{
    SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_readclosure(vm, readFromFile, &file))) {
        // The stack top is restored on both paths, so reading a closure leaves the VM stack
        // balanced.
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
    // A result of kPathCapacity or more means the path did not fit.
    if (zurPathMakeAbsolute(out, folder, kPathCapacity, name) >= kPathCapacity) {
        out[0] = 0;
        return false;
    }
    // A relative folder resolves below the root '/': the name stays relative
    // to the program folder, as the folder was.
    if (folder && folder[0] != L'/' && out[0] == L'/' && out[1] != L'/')
        std::wmemmove(out, out + 1, std::wcslen(out));
    return true;
}
