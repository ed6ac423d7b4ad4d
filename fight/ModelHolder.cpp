/*
 * Loads 3D models from the default pack into a holder whose object data may be shared with other
 * holders while its instance is its own. The first model loaded from a folder registers that
 * folder's name in the renderer and loads the folder's effect data; later models of that folder
 * reuse the entry. Each instance carries that entry in its texture callback, so resolveTexture
 * finds textures beside the model. The free functions load textures and sound-effect groups by
 * name. The list functions read the packed list text of group entries.
 */
#include "fight/ModelHolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "app/AppMain.h"
#include "app/LFmZurvo.h"
#include "app/System.h"
#include "base/DFile.h"
#include "base/DString.h"
#include "base/l3dMessage.h"
#include "base/lfm.h"
#include "graphics3d/L3DObjectData.h"
#include "graphics3d/L3DObjectInstance.h"
#include "graphics3d/L3DRenderer.h"
#include "platform/zurFile.h"
#include "platform/zurReport.h"

namespace {

// Model, texture and group paths: 128 characters wide, 128 bytes narrow.
constexpr uint32_t kPathCapacity = 128;
// Colon-separated extensions handed to the pack search when a texture name is looked up.
const char kTextureExtensions[] = "vqt:vqi:png:jpg:jpeg:bmp";

// Null without a system or a renderer, which turns the group helpers below into no-ops.
LSeManager* seManagerOf(System* system)
{
    if (!system || system->renderer.IsEmpty())
        return nullptr;
    return system->renderer->seManager.get();
}

}  // namespace

ModelHolder::ModelHolder(const ModelHolder& other) : data(other.data), instance(other.instance) {}

ModelHolder& ModelHolder::operator=(const ModelHolder& other)
{
    if (this != &other) {
        // The self check keeps reset from dropping the references that are about to be copied.
        reset();
        data = other.data;
        instance = other.instance;
    }
    return *this;
}

ModelHolder::~ModelHolder()
{
    reset();
}

void ModelHolder::reset()
{
    instance.Reset();
    data.Reset();
}

void ModelHolder::load(const wchar_t* name, System* system, const wchar_t* seList)
{
    wchar_t path[kPathCapacity];
    zurPathJoin(kPathCapacity, path, nullptr, name, L"vqo");
    // A negative result means the file is absent. After the report the function returns, so data
    // and instance keep what they held before.
    if (zurFileExists(path) < 0) {
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s]  Object Data \"%ls\" isn't exist.", "ModelHolder::load", path);
        return;
    }
    char bytes[kPathCapacity];
    // The pack functions take narrow paths, so the wide path is packed into at most 128 bytes.
    packPathToBytes(bytes, kPathCapacity, path);
    {
        zolt::DFile file;
        lfmOpenPackData(g_defaultPack, file, bytes);
        data.Create(1);
        data->Load(file);
        file.Close();
    }

    L3DRenderer* renderer = system->renderer.Get();
    char folder[zolt::DpathBufferSize];
    // The folder part of the packed path is the renderer's name key. Only a folder not yet known
    // gets its "effdata" loaded.
    zolt::DpathSplit(bytes, folder, nullptr, nullptr);
    L3D_RENDERER_NNID* nnid = renderer->names.FindNnid(folder);
    if (!nnid) {
        nnid = renderer->names.AddNnid(folder);
        char effect[zolt::DpathBufferSize];
        zolt::DpathJoin(folder, effect, "effdata", nullptr);
        renderer->effectManager->LoadData(nnid, g_defaultPack, effect);
    }

    // The callback carries the folder's entry so that resolveTexture can find the folder again.
    L3D_OBJINST_TEXCALLBACK callback = {0, &ModelHolder::resolveTexture, nnid};
    instance = renderer->CreateObjectInstance(data, callback);

    // The groups go into a temporary list and onto the instance, then the list's own references
    // are dropped; the instance keeps the references it took.
    if (seList) {
        SeGroupList list;
        seListLoad(system, list, seList);
        instance->SetSeGroup(list.count, list.groups);
        seListUnload(system, list);
    }
}

void ModelHolder::loadInFolder(System* system, const wchar_t* folder, const wchar_t* name)
{
    // Emptying first means a failed load leaves the holder empty, and the check below then skips
    // setting the animation.
    reset();
    wchar_t path[kPathCapacity];
    zurPathMakeAbsolute(path, folder, kPathCapacity, name);
    load(path, system, nullptr);
    if (instance.IsEmpty())
        return;
    instance->SetAnim(instance->CreateAnim("normal"), 1);
}

