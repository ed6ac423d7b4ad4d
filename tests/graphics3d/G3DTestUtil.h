#pragma once
// Shared by the 3D library's tests: the build's object files and shader
// archive, list items as counted references, matrices, and object data
// loaded with a fatal report caught and kept (the report is the last box a
// qvtest::BoxRecorder saw).
#include <string>
#include <vector>

#include "base/DFile.h"
#include "base/DList.h"
#include "base/DRef.h"
#include "graphics3d/L3DMath.h"
#include "graphics3d/L3DObjectData.h"
#include "tests/support/ObjectFile.h"

namespace g3dtest {

// The object file <stem>_v<version>.vqo written by the build.
qvtest::ObjectFile ObjectFixture(const std::string& stem, uint32_t version = 13);
// The renderer's shader archive as the build wrote it.
qvtest::Bytes RendererArchive();

template <class T>
std::vector<zolt::DRef<T>> Items(zolt::DList<T>& list)
{
    std::vector<zolt::DRef<T>> out;
    for (auto it = list.GetFirst(); it.Get() != list.GetEnd().Get(); it = list.Next(it))
        out.push_back(list.Get(it));
    return out;
}

LMat Identity();
LMat Translation(float x, float y, float z);

struct Loaded {
    zolt::DRef<L3DObjectData> object;
    bool failed = false;
    std::string report;
};

// Loads new object data from the file; a fatal report is caught and kept.
Loaded LoadObject(zolt::DFile& file);
// The same from bytes opened in memory as the file `name`.
Loaded LoadObject(const qvtest::Bytes& bytes, const char* name);

}  // namespace g3dtest
