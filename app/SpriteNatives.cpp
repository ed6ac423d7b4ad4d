/*
 * Binds the sprite natives scripts call and turns script values into sprite objects.
 * spriteImageArg and its siblings resolve argument handles through objectAt, and rectInSlot
 * resolves handles in settings tables; both report an error and give null for a wrong or dead
 * handle. The natives that take a resolved object do nothing, or return 0, for null. Creation
 * natives are closures carrying the manager and the asset folder as free variables. The rest are
 * plain functions, most of them template getters and setters of rect fields that mark the rebuild
 * a change needs.
 */
#include "app/SpriteNatives.h"

#include <cstdint>

#include "app/SingleFloat.h"
#include "platform/zurReport.h"

namespace {

const wchar_t* kindName(SpriteKind kind)
{
    switch (kind) {
    case kSpriteImage:
        return L"image";
    case kSpriteFont:
        return L"font";
    case kSpriteRenderer:
        return L"renderer";
    default:
        return L"rect";
    }
}

// Refuses a position outside the passed arguments, a value that is not a user pointer, and any
// handle that is dead or of another kind, all with one report naming the kind and position.
void* objectAt(const ScriptArgs& args, int32_t pos, SpriteKind kind)
{
    SQUserPointer handle = nullptr;
    if (pos >= 1 && pos <= args.count && sq_gettype(args.vm, pos) == OT_USERPOINTER &&
        SQ_SUCCEEDED(sq_getuserpointer(args.vm, pos, &handle))) {
        if (void* object = spriteHandleFind(handle, kind))
            return object;
    }
    zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get sprite %ls from stack(%d)", L"", kindName(kind), pos);
    return nullptr;
}

// A rect named by a slot of a settings table.
SpriteRect* rectInSlot(const ScriptObject& table, const wchar_t* key)
{
    // A slot without a live rect handle is reported and yields null; createRect then keeps the
    // values it already had.
    void* handle = table.getUserPointer(key);
    auto* rect = static_cast<SpriteRect*>(spriteHandleFind(handle, kSpriteRect));
    if (!rect)
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get sprite rect(%ls)", L"", key);
    return rect;
}

// Level numbers from scripts: negative ones become 0; one at or beyond the
// renderer's level count is refused.
bool checkedLevel(const SpriteRenderer* renderer, int32_t& level)
{
    // The clamp writes through the reference, so callers store the clamped value: -3 becomes 0,
    // and with 5 levels, 5 and above are refused.
    if (level < 0)
        level = 0;
    if (level >= renderer->levelCount) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: sprite level(%d) out of range(%d)", L"", level,
                  renderer->levelCount);
        return false;
    }
    return true;
}

void sizeTable(ScriptObject& result, HSQUIRRELVM vm, int32_t width, int32_t height)
{
    // Replaces whatever result held with a fresh table.
    result = ScriptObject::newTable(vm);
    result.setInt(L"width", width);
    result.setInt(L"height", height);
}

void posTable(ScriptObject& result, HSQUIRRELVM vm, int32_t x, int32_t y)
{
    result = ScriptObject::newTable(vm);
    result.setInt(L"x", x);
    result.setInt(L"y", y);
}

void posSizeTable(ScriptObject& result, HSQUIRRELVM vm, int32_t x, int32_t y, int32_t width, int32_t height)
{
    result = ScriptObject::newTable(vm);
    result.setInt(L"x", x);
    result.setInt(L"y", y);
    result.setInt(L"width", width);
    result.setInt(L"height", height);
}

void setFlag(SpriteRect* rect, uint32_t bit, bool on, uint32_t rebuild)
{
    if (on)
        rect->flags |= bit;
    else
        rect->flags &= ~bit;
    // The rebuild bits are added even when the flag does not change; setEnable passes 0, so
    // enabling asks for no rebuild.
    rect->flags |= rebuild;
}

// ---- images, fonts, renderers --------------------------------------------------------------------------

void destroyImage(SpriteImage* image)
{
    // A null object is ignored here and in the natives below, so a native given a bad handle does
    // nothing beyond the lookup's report.
    if (image)
        image->manager->destroyImage(image);
}

void getImageSize(ScriptObject& result, SpriteImage* image, HSQUIRRELVM vm)
{
    if (image)
        sizeTable(result, vm, image->width, image->height);
}

