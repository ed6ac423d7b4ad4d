#include "platform/zurArchive.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/zurFile.h"
#include "platform/zurReport.h"
#include "platform/zurText.h"

namespace {

const uint32_t ARCHIVE_MAGIC = 0x56524348;  // "VRCH"
const uint64_t HEADER_BYTES = 20;
const uint64_t ENTRY_FIXED_BYTES = 12;  // name length and size around the name

struct Member {
    wchar_t* name;    // lower-cased
    uint64_t offset;  // absolute, in the operating-system file
    uint64_t size;
};

struct Archive {
    ZurFile* file;
    uint32_t count;
    Member* members;
    ZurHashTable names;  // lower-cased name -> first member of that name
    Archive* next;
};

// Mount order; changed and read under the file-layer lock.
Archive* firstArchive;
Archive* lastArchive;

struct Locked {
    Locked() { zurFileLock(); }
    ~Locked() { zurFileUnlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void freeArchive(Archive* archive)
{
    if (archive->names.buckets)
        zurHashDestroy(&archive->names);
    for (uint32_t i = 0; i < archive->count; ++i)
        std::free(archive->members[i].name);
    std::free(archive->members);
    if (archive->file)
        zurFileClose(archive->file);
    std::free(archive);
}

// The first mounted archive holding `lowered` opens it as a window on its own
// operating-system file; `outBase` receives the member's absolute offset.
ZurFile* openMember(const wchar_t* lowered, uint32_t flags, uint64_t* outBase)
{
    for (Archive* archive = firstArchive; archive; archive = archive->next) {
        auto* member = static_cast<Member*>(zurHashFind(&archive->names, lowered));
        if (!member)
            continue;
        ZurFile* file = zurFileOpenWindow(archive->file, member->offset, static_cast<int64_t>(member->size),
                                          flags | ZUR_FILE_SCRAMBLED);
        if (file) {
            if (outBase)
                *outBase = member->offset;
            return file;
        }
    }
    return nullptr;
}

ZurFile* hookOpen(const wchar_t* lowered, uint32_t flags)
{
    return openMember(lowered, flags, nullptr);
}

bool hookExists(const wchar_t* lowered)
{
    for (Archive* archive = firstArchive; archive; archive = archive->next)
        if (zurHashFind(&archive->names, lowered))
            return true;
    return false;
}

void hookUnmountAll()
{
    while (Archive* archive = firstArchive) {
        firstArchive = archive->next;
        freeArchive(archive);
    }
    lastArchive = nullptr;
}

const ZurArchiveHooks archiveHooks = {hookOpen, hookExists, hookUnmountAll};

// Reads the directory of an archive whose handle starts at `base` in its
// operating-system file. Every count and length is checked against the bytes
// the archive really has before anything is allocated for it.
bool readDirectory(Archive* archive, uint64_t base)
{
    ZurFile* file = archive->file;
    uint32_t magic = 0, second = 0, count = 0;
    uint64_t unused = 0;
    int64_t size = 0;
    if (zurFileGetSize(file, &size) != ZUR_OK || size < static_cast<int64_t>(HEADER_BYTES))
        return false;
    if (zurFileReadU32(file, &magic) != ZUR_OK || magic != ARCHIVE_MAGIC)
        return false;
    if (zurFileReadU32(file, &second) != ZUR_OK || second != 0)
        return false;
    if (zurFileReadU64(file, &unused) != ZUR_OK || zurFileReadU32(file, &count) != ZUR_OK)
        return false;
    const uint64_t total = static_cast<uint64_t>(size);
    if (count > (total - HEADER_BYTES) / ENTRY_FIXED_BYTES)
        return false;
    if (count) {
        archive->members = static_cast<Member*>(zurCheckAlloc(std::calloc(count, sizeof(Member))));
        if (!archive->members)
            return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Member& member = archive->members[i];
        archive->count = i + 1;  // so that a failure frees the names read so far
        uint32_t length = 0;
        int64_t position = 0;
        if (zurFileReadU32(file, &length) != ZUR_OK || zurFileTell(file, &position) != ZUR_OK)
            return false;
        uint64_t left = total - static_cast<uint64_t>(position);
        if (left < 8 || length > (left - 8) / 2)
            return false;
        member.name = static_cast<wchar_t*>(zurCheckAlloc(std::malloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t))));
        if (!member.name || zurFileReadChars(file, member.name, length) != ZUR_OK)
            return false;
        member.name[length] = L'\0';
        for (uint32_t c = 0; c < length; ++c)
            member.name[c] = zurCharLower(member.name[c]);
        if (zurFileReadU64(file, &member.size) != ZUR_OK)
            return false;
    }
    // Members follow the directory without gaps. A member reaching past the
    // archive's end is cut at it, so no window ever leaves the archive (which
    // for a nested archive would expose the enclosing one).
    int64_t dataStart = 0;
    zurFileTell(file, &dataStart);
    uint64_t offset = static_cast<uint64_t>(dataStart);
    for (uint32_t i = 0; i < count; ++i) {
        Member& member = archive->members[i];
        uint64_t room = total - offset;
        uint64_t size = member.size < room ? member.size : room;
        member.offset = base + offset;
        offset += size;
        member.size = size;
    }
    zurHashInit(&archive->names, 256, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        zurHashInsert(&archive->names, archive->members[i].name, &archive->members[i]);  // first one wins
    return true;
}

}  // namespace

ZurResult zurArchiveMount(const wchar_t* path)
{
    std::wstring lowered = path;
    for (wchar_t& c : lowered)
        c = zurCharLower(c);
    uint64_t base = 0;
    ZurFile* file;
    {
        Locked lock;
        file = lowered.empty() || lowered.back() == L'/' ? nullptr : openMember(lowered.c_str(), 0, &base);
    }
    if (!file)
        file = zurFileOpen(ZUR_FILE_READ, path, ZUR_FILE_SCRAMBLED);
    if (!file)
        return ZUR_E_NOT_FOUND;

    auto* archive = static_cast<Archive*>(zurCheckAlloc(std::calloc(1, sizeof(Archive))));
    if (!archive) {
        zurFileClose(file);
        return ZUR_E_IO;
    }
    archive->file = file;
    if (!readDirectory(archive, base)) {
        freeArchive(archive);
        return ZUR_E_IO;
    }
    Locked lock;
    if (lastArchive)
        lastArchive->next = archive;
    else
        firstArchive = archive;
    lastArchive = archive;
    zurFileSetArchiveHooks(&archiveHooks);
    return ZUR_OK;
}
