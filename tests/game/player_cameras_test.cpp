// The players' cameras as the installed services make them: the play
// mode's managers and 2D cameras, the subgame's slave start and the render
// camera of the frame step.
#include <gtest/gtest.h>

#include "game/app/App.h"
#include "game/app/GameServices.h"
#include "game/mode/PlayGameMode.h"
#include "game/state/GameState.h"
#include "game/state/SubgameSetup.h"
#include "game/subgame/SubGame.h"
#include "gui/camera/Camera2D.h"
#include "gui/camera/CameraManager.h"
#include "support/GameFlowFixture.h"
#include "support/SubgameFixture.h"

namespace {

// Player 1 shows in view 0; its camera is the one of index 0.
class ViewSubgame : public SubGame {
public:
    int32_t GetPlayerForView(int32_t view) const override { return view == 0 ? 1 : -1; }
    int32_t GetPlayerIndex(int32_t n) const override { return n - 1; }
};

class PlayerCamerasTest : public gametest::GameFlowTest {
protected:
    void TearDown() override {
        GameServices::Uninstall();
        gametest::GameFlowTest::TearDown();
    }
};

TEST_F(PlayerCamerasTest, ThePlayModeOwnsTheCamerasAndTheFrameStepFollowsPlayerZero) {
    GameServices::Install();
    auto* play = new PlayGameModeBase(new PlayGameState(new SetupSubgameDescription(), 5));
    for (int32_t p = 0; p < 4; ++p) {
        ASSERT_NE(GetCameraManager(p), nullptr) << p;
        ASSERT_NE(Camera2D::Get(p), nullptr) << p;
        EXPECT_EQ(GetCameraManager(p)->mode, CameraManager::kModeDebug);
    }
    EXPECT_EQ(GetCameraManager(4), nullptr);

    // The camera table of the subgame services is the registry.
    SubgameServices& services = SubgameServices::Get();
    EXPECT_EQ(services.GetCamera(2), GetCameraManager(2));
    EXPECT_EQ(services.GetCamera(6), nullptr);
    services.SetCameraMode(2, CameraManager::kModeNone);
    EXPECT_EQ(GetCameraManager(2)->mode, CameraManager::kModeNone);

    // The 2D view of player 1 (index 0): identity by default, reset by the
    // services after a script moved it.
    Matrix44 view;
    EXPECT_TRUE(services.GetView2DTransform(1, 0, &view));
    EXPECT_FLOAT_EQ(view.row[0].x, 1.0f);
    Camera2D::Get(0)->zoom = 2.0f;
    services.GetView2DTransform(1, 0, &view);
    EXPECT_FLOAT_EQ(view.row[0].x, 0.5f);
    services.ResetPlayerView(1);
    EXPECT_EQ(Camera2D::Get(0)->zoom, 1.0f);
    EXPECT_FALSE(services.GetView2DTransform(5, 0, &view));
    EXPECT_FALSE(services.GetView2DTransform(0, 0, &view));

    // The frame step copies player 0's pose and field of view.
    CameraManager* first = GetCameraManager(0);
    first->position = Vector4(3.0f, 4.0f, 5.0f, 0.0f);
    first->orientation.RotateY(0.5f);
    first->fieldOfView = 0.8f;
    App app;
    ViewSubgame subgame;
    play->SetSubgame(&subgame);
    app.Update(0.1f);
    EXPECT_EQ(app.mainCamera.position.z, 5.0f);
    EXPECT_EQ(app.mainCamera.fieldOfView, 0.8f);
    EXPECT_NEAR(app.mainCamera.orientation[2].x, first->orientation.row[2].x, 1e-6f);
    play->SetSubgame(nullptr);

    // Unloading a subgame puts the first camera's field of view back.
    first->fovIsVertical = true;
    GameFlowServices::Get().ResetFirstCamera();
    EXPECT_EQ(first->fieldOfView, 1.0f);
    EXPECT_FALSE(first->fovIsVertical);

    // Input and updates reach the managers through the play mode.
    ControllerDeviceState record;
    record.SetStick(0, 1.0f);
    play->HandleInput(0, &record);
    first->orientation = Matrix34::Identity();
    first->position = Vector4();
    play->Advance(0.5f);
    EXPECT_NEAR(first->position.x, 10.0f, 1e-5f);

    delete play;
    for (int32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(GetCameraManager(p), nullptr);
        EXPECT_EQ(Camera2D::Get(p), nullptr);
    }
}

class SubgameCamerasTest : public gametest::SubgameTest {};

TEST_F(SubgameCamerasTest, ASubgameSlavesEveryCameraAtTheStartPose) {
    GameServices::Install();
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t p = 0; p < 4; ++p) GameFlowServices::Get().CreatePlayerCamera(p, origin);
    description.startPosition[0] = 7.0f;
    description.startPosition[2] = -2.0f;
    // A quarter turn about y.
    const float turned[9] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 9; ++i) description.startOrientation[i] = turned[i];
    Make();
    for (int32_t p = 0; p < 4; ++p) {
        const CameraManager* manager = GetCameraManager(p);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->mode, CameraManager::kModeSlave);
        EXPECT_EQ(manager->position.x, 7.0f);
        EXPECT_EQ(manager->position.z, -2.0f);
        EXPECT_EQ(manager->orientation.row[0].z, -1.0f);
        EXPECT_EQ(manager->orientation.row[2].x, 1.0f);
    }
    delete subgame;
    subgame = nullptr;
    for (uint32_t p = 0; p < 4; ++p) GameFlowServices::Get().DestroyPlayerCamera(p);
    GameServices::Uninstall();
}

}  // namespace