void drawImageText(ScriptObject& result, SpriteImage* image, HSQUIRRELVM vm, SpriteFont* font, const wchar_t* text)
{
    if (!image || !font)
        return;
    int32_t width = 0, height = 0;
    // A null text draws nothing but still measures one line.
    image->manager->drawImageText(image, font, text ? text : L"", &width, &height);
    sizeTable(result, vm, width, height);
}

void destroyFont(SpriteFont* font)
{
    if (font)
        font->manager->destroyFont(font);
}

void destroyRenderer(SpriteRenderer* renderer)
{
    if (renderer)
        renderer->manager->destroyRenderer(renderer);
}

void getRendererSize(ScriptObject& result, SpriteRenderer* renderer, HSQUIRRELVM vm)
{
    if (renderer)
        sizeTable(result, vm, renderer->width, renderer->height);
}

// ---- rect creation -------------------------------------------------------------------------------

SpriteRect* createRect(SpriteRenderer* renderer, SpriteImage* image, ScriptObject settings)
{
    if (!renderer || !image)
        return nullptr;
    int32_t level = 0;
    // Defaults: the whole image as map, no pivot, position 0, and a draw size that follows the map
    // size unless set.
    int32_t mapX = 0, mapY = 0, mapWidth = image->width, mapHeight = image->height;
    int32_t pivotX = 0, pivotY = 0;
    int32_t drawX = 0, drawY = 0, drawWidth = 0, drawHeight = 0;
    bool widthSet = false, heightSet = false;
    float rotation = 0.0f;
    uint32_t blend = 0;

    // Only a table, class or instance counts as settings, and a slot holding null counts as
    // absent, so any other value gives a rect from the defaults alone.
    auto present = [&](const wchar_t* key) {
        if (settings.type() != OT_TABLE && settings.type() != OT_CLASS && settings.type() != OT_INSTANCE)
            return false;
        return settings.has(key) && !settings.get(key).isNull();
    };
    auto copyMap = [&](const SpriteRect* r) {
        mapX = r->mapX;
        mapY = r->mapY;
        mapWidth = r->mapWidth;
        mapHeight = r->mapHeight;
    };
    // A base's draw size counts as set, so it is kept rather than replaced by the map size.
    auto copyDraw = [&](const SpriteRect* r) {
        drawX = r->drawX;
        drawY = r->drawY;
        drawWidth = r->drawWidth;
        drawHeight = r->drawHeight;
        widthSet = heightSet = true;
        rotation = r->rotation;
    };
    // Precedence runs from whole to part: base copies everything, each base* key then overrides
    // its group, and the single keys override single values; e.g. base R with mapX 10 takes all of
    // R except mapX.
    if (present(L"base")) {
        if (const SpriteRect* r = rectInSlot(settings, L"base")) {
            level = r->level;
            copyMap(r);
            pivotX = r->pivotX;
            pivotY = r->pivotY;
            copyDraw(r);
            blend = r->blend;
        }
    }
    if (present(L"baseLevel"))
        if (const SpriteRect* r = rectInSlot(settings, L"baseLevel"))
            level = r->level;
    if (present(L"baseMap"))
        if (const SpriteRect* r = rectInSlot(settings, L"baseMap"))
            copyMap(r);
    if (present(L"basePivot"))
        if (const SpriteRect* r = rectInSlot(settings, L"basePivot")) {
            pivotX = r->pivotX;
            pivotY = r->pivotY;
        }
    if (present(L"baseDraw"))
        if (const SpriteRect* r = rectInSlot(settings, L"baseDraw"))
            copyDraw(r);
    if (present(L"baseBlend"))
        if (const SpriteRect* r = rectInSlot(settings, L"baseBlend"))
            blend = r->blend;

    // Each integer key with the field it fills and, for the draw sizes, the flag recording that
    // the script set it.
    struct IntSlot {
        const wchar_t* key;
        int32_t* value;
        bool* set;
    };
    const IntSlot ints[] = {
        {L"level", &level, nullptr},       {L"mapX", &mapX, nullptr},
        {L"mapY", &mapY, nullptr},         {L"mapWidth", &mapWidth, nullptr},
        {L"mapHeight", &mapHeight, nullptr}, {L"pivotX", &pivotX, nullptr},
        {L"pivotY", &pivotY, nullptr},     {L"drawX", &drawX, nullptr},
        {L"drawY", &drawY, nullptr},       {L"drawWidth", &drawWidth, &widthSet},
        {L"drawHeight", &drawHeight, &heightSet},
    };
    for (const IntSlot& slot : ints) {
        if (!present(slot.key))
            continue;
        *slot.value = settings.getInt(slot.key);
        if (slot.set)
            *slot.set = true;
    }
    // The script gives degrees; the rect keeps radians.
    if (present(L"drawRotation"))
        rotation = settings.getFloat(L"drawRotation") * kRadiansPerDegree;
    if (present(L"blend"))
        blend = uint32_t(settings.getInt(L"blend"));
    // Draw size follows the final map size after all overrides: a mapWidth of 32 with no drawWidth
    // draws 32 wide.
    if (!widthSet)
        drawWidth = mapWidth;
    if (!heightSet)
        drawHeight = mapHeight;
    // The level is checked only after every override, so a refused level creates no rect at all.
    if (!checkedLevel(renderer, level))
        return nullptr;

    SpriteRect* rect = renderer->createRect(image);
    rect->setLevel(level);
    rect->mapX = mapX;
    rect->mapY = mapY;
    rect->mapWidth = mapWidth;
    rect->mapHeight = mapHeight;
    rect->pivotX = pivotX;
    rect->pivotY = pivotY;
    rect->drawX = drawX;
    rect->drawY = drawY;
    rect->drawWidth = drawWidth;
    rect->drawHeight = drawHeight;
    rect->rotation = rotation;
    rect->blend = blend;
    // Positions and map coordinates are both new, so both rebuilds are requested.
    rect->flags |= SpriteRect::kRebuildPositions | SpriteRect::kRebuildMap;
    return rect;
}

