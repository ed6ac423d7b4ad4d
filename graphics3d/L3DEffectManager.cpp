#include "graphics3d/L3DEffectManager.h"

void L3DEffectManager::Init(L3DRenderer* owner)
{
    Release();
    renderer = owner;
}

void L3DEffectManager::Release()
{
    while (roots.GetCount() != 0)
        _KillRoot(roots.Get(roots.GetFirst()).Get());
    roots.RemoveAll();
    renderer = nullptr;
}

void L3DEffectManager::_KillRoot(L3DEffectRoot* root)
{
    for (auto node = roots.GetFirst(); node.Get() != roots.GetEnd().Get(); node = roots.Next(node))
        if (roots.Get(node).Get() == root) {
            roots.Remove(node);
            return;
        }
}
