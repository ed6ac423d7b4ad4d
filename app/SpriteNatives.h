// Script natives of the sprites. Sprite objects cross to the scripts as
// handles (user pointers holding a slot, a kind and a generation, see
// SpriteManager.h) and come back as the natives' first argument; a handle of
// the wrong kind or of an object already gone is a fatal script error.
//
// The natives that create images, fonts and renderers belong to the engines
// that own a manager; defineSpriteCreateNatives and defineSpriteImageCreator
// register them over a given manager and folder, and natives of one's own
// may take and return SpriteImage*, SpriteFont*, SpriteRenderer* and
// SpriteRect* through ScriptObject::bindNative (the conversions below).
#pragma once

#include "app/ScriptBind.h"
#include "app/ScriptObject.h"
#include "app/SpriteManager.h"
#include "app/SpriteRenderer.h"

// The 55 shared natives, in their fixed order, into the root table.
void defineSpriteNatives(const ScriptObject& root);
// spriteCreateImage (name; the image from `folder`), spriteCreateDynamicImage
// (width, height), spriteCreateFont (size) and spriteCreateRenderer (width,
// height, level count) over `manager`. `folder` must outlive the natives (an
// interned folder of the script list).
void defineSpriteCreateNatives(const ScriptObject& root, SpriteManager* manager, const wchar_t* folder);
// One native `name` (image name) -> image from `folder` of `manager`, as the
// guides' system and stage image natives.
void defineSpriteImageCreator(const ScriptObject& root, const wchar_t* name, SpriteManager* manager,
                              const wchar_t* folder);

// The object of argument `pos` of a native; a fatal script error (and null
// when the error hook returns) for anything but a live handle of the kind.
SpriteImage* spriteImageArg(const ScriptArgs& args, int32_t pos);
SpriteFont* spriteFontArg(const ScriptArgs& args, int32_t pos);
SpriteRenderer* spriteRendererArg(const ScriptArgs& args, int32_t pos);
SpriteRect* spriteRectArg(const ScriptArgs& args, int32_t pos);

namespace scriptbind {
template <>
struct Arg<SpriteImage*> {
    static SpriteImage* read(const ScriptArgs& args, int32_t pos) { return spriteImageArg(args, pos); }
};
template <>
struct Arg<SpriteFont*> {
    static SpriteFont* read(const ScriptArgs& args, int32_t pos) { return spriteFontArg(args, pos); }
};
template <>
struct Arg<SpriteRenderer*> {
    static SpriteRenderer* read(const ScriptArgs& args, int32_t pos) { return spriteRendererArg(args, pos); }
};
template <>
struct Arg<SpriteRect*> {
    static SpriteRect* read(const ScriptArgs& args, int32_t pos) { return spriteRectArg(args, pos); }
};

// A created object goes out as its handle; none as null.
template <typename T>
struct SpriteResult {
    static void push(HSQUIRRELVM vm, T* object)
    {
        if (object)
            sq_pushuserpointer(vm, object->handle);
        else
            sq_pushnull(vm);
    }
};
template <>
struct Result<SpriteImage*> : SpriteResult<SpriteImage> {};
template <>
struct Result<SpriteFont*> : SpriteResult<SpriteFont> {};
template <>
struct Result<SpriteRenderer*> : SpriteResult<SpriteRenderer> {};
template <>
struct Result<SpriteRect*> : SpriteResult<SpriteRect> {};
}  // namespace scriptbind