// A rect whose renderer has gone is gone with it: destroying it again, or
// after its renderer, does nothing. Anything but a rect handle is refused.
void destroyRect(HSQUIRRELVM vm, ScriptObject handle)
{
    void* value = nullptr;
    if (handle.type() == OT_USERPOINTER)
        value = handle.handle()._unVal.pUserPointer;
    // The kind is read from the handle bits alone, so a dead rect handle passes here and is
    // ignored below, while any other value is reported as argument position 2.
    if (spriteHandleKind(value) != kSpriteRect) {
        zurReport(ZUR_REPORT_ERROR, L"[%ls] Script Error: get sprite %ls from stack(%d)", L"", L"rect", 2);
        return;
    }
    (void)vm;
    // A dead handle finds nothing, so a second destroy, or one after the renderer went, does
    // nothing.
    if (auto* rect = static_cast<SpriteRect*>(spriteHandleFind(value, kSpriteRect)))
        rect->renderer->destroyRect(rect);
}

// ---- rect values ---------------------------------------------------------------------------------------

int32_t getLevel(SpriteRect* rect)
{
    // A null rect reads as 0, here and in the other getters that return a number.
    return rect ? rect->level : 0;
}

void setLevel(SpriteRect* rect, int32_t level)
{
    // A refused level leaves the rect's level as it was.
    if (rect && checkedLevel(rect->renderer, level))
        rect->setLevel(level);
}

void setEnable(SpriteRect* rect, bool on)
{
    if (rect)
        setFlag(rect, SpriteRect::kEnabled, on, 0);
}

// Getters and setters of one integer field, with the rebuild bit a change sets.
template <int32_t SpriteRect::*Field>
int32_t getField(SpriteRect* rect)
{
    return rect ? rect->*Field : 0;
}

// Field is a pointer to member and Rebuild the flags ORed in: pivot and draw setters ask for
// positions, map setters for the map.
template <int32_t SpriteRect::*Field, uint32_t Rebuild>
void setField(SpriteRect* rect, int32_t value)
{
    if (!rect)
        return;
    rect->*Field = value;
    rect->flags |= Rebuild;
}

template <int32_t SpriteRect::*A, int32_t SpriteRect::*B, uint32_t Rebuild>
void setPair(SpriteRect* rect, int32_t a, int32_t b)
{
    if (!rect)
        return;
    rect->*A = a;
    rect->*B = b;
    rect->flags |= Rebuild;
}

