// The Direct3D 9 device works under the test harness: it clears, draws with a
// vertex shader assembled at run time, and its back buffer reads back.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

namespace {

// Owns a 64×64 window, the Direct3D 9 object and a device on it. Any step that fails leaves its
// pointer null, so each test checks `device` before using it.
struct Device {
    HWND window = nullptr;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;

    // The window and back buffer are both 64×64. This matches the size of the system-memory copy
    // that `Pixel` creates.
    Device()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"smoke_d3d9";
        RegisterClassW(&wc);
        window = CreateWindowW(L"smoke_d3d9", L"smoke", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                               nullptr, nullptr, wc.hInstance, nullptr);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        // With no window or no Direct3D object, the constructor stops here and `device` stays
        // null.
        if (!window || !d3d)
            return;
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.hDeviceWindow = window;
        // The returned HRESULT is not kept. Success is judged only by `device` being non-null
        // afterwards.
        d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
    }
    // Releases in the reverse order of creation: first the device, then the object that made it,
    // then the window it drew to.
    ~Device()
    {
        if (device) device->Release();
        if (d3d) d3d->Release();
        if (window) DestroyWindow(window);
    }

    // Colour of one back-buffer pixel as 0xRRGGBB.
    DWORD Pixel(int x, int y)
    {
        // A default-pool render target cannot be locked directly. `GetRenderTargetData` copies it
        // into a system-memory surface of the same size and format, which can be locked.
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* copy = nullptr;
        // A successful read is masked to 24 bits, so this sentinel, whose top byte is nonzero, can
        // never equal an expected colour. Any failed step makes the comparison fail.
        DWORD value = 0xDEADBEEF;
        if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
            SUCCEEDED(device->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
            SUCCEEDED(device->GetRenderTargetData(back, copy))) {
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
                // Pitch is in bytes and may exceed 64×4, so it is divided by 4 to count DWORDs per
                // row. For example, a pitch of 256 puts (63,63) at index 63×64+63 = 4095. The mask
                // drops the unused X byte.
                value = static_cast<const DWORD*>(lr.pBits)[y * (lr.Pitch / 4) + x] & 0xFFFFFF;
                copy->UnlockRect();
            }
        }
        // Releases whichever surfaces were obtained, even when a later step failed.
        if (copy) copy->Release();
        if (back) back->Release();
        return value;
    }
};

}  // namespace

TEST(SmokeD3D9, ClearReadsBack)
{
    Device d;
    ASSERT_NE(d.device, nullptr);
    // Opposite corners are checked so that the last row and column, where a wrong pitch would
    // show, also read the clear colour.
    ASSERT_EQ(d.device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0x12, 0x80, 0xE0), 1.0f, 0), D3D_OK);
    EXPECT_EQ(d.Pixel(5, 5), 0x1280E0u);
    EXPECT_EQ(d.Pixel(63, 63), 0x1280E0u);
}

TEST(SmokeD3D9, AssembledVertexShaderDrawsTriangle)
{
    Device d;
    ASSERT_NE(d.device, nullptr);
    // The shader passes the position through unchanged, so vertices are given in clip space. It
    // writes constant c0 as the diffuse colour.
    const char source[] =
        "vs_1_1\n"
        "dcl_position v0\n"
        "mov oPos, v0\n"
        "mov oD0, c0\n";
    ID3DXBuffer* code = nullptr;
    // The length excludes the terminating NUL.
    ASSERT_EQ(D3DXAssembleShader(source, sizeof source - 1, nullptr, nullptr, 0, &code, nullptr), D3D_OK);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(d.device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();

    // A FLOAT4 position at offset 0 matches the four floats per vertex. The stride is `sizeof
    // triangle[0]`, which is 16 bytes.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(d.device->CreateVertexDeclaration(elements, &decl), D3D_OK);

    // A triangle covering the lower left half of the screen in clip space.
    const float triangle[3][4] = {{-1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}, {-1, -1, 0.5f, 1}};
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // Blue marks every pixel the triangle does not cover.
    d.device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0xFF), 1.0f, 0);
    // Without this, vertex order would decide whether the triangle is culled.
    d.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.device->SetRenderState(D3DRS_LIGHTING, FALSE);
    ASSERT_EQ(d.device->BeginScene(), D3D_OK);
    d.device->SetVertexDeclaration(decl);
    d.device->SetVertexShader(shader);
    d.device->SetVertexShaderConstantF(0, colour, 1);
    EXPECT_EQ(d.device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof triangle[0]), D3D_OK);
    d.device->EndScene();

    // Clip-space y=+1 is the top row. The triangle's hypotenuse runs from the top-left to the
    // bottom-right corner, so (4,60) lies below it and (60,4) above it.
    EXPECT_EQ(d.Pixel(4, 60), 0x00FF00u);  // inside the triangle
    EXPECT_EQ(d.Pixel(60, 4), 0x0000FFu);  // outside: the clear colour
    decl->Release();
    shader->Release();
}
