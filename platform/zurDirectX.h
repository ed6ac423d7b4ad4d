// Direct3D 9 and DirectInput 8, loaded by name so that a machine without them
// still runs the setup window and says what is missing. The objects are null
// when a library, its entry point or the object is missing; every probe then
// answers 0 or false. Probes ask about the hardware device type only.
#pragma once

#include <cstdint>

struct IDirect3D9;
struct IDirectInput8W;

// Owned here, valid from _zurMswDirectXLoad to _zurMswDirectXFree. Tests may
// put stand-ins in their place for the length of a test.
extern IDirect3D9* zurMswDirect3D;
extern IDirectInput8W* zurMswDirectInput;

// Reports nothing: callers report absence in their own words. Both libraries
// are looked for in the system folder only, so a d3d9.dll or dinput8.dll
// lying beside the program or in the current folder is never loaded.
void _zurMswDirectXLoad();
void _zurMswDirectXFree();

// How the libraries are loaded, in the shape of LoadLibraryExW (file is
// always null): a module handle or null, the reason in the last error. Tests
// put a recorder in its place to see the names and flags asked for, or to
// play a machine without the libraries or with an older loader. Null puts
// LoadLibraryExW back; returns the previous loader.
typedef void* (*ZurLibraryLoader)(const wchar_t* name, void* file, uint32_t flags);
ZurLibraryLoader _zurMswSetLibraryLoader(ZurLibraryLoader loader);
// Any library of the Windows layer, through the loader above: from the
// system folder only (zurLoadSystemLibraryWith, platform/zurSystemLibrary.h).
// A module handle or null.
void* _zurMswLoadSystemLibrary(const wchar_t* name);

// Formats are Direct3D 9 format codes; 0 means none.
// colorIndex: 0 full screen 32-bit, 1 full screen 16-bit, 2 windowed.
uint32_t _zurMswBackBufferFormat(int colorIndex, uint32_t adapter);
// 0 for the 32-bit class (A8R8G8B8, X8R8G8B8, A2R10G10B10), 1 for anything else.
int _zurMswFormatIs16Bit(uint32_t format);
uint32_t _zurMswColorTextureFormat(uint32_t adapter, uint32_t backBufferFormat);
uint32_t _zurMswAlphaTextureFormat(uint32_t adapter, uint32_t backBufferFormat);
bool _zurMswHasDxt(uint32_t adapter, uint32_t backBufferFormat);
bool _zurMswHasVertexShader(uint32_t adapter);
bool _zurMswHasPixelShader(uint32_t adapter);
uint32_t _zurMswDepthFormat(uint32_t adapter, uint32_t backBufferFormat);
// "A8R8G8B8", "D24S8", "DXT1", ... or "UNKNOWN".
const wchar_t* _zurMswVideoFormatName(uint32_t format);