template <int32_t SpriteRect::*A, int32_t SpriteRect::*B, int32_t SpriteRect::*C, int32_t SpriteRect::*D,
          uint32_t Rebuild>
void setFour(SpriteRect* rect, int32_t a, int32_t b, int32_t c, int32_t d)
{
    if (!rect)
        return;
    rect->*A = a;
    rect->*B = b;
    rect->*C = c;
    rect->*D = d;
    rect->flags |= Rebuild;
}

template <int32_t SpriteRect::*X, int32_t SpriteRect::*Y>
void getPos(ScriptObject& result, SpriteRect* rect, HSQUIRRELVM vm)
{
    if (rect)
        posTable(result, vm, rect->*X, rect->*Y);
}

template <int32_t SpriteRect::*W, int32_t SpriteRect::*H>
void getSize(ScriptObject& result, SpriteRect* rect, HSQUIRRELVM vm)
{
    if (rect)
        sizeTable(result, vm, rect->*W, rect->*H);
}

template <int32_t SpriteRect::*X, int32_t SpriteRect::*Y, int32_t SpriteRect::*W, int32_t SpriteRect::*H>
void getPosSize(ScriptObject& result, SpriteRect* rect, HSQUIRRELVM vm)
{
    if (rect)
        posSizeTable(result, vm, rect->*X, rect->*Y, rect->*W, rect->*H);
}

template <uint32_t Bit, uint32_t Rebuild>
void setReverse(SpriteRect* rect, bool on)
{
    if (rect)
        setFlag(rect, Bit, on, Rebuild);
}

float getRotation(SpriteRect* rect)
{
    // Stored radians back to degrees.
    return rect ? rect->rotation * kDegreesPerRadian : 0.0f;
}

void setRotation(SpriteRect* rect, float degrees)
{
    if (!rect)
        return;
    rect->rotation = degrees * kRadiansPerDegree;
    // Rotation moves only the corners, so only positions are rebuilt.
    rect->flags |= SpriteRect::kRebuildPositions;
}

void setColor(SpriteRect* rect, float red, float green, float blue)
{
    if (rect)
        rect->setColor(red, green, blue);
}

void setAlpha(SpriteRect* rect, float alpha)
{
    if (rect)
        rect->setAlpha(alpha);
}

int32_t getBlend(SpriteRect* rect)
{
    return rect ? int32_t(rect->blend) : 0;
}

void setBlend(SpriteRect* rect, int32_t kind)
{
    // Blend changes set no rebuild bit; the kind is stored as given, a negative one wrapping to a
    // large unsigned value.
    if (rect)
        rect->blend = uint32_t(kind);
}

// Short names for the rebuild bits in the binding table below.
constexpr uint32_t kPositions = SpriteRect::kRebuildPositions;
constexpr uint32_t kMap = SpriteRect::kRebuildMap;
using R = SpriteRect;

// ---- creating natives --------------------------------------------------------------------------------

// Their closures carry two free variables after the arguments. The closure
// takes its free variables from the top of the stack down, so they come
// back in the reverse of the order they were pushed: folder, then manager.
struct CreatorContext {
    SpriteManager* manager;
    const wchar_t* folder;
    ScriptArgs args;
};

CreatorContext creatorContext(HSQUIRRELVM vm)
{
    // The argument count leaves out the two free variables; position 1 is this, so script
    // arguments start at 2.
    SQInteger top = sq_gettop(vm);
    SQUserPointer manager = nullptr, folder = nullptr;
    sq_getuserpointer(vm, top - 1, &folder);
    sq_getuserpointer(vm, top, &manager);
    return CreatorContext{static_cast<SpriteManager*>(manager), static_cast<const wchar_t*>(folder),
                          ScriptArgs{vm, int32_t(top - 2)}};
}

// Returning 1 tells the VM the native left one return value on the stack.
template <typename T>
SQInteger pushCreated(HSQUIRRELVM vm, T* object)
{
    scriptbind::Result<T*>::push(vm, object);
    return 1;
}

SQInteger createImageNative(HSQUIRRELVM vm)
{
    CreatorContext c = creatorContext(vm);
    const wchar_t* name = c.args.getString(2);
    return pushCreated(vm, c.manager->createImage(c.folder, name));
}

