/*
 * Numbers packs of game data and finds and reads their files. A name registered for the first time
 * gets the next number. It gets a container when "<program folder>/<name>.jqm" exists; otherwise
 * it reads loose files under a folder of that name, or the program folder itself for the empty
 * name. While an override handler is set, it answers every existence check and open instead. The
 * readers decode pack streams, whose bytes are XORed with their offsets, into integers, floats,
 * strings and pointers rebased into a loaded block.
 */
#include "base/lfm.h"

#include <cstring>

#include <ctype.h>

#include "base/DApplication.h"
#include "base/DList.h"
#include "base/DMFile.h"
#include "base/l3dMessage.h"

using namespace zolt;

namespace {

struct _PACKINFO {
    DString name;
    DRef<DMFile> container;  // empty when the pack has no container file
};

// Main thread only; released by lfmReleasePacks and, at the latest, before
// the count-block pool goes at process exit.
DBuffer<_PACKINFO, 32> g_packs;
// Entries used in g_packs; pack numbers are the indices 0 to g_packCount - 1.
uint32_t g_packCount = 0;
DRef<LFmOverride> g_override;

const char* ProgramFolder()
{
    // Without an application, paths resolve against an empty folder.
    return g_application ? g_application->GetFolder().Get() : "";
}

_PACKINFO& CheckedPack(uint32_t pack, const char* caller)
{
    // l3dError throws, so the index below is reached only with a registered pack.
    if (pack >= g_packCount)
        l3dError("[%s] パック番号が異常(%d)", caller, int(pack));
    return g_packs[pack];
}

// The pack's path relative to the program folder: the name itself for the
// pack with the empty name, else "pack/name".
void PackRelativePath(const _PACKINFO& info, const char* name, char* path)
{
    if (info.name.GetLength() == 0)
        DstrCopyN(path, name, DpathBufferSize);
    else
        DpathJoin(info.name.Get(), path, name, nullptr);
}

[[noreturn]] void ReadFailed(DFile& file)
{
    l3dError("ファイル \"%s\" を読み込めませんでした。", file.GetName());
}

}  // namespace

// --- registration -----------------------------------------------------------------

uint32_t lfmRegistPack(const char* name)
{
    // Names match ignoring ASCII case, so registering "Data" after "data" returns the first
    // number.
    name = name ? name : "";
    for (uint32_t i = 0; i < g_packCount; ++i)
        if (DstrCompareNoCase(g_packs[i].name.Get(), name) == 0)
            return i;
    DRef<DMFile> container;
    // With an override set, or for the empty name, no container is ever made.
    if (g_override.IsEmpty() && *name) {
        char path[DpathBufferSize];
        DpathJoin(ProgramFolder(), path, name, "jqm");
        if (DpathIsFile(path)) {
            container.Create(1);
            if (!_lfmOpenPack(*container, path))
                l3dError("[lfmRegistPack] パックファイル\"%s\"が異常です", path);
        }
    }
    g_packs.Reserve(g_packCount + 1);
    g_packs[g_packCount].name.Assign(name);
    g_packs[g_packCount].container = container;
    // Returns the new index before counting it, so the first pack is 0.
    return g_packCount++;
}

void lfmRegistOverride(const DRef<LFmOverride>& handler)
{
    // Replacing one handler with another is fatal; an empty handler always clears it.
    if (!handler.IsEmpty() && !g_override.IsEmpty())
        l3dError("[lfmRegistOverride] すでにoverrideされている");
    g_override = handler;
}

void lfmReleasePacks()
{
    g_override.Reset();
    g_packs.Free();
    // Numbers handed out earlier now fail CheckedPack until packs are registered again.
    g_packCount = 0;
}

uint32_t lfmGetPackCount()
{
    return g_packCount;
}

// --- finding and opening ---------------------------------------------------------------

bool lfmIsPackDataExist(uint32_t pack, const char* name)
{
    _PACKINFO& info = CheckedPack(pack, "lfmIsPackDataExist");
    // The override gets only the file name, so it answers for every pack alike.
    if (!g_override.IsEmpty())
        return g_override->IsDataExist(name);
    if (!info.container.IsEmpty())
        return info.container->Find(name) != nullptr;
    char path[DpathBufferSize];
    PackRelativePath(info, name, path);
    return DpathIsFile(DpathResolve(path, ProgramFolder()).Get());
}

void lfmOpenPackData(uint32_t pack, DFile& file, const char* name)
{
    _PACKINFO& info = CheckedPack(pack, "lfmOpenPackData");
    // An override takes precedence over the container: the path goes to lfmOpenLooseFile, which
    // passes it on.
    if (g_override.IsEmpty() && !info.container.IsEmpty()) {
        if (!info.container->OpenData(file, name))
            l3dError("[lfmOpenPackData] 指定パック\"%s\"にファイル\"%s\"は存在しません", info.name.Get(),
                     name ? name : "");
        return;
    }
    char path[DpathBufferSize];
    PackRelativePath(info, name, path);
    lfmOpenLooseFile(path, file, DFile::kRead);
}

void lfmOpenLooseFile(const char* path, DFile& file, uint32_t flags)
{
    if (!g_override.IsEmpty()) {
        if (!g_override->OpenData(file, path, flags))
            l3dError("ファイル \"%s\" を開けませんでした。", path);
        return;
    }
    DString resolved = DpathResolve(path, ProgramFolder());
    // The file is closed first so a reused object keeps nothing from an earlier open.
    file.Close();
    if (!file.Open(flags, resolved.Get()))
        l3dError("ファイル \"%s\" を開けませんでした。", resolved.Get());
}

