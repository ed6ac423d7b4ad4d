#include "fight/Guide.h"

#include "app/ScriptContext.h"
#include "app/SpriteManager.h"
#include "app/SpriteNatives.h"
#include "fight/KwEngine.h"
#include "fight/SystemNatives.h"

namespace kw {

Guide::~Guide()
{
    release();
}

void Guide::setup()
{
    delete script;
    script = nullptr;
    if (sprites) {
        sprites->release();
        delete sprites;
        sprites = nullptr;
    }
    if (!engine || !engine->scripts)
        return;
    sprites = new SpriteManager();
    sprites->init(engine->system);
    script = new ScriptContext(*engine->scripts);
    defineGuideNatives(*script);
    ::Engine* host = engine;
    script->loadInFolder(target == kSystemTarget ? L"guideSystem" : L"guidePlayer", engine->currentSystemFolder,
                         host, this);
}

void Guide::step()
{
    if (script)
        script->step();
}

void Guide::draw()
{
    if (sprites)
        sprites->draw();
}

void Guide::release()
{
    delete script;
    script = nullptr;
    if (sprites) {
        sprites->release();
        delete sprites;
        sprites = nullptr;
    }
    engine = nullptr;
}

void defineGuideNatives(ScriptContext& context)
{
    defineSpriteNatives(context.getRootTable());
    defineCommonNatives(context);
}

}  // namespace kw
