/*
 * Tests the vertex, index and vertex-shader objects an L3DDevice creates on a windowed device set
 * up through the devtest fixture. Creation copies the given bytes into Direct3D buffers, whose
 * usage depends on whether the device has hardware vertex shaders, and Write copies at most the
 * buffer's length. The device keeps a list of live objects: an entry leaves when its last DRef is
 * dropped, and everything is emptied into shells when the device is released. Shader tests
 * assemble code with D3DX, write it as an entry of a temporary "JQM " container and open it
 * through DFile and DMFile. They check that a shader can draw and that malformed token streams are
 * fatal.
 */
#include "graphics3d/L3DDevice.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <d3dx9.h>

#include <gtest/gtest.h>

#include "base/DFile.h"
#include "base/DMFile.h"
#include "tests/graphics3d/L3DDeviceFixture.h"
#include "tests/support/ByteBuilder.h"
#include "tests/support/JqmContainer.h"

namespace {

// The renderer's 56-byte vertex.
struct Vertex
{
    // The fields add up to 14 four-byte words, 3 + 4 + 1 + 3 + 1 + 2, which makes 56 bytes; the
    // draw test sets only position.
    float position[3];
    float weights[4];
    uint32_t slots;
    float normal[3];
    uint32_t colour;
    float uv[2];
};
// The draw test uses kVertexBytes as its stream stride, so this struct must have exactly that
// size.
static_assert(sizeof(Vertex) == L3DDevice::kVertexBytes, "renderer vertex layout");

class Buffers : public devtest::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
    }

    void TearDown() override
    {
        // containerPath_ is empty unless WriteContainer ran, so only a file this test wrote is
        // removed.
        if (!containerPath_.empty())
            std::remove(containerPath_.c_str());
        DeviceTest::TearDown();
    }

    // Locks the whole buffer read-only and copies its first `bytes` bytes; if the lock fails the
    // result stays all zeros, so a failed read shows up as a content mismatch.
    template <class Buffer>
    std::vector<uint8_t> Contents(Buffer* buffer, uint32_t bytes)
    {
        std::vector<uint8_t> data(bytes);
        void* p = nullptr;
        // An offset and size of 0, 0 lock the entire buffer in Direct3D 9.
        if (SUCCEEDED(buffer->Lock(0, 0, &p, D3DLOCK_READONLY)) && p) {
            std::memcpy(data.data(), p, bytes);
            buffer->Unlock();
        }
        return data;
    }

    // A "JQM " container with one pack-scrambled entry; returns its Wine path.
    std::string WriteContainer(const char* name, const std::vector<uint8_t>& data)
    {
        // The entry is stored under `name` after passing through PackScramble, so opening it also
        // exercises the container's unscrambling.
        const qvtest::Bytes bytes = qvtest::JqmContainer({{name, qvtest::PackScramble(data)}});
        // Named per process: the two float builds run their tests side by side.
        containerPath_ = std::string(QV_BINARY_DIR) + "/l3dbuffer_shaders" + std::to_string(GetCurrentProcessId()) + ".jqm";
        FILE* f = std::fopen(containerPath_.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return "Z:" + containerPath_;
    }

    // The objects that keep a container entry open.
    struct Entry
    {
        // Members are destroyed in reverse order, so file closes before container and container
        // before archive.
        zolt::DFile archive;
        zolt::DMFile container;
        zolt::DFile file;
    };

    // Writes `data` as the container's entry `name` and opens it by `lookup`.
    ::testing::AssertionResult OpenEntry(Entry& out, const char* name, const std::vector<uint8_t>& data,
                                         const char* lookup)
    {
        // Each step reports which stage failed, so an ASSERT_TRUE on the result says why the entry
        // could not be opened.
        if (!out.archive.Open(zolt::DFile::kRead, WriteContainer(name, data).c_str()))
            return ::testing::AssertionFailure() << "the container cannot be opened";
        if (!out.container.Open(out.archive))
            return ::testing::AssertionFailure() << "the container is refused";
        if (!out.container.OpenData(out.file, lookup))
            return ::testing::AssertionFailure() << "no entry " << lookup;
        return ::testing::AssertionSuccess();
    }

    // Returns an empty vector if D3DX cannot assemble the source, which is why callers assert the
    // result is non-empty.
    static std::vector<uint8_t> Assemble(const char* source)
    {
        ID3DXBuffer* code = nullptr;
        std::vector<uint8_t> bytes;
        if (SUCCEEDED(D3DXAssembleShader(source, UINT(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr))) {
            const uint8_t* p = static_cast<const uint8_t*>(code->GetBufferPointer());
            bytes.assign(p, p + code->GetBufferSize());
            code->Release();
        }
        return bytes;
    }

    std::string containerPath_;
};

TEST_F(Buffers, VertexAndIndexBuffersHoldTheirData)
{
    CreateWindowed();
    // 112 bytes is two 56-byte vertices; only the first ten bytes are non-zero, and the rest are
    // zero-filled.
    const uint8_t vertexData[112] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    zolt::DRef<L3DVBuffer> vb = device_.CreateVBuffer(vertexData, sizeof vertexData);
    ASSERT_NE(vb->buffer, nullptr);
    EXPECT_EQ(vb->device, &device_);
    EXPECT_EQ(vb->length, 112u);
    EXPECT_EQ(vb->fvf, L3DDevice::kVertexFvf);
    EXPECT_EQ(Contents(vb->buffer, 112), std::vector<uint8_t>(vertexData, vertexData + 112));
    D3DVERTEXBUFFER_DESC vdesc;
    vb->buffer->GetDesc(&vdesc);
    EXPECT_EQ(vdesc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(vdesc.FVF, DWORD(L3DDevice::kVertexFvf));
    EXPECT_EQ(vdesc.Usage, DWORD(D3DUSAGE_WRITEONLY)) << "hardware shaders: no software-processing usage";

    // 0xBEEF checks that the full 16-bit value survives; four indices make the 8 bytes asserted
    // below.
    const uint16_t indices[4] = {0, 1, 2, 0xBEEF};
    zolt::DRef<L3DIBuffer> ib = device_.CreateIBuffer(indices, sizeof indices);
    ASSERT_NE(ib->buffer, nullptr);
    EXPECT_EQ(ib->length, 8u);
    D3DINDEXBUFFER_DESC idesc;
    ib->buffer->GetDesc(&idesc);
    EXPECT_EQ(idesc.Format, D3DFMT_INDEX16);
    const std::vector<uint8_t> read = Contents(ib->buffer, 8);
    EXPECT_EQ(std::memcmp(read.data(), indices, 8), 0);
    // Each Create call adds exactly one entry to the device's matching list.
    EXPECT_EQ(device_.vbuffers.GetCount(), 1u);
    EXPECT_EQ(device_.ibuffers.GetCount(), 1u);
}

// A 3-byte Write changes only the first three bytes of the 8-byte buffer, and a 64-byte Write
// copies only its first 8 bytes.
TEST_F(Buffers, WriteCopiesAtMostTheBufferAndKeepsTheRest)
{
    CreateWindowed();
    const uint8_t first[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    zolt::DRef<L3DIBuffer> ib = device_.CreateIBuffer(first, sizeof first);
    const uint8_t shorter[3] = {7, 8, 9};
    ib->Write(shorter, sizeof shorter);
    EXPECT_EQ(Contents(ib->buffer, 8), (std::vector<uint8_t>{7, 8, 9, 1, 1, 1, 1, 1}));
    uint8_t longer[64];
    for (int i = 0; i < 64; ++i)
        longer[i] = uint8_t(100 + i);
    ib->Write(longer, sizeof longer);
    EXPECT_EQ(Contents(ib->buffer, 8), std::vector<uint8_t>(longer, longer + 8));
}

TEST_F(Buffers, SoftwareProcessingUsageWithoutHardwareShaders)
{
    // With failMixed set, the device is created with software vertex processing and has no
    // kCapsVertexShader, so buffers must also carry D3DUSAGE_SOFTWAREPROCESSING.
    fake_.failMixed = true;
    CreateWindowed();
    ASSERT_FALSE(device_.capsFlags & L3DDevice::kCapsVertexShader);
    const uint8_t data[56] = {};
    zolt::DRef<L3DVBuffer> vb = device_.CreateVBuffer(data, sizeof data);
    // 6 bytes is three 16-bit indices, taken from the start of data.
    zolt::DRef<L3DIBuffer> ib = device_.CreateIBuffer(data, 6);
    D3DVERTEXBUFFER_DESC vdesc;
    vb->buffer->GetDesc(&vdesc);
    EXPECT_EQ(vdesc.Usage, DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING));
    D3DINDEXBUFFER_DESC idesc;
    ib->buffer->GetDesc(&idesc);
    EXPECT_EQ(idesc.Usage, DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING));
}

TEST_F(Buffers, ObjectsLeaveTheDeviceListWhenDropped)
{
    CreateWindowed();
    const uint8_t data[56] = {};
    zolt::DRef<L3DVBuffer> a = device_.CreateVBuffer(data, sizeof data);
    zolt::DRef<L3DVBuffer> b = device_.CreateVBuffer(data, sizeof data);
    zolt::DRef<L3DVBuffer> c = device_.CreateVBuffer(data, sizeof data);
    // The copy shares b's object, so its list entry stays until both references are dropped.
    zolt::DRef<L3DVBuffer> copy = b;
    ASSERT_EQ(device_.vbuffers.GetCount(), 3u);
    b.Reset();
    EXPECT_EQ(device_.vbuffers.GetCount(), 3u) << "still held by the copy";
    copy.Reset();
    ASSERT_EQ(device_.vbuffers.GetCount(), 2u);
    // Removing b keeps the order of the others: a first, then c.
    EXPECT_EQ(device_.vbuffers.Get(device_.vbuffers.GetFirst()).Get(), a.Get());
    EXPECT_EQ(device_.vbuffers.Get(device_.vbuffers.Next(device_.vbuffers.GetFirst())).Get(), c.Get());
    device_._RemoveVBuffer(reinterpret_cast<L3DVBuffer*>(&device_));  // not in the list: nothing happens
    EXPECT_EQ(device_.vbuffers.GetCount(), 2u);
}

TEST_F(Buffers, ReleasedDeviceLeavesEmptyShells)
{
    CreateWindowed();
    const uint8_t data[56] = {};
    zolt::DRef<L3DVBuffer> vb = device_.CreateVBuffer(data, sizeof data);
    zolt::DRef<L3DIBuffer> ib = device_.CreateIBuffer(data, 6);
    // The extra reference keeps the Direct3D buffer alive across the device release; Release then
    // returning 0 shows the device dropped its own reference.
    IDirect3DVertexBuffer9* watched = vb->buffer;
    watched->AddRef();
    device_.Release();
    EXPECT_EQ(watched->Release(), 0u) << "the device let its buffer go";
    EXPECT_EQ(vb->buffer, nullptr);
    EXPECT_EQ(vb->device, nullptr);
    EXPECT_EQ(ib->buffer, nullptr);
    // The list is emptied even though vb and ib are still held by the test.
    EXPECT_EQ(device_.vbuffers.GetCount(), 0u);
    vb->Write(data, sizeof data);  // a shell writes nothing
    vb.Reset();
    ib.Reset();
    // Dropping shells after the release must not put entries back or fail.
    EXPECT_EQ(device_.ibuffers.GetCount(), 0u);
}

TEST_F(Buffers, ShaderFromAContainerEntryDraws)
{
    CreateWindowed();
    // The shader passes the position through unchanged and copies constant c0 into the diffuse
    // colour oD0.
    const std::vector<uint8_t> code = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
    ASSERT_FALSE(code.empty());
    Entry entry;
    // The lookup differs in case from the stored name in its directory part and must still find
    // the entry.
    ASSERT_TRUE(OpenEntry(entry, "shader/flat.vso", code, "SHADER/flat.vso"));
    entry.file.Seek(5, zolt::DFile::kBegin);  // the shader is read from the entry's start all the same
    zolt::DRef<L3DVShader> shader = device_.CreateVShader(entry.file);
    ASSERT_NE(shader->shader, nullptr);
    EXPECT_EQ(device_.vshaders.GetCount(), 1u);

    // One triangle over the lower left half, through the library's buffers.
    Vertex v[3] = {};
    // In clip space the corners (-1,1), (1,-1), (-1,-1) cover the half below the top-left to
    // bottom-right diagonal; z 0.5 lies inside the cleared depth of 1.0.
    const float corners[3][2] = {{-1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 3; ++i) {
        v[i].position[0] = corners[i][0];
        v[i].position[1] = corners[i][1];
        v[i].position[2] = 0.5f;
    }
    const uint16_t indices[3] = {0, 1, 2};
    zolt::DRef<L3DVBuffer> vb = device_.CreateVBuffer(v, sizeof v);
    zolt::DRef<L3DIBuffer> ib = device_.CreateIBuffer(indices, sizeof indices);
    IDirect3DDevice9* d = device_.device;
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0xFF), 1.0f, 0);
    device_.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    // The cull mode goes through the device's state cache, so it is flushed before drawing;
    // everything else is set directly on the IDirect3DDevice9.
    device_.FlushState();
    const float green[4] = {0, 1, 0, 1};
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    d->SetVertexShader(shader->shader);
    // c0 is set to green, which the shader writes out as the vertex colour.
    d->SetVertexShaderConstantF(0, green, 1);
    d->SetStreamSource(0, vb->buffer, 0, L3DDevice::kVertexBytes);
    d->SetIndices(ib->buffer);
    // Three vertices from index 0 form the one triangle.
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3D_OK);
    d->EndScene();
    // (4, 44) on the 64x48 back buffer is inside the lower-left triangle, while (60, 4) is outside
    // and keeps the blue clear colour.
    EXPECT_EQ(Pixel(4, 44), 0x00FF00u);
    EXPECT_EQ(Pixel(60, 4), 0x0000FFu);
    // The stream, indices and shader are unbound before the test's references to them are dropped.
    d->SetVertexShader(nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    d->SetIndices(nullptr);

    // Dropping the only reference removes the shader from the device's list.
    shader.Reset();
    EXPECT_EQ(device_.vshaders.GetCount(), 0u);
}

