// The smallest program of the start-up benchmark: opens a window and a
// windowed Direct3D 9 device on the default adapter, presents once and
// exits. Exit code 0 when the present succeeded.
#include <windows.h>
#include <d3d9.h>

namespace {

// Only default handling is needed; the program never reads messages.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    WNDCLASSW cls = {};
    cls.lpfnWndProc = windowProc;
    cls.hInstance = instance;
    cls.lpszClassName = L"QV_PRESENT_ONCE";
    // Loads the standard arrow cursor.
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    RegisterClassW(&cls);
    RECT rect = {0, 0, 640, 480};
    // Grows the rectangle by the window frame so the client area is exactly 640 by 480.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowW(L"QV_PRESENT_ONCE", L"present once", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    // Stays 1 unless every step through Present succeeds.
    int code = 1;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (d3d) {
        D3DPRESENT_PARAMETERS present = {};
        present.Windowed = TRUE;
        present.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // In windowed mode, D3DFMT_UNKNOWN uses the current display format for the back buffer.
        present.BackBufferFormat = D3DFMT_UNKNOWN;
        present.EnableAutoDepthStencil = TRUE;
        present.AutoDepthStencilFormat = D3DFMT_D16;
        present.hDeviceWindow = window;
        IDirect3DDevice9* device = nullptr;
        if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present, &device))) {
            // Clears the depth buffer as well, since a 16-bit depth stencil was requested.
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            if (SUCCEEDED(device->Present(nullptr, nullptr, nullptr, nullptr)))
                code = 0;
            device->Release();
        }
        d3d->Release();
    }
    DestroyWindow(window);
    return code;
}
