#pragma once
// Pack registry. Readers name a pack (its registration number) and a file in
// it; an installed override (the game's bridge to the platform file system)
// decides first, else the pack's "JQM " container, else a loose file under
// the program folder. Every failure is fatal through l3dError, except that
// lfmIsPackDataExist and lfmFindPackDataExt answer false.
//
// The pack readers undo the pack scrambling: each byte is XORed with the low
// 8 bits of its position in the file object, so a reader that seeks stays in
// step.
#include <cstdint>

#include "base/DFile.h"
#include "base/DObject.h"
#include "base/DRef.h"
#include "base/DString.h"

class LFmOverride : public zolt::DObject {
public:
    virtual bool IsDataExist(const char* name) = 0;
    // Opens the closed `file` on `name` with the file object's open flags
    // (1 read; 4 and 8 the disposition). False when it cannot be opened.
    virtual bool OpenData(zolt::DFile& file, const char* name, uint32_t flags) = 0;
};

// A name already registered (ASCII case ignored) keeps its number.
uint32_t lfmRegistPack(const char* name);
// Null removes the override; a second non-null one is fatal.
void lfmRegistOverride(const zolt::DRef<LFmOverride>& handler);
// Drops every pack (their containers close) and the override.
void lfmReleasePacks();
uint32_t lfmGetPackCount();

bool lfmIsPackDataExist(uint32_t pack, const char* name);
void lfmOpenPackData(uint32_t pack, zolt::DFile& file, const char* name);
void lfmOpenLooseFile(const char* path, zolt::DFile& file, uint32_t flags);
// A path for messages; `buffer` holds 264 bytes and is returned.
char* lfmGetPackFileName(uint32_t pack, char* buffer, const char* name);
// Tries the name, then the name with each extension of the ':'-separated list
// in order; writes the first that exists (or the bare name) into `buffer`
// (264 bytes).
bool lfmFindPackDataExt(char* buffer, uint32_t pack, const char* name, const char* extensions);

// --- pack-stream readers: a short read or an unreadable position is fatal ---------
int32_t lfmReadData(void* buffer, int32_t bytes, zolt::DFile& file);
uint32_t lfmReadU32(zolt::DFile& file);  // little-endian
float lfmReadFloat(zolt::DFile& file);
uint8_t lfmReadU8(zolt::DFile& file);
void lfmReadString(zolt::DFile& file, zolt::DString& text);

struct LfmPointer {
    void* pointer;
    uint32_t count;
};
// Reads {stored address a, stored base b, count c} and rebases a onto the
// loaded block: a = 0 gives {null, 0}. The c elements of `elementBytes` each
// must lie inside the block's `blockBytes`, else the file is damaged (fatal).
void lfmReadPointer(zolt::DFile& file, LfmPointer& out, void* block, uint32_t blockBytes,
                    uint32_t elementBytes);
