/*
 * Maps resource names to fixed records through 256 hash buckets, each a doubly linked chain.
 * Normalize cuts and lower-cases a name and computes its bucket with _CalcHash. FindInChain then
 * scans that bucket, so AddNnid, FindNnid and GetNnid all agree on what counts as the same name.
 * Records live in blocks of kBlockRecords that are appended and never reallocated, which keeps
 * every returned pointer fixed until Clear drops the blocks.
 */
#include "graphics3d/LResManager.h"

#include <cstring>

#include "base/l3dMessage.h"
#include "base/ltxt.h"

namespace {

// Messages are Shift-JIS, the text encoding of the whole 3D library (the
// compiler writes narrow literals as Shift-JIS).
const char kAddEmpty[] = "[LResManager::AddNnid] 無名は無効";
const char kAddTwice[] = "[LResManager::AddNnid] すでに名前 \"%s\" は登録されている";
const char kNotRegistered[] = "[LResManager::GetNnid] 名前 \"%s\" は登録されていません";
const char kBadNnid[] = "[LResManager::GetNnidName] 番号 %d は異常";
const char kHashEmpty[] = "[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された";

// A name as the registry keeps it: cut to 263 bytes, then lower-cased.
struct Normalized
{
    char text[264];
    uint32_t length;
    uint32_t hash;
};

// Lower-casing runs after the cut, so names equal in their first 263 bytes, ignoring case,
// normalize alike and share one record. A null name becomes empty and then reaches the empty-name
// error in _CalcHash.
void Normalize(const char* name, Normalized& out)
{
    if (!name)
        name = "";
    std::strncpy(out.text, name, 263);
    out.text[263] = 0;
    ltxtCopyLower(out.text, out.text);
    out.length = static_cast<uint32_t>(std::strlen(out.text));
    out.hash = LResManager::_CalcHash(out.text);
}

// Stored lengths are compared before bytes.
L3D_RENDERER_NNID* FindInChain(L3D_RENDERER_NNID* head, const Normalized& key)
{
    for (L3D_RENDERER_NNID* record = head; record; record = record->next) {
        if (record->length == key.length && std::memcmp(record->name, key.text, key.length) == 0)
            return record;
    }
    return nullptr;
}

}  // namespace

LResManager::LResManager()
{
    Clear();
}

void LResManager::Clear()
{
    nnidCount = 0;
    nnidRecords.clear();
    std::memset(nnidBuckets, 0, sizeof nnidBuckets);
}

uint32_t LResManager::_CalcHash(const char* lowerName)
{
    if (lowerName[0] == 0)
        l3dError(kHashEmpty);
    uint32_t sum = 0;
    for (const char* p = lowerName; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    // Names with the same bytes in another order share a bucket: "ab" and "ba" both sum to 195,
    // and only the chain scan tells them apart.
    return sum & 0xff;
}

L3D_RENDERER_NNID* LResManager::AddNnid(const char* name)
{
    if (!name || name[0] == 0)
        l3dError(kAddEmpty);
    Normalized key;
    Normalize(name, key);
    if (FindInChain(nnidBuckets[key.hash], key))
        l3dError(kAddTwice, name);

    // Example: with 32 names held, slot is 0, so a second block is allocated and the 33rd record
    // is its first element.
    uint32_t slot = nnidCount % kBlockRecords;
    if (slot == 0)
        nnidRecords.emplace_back(new L3D_RENDERER_NNID[kBlockRecords]);
    L3D_RENDERER_NNID* record = &nnidRecords.back()[slot];
    ++nnidCount;

    std::memcpy(record->name, key.text, sizeof record->name);
    record->length = key.length;
    record->hash = key.hash;
    record->prev = nullptr;
    // New records go to the head of their bucket's chain.
    record->next = nnidBuckets[key.hash];
    if (record->next)
        record->next->prev = record;
    nnidBuckets[key.hash] = record;
    return record;
}

L3D_RENDERER_NNID* LResManager::FindNnid(const char* name) const
{
    Normalized key;
    Normalize(name, key);
    return FindInChain(nnidBuckets[key.hash], key);
}

L3D_RENDERER_NNID* LResManager::GetNnid(const char* name) const
{
    L3D_RENDERER_NNID* nnid = FindNnid(name);
    if (!nnid)
        l3dError(kNotRegistered, name);
    return nnid;
}

const char* LResManager::GetNnidName(const L3D_RENDERER_NNID* nnid)
{
    if (!nnid)
        l3dError(kBadNnid, 0);
    return nnid->name;
}