char* lfmGetPackFileName(uint32_t pack, char* buffer, const char* name)
{
    _PACKINFO& info = CheckedPack(pack, "lfmGetPackFileName");
    // With a container or override, the result is the pack-relative name, not a disk path.
    if (!info.container.IsEmpty() || !g_override.IsEmpty()) {
        DpathJoin(info.name.Get(), buffer, name, nullptr);
    } else if (info.name.GetLength() == 0) {
        // Drive-qualified and rooted names keep their own folder here.
        DstrCopyN(buffer, DpathResolve(name, ProgramFolder()).Get(), DpathBufferSize);
    } else {
        char folder[DpathBufferSize];
        DpathJoin(ProgramFolder(), folder, info.name.Get(), nullptr);
        DpathJoin(folder, buffer, name, nullptr);
    }
    return buffer;
}

bool lfmFindPackDataExt(char* buffer, uint32_t pack, const char* name, const char* extensions)
{
    if (lfmIsPackDataExist(pack, name)) {
        DstrCopyN(buffer, name, DpathBufferSize);
        return true;
    }
    // Extensions are colon-separated: "bmp:png" tries name.bmp, then name.png; empty items such as
    // "::" are skipped.
    const char* p = extensions ? extensions : "";
    while (*p) {
        char extension[DpathBufferSize];
        uint32_t length = 0;
        // Step over double-byte characters whole so a trail byte never ends
        // an extension.
        while (*p && *p != ':') {
            // A lead byte just before the terminator counts alone, so the walk never passes the
            // '\0'.
            uint32_t width = isleadbyte(static_cast<unsigned char>(*p)) && p[1] ? 2 : 1;
            // Too long an extension is cut, but p still runs on to its colon.
            if (length + width <= DpathBufferSize - 1) {
                std::memcpy(extension + length, p, width);
                length += width;
            }
            p += width;
        }
        extension[length] = '\0';
        if (*p == ':')
            ++p;
        if (length == 0)
            continue;
        char candidate[DpathBufferSize];
        DpathJoin("", candidate, name, extension);
        if (lfmIsPackDataExist(pack, candidate)) {
            DstrCopyN(buffer, candidate, DpathBufferSize);
            return true;
        }
    }
    // On failure the buffer still holds the name as given, for the caller's report.
    DstrCopyN(buffer, name, DpathBufferSize);
    return false;
}

// --- pack-stream readers ------------------------------------------------------------------

int32_t lfmReadData(void* buffer, int32_t bytes, DFile& file)
{
    // The key is the absolute position, so the same bytes read at another offset decode
    // differently.
    int32_t position = file.Tell();
    if (position < 0)
        l3dError("ファイル \"%s\" の位置を取得できませんでした。", file.GetName());
    if (bytes <= 0)
        return 0;
    if (file.Read(buffer, bytes) != bytes)
        ReadFailed(file);
    auto* p = static_cast<unsigned char*>(buffer);
    // At position 0x1FE, four bytes are XORed with 0xFE, 0xFF, 0x00 and 0x01.
    for (int32_t i = 0; i < bytes; ++i)
        p[i] ^= static_cast<unsigned char>((uint32_t(position) + uint32_t(i)) & 0xFF);
    return bytes;
}

uint32_t lfmReadU32(DFile& file)
{
    unsigned char b[4];
    lfmReadData(b, 4, file);
    // Little-endian whatever the host's byte order.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float lfmReadFloat(DFile& file)
{
    uint32_t bits = lfmReadU32(file);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

uint8_t lfmReadU8(DFile& file)
{
    uint8_t value;
    lfmReadData(&value, 1, file);
    return value;
}

void lfmReadString(DFile& file, DString& text)
{
    uint32_t length = lfmReadU32(file);
    if (length == 0) {
        text.Assign("");
        return;
    }
    // The length comes from the file: never allocate more than the file holds.
    int32_t size = file.GetSize();
    int32_t position = file.Tell();
    // With size 100 and position 40, a length of 61 fails while 60 passes; an unknown size or
    // position skips this check.
    if (length > 0x7FFFFFFFu || (size >= 0 && position >= 0 && length > uint32_t(size - position)))
        ReadFailed(file);
    text.Assign("");
    // One byte more holds the terminator; UpdateLength then sets the count after the direct write.
    text.Reserve(length + 1);
    lfmReadData(text.GetBuffer(), int32_t(length), file);
    text.GetBuffer()[length] = '\0';
    text.UpdateLength();
}

void lfmReadPointer(DFile& file, LfmPointer& out, void* block, uint32_t blockBytes, uint32_t elementBytes)
{
    // Stored address, the base it was written against, and the element count, in that order.
    uint32_t address = lfmReadU32(file);
    uint32_t base = lfmReadU32(file);
    uint32_t count = lfmReadU32(file);
    if (address == 0) {
        out = LfmPointer{nullptr, 0};
        return;
    }
    // A stored reference must rebase into the block; anything else would hand
    // out a pointer to memory the file does not own.
    uint64_t offset = uint64_t(address) - base;
    // With base 0x1000, address 0x1010, a 64-byte block and 8-byte elements, 6 elements fit and 7
    // fail; the 64-bit product cannot overflow.
    if (address < base || offset > blockBytes || uint64_t(count) * elementBytes > blockBytes - offset)
        l3dError("[lfmReadPointer] ファイル \"%s\" が壊れています。", file.GetName());
    out = LfmPointer{static_cast<unsigned char*>(block) + offset, count};
}
