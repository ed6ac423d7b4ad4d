#pragma once
// Checked reading of object-file data on top of the pack readers. Every
// count from a file is bounded by the bytes left in it before anything is
// allocated for it; every failure is the fatal read message naming the file.
#include <cstdint>

#include "base/DFile.h"
#include "base/DString.h"
#include "graphics3d/L3DNameRef.h"

// Fatal "ファイル "%s" を読み込めませんでした。" with the file object's name.
[[noreturn]] void l3dReadFailed(zolt::DFile& file);
// Bytes from the position to the end of the file object (0 when unknown).
uint32_t l3dReadBytesLeft(zolt::DFile& file);
// Reads a u32 count of records that take at least `minBytes` each in the
// file; a count the rest of the file cannot hold is a read failure.
uint32_t l3dReadCount(zolt::DFile& file, uint32_t minBytes);
// Fails the read unless `count` records of `minBytes` fit in the rest.
void l3dReadCheckFits(zolt::DFile& file, uint64_t count, uint64_t minBytes);
// Reads a pool text whole and gives its stored byte count (the text keeps
// every byte even past a zero).
uint32_t l3dReadPool(zolt::DFile& file, zolt::DString& pool);
// Reads one name reference into `pool` of `poolBytes` bytes; a reference
// outside the pool is the damaged-file report of lfmReadPointer.
void l3dReadNameRef(zolt::DFile& file, L3D_NAMEREF& ref, const zolt::DString& pool, uint32_t poolBytes);
// Reads a name of at most 262 bytes into a 264-byte buffer and terminates it.
void l3dReadShortName(zolt::DFile& file, char* name);
