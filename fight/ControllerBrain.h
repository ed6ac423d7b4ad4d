// The computer opponent: a controller whose buttons come from a script, the
// "brain" of the folder the prepare table names. The brain looks at both
// players, the stage and the bullets through read-only natives and sets the
// sixteen button values every frame; the player it drives reads the same
// event, held and intr flags as from a person. Main thread only.
#pragma once

#include <cstdint>

#include "fight/Controller.h"

class ScriptContext;
struct ZurRandom;

namespace kw {

class Engine;

class ControllerBrain : public Controller {
public:
    // The folder is interned in the engine's script list; no script yet.
    ControllerBrain(uint32_t recordKind, Engine* owner, const wchar_t* brainFolder, int32_t brainLevel,
                    uint32_t playerIndex);
    ~ControllerBrain() override;

    // Unbinds (engine, folder, level cleared, player 2) and deletes the
    // script and the generator; then the recording goes.
    void release() override;
    ControllerKind getKind() const override { return ControllerKind::Brain; }
    // With the engine's task latch on: values cleared, the brain steps, the
    // flags follow from the values. Records the frame.
    void refresh() override;

    // Seeds the brain's generator from the fight's seed and the player, then
    // loads the brain's "main" (its body and "init" run here); called once
    // every player exists.
    void start();

    Engine* engine = nullptr;
    const wchar_t* folder = nullptr;
    int32_t level = 0;
    uint32_t player = 2;
    bool previousHeld[kControllerButtons] = {};
    float previousValue[kControllerButtons] = {};
    ScriptContext* script = nullptr;  // owned
    // The brain's own random numbers. A replay runs no brain, so a brain that
    // drew from the fight's generator would shift every later draw of the
    // fight (scoretip launches, bullet turns) and the replay would leave the
    // recorded fight. Owned; freed with free().
    ZurRandom* random = nullptr;
};

// The brain script's natives: the common natives (whose random numbers come
// from the brain's own generator and whose writer of the system parameters is
// a script error: a replay runs no brain, so nothing a brain does may change
// the fight), then the read-only views of the players, bullets and stage and
// ctrlSetValue. The calling context's
// owner is the ControllerBrain and its host the engine. Buttons must be 0
// to 15 and players an existing 0 or 1; anything else is a script error.
void defineBrainNatives(ScriptContext& context);

}  // namespace kw
