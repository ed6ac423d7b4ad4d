#pragma once
// Pack files in memory: an override of the pack registry that answers from
// a map of names to bytes, so tests register generated files (models,
// textures, effect files) without a disk folder. Backslashes in requested
// names are read as slashes.
#include <map>
#include <string>

#include "base/DFile.h"
#include "base/lfm.h"
#include "tests/support/MemorySource.h"

namespace qvtest {

class MemoryPack : public LFmOverride {
public:
    std::map<std::string, Bytes> files;

    bool IsDataExist(const char* name) override;
    bool OpenData(zolt::DFile& file, const char* name, uint32_t flags) override;
};

}  // namespace qvtest
