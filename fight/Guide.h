// Guides: the heads-up display of a fight. Scripts that draw sprites over the
// 3D scene: one system guide over the whole screen and one view guide inside
// each drawn view. Each guide owns its sprite manager and its script. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>

class ScriptContext;
class SpriteManager;

namespace kw {

class Engine;

class Guide {
public:
    // The system guide's target.
    static constexpr int32_t kSystemTarget = 2;

    Guide(Engine* owner, int32_t viewTarget);
    ~Guide();  // the script, then the sprite manager
    Guide(const Guide&) = delete;
    Guide& operator=(const Guide&) = delete;

    // Replaces the sprite manager and the script: "guideSystem" of the
    // engine's system folder for the system guide, "guidePlayer" otherwise,
    // loaded with the guide natives (its body and "init" run here).
    void setup();
    // Steps the script, if any.
    void step();
    // Draws the guide's sprites, if any.
    void draw();
    // Deletes the script, releases and deletes the sprite manager, clears
    // the engine. Safe to call more than once.
    void release();

    Engine* engine = nullptr;
    int32_t target = kSystemTarget;
    std::unique_ptr<SpriteManager> sprites;
    std::unique_ptr<ScriptContext> script;  // goes before the sprites it draws with

private:
    // Deletes the script, then releases and deletes the sprite manager; the
    // engine stays.
    void drop();
};

// Registers the guide script's natives (sprites, the common natives, the
// guide's view of the fight) into a guide's context.
void defineGuideNatives(ScriptContext& context);

}  // namespace kw
