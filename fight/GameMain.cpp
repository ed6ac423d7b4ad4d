// The game program's top, compiled into each game program rather than into
// the fight library: the Windows entry point runs the application with the
// scene engine of the folder "start" as its first engine.
#include <windows.h>

#include "app/AppEntry.h"
#include "app/AppMain.h"
#include "app/ScriptContext.h"
#include "fight/SimpleEngine.h"

namespace {

::Engine* FirstScene(System* system)
{
    simple::Engine* engine = new simple::Engine();
    Engine::attach(system, engine);
    engine->folder = engine->scripts->internFolder(L"start");
    return engine;
}

int GameMain()
{
    return AppMain(&FirstScene);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int show)
{
    return appEntry(instance, commandLine, show, &GameMain);
}
