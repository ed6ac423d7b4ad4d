#include "fight/ControllerBrain.h"

#include "app/ScriptContext.h"
#include "fight/KwEngine.h"

namespace kw {

ControllerBrain::ControllerBrain(uint32_t recordKind, Engine* owner, const wchar_t* brainFolder, int32_t brainLevel,
                                 uint32_t playerIndex)
    : Controller(recordKind), engine(owner), level(brainLevel), player(playerIndex)
{
    if (engine && engine->scripts && brainFolder)
        folder = engine->scripts->internFolder(brainFolder);
}

ControllerBrain::~ControllerBrain()
{
    release();
}

void ControllerBrain::release()
{
    delete script;
    script = nullptr;
    engine = nullptr;
    folder = nullptr;
    level = 0;
    player = 2;
    Controller::release();
}

void ControllerBrain::refresh()
{
    record();
}

void ControllerBrain::start()
{
}

}  // namespace kw
