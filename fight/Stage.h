// The arena of one fight: the stage model with its running animation, the
// stage script, the players' start places, the boxes that bound the players
// and the bullets, the light and fog the fight is drawn with, and a blob
// shadow under each player. Boxes are kept exactly as the script gave them,
// even with a minimum above its maximum. Positions are game units (1/1024
// world unit), angles radians times 1024. Main thread only.
#pragma once

#include <cstdint>

#include "base/DRef.h"
#include "fight/ModelHolder.h"
#include "graphics3d/L3DVertex.h"

class L3DAnimInstance;
class L3DRenderer;
class L3DTexture;
class ScriptContext;
class ScriptObject;

namespace kw {

class Engine;

class Stage {
public:
    enum : uint32_t { kMinX, kMinY, kMinZ, kMaxX, kMaxY, kMaxZ };

    Stage() = default;
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Rebuilds the stage of the engine's stage folder: defaults, the model
    // "main" with its animation "start", then the stage script "main" (its
    // body and "init" run now, so the start places it sets are in force for
    // the players made next). A folder without a script keeps the defaults.
    void setup();
    // Steps the script and advances the model by one frame.
    void step();

    // Every default: start places, boxes, light, fog, the shadow's size law
    // and its corners (opaque white, texture rectangle 0 to 1).
    void setDefaults();
    // Switches the renderer's fog for the stage model: the linear factor
    // (end - d) / (end - start) as a scale per unit and a constant. A fog
    // whose start equals its end is off.
    void applyFog(L3DRenderer& renderer) const;
    // Light direction from lightPos (unchanged for a zero vector), then the
    // stage model.
    void draw(L3DRenderer& renderer) const;
    // Registers the shadow of a player at `at` (game units) as one
    // depth-sorted quad on the movement box's floor; nothing without a
    // shadow texture.
    void drawShadow(L3DRenderer& renderer, const int32_t at[3]);
    // The shadow's size for a player at height `y` (game units).
    float shadowSize(int32_t y) const;

    // Body of stageSetShadow: texture and rectangle (only with a "texName"),
    // colour and size law (keys left out take their defaults). The texture
    // comes through `load` resolved in the stage folder.
    using TextureLoader = zolt::DRef<L3DTexture> (*)(Stage& stage, const wchar_t* name);
    void setShadow(const ScriptObject& table, TextureLoader load);

    // Releases the shadow texture, the animation, the model and the script;
    // nothing once the engine is gone.
    void release();

    Engine* engine = nullptr;
    const wchar_t* folder = nullptr;
    ScriptContext* script = nullptr;  // owned
    int32_t startPos[2][3] = {};
    int32_t startRot[2] = {};
    int32_t moveBox[6] = {};
    int32_t bulletBox[6] = {};
    ModelHolder model;
    zolt::DRef<L3DAnimInstance> anim;
    float lightPos[3] = {};
    float lightColor[4] = {};
    float ambientColor[4] = {};
    uint8_t fogEnabled = 0;
    float fogStart = 0, fogEnd = 0;
    float fogColor[4] = {};
    zolt::DRef<L3DTexture> shadowTexture;
    L3D_RENDERER_VERTEX shadowQuad[4] = {};
    float shadowOffset = 0;  // world units above the movement box's floor
    float shadowScaleBase = 1;
    float shadowScaleRate = 0;  // shrink per world unit of height
    float shadowScaleCut = 1;   // smallest size
};

// The renderer's light direction becomes the stage light's position
// scaled to unit length; a zero (or not finite) vector leaves it unchanged,
// so no NaN reaches the shading. Every model of a fight is drawn under it.
void setLightDirection(L3DRenderer& renderer, const float lightPos[3]);

// Registers the stage natives into a stage script's root table; the stage
// is the script's owner object.
void defineStageNatives(const ScriptObject& root);

}  // namespace kw