SQInteger createDynamicImageNative(HSQUIRRELVM vm)
{
    CreatorContext c = creatorContext(vm);
    const int32_t height = c.args.getInt(3);
    const int32_t width = c.args.getInt(2);
    return pushCreated(vm, c.manager->createDynamicImage(width, height));
}

SQInteger createFontNative(HSQUIRRELVM vm)
{
    CreatorContext c = creatorContext(vm);
    return pushCreated(vm, c.manager->createFont(c.args.getInt(2)));
}

SQInteger createRendererNative(HSQUIRRELVM vm)
{
    CreatorContext c = creatorContext(vm);
    const int32_t levels = c.args.getInt(4);
    const int32_t height = c.args.getInt(3);
    const int32_t width = c.args.getInt(2);
    return pushCreated(vm, c.manager->createRenderer(width, height, levels));
}

void bindCreator(const ScriptObject& root, const wchar_t* name, SQFUNCTION function, SpriteManager* manager,
                 const wchar_t* folder)
{
    HSQUIRRELVM vm = root.vm();
    // The top is saved and restored so a binding leaves the stack as it found it.
    SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, root.handle());
    sq_pushstring(vm, name, -1);
    // Raw pointers are stored, so the manager and the folder string must outlive every closure
    // made here.
    sq_pushuserpointer(vm, manager);
    sq_pushuserpointer(vm, const_cast<wchar_t*>(folder));
    // The closure pops both pointers as its free variables, leaving root and name below it, so
    // newslot at -3 adds the name to the root table.
    sq_newclosure(vm, function, 2);
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

}  // namespace

// The refusal report and the null come from objectAt.
SpriteImage* spriteImageArg(const ScriptArgs& args, int32_t pos)
{
    return static_cast<SpriteImage*>(objectAt(args, pos, kSpriteImage));
}

SpriteFont* spriteFontArg(const ScriptArgs& args, int32_t pos)
{
    return static_cast<SpriteFont*>(objectAt(args, pos, kSpriteFont));
}

SpriteRenderer* spriteRendererArg(const ScriptArgs& args, int32_t pos)
{
    return static_cast<SpriteRenderer*>(objectAt(args, pos, kSpriteRenderer));
}

SpriteRect* spriteRectArg(const ScriptArgs& args, int32_t pos)
{
    return static_cast<SpriteRect*>(objectAt(args, pos, kSpriteRect));
}

void defineSpriteCreateNatives(const ScriptObject& root, SpriteManager* manager, const wchar_t* folder)
{
    // All four creators share one manager and folder.
    bindCreator(root, L"spriteCreateImage", createImageNative, manager, folder);
    bindCreator(root, L"spriteCreateDynamicImage", createDynamicImageNative, manager, folder);
    bindCreator(root, L"spriteCreateFont", createFontNative, manager, folder);
    bindCreator(root, L"spriteCreateRenderer", createRendererNative, manager, folder);
}

void defineSpriteImageCreator(const ScriptObject& root, const wchar_t* name, SpriteManager* manager,
                              const wchar_t* folder)
{
    // The image creator alone, under a name and with a manager and folder of the caller's choice.
    bindCreator(root, name, createImageNative, manager, folder);
}