// Token streams built from an assembled shader: {version, ..., end}.
std::vector<uint8_t> WithWords(std::vector<uint8_t> code, size_t at, std::initializer_list<uint32_t> words)
{
    // `at` counts 4-byte tokens, so at = 1 inserts the words right after the version token.
    qvtest::ByteBuilder inserted;
    for (uint32_t w : words)
        inserted.U32(w);
    code.insert(code.begin() + long(at * 4), inserted.Get().begin(), inserted.Get().end());
    return code;
}

uint32_t Comment(uint32_t words)
{
    // A comment token carries its length, the number of following words it covers, above
    // D3DSI_COMMENTSIZE_SHIFT; Comment(2) covers the next two words.
    return D3DSIO_COMMENT | words << D3DSI_COMMENTSIZE_SHIFT;
}

TEST_F(Buffers, ShaderWithACommentIsCreated)
{
    CreateWindowed();
    const std::vector<uint8_t> code = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    ASSERT_FALSE(code.empty());
    Entry entry;
    // The two covered words are 0x12345678 and D3DSIO_END, so the reader must skip the comment's
    // words rather than stop at that end token.
    const std::vector<uint8_t> commented = WithWords(code, 1, {Comment(2), 0x12345678, D3DSIO_END});
    ASSERT_TRUE(OpenEntry(entry, "commented.vso", commented, "commented.vso"));
    zolt::DRef<L3DVShader> shader = device_.CreateVShader(entry.file);
    EXPECT_NE(shader->shader, nullptr) << "an end token inside a comment does not end the stream";
}

