// Vertex buffers, index buffers and vertex shaders of L3DDevice. Buffers live
// in the managed pool and shaders survive a reset, so none of them takes part
// in one.
#include "graphics3d/L3DDevice.h"

#include <cstring>
#include <memory>

#include "base/l3dMessage.h"
#include "base/lfm.h"

namespace {

// Buffers are write-only; without hardware shaders they serve software
// vertex processing and must say so.
DWORD BufferUsage(uint32_t capsFlags)
{
    DWORD usage = D3DUSAGE_WRITEONLY;
    if (!(capsFlags & L3DDevice::kCapsVertexShader))
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    return usage;
}

// A new counted object of the device around a Direct3D buffer; the buffer is
// released when the object cannot be made.
template <class Object, class Buffer>
zolt::DRef<Object> WrapBuffer(L3DDevice* device, Buffer* buffer, uint32_t bytes)
{
    zolt::DRef<Object> object;
    try {
        object.Create(1);
    } catch (...) {
        buffer->Release();
        throw;
    }
    object->device = device;
    object->buffer = buffer;
    object->length = bytes;
    return object;
}

// Takes the first node holding the object out of the list; an object not in
// the list leaves it as it is.
template <class T>
void RemoveFrom(zolt::DList<T>& list, T* object)
{
    for (auto node = list.GetFirst(); node.Get() != list.GetEnd().Get(); node = list.Next(node))
        if (list.Get(node).Get() == object) {
            list.Remove(node);
            return;
        }
}

template <class Buffer>
void WriteBuffer(Buffer* buffer, uint32_t length, const void* data, uint32_t bytes)
{
    if (!buffer)
        return;
    void* target = nullptr;
    buffer->Lock(0, 0, &target, 0);
    if (target)
        std::memcpy(target, data, bytes < length ? bytes : length);
    buffer->Unlock();
}

// Direct3D reads a shader's tokens up to its end token and trusts the
// lengths inside: a comment token carries a skip of up to 0x7FFF words, an
// instruction takes its operands whatever they are. A stream cut short or
// damaged would send it past the buffer, so the buffer is padded with end
// tokens beyond any skip or operand run that could start inside the data.
constexpr uint32_t kEndPadWords = 0x7FFF + 64;

// True when the stream reaches an end token at an instruction boundary
// inside its `words` data words. Instructions of version 2 and above give
// their length in bits 24-27; before that, operand tokens have bit 31 set,
// except the four constants of def.
bool EndsInsideItsData(const DWORD* tokens, uint32_t words)
{
    if (words == 0)
        return false;
    const bool lengthInToken = D3DSHADER_VERSION_MAJOR(tokens[0]) >= 2;
    uint32_t at = 1;
    while (at < words) {
        const DWORD token = tokens[at];
        const DWORD opcode = token & D3DSI_OPCODE_MASK;
        if (token == D3DSIO_END)
            return true;
        if (opcode == D3DSIO_COMMENT) {
            at += 1 + ((token & D3DSI_COMMENTSIZE_MASK) >> D3DSI_COMMENTSIZE_SHIFT);
        } else if (lengthInToken) {
            at += 1 + ((token >> 24) & 0xF);
        } else if (opcode == D3DSIO_DEF) {
            at += 6;
        } else {
            for (++at; at < words && (tokens[at] & 0x80000000u); ++at) {
            }
        }
    }
    return false;
}

}  // namespace

L3DVBuffer::~L3DVBuffer()
{
    if (buffer)
        buffer->Release();
    buffer = nullptr;
    if (device)
        device->_RemoveVBuffer(this);
    device = nullptr;
}

void L3DVBuffer::Write(const void* data, uint32_t bytes)
{
    WriteBuffer(buffer, length, data, bytes);
}

L3DIBuffer::~L3DIBuffer()
{
    if (buffer)
        buffer->Release();
    buffer = nullptr;
    if (device)
        device->_RemoveIBuffer(this);
    device = nullptr;
}

