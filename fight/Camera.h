// Cameras of the fighting engine: one per player, giving the view and
// projection matrices of that player's view. A scripted camera runs the
// system folder's "camera" script and places itself every frame through the
// camera natives; a fixed camera keeps its initial matrices. Matrices are row
// vectors with the translation in the last row, right-handed. Main thread only.
#pragma once

#include <cstdint>

#include "graphics3d/L3DMath.h"

class ScriptContext;

namespace kw {

class Engine;

class Camera {
public:
    // View kinds of getMatrices.
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindFull = 1;
    static constexpr int32_t kKindHalf = 2;

    Camera() = default;
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Drops what the camera holds; the engine pointer is cleared.
    virtual void release();
    // Kept for the layout of the camera classes; does nothing.
    virtual void idle() {}
    // Once per frame; a fixed camera does nothing.
    virtual void refresh() {}

    // Engine and player stored; the projection at 45 degrees, aspect 4/3,
    // planes 1 and 100; the view the identity.
    void init(Engine* owner, int32_t playerIndex);
    // The right-handed look-at view. Eye equal to target, a zero up or an up
    // along the viewing direction keeps the previous view.
    void setView(const float eye[3], const float target[3], const float up[3]);
    // The base projection with these values (fov in radians); the cached
    // projection is made again on the next request.
    void setPerspective(float fovRadians, float aspectRatio, float nearPlane, float farPlane);
    // View and projection for a full-width view (kind 1, the base
    // projection) or one of two half-width views (kind 2, half the aspect).
    // Another kind returns the cached projection as it stands.
    void getMatrices(int32_t kind, LMat& viewOut, LMat& projectionOut);
    // A world point through the view and the base (full-width) projection,
    // divided by w: x and y run from -1 to 1 across the view, y upwards, z
    // is the depth. A point with w 0 (in the eye's plane) gives 0, 0, 0.
    void project(const float point[3], float out[3]) const;

    Engine* engine = nullptr;
    int32_t player = 0;
    LMat projection = {};
    float fov = 0.0f;
    float aspect = 0.0f;
    float nearZ = 0.0f;
    float farZ = 0.0f;
    int32_t cachedKind = kKindNone;
    LMat cachedProjection = {};
    LMat view = {};
};

// A camera that keeps its initial matrices.
class CameraNone : public Camera {};

// A camera placed by the "camera" script.
class CameraPlayer : public Camera {
public:
    ~CameraPlayer() override;
    void release() override;
    // Steps the camera script.
    void refresh() override;
    // Replaces the script: the projection at 45 degrees, aspect 4/3, planes
    // 0.1 and 100, the view from (1, 2, 5) at the origin with Y up, then the
    // script "camera" of the engine's system folder loaded with the camera
    // natives (its body and "init" run here).
    void start();

    ScriptContext* script = nullptr;
};

// The right-handed perspective projection; s = cot(fov / 2).
void perspectiveRH(LMat& out, float fovRadians, float aspectRatio, float nearPlane, float farPlane);

// The camera script's natives: the common natives, then the camera's own.
void defineCameraNatives(ScriptContext& context);

}  // namespace kw
