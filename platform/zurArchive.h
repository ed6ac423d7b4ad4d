// Resource archives ("VRCH", big-endian, every byte XORed with the low byte
// of its offset in the archive file). A mounted archive is searched by
// zurFileOpen mode 0 and zurFileExists before the disk, in mount order, with
// names compared without regard to case. Member names are keys only: they are
// matched against requests, never opened as paths.
#pragma once

#include "platform/zurCore.h"

// 1; 0x80000006 when the archive cannot be opened; 0x8000000b when it is
// damaged (nothing is mounted then). The path is opened with mode 0, so an
// archive stored in a mounted archive mounts from there; such a nested
// archive is stored in its plain layout, covered by the outer scrambling.
// zurFileExit unmounts every archive.
ZurResult zurArchiveMount(const wchar_t* path);
