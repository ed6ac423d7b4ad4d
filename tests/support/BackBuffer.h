#pragma once
// What a device has drawn, read back from its back buffer through a copy in
// system memory (pixels as 0x00RRGGBB).
#include <cstdint>
#include <vector>

#include <windows.h>
#include <d3d9.h>

namespace qvtest {

// The whole back buffer, rows top first; width and height set on success.
// Empty when the device refuses any step.
std::vector<uint32_t> ReadBackBuffer(IDirect3DDevice9* device, int& width, int& height);

// One pixel of the back buffer; 0xDEADBEEF when it cannot be read.
DWORD BackBufferPixel(IDirect3DDevice9* device, int x, int y);

}  // namespace qvtest
