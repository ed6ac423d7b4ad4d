// Benchmark, run by hand or by `make bench`: draws N instances (default 32,
// --models N) of a generated tube of 3000 vertices with four bone weights
// each and a palette of 20 bones, posed every frame by its animation and
// drawn with DrawObjectInstance, then the same instances of the same mesh
// bound rigid to the part root (skinning skipped). Each frame ends by reading
// one back-buffer pixel, so the device's queued work is counted. Prints the
// frames per second of both and their ratio, once with hardware and once
// with software vertex processing. It is not a test and fails on no number.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "base/DFile.h"
#include "base/l3dMessage.h"
#include "graphics3d/L3DDevice.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"

namespace {

constexpr int kWarmUp = 10;
constexpr int kFrames = 100;
constexpr int kWidth = 640, kHeight = 480;

double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

LMat Identity()
{
    LMat m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

zolt::DRef<L3DObjectData> Load(const char* variant)
{
    const std::string path = std::string("Z:" QV_BINARY_DIR "/fixtures/graphics3d/bench_") + variant + ".vqo";
    zolt::DFile file;
    zolt::DRef<L3DObjectData> data;
    if (!file.Open(zolt::DFile::kRead, path.c_str())) {
        std::fprintf(stderr, "no %s\n", path.c_str());
        return data;
    }
    data.Create(1);
    data->Load(file);
    return data;
}

class Bench
{
public:
    Bench(L3DDevice& device, L3DRenderer& renderer) : device_(device), renderer_(renderer)
    {
        D3DSURFACE_DESC desc = {};
        IDirect3DSurface9* back = nullptr;
        device_.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        back->GetDesc(&desc);
        back->Release();
        device_.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy_,
                                                    nullptr);
    }
    ~Bench()
    {
        if (copy_)
            copy_->Release();
    }

    // Frames per second of `count` instances of `data`, posed and drawn.
    double Run(const zolt::DRef<L3DObjectData>& data, int count)
    {
        std::vector<zolt::DRef<L3DObjectInstance>> instances;
        const L3D_OBJINST_TEXCALLBACK callback = {0, nullptr, nullptr};
        for (int i = 0; i < count; ++i) {
            zolt::DRef<L3DObjectInstance> instance = renderer_.CreateObjectInstance(data, callback);
            L3D_MOTIONSOURCE& p = instance->placement;
            p.position = p.prevPosition = {float(i % 8) * 6 - 21, float(i / 8 % 4) * -6, float(i / 32) * 6};
            p.rotation = p.prevRotation = {0, 0, 0, 1};
            p.scale = p.prevScale = {1, 1, 1};
            instance->SetAnim(instance->CreateAnim("move"), 1);
            instances.push_back(instance);
        }
        LMat view = Identity();
        view.m[3][1] = -2;
        view.m[3][2] = 50;
        LMat projection = {};
        projection.m[0][0] = 1.5f;
        projection.m[1][1] = 2.0f;
        projection.m[2][2] = 1000.0f / 999;
        projection.m[2][3] = 1;
        projection.m[3][2] = -1000.0f / 999;
        const float first[4] = {0.8f, 0.8f, 0.8f, 1}, second[4] = {0.2f, 0.2f, 0.2f, 1};
        double start = 0;
        for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
            if (frame == kWarmUp)
                start = Now();
            for (auto& instance : instances)
                instance->ForwardAnimFrame();
            IDirect3DDevice9* d = device_.device;
            d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x000040, 1.0f, 0);
            d->BeginScene();
            renderer_.SetViewProjection(view, projection);
            for (auto& instance : instances)
                renderer_.DrawObjectInstance(first, second, instance);
            renderer_.DrawZSD();
            d->EndScene();
            ReadPixel();
        }
        const double seconds = Now() - start;
        for (auto& instance : instances)
            instance->Release();
        return kFrames / seconds;
    }

private:
    // Waits for the frame: one pixel of the back buffer read back.
    void ReadPixel()
    {
        IDirect3DSurface9* back = nullptr;
        device_.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        if (back && copy_ && SUCCEEDED(device_.device->GetRenderTargetData(back, copy_))) {
            D3DLOCKED_RECT lr;
            if (SUCCEEDED(copy_->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
                sink_ ^= static_cast<const DWORD*>(lr.pBits)[0];
                copy_->UnlockRect();
            }
        }
        if (back)
            back->Release();
    }

    L3DDevice& device_;
    L3DRenderer& renderer_;
    IDirect3DSurface9* copy_ = nullptr;
    DWORD sink_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int models = 32;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--models") == 0)
            models = std::atoi(argv[i + 1]);
    if (models < 1)
        models = 1;
    l3dSetBoxFunction(l3dBoxToLog);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"model_bench";
    RegisterClassW(&wc);
    HWND window = CreateWindowW(L"model_bench", L"bench", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                wc.hInstance, nullptr);
    l3dInit(nullptr);
    L3DDevice device;
    device.Create(window, 0, 0, 0, 0, L3DDevice::kPreferWindow);
    zolt::DFile archive;
    if (!archive.Open(zolt::DFile::kRead, "Z:" QV_BINARY_DIR "/bin/sys/renderer.csa")) {
        std::fprintf(stderr, "no renderer.csa in the build\n");
        return 1;
    }
    L3DRenderer renderer;
    renderer.Create(zolt::DRef<L3DDevice>(&device), {}, archive);
    const zolt::DRef<L3DObjectData> skinned = Load("skinned");
    const zolt::DRef<L3DObjectData> rigid = Load("rigid");
    if (skinned.IsEmpty() || rigid.IsEmpty())
        return 1;

    std::printf("%d models of 3000 vertices, four weights each, 20 bones; %d frames after %d\n", models, kFrames,
                kWarmUp);
    const DWORD registers = device.caps.MaxVertexShaderConst;
    {
        Bench bench(device, renderer);
        for (bool software : {false, true}) {
            // Software processing: no draw's registers fit, so every draw is
            // processed by the runtime and drawn from memory.
            device.caps.MaxVertexShaderConst = software ? 0 : registers;
            if (!software && !(device.capsFlags & L3DDevice::kCapsVertexShader))
                std::printf("(the device has no hardware vertex shaders)\n");
            const double skinnedFps = bench.Run(skinned, models);
            const double rigidFps = bench.Run(rigid, models);
            std::printf("%s vertex processing: skinned %.1f fps, rigid %.1f fps, skinned / rigid %.2f\n",
                        software ? "software" : "hardware", skinnedFps, rigidFps, skinnedFps / rigidFps);
        }
    }
    renderer.Release();
    device.Release();
    l3dReleaseAdapterTable();
    l3dReleaseDirect3D();
    DestroyWindow(window);
    return 0;
}