TEST_F(Buffers, ShaderFailuresAreFatal)
{
    CreateWindowed();
    const std::vector<uint8_t> code = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    // More than 8 bytes are needed so that dropping the last two tokens still leaves data.
    ASSERT_GT(code.size(), 8u);
    // Each must be refused without being read past its data.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // Comment(0x7FFF) claims 32767 following words, far more than the shader holds.
    std::vector<Case> cases = {
        {"cut short before its end token", std::vector<uint8_t>(code.begin(), code.end() - 8)},
        {"only the version token", std::vector<uint8_t>(code.begin(), code.begin() + 4)},
        {"empty", {}},
        {"a comment longer than the data", WithWords(code, 1, {Comment(0x7FFF)})},
    };
    const std::vector<uint8_t> commented = WithWords(code, 1, {Comment(3), 1, 2, 3});
    // The first 12 bytes are the version token, Comment(3) and only the first of its three words.
    cases.push_back({"cut inside a comment", std::vector<uint8_t>(commented.begin(), commented.begin() + 12)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry entry;
        ASSERT_TRUE(OpenEntry(entry, "bad.vso", c.data, "bad.vso"));
        // Each fatal report names the entry's file, as taken from entry.file.GetName().
        const std::string message = Fatal([&] { device_.CreateVShader(entry.file); });
        EXPECT_EQ(message, std::string("[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(") +
                               entry.file.GetName() + ")");
    }
    // None of the refused shaders may leave an entry in the device's list.
    EXPECT_EQ(device_.vshaders.GetCount(), 0u);

    // A DFile that was never opened cannot report a size, so the failure is reported by the size
    // query, with the file's name.
    zolt::DFile closed;  // has no size
    closed.SetName("closed.vso");
    EXPECT_EQ(Fatal([&] { device_.CreateVShader(closed); }), "ファイル \"closed.vso\" のサイズを取得できませんでした。");
}

}  // namespace
