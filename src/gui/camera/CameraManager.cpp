/*
 * Keeps one camera manager per player in a registry and moves its position and orientation
 * according to its mode. The pose is copied from the view's slave record, restored from or
 * captured into the owned Camera's pose, or flown freely from stick input. HandleInput stores the
 * sticks and the pitch button state that UpdateDebugFlight reads. Create and Update set the
 * frustum dirty bit, and UpdateFrustum rebuilds the six planes from the projection and the current
 * pose and then clears it.
 */
#include "gui/camera/CameraManager.h"

#include <cmath>
#include <new>

#include "core/mem/fMemory.h"
#include "gui/camera/Camera.h"
#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"
#include "render/f3dx/f3dxPlane.h"

namespace {

CameraManager* g_registry[CameraManager::kRegistrySize] = {};

// Cubing keeps the stick's sign and softens small deflections, so 0.5 gives 0.125.
float Cube(float x) { return x * x * x; }

}  // namespace

CameraManager* GetCameraManager(int32_t playerIndex) {
    if (playerIndex < 0 || playerIndex >= CameraManager::kRegistrySize) return nullptr;
    return g_registry[playerIndex];
}

CameraManager* CameraManager::Create(int32_t playerIndex) {
    if (playerIndex < 0 || playerIndex >= kRegistrySize) return nullptr;
    void* block = MemAlloc(sizeof(CameraManager));
    if (!block) return nullptr;
    CameraManager* manager = new (block) CameraManager(playerIndex);
    void* cameraBlock = MemAlloc(sizeof(Camera));
    // If the Camera cannot be allocated, the manager is still made with a null camera, and the
    // pose capture and apply methods then do nothing.
    manager->camera = cameraBlock ? new (cameraBlock) Camera : nullptr;
    g_registry[playerIndex] = manager;
    manager->dirty |= kDirtyFrustum;
    return manager;
}

void CameraManager::Destroy(CameraManager* manager) {
    if (!manager) return;
    manager->~CameraManager();
    MemFree(manager);
}

CameraManager::~CameraManager() {
    if (camera) {
        camera->~Camera();
        MemFree(camera);
        camera = nullptr;
    }
    // The registry slot is cleared only while it still points at this manager.
    if (g_registry[playerIndex] == this) g_registry[playerIndex] = nullptr;
}

void CameraManager::CapturePose() {
    if (!camera) return;
    Matrix44& pose = camera->outputPose;
    for (int i = 0; i < 3; ++i) {
        pose.row[i] = orientation.row[i];
        pose.row[i].w = 0.0f;
    }
    pose.row[3] = position;
    pose.row[3].w = 1.0f;
}

void CameraManager::ApplyCapturedPose() {
    if (!camera) return;
    const Matrix44& pose = camera->outputPose;
    position = pose.row[3];
    for (int i = 0; i < 3; ++i) orientation.row[i] = pose.row[i];
}

void CameraManager::SetMode(int32_t newMode) {
    // Switching to any mode numbered from kModeFollow to kModeCaptureB captures the current pose
    // first, so those modes start from where the camera was.
    if (newMode >= kModeFollow && newMode <= kModeCaptureB) CapturePose();
    mode = newMode;
}

void CameraManager::Update(float dt) {
    switch (mode) {
        case kModeSlave:
            if (SubgameView* view = SubgameView::Get()) {
                // Without a view or a slave record for this player, the pose stays as it was.
                if (const CameraSlaveRecord* slave = view->GetSlaveRecord(static_cast<uint32_t>(playerIndex))) {
                    position = slave->position;
                    orientation = slave->orientation;
                }
            }
            break;
        case kModeFollow:
        case kModeFollowAlt:
        case kModeConstruction:
            ApplyCapturedPose();
            break;
        case kModeCaptureA:
        case kModeCaptureB:
            // The capture and apply round trip leaves the orientation rows with w = 0 and the
            // position with w = 1.
            CapturePose();
            ApplyCapturedPose();
            break;
        case kModeDebug:
            UpdateDebugFlight(dt);
            break;
        default:
            break;
    }
    // Every update marks the frustum dirty, whatever the mode, unknown modes included.
    dirty |= kDirtyFrustum;
}

