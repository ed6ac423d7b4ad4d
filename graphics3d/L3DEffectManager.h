#pragma once

// The renderer's effect manager as far as the renderer itself needs it: bound
// to one renderer, a list of live effect roots that StopAll empties through
// _KillRoot. Effect files, playback and drawing build on it. Main thread only.
#include <cstdint>

#include "base/DList.h"

class L3DRenderer;
class L3DEffectManager;

struct L3DEffectRoot
{
    L3DEffectManager* manager = nullptr;
};

class L3DEffectManager
{
public:
    ~L3DEffectManager() { Release(); }

    void Init(L3DRenderer* renderer);
    void Release();  // kills every live root and forgets the renderer
    // Takes a live root out of the list; the list's reference was its last
    // owner unless someone else still holds it.
    void _KillRoot(L3DEffectRoot* root);

    L3DRenderer* renderer = nullptr;
    zolt::DList<L3DEffectRoot> roots;  // live effect roots, oldest first
};
