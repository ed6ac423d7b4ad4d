// The scene engine: every screen that is not a fight (the first screen from
// "start", titles, menus, selections). One script with 2D sprites,
// background music, one group of sound effects and the System's four input
// slots; no 3D scene. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/Engine.h"
#include "sound/LSeManager.h"

class Controller;
class ScriptContext;
class SpriteManager;

namespace simple {

class Engine : public ::Engine {
public:
    static constexpr uint32_t kControllers = 4;

    // Empty; the creator attaches the engine and sets its folder.
    Engine();
    // Releases what the set-up built (nothing before it ran): the script,
    // the sound group, the controllers, the sprites.
    ~Engine() override;

    // 60 frames per second, the seed (shared in a network game), a
    // controller on each input slot that holds a device, then restart.
    void setupResources() override;
    // Refreshes the controllers, then steps the script.
    void update() override;
    void draw() override;
    // Rebuilds sprites, the group "seList" of the folder and the script,
    // whose "main" runs at once when it exists.
    void restart();

    const wchar_t* folder = nullptr;         // interned folder
    const wchar_t* currentFolder = nullptr;  // set at set-up; the "set up" mark
    // In the order the set-up makes them; members go in the reverse order.
    std::unique_ptr<SpriteManager> spriteManager;
    LSeManager::_GROUPINFO* seGroup = nullptr;
    std::unique_ptr<Controller> controllers[kControllers];
    std::unique_ptr<ScriptContext> script;

private:
    void dropGroup();
};

}  // namespace simple

class ScriptContext;
// The scene script's natives: the sprite natives, the global natives, then
// the scene's own (engine, sprite creation, input, controllers, music). The
// sprite-creating natives make their objects in `sprites` with image names
// taken in `folder` (interned, outliving the context); without a manager
// they are left out.
void defineSceneNatives(ScriptContext& context, SpriteManager* sprites = nullptr, const wchar_t* folder = nullptr);