void CameraManager::UpdateDebugFlight(float dt) {
    const float strafeStick = stickInput[0], advanceStick = stickInput[1];
    const float turnStick = stickInput[2], pitchStick = stickInput[3];

    // The turn stick yaws the camera by -turn³ · dt.
    orientation.RotateY(-Cube(turnStick) * dt);
    if (pitchModifier) {
        const float p = Cube(pitchStick) * dt;
        const float c = std::cos(p), n = std::sin(p);
        const Vector4 up = orientation.row[1], forward = orientation.row[2];
        // While the pitch modifier is held, the pitch stick rotates up and forward into each other
        // by the angle p. Without the modifier, the same stick lifts the camera instead.
        orientation.row[1] = up * c + forward * n;
        orientation.row[2] = forward * c - up * n;
    }
    Matrix34 level;
    // Movement uses a frame built from world up and the current forward row, not the pitched
    // orientation.
    level.SetFromAxisYX(Vector4(0.0f, 1.0f, 0.0f, 0.0f), orientation.row[2]);

    const float strafe = Cube(strafeStick);
    const float lift = pitchModifier ? 0.0f : -Cube(pitchStick);
    const float advance = -Cube(advanceStick);
    const Vector4 move = level.row[0] * strafe + level.row[1] * lift + level.row[2] * advance;
    // A full advance stick of -1 gives advance = 1 along the frame's forward row, scaled by
    // kDebugSpeed · dt.
    position = position + move * (kDebugSpeed * dt);
}

void CameraManager::HandleInput(ControllerDeviceState* record) {
    if (!record) return;
    for (uint32_t i = 0; i < 4; ++i) stickInput[i] = record->GetStick(i);
    if (mode == kModeConstruction) {
        // In construction mode the pitch button's press flag is cleared in the record, so later
        // readers of the record do not see that press.
        if (uint8_t* pressed = record->PressedPtr(kPitchButton); pressed && *pressed) *pressed = 0;
    }
    pitchModifier = record->IsHeld(kPitchButton);
}

void CameraManager::TransformPoint(Vector4* out, const Vector4& point, const Matrix44& matrix) const {
    const Vector4 t = TransformVector4(point, matrix);
    *out = position + orientation.row[0] * t.x + orientation.row[1] * t.y + orientation.row[2] * t.z;
}

void CameraManager::UpdateFrustum() {
    // wn and wf are the clip w at the near and far distances, read from the projection's w column.
    // The clip corners are scaled by them so the inverse gives view-space points. With row[2].w =
    // 1 and row[3].w = 0, wn equals nearDistance.
    const float wn = nearDistance * projection.row[2].w + projection.row[3].w;
    const float wf = farDistance * projection.row[2].w + projection.row[3].w;
    const Matrix44 inverse = Matrix44Inverse(projection);

    // Corner index: bit 0 the x sign (+), bit 1 the y sign (+).
    Vector4 nearCorner[4], farCorner[4];
    for (int i = 0; i < 4; ++i) {
        const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f;
        // Near corners use clip z 0 and far corners use z = w, so the far corners land at depth 1.
        TransformPoint(&nearCorner[i], Vector4(sx * wn, sy * wn, 0.0f, wn), inverse);
        TransformPoint(&farCorner[i], Vector4(sx * wf, sy * wf, wf, wf), inverse);
    }
    enum { MM = 0, PM = 1, MP = 2, PP = 3 };
    const Vector4* N = nearCorner;
    const Vector4* F = farCorner;
    // The order of each triple sets which way f3dxPlane::FromPoints points that plane's normal.
    const Vector4* triples[6][3] = {
        {&N[MM], &N[MP], &N[PM]},  // near
        {&F[PM], &F[PP], &F[MM]},  // far
        {&F[MM], &F[MP], &N[MM]},  // left
        {&N[PM], &N[PP], &F[PM]},  // right
        {&N[MP], &F[MP], &N[PP]},  // top
        {&F[MM], &N[MM], &F[PM]},  // bottom
    };
    for (int i = 0; i < 6; ++i) {
        const Vector4 plane = f3dxPlane::FromPoints(*triples[i][0], *triples[i][1], *triples[i][2]);
        frustum.planes[i].normal = Vector4(plane.x, plane.y, plane.z, 0.0f);
        frustum.planes[i].d = plane.w;
    }
    frustum.planeCount = 6;
    // Only the frustum bit is cleared, and any other dirty bits stay set.
    dirty &= static_cast<uint16_t>(~kDirtyFrustum);
}
