// The per-player 3D camera: registry, modes, input, frustum planes and the
// conversions between world points and screen units.
#include "gui/camera/CameraManager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gui/camera/Camera.h"
#include "gui/display/DisplayInfo.h"
#include "gui/display/GuiLayout.h"
#include "gui/display/SplitScreen.h"
#include "gui/subgame/SubgameView.h"
#include "input/ControllerDeviceState.h"

namespace {

// A one-player view: context 1 runs, and the context maps to player c - 1. It holds slave records
// for players 0 to 3 and a world transform that tests can edit.
class TestView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return 1; }
    // Context 0 and negative contexts map to player 0.
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    int32_t GetCurrentPlayerIndex() const override { return 0; }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t) const override { return nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    // Player indices from 4 up get no record.
    CameraSlaveRecord* GetSlaveRecord(uint32_t p) override { return p < 4 ? &slaves[p] : nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    CameraSlaveRecord     slaves[4];
    SubgameWorldTransform world;
};

// Compares only x, y and z; w is never checked.
void ExpectVector(const Vector4& v, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

class CameraManagerTest : public ::testing::Test {
protected:
    // The manager is created for player 1, so slave mode reads slaves[1]. TearDown also uninstalls
    // any view, so a view from one test does not reach the next.
    void SetUp() override { manager = CameraManager::Create(1); }
    void TearDown() override {
        CameraManager::Destroy(manager);
        SubgameView::Install(nullptr);
    }

    CameraManager* manager = nullptr;
};

TEST_F(CameraManagerTest, DefaultsRegistryAndLifetime) {
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(GetCameraManager(1), manager);
    EXPECT_EQ(manager->mode, CameraManager::kModeDebug);
    EXPECT_EQ(manager->fieldOfView, 1.0f);
    EXPECT_EQ(manager->nearDistance, 1.0f);
    EXPECT_EQ(manager->farDistance, 100.0f);
    EXPECT_EQ(manager->playerIndex, 1);
    ASSERT_NE(manager->camera, nullptr);
    // In debug mode the output pose's translation row has w 0. The captured modes below set it to
    // 1.
    EXPECT_EQ(manager->camera->outputPose.row[3].w, 0.0f);
    ExpectVector(manager->followNormal, 0.0f, 1.0f, 0.0f);
    // Never updated: the first render rebuilds the frustum.
    EXPECT_TRUE(manager->dirty & CameraManager::kDirtyFrustum);

    // Indices outside the registry answer null rather than reading past it.
    for (int32_t index : {-1, 8, 100}) {
        // Both lookup and creation refuse these indices.
        EXPECT_EQ(GetCameraManager(index), nullptr);
        EXPECT_EQ(CameraManager::Create(index), nullptr);
    }
    // Slot 0 was never created, so it is empty.
    EXPECT_EQ(GetCameraManager(0), nullptr);

    // Slot 5 lives beside slot 1; destroying it leaves slot 1 registered.
    CameraManager* other = CameraManager::Create(5);
    EXPECT_EQ(GetCameraManager(5), other);
    CameraManager::Destroy(other);
    EXPECT_EQ(GetCameraManager(5), nullptr);
    EXPECT_EQ(GetCameraManager(1), manager);
}

TEST_F(CameraManagerTest, SlaveModeCopiesTheRecordOnlyWhileAViewExists) {
    manager->position = Vector4(1.0f, 2.0f, 3.0f, 0.0f);
    manager->SetMode(CameraManager::kModeSlave);
    // Clearing the flags shows that Update itself sets the frustum flag, even when it copies
    // nothing.
    manager->dirty = 0;
    manager->Update(0.1f);  // no view: unchanged
    ExpectVector(manager->position, 1.0f, 2.0f, 3.0f);
    EXPECT_TRUE(manager->dirty & CameraManager::kDirtyFrustum);

    TestView view;
    SubgameView::Install(&view);
    // The manager belongs to player 1, so it reads slaves[1].
    view.slaves[1].position = Vector4(5.0f, 6.0f, 7.0f, 1.0f);
    view.slaves[1].orientation.RotateY(0.5f);
    manager->Update(0.1f);
    // The record's w of 1 is copied along with x.
    EXPECT_EQ(manager->position.x, 5.0f);
    EXPECT_EQ(manager->position.w, 1.0f);
    // A tolerance of 0 means the orientation is copied exactly, not recomputed.
    for (int r = 0; r < 3; ++r)
        ExpectVector(manager->orientation.row[r], view.slaves[1].orientation.row[r].x,
                     view.slaves[1].orientation.row[r].y, view.slaves[1].orientation.row[r].z, 0.0f);
}

TEST_F(CameraManagerTest, CapturedModesHoldThePose) {
    for (int32_t mode : {2, 3, 4, 5, 6}) {
        SCOPED_TRACE(mode);
        // Each mode is entered from debug with the same pose, so every capture starts from known
        // values.
        manager->SetMode(CameraManager::kModeDebug);
        manager->position = Vector4(1.0f, -2.0f, 4.0f, 0.0f);
        manager->orientation = Matrix34::Identity();
        manager->orientation.RotateY(0.25f);
        const Matrix34 before = manager->orientation;
        manager->SetMode(mode);
        // Entering a captured mode sets the output pose's translation w to 1 and leaves row 0's w
        // at 0.
        EXPECT_EQ(manager->camera->outputPose.row[3].w, 1.0f);
        EXPECT_EQ(manager->camera->outputPose.row[0].w, 0.0f);
        for (int frame = 0; frame < 3; ++frame) {
            // The follow target moves and turns each frame, and the stick is held, yet the
            // captured pose must not change.
            manager->followPosition = Vector4(10.0f * frame, 0.0f, 0.0f, 0.0f);
            manager->followOrientation.RotateY(1.0f);
            manager->stickInput[0] = 1.0f;
            manager->Update(0.5f);
            ExpectVector(manager->position, 1.0f, -2.0f, 4.0f, 0.0f);
            for (int r = 0; r < 3; ++r)
                ExpectVector(manager->orientation.row[r], before.row[r].x, before.row[r].y, before.row[r].z, 0.0f);
        }
        manager->stickInput[0] = 0.0f;
    }
    // Mode 0 and values outside 0..7 leave the pose alone.
    for (int32_t mode : {0, 8, -3}) {
        // Position stays at the pose set by the last loop, even with the stick held.
        manager->SetMode(mode);
        manager->stickInput[0] = 1.0f;
        manager->Update(0.5f);
        ExpectVector(manager->position, 1.0f, -2.0f, 4.0f, 0.0f);
    }
}

TEST_F(CameraManagerTest, DebugFlightMovesAlongTheLevelBasis) {
    struct Row {
        float sticks[4];
        bool  pitch;
        float x, y, z;
    };
    // Identity orientation: the level basis is the identity.
    const Row rows[] = {
        {{1.0f, 0.0f, 0.0f, 0.0f}, false, 10.0f, 0.0f, 0.0f},
        {{0.5f, 0.0f, 0.0f, 0.0f}, false, 1.25f, 0.0f, 0.0f},
        {{0.0f, -1.0f, 0.0f, 0.0f}, false, 0.0f, 0.0f, 10.0f},   // stick up flies forward
        {{0.0f, 0.0f, 0.0f, -1.0f}, false, 0.0f, 10.0f, 0.0f},   // lift
        {{0.0f, 0.0f, 0.0f, -1.0f}, true, 0.0f, 0.0f, 0.0f},     // pitches instead
    };
    for (const Row& row : rows) {
        // Each row starts from the origin with identity orientation, so its displacement is
        // measured alone.
        manager->position = Vector4();
        manager->orientation = Matrix34::Identity();
        for (int i = 0; i < 4; ++i) manager->stickInput[i] = row.sticks[i];
        manager->pitchModifier = row.pitch;
        manager->Update(0.5f);
        ExpectVector(manager->position, row.x, row.y, row.z);
    }
    // The pitched row turned forward about right: up' = up c + forward n.
    EXPECT_NEAR(manager->orientation.row[1].z, std::sin(-0.5f), 1e-5f);
    EXPECT_NEAR(manager->orientation.row[2].y, -std::sin(-0.5f), 1e-5f);

    // A yaw turns the basis: after turning, full advance follows the new
    // level forward row, which stays horizontal.
    manager->position = Vector4();
    manager->orientation = Matrix34::Identity();
    manager->pitchModifier = false;
    manager->stickInput[0] = manager->stickInput[3] = 0.0f;
    manager->stickInput[1] = -1.0f;
    // Stick 1 drives forward and stick 2 drives yaw at once. The move has length 10, no height and
    // a sizeable x, so the yaw is applied to the basis before the advance.
    manager->stickInput[2] = 1.0f;
    manager->Update(0.5f);
    const float length = std::sqrt(manager->position.x * manager->position.x + manager->position.z * manager->position.z);
    EXPECT_NEAR(length, 10.0f, 1e-4f);
    EXPECT_NEAR(manager->position.y, 0.0f, 1e-6f);
    EXPECT_GT(std::fabs(manager->position.x), 1.0f);
}

TEST_F(CameraManagerTest, HandleInputConsumesThePressOnlyInConstructionMode) {
    ControllerDeviceState record;
    // Sticks 0 to 3 get 0.1, 0.2, 0.3 and 0.4, so stickInput[3] must read 0.4 in every mode.
    for (uint32_t i = 0; i < 4; ++i) record.SetStick(i, 0.1f * static_cast<float>(i + 1));
    for (int32_t mode : {0, 1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(mode);
        manager->SetMode(mode);
        *record.PressedPtr(CameraManager::kPitchButton) = 1;
        *record.HeldPtr(CameraManager::kPitchButton) = static_cast<uint8_t>(mode & 1);
        manager->HandleInput(&record);
        EXPECT_EQ(record.GetButton(CameraManager::kPitchButton), mode == 4 ? 0 : 1);
        EXPECT_EQ(manager->pitchModifier, (mode & 1) != 0);
        EXPECT_FLOAT_EQ(manager->stickInput[3], 0.4f);
    }
    // A null record must be ignored.
    manager->HandleInput(nullptr);  // nothing to read
}

TEST_F(CameraManagerTest, FrustumOfTheIdentityProjection) {
    manager->position = Vector4();
    manager->UpdateFrustum();
    // With an identity projection the frustum is the box 0 ≤ z ≤ 1, |x| ≤ 1, |y| ≤ 1. The near
    // plane has normal -z and d 0, and the other five have d 1.
    EXPECT_EQ(manager->frustum.planeCount, 6);
    EXPECT_FALSE(manager->dirty & CameraManager::kDirtyFrustum);
    const float normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    const float distances[6] = {0, 1, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ExpectVector(manager->frustum.planes[i].normal, normals[i][0], normals[i][1], normals[i][2]);
        EXPECT_NEAR(manager->frustum.planes[i].d, distances[i], 1e-6f);
    }
    // Moved and turned, the box moves with the camera.
    manager->position = Vector4(0.0f, 0.0f, 5.0f, 0.0f);
    // Moved to z = 5, the far plane's d becomes 6. So z 5.5 is inside, and z 4.5 lies in front of
    // the near plane.
    manager->UpdateFrustum();
    EXPECT_NEAR(manager->frustum.planes[1].d, 6.0f, 1e-5f);
    EXPECT_TRUE(manager->frustum.ContainsPoint(Vector4(0.5f, -0.5f, 5.5f, 0.0f)));
    EXPECT_FALSE(manager->frustum.ContainsPoint(Vector4(0.5f, -0.5f, 4.5f, 0.0f)));

    // A singular projection gives the fallback normal and no crash.
    for (Vector4& row : manager->projection.row) row = Vector4();
    manager->UpdateFrustum();
    // A zero projection gives every plane the exact normal (0, 0, 1).
    for (int i = 0; i < 6; ++i) ExpectVector(manager->frustum.planes[i].normal, 0.0f, 0.0f, 1.0f, 0.0f);
}

TEST_F(CameraManagerTest, WorldToScreen) {
    ScreenRect frame;
    GetGuiCellFrame(&frame);
    const float W = frame.max.x - frame.min.x, H = frame.max.y - frame.min.y;
    manager->position = Vector4(1.0f, 2.0f, 3.0f, 0.0f);
    Vector4 out;
    // On the axis at any positive depth: the centre column, half height.
    for (float depth : {0.5f, 3.0f, 250.0f}) {
        manager->WorldToScreenNonSplit(&out, Vector4(1.0f, 2.0f, 3.0f + depth, 0.0f));
        EXPECT_NEAR(out.x, 0.0f, 1e-6f);
        EXPECT_NEAR(out.y, H / 2.0f, 1e-6f);
        EXPECT_NEAR(out.z, H / 2.0f, 1e-6f);
    }
    // At the camera position depth is 0.001; just behind it keeps its sign.
    manager->WorldToScreenNonSplit(&out, Vector4(1.0f + 0.001f * std::tan(0.5f), 2.0f, 3.0f, 0.0f));
    EXPECT_NEAR(out.x, W / 2.0f, 1e-3f);
    // The offset (1, 0, -1) is to the right but behind the camera; the negative depth flips x to
    // the left.
    manager->WorldToScreenNonSplit(&out, Vector4(2.0f, 2.0f, 2.0f, 0.0f));
    EXPECT_LT(out.x, 0.0f);

    // Quarter turn, horizontal field of view, a 4:3 screen: depth 1 and 1 to
    // the right is the right edge; the extent of split mode 0 is 4:3 by default.
    manager->position = Vector4();
    // A quarter-turn field of view has tan(π/4) = 1, so 1 across at depth 1 reaches the edge.
    manager->fieldOfView = 3.14159265f / 2.0f;
    ScreenRect extent;
    GetScreenExtent(&extent, 0, 1, 0);
    const float eW = extent.max.x - extent.min.x, eH = extent.max.y - extent.min.y;
    ASSERT_NEAR(eW / eH, 4.0f / 3.0f, 1e-6f);
    manager->WorldToScreen(&out, Vector4(1.0f, 0.0f, 1.0f, 0.0f), 0, 1, 0);
    EXPECT_NEAR(out.x, eW / 2.0f, 1e-5f);
    EXPECT_NEAR(out.y, eH / 2.0f, 1e-6f);
    // Vertical field of view: depth 1 and 1 up is the top edge.
    manager->fovIsVertical = true;
    manager->WorldToScreen(&out, Vector4(0.0f, 1.0f, 1.0f, 0.0f), 0, 1, 0);
    EXPECT_NEAR(out.y, eH, 1e-5f);
    EXPECT_NEAR(out.z, 0.0f, 1e-5f);
}

TEST_F(CameraManagerTest, WideScreensKeepTheVerticalExtentOfFourByThree) {
    // Every split cell, narrow and wide: a point at depth 1 and 1 to the
    // right lands at W / 2 / k.
    manager->position = Vector4();
    manager->fieldOfView = 3.14159265f / 2.0f;
    for (int32_t mode = 0; mode <= 7; ++mode) {
        for (uint32_t count = 1; count <= 4; ++count) {
            ScreenRect extent;
            GetScreenExtent(&extent, mode, count, 0);
            const float W = extent.max.x - extent.min.x, H = extent.max.y - extent.min.y, a = W / H;
            // Wider than 4:3, k = 0.75·a shrinks x to keep the 4:3 vertical extent. For 16:9, a ≈
            // 1.778 gives k ≈ 1.333, and x = 0.375·W.
            const float k = a <= 1.3333334f ? 1.0f : 0.75f * a;
            Vector4 out;
            manager->WorldToScreen(&out, Vector4(1.0f, 0.0f, 1.0f, 0.0f), mode, count, 0);
            EXPECT_NEAR(out.x, W / 2.0f / k, 1e-5f) << mode << " " << count;
        }
    }
}

TEST_F(CameraManagerTest, ScreenToWorldRay) {
    manager->position = Vector4(1.0f, 2.0f, 3.0f, 0.0f);
    manager->orientation = Matrix34::Identity();
    manager->orientation.RotateY(0.3f);
    Matrix44 ray;
    // With 4.0 as the last argument, the ray origin sits 0.25 along the forward row, the
    // reciprocal.
    manager->ScreenToWorldNonSplit(&ray, Vector4(0.0f, 0.5f, 0.0f, 0.0f), 4.0f);
    for (int r = 0; r < 3; ++r) {
        ExpectVector(ray.row[r], manager->orientation.row[r].x, manager->orientation.row[r].y,
                     manager->orientation.row[r].z, 1e-6f);
        EXPECT_EQ(ray.row[r].w, 0.0f);
    }
    const Vector4 expected = manager->position + manager->orientation.row[2] * 0.25f;
    ExpectVector(ray.row[3], expected.x, expected.y, expected.z, 1e-6f);
    EXPECT_EQ(ray.row[3].w, 1.0f);

    // Right of centre turns the ray to the right; above centre, upwards.
    manager->orientation = Matrix34::Identity();
    // The expected angles are half the offset from the centre: 0.5 to the right gives 0.25 rad,
    // and 0.4 above (0.9) gives 0.2 rad.
    manager->ScreenToWorldNonSplit(&ray, Vector4(0.5f, 0.5f, 0.0f, 0.0f), 1.0f);
    EXPECT_NEAR(ray.row[2].x, std::sin(0.25f), 1e-4f);
    manager->ScreenToWorldNonSplit(&ray, Vector4(0.0f, 0.9f, 0.0f, 0.0f), 1.0f);
    EXPECT_NEAR(ray.row[2].y, std::sin(0.2f), 1e-4f);
}

}  // namespace
