/*
 * Reads a device's back buffer into 0x00RRGGBB pixels. The back buffer is copied into a
 * system-memory surface of the same size, and that copy is locked and read row by row. Both
 * surfaces are released on every path. BackBufferPixel reads the whole buffer again on each call.
 */
#include "tests/support/BackBuffer.h"

namespace qvtest {

std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* device, int& width, int& height)
{
    std::vector<uint32_t> out;
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc;
    // Each step runs only if the one before it succeeded. The render target is not locked
    // directly: its data is first copied into a lockable system-memory surface.
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && SUCCEEDED(back->GetDesc(&desc)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, copy))) {
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
            // Width and height are changed only after the lock succeeds, so on any failure the
            // caller's values stay as they were.
            width = int(desc.Width);
            height = int(desc.Height);
            out.resize(size_t(width) * size_t(height));
            for (int y = 0; y < height; ++y) {
                // Rows are addressed by the pitch, which can be larger than width × 4.
                const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) +
                                                                    size_t(y) * size_t(lr.Pitch));
                for (int x = 0; x < width; ++x)
                    out[size_t(y) * size_t(width) + size_t(x)] = row[x] & 0xFFFFFF;
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (back)
        back->Release();
    return out;
}

DWORD BackBufferPixel(IDirect3DDevice9* device, int x, int y)
{
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(device, width, height);
    // A failed read leaves width and height at 0, so it also takes this branch.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0xDEADBEEF;
    return pixels[size_t(y) * size_t(width) + size_t(x)];
}

}  // namespace qvtest