void L3DIBuffer::Write(const void* data, uint32_t bytes)
{
    WriteBuffer(buffer, length, data, bytes);
}

L3DVShader::~L3DVShader()
{
    if (shader)
        shader->Release();
    shader = nullptr;
    if (device)
        device->_RemoveVShader(this);
    device = nullptr;
}

zolt::DRef<L3DVBuffer> L3DDevice::_CreateVBuffer(uint32_t bytes)
{
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateVertexBuffer(bytes, BufferUsage(capsFlags), kVertexFvf, D3DPOOL_MANAGED, &buffer, nullptr)))
        l3dError("[L3DDevice::_CreateVBuffer] ビデオメモリが不足しています");
    zolt::DRef<L3DVBuffer> object = WrapBuffer<L3DVBuffer>(this, buffer, bytes);
    object->fvf = kVertexFvf;
    vbuffers.Add(zolt::DRef<L3DVBuffer>(object.Get()));
    return object;
}

zolt::DRef<L3DVBuffer> L3DDevice::CreateVBuffer(const void* data, uint32_t bytes)
{
    zolt::DRef<L3DVBuffer> object = _CreateVBuffer(bytes);
    object->buffer->SetPriority(0);
    object->Write(data, bytes);
    return object;
}

zolt::DRef<L3DIBuffer> L3DDevice::_CreateIBuffer(uint32_t bytes)
{
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateIndexBuffer(bytes, BufferUsage(capsFlags), D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer, nullptr)))
        l3dError("[L3DDevice::_CreateIBuffer] ビデオメモリが不足しています");
    zolt::DRef<L3DIBuffer> object = WrapBuffer<L3DIBuffer>(this, buffer, bytes);
    ibuffers.Add(zolt::DRef<L3DIBuffer>(object.Get()));
    return object;
}

zolt::DRef<L3DIBuffer> L3DDevice::CreateIBuffer(const void* data, uint32_t bytes)
{
    zolt::DRef<L3DIBuffer> object = _CreateIBuffer(bytes);
    object->buffer->SetPriority(0);
    object->Write(data, bytes);
    return object;
}

zolt::DRef<L3DVShader> L3DDevice::CreateVShader(zolt::DFile& file)
{
    if (!file.Seek(0, zolt::DFile::kBegin))
        l3dError("ファイル \"%s\" の位置を設定できませんでした。", file.GetName());
    const int32_t size = file.GetSize();
    if (size < 0)
        l3dError("ファイル \"%s\" のサイズを取得できませんでした。", file.GetName());
    // Shader tokens are 32-bit words; a stream that does not end inside its
    // data is refused before Direct3D reads it.
    const uint32_t dataWords = (uint32_t(size) + 3) / 4;
    const uint32_t words = dataWords + kEndPadWords;
    std::unique_ptr<DWORD[]> tokens(new DWORD[words]());
    for (uint32_t i = dataWords; i < words; ++i)
        tokens[i] = D3DSIO_END;
    lfmReadData(tokens.get(), size, file);
    IDirect3DVertexShader9* shader = nullptr;
    if (!EndsInsideItsData(tokens.get(), dataWords) || FAILED(device->CreateVertexShader(tokens.get(), &shader)))
        l3dError("[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(%s)", file.GetName());
    zolt::DRef<L3DVShader> object;
    try {
        object.Create(1);
    } catch (...) {
        shader->Release();
        throw;
    }
    object->device = this;
    object->shader = shader;
    vshaders.Add(zolt::DRef<L3DVShader>(object.Get()));
    return object;
}

void L3DDevice::_RemoveVBuffer(L3DVBuffer* buffer)
{
    RemoveFrom(vbuffers, buffer);
}

void L3DDevice::_RemoveIBuffer(L3DIBuffer* buffer)
{
    RemoveFrom(ibuffers, buffer);
}

void L3DDevice::_RemoveVShader(L3DVShader* shader)
{
    RemoveFrom(vshaders, shader);
}
