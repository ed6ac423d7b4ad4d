/*
 * Wraps the device calls of a frame: BeginScene is true only when a device exists and its scene
 * began, and EndScene uses the device unchecked. SetHalfView must get half 0 before half 1, since
 * half 0 saves the whole viewport that half 1 and EndHalfViews reuse. HoldAllEffects writes into
 * the effect manager's live roots, and _DrawBlendedBatch has the shape of a depth-sorted drawing
 * callback, taking its texture through the user data.
 */
#include "graphics3d/L3DRenderer.h"

#include "graphics3d/L3DTexture.h"

// An engine's frame on the renderer's device: the scene, the clears and
// viewports of its views, and the batches and effect holds it asks for.

bool L3DRenderer::BeginScene()
{
    IDirect3DDevice9* d = device.IsEmpty() ? nullptr : device->device;
    return d && SUCCEEDED(d->BeginScene());
}

void L3DRenderer::EndScene()
{
    device->device->EndScene();
}

void L3DRenderer::ClearTargetBlack()
{
    if (!device.IsEmpty() && device->device)
        device->device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
}

void L3DRenderer::SetHalfView(uint32_t half)
{
    IDirect3DDevice9* d = device->device;
    // A viewport 1280 wide gives halves 640 wide; half 1 sets X to 640, half 0 keeps the saved X.
    if (half == 0)
        d->GetViewport(&wholeViewport);
    D3DVIEWPORT9 view = wholeViewport;
    view.Width = wholeViewport.Width / 2;
    if (half != 0)
        view.X = view.Width;
    d->SetViewport(&view);
}

void L3DRenderer::EndHalfViews()
{
    device->device->SetViewport(&wholeViewport);
}

void L3DRenderer::HoldAllEffects(uint32_t frames)
{
    if (effectManager.IsEmpty())
        return;
    for (L3D_EFFECT_WORKROOT* root = effectManager->firstRoot; root; root = root->next) {
        // 3 sets both hold bits, so each live root is frozen in Task and hidden, with `frames` as
        // its counter.
        root->holdFlags = 3;
        root->holdCounter = frames;
    }
}

void L3DRenderer::_DrawBlendedBatch(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                                    const unsigned short* indices, uint32_t indexCount, uintptr_t texture)
{
    L3DDevice& d = *renderer->device;
    d.SetStateDefault();
    d.SetStateRender(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetStateRender(D3DRS_ZWRITEENABLE, FALSE);
    d.SetStateRender(D3DRS_ALPHABLENDENABLE, TRUE);
    d.SetStateRender(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetStateRender(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    renderer->SetNoLightShader(LMat::Identity(), renderer->view, renderer->projection);
    // `texture` carries an L3DTexture address, or 0 for a batch drawn without a texture.
    const L3DTexture* image = reinterpret_cast<const L3DTexture*>(texture);
    d.SetStateTexture(0, image ? image->texture : nullptr);
    d.FlushState();
    d.device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertexCount, indexCount / 3, indices, D3DFMT_INDEX16,
                                     vertices, sizeof(L3D_RENDERER_VERTEX));
    // Drawing from memory unbinds the device's stream and index buffer.
    d.boundStream = nullptr;
    d.boundIndices = nullptr;
}
