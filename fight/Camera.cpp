/*
 * Holds a camera's view and projection matrices and runs the per-player camera script that sets
 * them. Camera keeps the full projection together with the parameters it was built from.
 * getMatrices can therefore build a half-aspect variant on demand and cache it until the kind
 * asked for or the perspective changes. CameraPlayer owns a ScriptContext: start resets the
 * matrices, creates the context, binds the natives and loads the script with this camera as owner.
 * refresh steps the script, and the natives find the camera again through the context's owner.
 */
#include "fight/Camera.h"

#include <cmath>

#include "app/ScriptBind.h"
#include "app/ScriptContext.h"
#include "app/SingleFloat.h"
#include "fight/KwEngine.h"
#include "fight/Player.h"
#include "fight/Unit.h"
#include "fight/SystemNatives.h"

namespace kw {

namespace {

constexpr float kDefaultFov = 0.7853982f;  // pi / 4
// 4:3.
constexpr float kDefaultAspect = 1.3333334f;

float dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const float a[3], const float b[3], float out[3])
{
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Scales v to unit length; false (v untouched) when its length is 0 or not
// finite, so no NaN reaches a matrix.
bool normalise(float v[3])
{
    float length = std::sqrt(dot(v, v));
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        v[i] /= length;
    return true;
}

// The camera whose script calls: the owner of every camera context.
Camera* cameraOf(HSQUIRRELVM vm)
{
    ScriptContext* context = ScriptContext::fromVm(vm);
    // The owner is the camera that start passed when it loaded the script.
    return context ? static_cast<Camera*>(context->foreign().owner) : nullptr;
}

void cameraSetPerspective(HSQUIRRELVM vm, float degrees, float aspect, float nearPlane, float farPlane)
{
    // Scripts give the field of view in degrees.
    if (Camera* camera = cameraOf(vm))
        camera->setPerspective(degrees * kRadiansPerDegree, aspect, nearPlane, farPlane);
}

void cameraSetView(HSQUIRRELVM vm, ScriptObject eye, ScriptObject target, ScriptObject up)
{
    Camera* camera = cameraOf(vm);
    // A value that is no Vec3 has been reported by its reader.
    const float* e = eye.getVec3();
    // Each later read is skipped after a failure, so only the first bad value is reported.
    const float* t = e ? target.getVec3() : nullptr;
    const float* u = t ? up.getVec3() : nullptr;
    if (camera && u)
        camera->setView(e, t, u);
}

int32_t cameraGetPlayerId(HSQUIRRELVM vm)
{
    Camera* camera = cameraOf(vm);
    return camera ? camera->player : 0;
}

}  // namespace

void perspectiveRH(LMat& out, float fovRadians, float aspectRatio, float nearPlane, float farPlane)
{
    // s is cot(fov / 2); pi/4 gives s ≈ 2.414 and, at 4:3, m[0][0] ≈ 1.81.
    float s = 1.0f / std::tan(fovRadians * 0.5f);
    out = LMat{};
    out.m[0][0] = s / aspectRatio;
    out.m[1][1] = s;
    // With row vectors, view depth -near maps to 0 and -far maps to 1 after the divide by w = -z.
    out.m[2][2] = farPlane / (nearPlane - farPlane);
    out.m[2][3] = -1.0f;
    out.m[3][2] = nearPlane * farPlane / (nearPlane - farPlane);
}

Camera::~Camera()
{
    engine = nullptr;
}

void Camera::release()
{
    engine = nullptr;
}

void Camera::init(Engine* owner, int32_t playerIndex)
{
    engine = owner;
    player = playerIndex;
    // Starts with a near plane at 1 and a far plane at 100.
    setPerspective(kDefaultFov, kDefaultAspect, 1.0f, 100.0f);
    view = LMat::Identity();
}

void Camera::setPerspective(float fovRadians, float aspectRatio, float nearPlane, float farPlane)
{
    perspectiveRH(projection, fovRadians, aspectRatio, nearPlane, farPlane);
    fov = fovRadians;
    aspect = aspectRatio;
    nearZ = nearPlane;
    farZ = farPlane;
    // Invalidates the cache so that the next getMatrices rebuilds the projection.
    cachedKind = kKindNone;
}

void Camera::setView(const float eye[3], const float target[3], const float up[3])
{
    float u[3] = {up[0], up[1], up[2]};
    // z points from the target to the eye, so the camera looks along -z.
    float z[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    if (!normalise(u) || !normalise(z))
        return;
    float x[3];
    cross(u, z, x);
    // An up vector parallel to the view direction gives a zero x, and the view is then kept as it
    // was.
    if (!normalise(x))
        return;
    float y[3];
    // Already unit length, since z and x are unit and perpendicular.
    cross(z, x, y);
    LMat m;
    // The basis vectors go into columns because points are row vectors.
    for (int i = 0; i < 3; ++i) {
        m.m[i][0] = x[i];
        m.m[i][1] = y[i];
        m.m[i][2] = z[i];
        m.m[i][3] = 0.0f;
    }
    // Moves the eye to the origin in camera space.
    m.m[3][0] = -dot(x, eye);
    m.m[3][1] = -dot(y, eye);
    m.m[3][2] = -dot(z, eye);
    m.m[3][3] = 1.0f;
    view = m;
}

void Camera::getMatrices(int32_t kind, LMat& viewOut, LMat& projectionOut)
{
    if (kind != cachedKind) {
        if (kind == kKindFull)
            cachedProjection = projection;
        else if (kind == kKindHalf)
            perspectiveRH(cachedProjection, fov, aspect * 0.5f, nearZ, farZ);
        cachedKind = kind;
    }
    projectionOut = cachedProjection;
    viewOut = view;
}

void Camera::project(const float point[3], float out[3]) const
{
    LMat m;
    // View first, then projection, matching the row-vector product below.
    LMat::Multiply(view, projection, m);
    float h[4];
    for (int c = 0; c < 4; ++c)
        h[c] = point[0] * m.m[0][c] + point[1] * m.m[1][c] + point[2] * m.m[2][c] + m.m[3][c];
    // A point with w of zero or not finite projects to the origin instead of dividing.
    if (h[3] == 0.0f || !std::isfinite(h[3])) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    for (int c = 0; c < 3; ++c)
        out[c] = h[c] / h[3];
}

CameraPlayer::~CameraPlayer()
{
    delete script;
    script = nullptr;
}

void CameraPlayer::release()
{
    delete script;
    script = nullptr;
    // Deletes the script before the base class clears engine.
    Camera::release();
}

void CameraPlayer::refresh()
{
    if (script)
        script->step();
}

void CameraPlayer::start()
{
    delete script;
    script = nullptr;
    // Uses a near plane of 0.1, where init uses 1.
    setPerspective(kDefaultFov, kDefaultAspect, 0.1f, 100.0f);
    const float eye[3] = {1.0f, 2.0f, 5.0f};
    const float target[3] = {0.0f, 0.0f, 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    setView(eye, target, up);
    // Without an engine or its script host, the camera keeps these defaults and runs no script.
    if (!engine || !engine->scripts)
        return;
    script = new ScriptContext(*engine->scripts);
    defineCameraNatives(*script);
    ::Engine* host = engine;
    // Passes this camera as owner, which is what cameraOf later casts back.
    script->loadInFolder(L"camera", engine->currentSystemFolder, host, static_cast<Camera*>(this));
}

void defineCameraNatives(ScriptContext& context)
{
    defineCommonNatives(context);
    context.getRootTable()
        .bindNative(L"cameraSetPerspective", &cameraSetPerspective)
        .bindNative(L"cameraSetView", &cameraSetView)
        .bindNative(L"cameraGetPlayerId", &cameraGetPlayerId)
        .bindNative(L"playerGetParameterValue", &fightnatives::playerGetParameterValue)
        .bindNative(L"playerSetParameterValue", &fightnatives::playerSetParameterValue)
        .bindNative(L"playerGetCollMove", &fightnatives::playerGetCollMove)
        .bindNative(L"playerGetPos", &fightnatives::playerGetPos)
        .bindNative(L"playerGetRot", &fightnatives::playerGetRot);
}

}  // namespace kw
