/*
 * Helpers for the 3D library's tests. Fixtures are read from the build's output folder, and
 * matrices are built with the translation in the fourth row. Object data is loaded with any fatal
 * report caught instead of ending the test.
 */
#include "tests/graphics3d/G3DTestUtil.h"

#include "tests/support/BoxRecorder.h"
#include "tests/support/MemorySource.h"
#include "tests/support/ReadFile.h"

namespace g3dtest {

qvtest::ObjectFile ObjectFixture(const std::string& stem, uint32_t version)
{
    return qvtest::ReadObjectFile(std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/") + stem + "_v" +
                                  std::to_string(version) + ".vqo");
}

qvtest::Bytes RendererArchive()
{
    return qvtest::readFile(std::string("Z:") + QV_BINARY_DIR + "/fixtures/graphics3d/renderer.csa");
}

LMat Identity()
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

LMat Translation(float x, float y, float z)
{
    LMat m = Identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

Loaded LoadObject(zolt::DFile& file)
{
    Loaded result;
    result.object.Create(1);
    // EndsWithReport runs the load and tells whether it ended in a report, which it keeps in
    // result.report. The created object is returned either way.
    result.failed = qvtest::EndsWithReport([&] { result.object->Load(file); }, &result.report);
    return result;
}

Loaded LoadObject(const qvtest::Bytes& bytes, const char* name)
{
    zolt::DFile file;
    qvtest::OpenMemory(file, bytes, name);
    return LoadObject(file);
}

}  // namespace g3dtest