void ModelHolder::copyFrom(const ModelHolder& other)
{
    reset();
    instantiate(other);
    if (instance.IsEmpty())
        return;
    instance->SetAnim(instance->CreateAnim("normal"), 1);
}

void ModelHolder::instantiate(const ModelHolder& other)
{
    // Taken first: `other` may be this holder.
    zolt::DRef<L3DObjectData> shared = other.data;
    zolt::DRef<L3DObjectInstance> source = other.instance;
    data = shared;
    // Without a source instance or renderer, the data is still shared but the instance is emptied.
    if (source.IsEmpty() || !source->renderer) {
        instance.Reset();
        return;
    }
    L3D_OBJINST_TEXCALLBACK callback = source->texCallback;
    instance = source->renderer->CreateObjectInstance(shared, callback);
    // SetSeGroup takes its own references from the list it is given.
    instance->SetSeGroup(source->seGroupCount, source->seGroups);
}

void ModelHolder::resolveTexture(zolt::DRef<L3DTexture>& result, L3DObjectInstance* instance, const char* name,
                                 uint32_t mip)
{
    // An empty name leaves the result as it was.
    if (!name || !*name)
        return;
    const char* folder = LResManager::GetNnidName(instance->texCallback.nnid);
    char path[zolt::DpathBufferSize];
    zolt::DpathJoin(folder, path, name, nullptr);
    char found[zolt::DpathBufferSize];
    if (!lfmFindPackDataExt(found, g_defaultPack, path, kTextureExtensions)) {
        l3dMessage(0, "テクスチャファイルが見つからない(%s)", path);
        return;
    }
    result = instance->renderer->GetTexture(g_defaultPack, found, mip != 0);
}

void textureLoad(System* system, const wchar_t* name, zolt::DRef<L3DTexture>& out, uint32_t flags)
{
    char bytes[kPathCapacity];
    packPathToBytes(bytes, kPathCapacity, name);
    out = system->renderer->GetTexture(g_defaultPack, bytes, flags != 0);
}

void textureLoadInFolder(const wchar_t* folder, const wchar_t* name, zolt::DRef<L3DTexture>& out, System* system,
                         uint32_t flags)
{
    wchar_t path[kPathCapacity];
    zurPathMakeAbsolute(path, folder, kPathCapacity, name);
    textureLoad(system, path, out, flags);
}

LSeManager::_GROUPINFO* seGroupLoad(System* system, const wchar_t* name, const wchar_t* folder)
{
    LSeManager* manager = seManagerOf(system);
    if (!manager)
        return nullptr;
    wchar_t path[kPathCapacity];
    zurPathMakeAbsolute(path, folder, kPathCapacity, name);
    char bytes[kPathCapacity];
    packPathToBytes(bytes, kPathCapacity, path);
    if (!*bytes)
        return nullptr;
    // Four extra bytes hold ".prp"; snprintf truncates anything longer.
    char file[kPathCapacity + 4];
    std::snprintf(file, sizeof file, "%s.prp", bytes);
    // The group is loaded only when its ".prp" file is in the pack.
    if (!lfmIsPackDataExist(g_defaultPack, file))
        return nullptr;
    return manager->LoadGroup(bytes, 1);
}

void seListLoad(System* system, SeGroupList& list, const wchar_t* text)
{
    list.count = 0;
    list.groups.Reset();
    LSeManager* manager = seManagerOf(system);
    if (!manager || !text)
        return;
    uint32_t entries = 0;
    // Each step skips the path, its NUL and the one type character. For L"a\0\1b\0\2\0" the
    // entries start at 0 and 3, giving a count of 2.
    for (const wchar_t* p = text; *p; p += std::wcslen(p) + 2)
        ++entries;
    if (entries == 0)
        return;
    list.groups.Create(entries);
    for (const wchar_t* p = text; *p; p += std::wcslen(p) + 2) {
        // The type is the single character after the path's NUL, taken as a 16-bit volume type.
        const wchar_t* type = p + std::wcslen(p) + 1;
        char bytes[kPathCapacity];
        packPathToBytes(bytes, kPathCapacity, p);
        list.groups[list.count] = manager->LoadGroup(bytes, static_cast<uint16_t>(*type));
        ++list.count;
    }
}

void seListUnload(System* system, SeGroupList& list)
{
    LSeManager* manager = seManagerOf(system);
    // Nothing is unloaded for an empty list, but the list is reset either way.
    if (manager && list.count)
        manager->UnloadGroups(list.count, list.groups);
    list.count = 0;
    list.groups.Reset();
}
