// The game program's top, compiled into each game program rather than into
// the fight library: the Windows entry point runs the application with the
// scene engine of the folder "start" as its first engine.
#include <memory>

#include <windows.h>

#include "app/AppEntry.h"
#include "app/AppMain.h"
#include "app/ScriptContext.h"
#include "fight/SimpleEngine.h"

namespace {

::Engine* FirstScene(System* system)
{
    // Held until it is handed over, so a failure on the way frees it.
    auto engine = std::make_unique<simple::Engine>();
    Engine::attach(system, engine.get());
    engine->folder = engine->scripts->internFolder(L"start");
    return engine.release();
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
