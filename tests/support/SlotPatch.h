#pragma once
// Replaces one entry of a COM interface's function table while it lives, so
// a test can record the calls a real object receives (a Direct3D device's
// draws) and pass them on. The table is shared by every object of the same
// implementation: keep the patch's life to the calls under test.
#include <windows.h>

namespace qvtest {

class SlotPatch {
public:
    SlotPatch(void* object, int slot, void* function) : table_(*static_cast<void***>(object)), slot_(slot)
    {
        DWORD old;
        VirtualProtect(&table_[slot_], sizeof(void*), PAGE_READWRITE, &old);
        saved_ = table_[slot_];
        table_[slot_] = function;
        VirtualProtect(&table_[slot_], sizeof(void*), old, &old);
    }
    ~SlotPatch()
    {
        DWORD old;
        VirtualProtect(&table_[slot_], sizeof(void*), PAGE_READWRITE, &old);
        table_[slot_] = saved_;
        VirtualProtect(&table_[slot_], sizeof(void*), old, &old);
    }
    SlotPatch(const SlotPatch&) = delete;
    SlotPatch& operator=(const SlotPatch&) = delete;

    // The entry that was there before: call it to pass the call on.
    void* saved() const { return saved_; }

private:
    void** table_;
    int slot_;
    void* saved_;
};

// Positions in IDirect3DDevice9's function table (IUnknown's three first).
constexpr int kD3DDeviceDrawIndexedPrimitive = 82;
constexpr int kD3DDeviceDrawIndexedPrimitiveUP = 84;
constexpr int kD3DDeviceSetVertexShaderConstantF = 94;

}  // namespace qvtest