void defineSpriteNatives(const ScriptObject& root)
{
    // Draw and pivot setters, reverses included, mark positions for rebuild; map setters and map
    // reverses mark the map.
    root.bindNative(L"spriteDestroyImage", destroyImage)
        .bindNative(L"spriteGetImageSize", getImageSize)
        .bindNative(L"spriteDrawImageText", drawImageText)
        .bindNative(L"spriteDestroyFont", destroyFont)
        .bindNative(L"spriteDestroyRenderer", destroyRenderer)
        .bindNative(L"spriteGetRendererSize", getRendererSize)
        .bindNative(L"spriteCreateRect", createRect)
        .bindNative(L"spriteDestroyRect", destroyRect)
        .bindNative(L"spriteGetRectLevel", getLevel)
        .bindNative(L"spriteSetRectLevel", setLevel)
        .bindNative(L"spriteSetRectEnable", setEnable)
        .bindNative(L"spriteGetRectPivotX", getField<&R::pivotX>)
        .bindNative(L"spriteSetRectPivotX", setField<&R::pivotX, kPositions>)
        .bindNative(L"spriteGetRectPivotY", getField<&R::pivotY>)
        .bindNative(L"spriteSetRectPivotY", setField<&R::pivotY, kPositions>)
        .bindNative(L"spriteGetRectPivotPos", getPos<&R::pivotX, &R::pivotY>)
        .bindNative(L"spriteSetRectPivotPos", setPair<&R::pivotX, &R::pivotY, kPositions>)
        .bindNative(L"spriteSetRectDrawReverseX", setReverse<SpriteRect::kDrawReverseX, kPositions>)
        .bindNative(L"spriteSetRectDrawReverseY", setReverse<SpriteRect::kDrawReverseY, kPositions>)
        .bindNative(L"spriteGetRectDrawX", getField<&R::drawX>)
        .bindNative(L"spriteSetRectDrawX", setField<&R::drawX, kPositions>)
        .bindNative(L"spriteGetRectDrawY", getField<&R::drawY>)
        .bindNative(L"spriteSetRectDrawY", setField<&R::drawY, kPositions>)
        .bindNative(L"spriteGetRectDrawPos", getPos<&R::drawX, &R::drawY>)
        .bindNative(L"spriteSetRectDrawPos", setPair<&R::drawX, &R::drawY, kPositions>)
        .bindNative(L"spriteGetRectDrawWidth", getField<&R::drawWidth>)
        .bindNative(L"spriteSetRectDrawWidth", setField<&R::drawWidth, kPositions>)
        .bindNative(L"spriteGetRectDrawHeight", getField<&R::drawHeight>)
        .bindNative(L"spriteSetRectDrawHeight", setField<&R::drawHeight, kPositions>)
        .bindNative(L"spriteGetRectDrawSize", getSize<&R::drawWidth, &R::drawHeight>)
        .bindNative(L"spriteSetRectDrawSize", setPair<&R::drawWidth, &R::drawHeight, kPositions>)
        .bindNative(L"spriteGetRectDrawPosSize", getPosSize<&R::drawX, &R::drawY, &R::drawWidth, &R::drawHeight>)
        .bindNative(L"spriteSetRectDrawPosSize",
                    setFour<&R::drawX, &R::drawY, &R::drawWidth, &R::drawHeight, kPositions>)
        .bindNative(L"spriteGetRectDrawRotation", getRotation)
        .bindNative(L"spriteSetRectDrawRotation", setRotation)
        .bindNative(L"spriteSetRectMapReverseX", setReverse<SpriteRect::kMapReverseX, kMap>)
        .bindNative(L"spriteSetRectMapReverseY", setReverse<SpriteRect::kMapReverseY, kMap>)
        .bindNative(L"spriteGetRectMapX", getField<&R::mapX>)
        .bindNative(L"spriteSetRectMapX", setField<&R::mapX, kMap>)
        .bindNative(L"spriteGetRectMapY", getField<&R::mapY>)
        .bindNative(L"spriteSetRectMapY", setField<&R::mapY, kMap>)
        .bindNative(L"spriteGetRectMapPos", getPos<&R::mapX, &R::mapY>)
        .bindNative(L"spriteSetRectMapPos", setPair<&R::mapX, &R::mapY, kMap>)
        .bindNative(L"spriteGetRectMapWidth", getField<&R::mapWidth>)
        .bindNative(L"spriteSetRectMapWidth", setField<&R::mapWidth, kMap>)
        .bindNative(L"spriteGetRectMapHeight", getField<&R::mapHeight>)
        .bindNative(L"spriteSetRectMapHeight", setField<&R::mapHeight, kMap>)
        .bindNative(L"spriteGetRectMapSize", getSize<&R::mapWidth, &R::mapHeight>)
        .bindNative(L"spriteSetRectMapSize", setPair<&R::mapWidth, &R::mapHeight, kMap>)
        .bindNative(L"spriteGetRectMapPosSize", getPosSize<&R::mapX, &R::mapY, &R::mapWidth, &R::mapHeight>)
        .bindNative(L"spriteSetRectMapPosSize", setFour<&R::mapX, &R::mapY, &R::mapWidth, &R::mapHeight, kMap>)
        .bindNative(L"spriteSetRectColor", setColor)
        .bindNative(L"spriteSetRectAlpha", setAlpha)
        .bindNative(L"spriteGetRectBlend", getBlend)
        .bindNative(L"spriteSetRectBlend", setBlend);
}
