#pragma once
// Pack files in memory: an override of the pack layer that opens the files a
// test puts in `files` ('\\' and '/' both separate folders) and nothing else.
// Install it with lfmRegistOverride; lfmReleasePacks drops it.
#include <map>
#include <string>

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
