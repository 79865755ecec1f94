// One player's 3D camera: the pose (position and right, up, forward rows),
// the field of view, the mode that moves the pose each frame, the follow
// target scripts set, the sticks of the debug flight and the view-frustum
// planes. Managers live in a process-wide registry of eight slots; slot i
// holds player i's manager.
#pragma once
#include <cstdint>

#include "core/math/Matrix34.h"
#include "core/math/Matrix44.h"
#include "core/math/Vector4.h"
#include "render/cull/ConvexPlaneSet.h"

struct Camera;
class ControllerDeviceState;

class CameraManager {
public:
    enum : int32_t {
        kModeNone = 0,
        kModeSlave = 1,
        kModeFollow = 2,
        kModeFollowAlt = 3,
        kModeConstruction = 4,
        kModeCaptureA = 5,
        kModeCaptureB = 6,
        kModeDebug = 7,
    };
    static constexpr uint16_t kDirtyFrustum = 1;
    static constexpr int32_t kRegistrySize = 8;
    // The mapped button that consumes its press in construction mode and
    // pitches instead of lifting in the debug flight.
    static constexpr uint32_t kPitchButton = 9;
    static constexpr float kDebugSpeed = 20.0f;

    Vector4  position;
    Matrix34 orientation = Matrix34::Identity();
    float    fieldOfView = 1.0f;
    Vector4  followPosition;
    Matrix34 followOrientation = Matrix34::Identity();
    Vector4  followNormal = {0.0f, 1.0f, 0.0f, 0.0f};
    float    stickInput[4] = {};
    bool     pitchModifier = false;
    bool     fovIsVertical = false;
    int32_t  mode = kModeDebug;
    float    nearDistance = 1.0f;
    float    farDistance = 100.0f;
    Matrix44 projection = Matrix44::Identity();
    ConvexPlaneSet frustum;
    uint16_t dirty = kDirtyFrustum;
    int32_t  playerIndex = 0;
    Camera*  camera = nullptr;

    // A manager from MemAlloc with its camera, placed in registry slot
    // playerIndex (0..7); null for an index outside the registry or when
    // memory runs out.
    static CameraManager* Create(int32_t playerIndex);
    // Deletes the camera, clears the registry slot and frees the manager.
    static void Destroy(CameraManager* manager);

    // Modes 2 to 6 first capture the current pose into the camera.
    void SetMode(int32_t newMode);
    void Update(float dt);
    // The sticks, the construction-mode press of the pitch button and the
    // pitch modifier from its held byte. A null record changes nothing.
    void HandleInput(ControllerDeviceState* record);
    void UpdateFrustum();
    // out = position + t.x right + t.y up + t.z forward, t = point x matrix.
    void TransformPoint(Vector4* out, const Vector4& point, const Matrix44& matrix) const;

    // Screen position of a world point in a split cell: x from -W/2 to W/2,
    // y from 0 (bottom) to H, z = H - y.
    void WorldToScreen(Vector4* out, const Vector4& point, int32_t splitMode, uint32_t playerCount,
                       uint32_t playerIndex) const;
    // The same on the whole-screen GUI cell frame.
    void WorldToScreenNonSplit(Vector4* out, const Vector4& point) const;
    // The ray through screen point (x, y): rows right, up, forward and a
    // point near / depthDivisor along it.
    void ScreenToWorldNonSplit(Matrix44* out, const Vector4& screenPoint, float depthDivisor) const;

private:
    explicit CameraManager(int32_t index) : playerIndex(index) {}
    ~CameraManager();
    void CapturePose();
    void ApplyCapturedPose();
    void UpdateDebugFlight(float dt);
    void ProjectToScreen(Vector4* out, const Vector4& point, float width, float height) const;
};

// The manager of registry slot playerIndex; null when empty or outside 0..7.
CameraManager* GetCameraManager(int32_t playerIndex);
