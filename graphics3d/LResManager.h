#pragma once

// Registry of resource names for one engine run. A name becomes an NNID, the
// address of its record; records never move, so an NNID stays valid until the
// registry is emptied. Names compare with ASCII letters lower-cased. Every
// failure is fatal through l3dError.
#include <cstdint>
#include <memory>
#include <vector>

struct L3D_RENDERER_NNID
{
    char name[264];  // lower-cased, zero-terminated, at most 263 bytes
    uint32_t length;  // bytes before the terminator
    uint32_t hash;  // bucket, 0 to 255
    L3D_RENDERER_NNID* prev;  // neighbours in the bucket's chain
    L3D_RENDERER_NNID* next;
};

class LResManager
{
public:
    LResManager();
    LResManager(const LResManager&) = delete;
    LResManager& operator=(const LResManager&) = delete;

    // Forgets every name and frees the records: all NNIDs become invalid.
    void Clear();

    // Registers a name that is neither empty nor registered yet.
    L3D_RENDERER_NNID* AddNnid(const char* name);
    // The name's NNID, or null when it is not registered.
    L3D_RENDERER_NNID* FindNnid(const char* name) const;
    // The NNID of a name that must be registered.
    L3D_RENDERER_NNID* GetNnid(const char* name) const;
    // The registered (lower-cased) name of a non-null NNID.
    static const char* GetNnidName(const L3D_RENDERER_NNID* nnid);

    uint32_t GetCount() const { return nnidCount; }

    // Bucket of a lower-cased, non-empty name: its byte sum modulo 256.
    static uint32_t _CalcHash(const char* lowerName);

private:
    static constexpr uint32_t kBlockRecords = 32;
    static constexpr uint32_t kBuckets = 256;

    uint32_t nnidCount;
    // Blocks of kBlockRecords records, allocated as names arrive.
    std::vector<std::unique_ptr<L3D_RENDERER_NNID[]>> nnidRecords;
    L3D_RENDERER_NNID* nnidBuckets[kBuckets];
};
