// Models of the fighting engine: a loaded 3D object file and one drawable,
// animated instance of it. Several holders may share one loaded object; each
// has its own instance. All models of one folder share the folder's
// registered name (NNID) in the renderer and one effect data set. Also the
// helpers that load textures and sound-effect groups by name for the
// engines, the stage, the players and the sprites. Main thread only.
#pragma once

#include <cstdint>

#include "base/DRef.h"
#include "sound/LSeManager.h"

class L3DObjectData;
class L3DObjectInstance;
class L3DTexture;
class System;

// Groups of the sound-effect manager, each holding one group reference.
struct SeGroupList {
    uint32_t count = 0;
    zolt::DRef<LSeManager::_GROUPINFO*> groups;
};

class ModelHolder {
public:
    ModelHolder() = default;
    // Adds a reference to the other's data and instance.
    ModelHolder(const ModelHolder& other);
    ModelHolder& operator=(const ModelHolder& other);
    ~ModelHolder();

    // Releases the instance, then the data.
    void reset();
    // Loads "<name>.vqo" from the default pack into this holder: a missing
    // file is fatal. The folder of the path is registered as the model's
    // NNID the first time, with the folder's "effdata" as its effect data.
    // With a list text (as composed for sound-effect groups) the instance
    // gets those groups.
    void load(const wchar_t* name, System* system, const wchar_t* seList);
    // The name resolved against the folder, loaded without groups, with the
    // animation "normal" current (an unknown name is fatal).
    void loadInFolder(System* system, const wchar_t* folder, const wchar_t* name);
    // A new instance of the other's model with animation "normal".
    void copyFrom(const ModelHolder& other);
    // This holder's data := the other's; a new instance of it with the other
    // instance's NNID, texture callback and sound-effect groups.
    void instantiate(const ModelHolder& other);

    // The texture callback of every instance made here: the texture's name
    // is looked up in the model's folder as given, then with the image
    // extensions; a missing texture is logged and left empty.
    static void resolveTexture(zolt::DRef<L3DTexture>& result, L3DObjectInstance* instance, const char* name,
                               uint32_t mip);

    zolt::DRef<L3DObjectData> data;
    zolt::DRef<L3DObjectInstance> instance;
};

// The texture of that name (the pack path as given) from the renderer's
// table, loaded when it is not there yet.
void textureLoad(System* system, const wchar_t* name, zolt::DRef<L3DTexture>& out, uint32_t flags);
// The same with the name resolved against the folder.
void textureLoadInFolder(const wchar_t* folder, const wchar_t* name, zolt::DRef<L3DTexture>& out, System* system,
                         uint32_t flags);
// The group of that name in the folder, volume type 1; null without a
// sound-effect manager or when the pack has no "<path>.prp".
LSeManager::_GROUPINFO* seGroupLoad(System* system, const wchar_t* name, const wchar_t* folder);
// Fills the list from a list text (entries {path, NUL, volume type} up to an
// empty path): every group is loaded, none is checked first. The list is
// emptied first, so its previous groups must have been dropped by then.
void seListLoad(System* system, SeGroupList& list, const wchar_t* text);
// Drops the list's own references and empties it.
void seListUnload(System* system, SeGroupList& list);
