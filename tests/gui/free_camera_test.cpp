// The free-fly camera: pose angles, cursor and listener bindings.
#include "gui/camera/fFreeCamera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/win/fWin32Utils.h"
#include "input/support/FakeInputSystem.h"

namespace {

// Each input code is a device class ORed with a code inside that class; the test drives these
// through the fake input system by name.
constexpr fInputCode kRightMouse = kInputClassMouse | 1;
constexpr fInputCode kLeftShift = kInputClassKeyboard | 0x2a;
constexpr fInputCode kE = kInputClassKeyboard | 0x12;
constexpr fInputCode kW = kInputClassKeyboard | 0x11;
constexpr fInputCode kPadRotationX = kInputClassPad | 0x33;

// Turns the pose about y by yaw, with right in row 0 and forward in row 2, and moves it to (1, 2,
// 3); for yaw 0.5, forward is (0.479, 0, 0.878), which the camera should read back as yaw 0.5 and
// pitch 0.
Matrix44 TurnedPose(float yaw) {
    Matrix44 pose = Matrix44::Identity();
    const float c = std::cos(yaw), s = std::sin(yaw);
    pose.row[0] = Vector4(c, 0.0f, -s, 0.0f);
    pose.row[2] = Vector4(s, 0.0f, c, 0.0f);
    pose.row[3] = Vector4(1.0f, 2.0f, 3.0f, 1.0f);
    return pose;
}

// TearDown shows the cursor again, so a test that hid it or failed midway leaves the next test
// with the cursor shown.
class FreeCameraTest : public ::testing::Test {
protected:
    void TearDown() override { fWin32Utils::ShowMouseCursor(true); }
    FakeInputSystem input;
};

TEST_F(FreeCameraTest, DefaultsAndAngles) {
    // Made without bindings, so only the pose, the angles and the fixed settings are checked here.
    fFreeCamera* camera = fFreeCamera::Create(TurnedPose(0.5f), false);
    ASSERT_NE(camera, nullptr);
    EXPECT_NEAR(camera->yaw, 0.5f, 1e-5f);
    EXPECT_NEAR(camera->pitch, 0.0f, 1e-6f);
    EXPECT_EQ(camera->pose.row[3].z, 3.0f);
    EXPECT_EQ(camera->rate1, 0.0025f);
    EXPECT_EQ(camera->angle2, 2.0943952f);
    EXPECT_EQ(camera->setting3, 4.0f);
    EXPECT_EQ(camera->setting4, 0.1f);

    // Pitched down by 0.3: forward.y = -sin 0.3, up.y = cos 0.3.
    Matrix44 pitched = Matrix44::Identity();
    pitched.row[1] = Vector4(0.0f, std::cos(0.3f), std::sin(0.3f), 0.0f);
    pitched.row[2] = Vector4(0.0f, -std::sin(0.3f), std::cos(0.3f), 0.0f);
    // SetPose recomputes both angles from the new matrix; forward has no x component, so the yaw
    // read back is 0.
    camera->SetPose(pitched);
    EXPECT_NEAR(camera->pitch, 0.3f, 1e-5f);
    EXPECT_NEAR(camera->yaw, 0.0f, 1e-6f);
    fFreeCamera::Destroy(camera);
}

TEST_F(FreeCameraTest, BindingsRespondAndGoWithTheCamera) {
    // The cursor is hidden before each camera is built, so the cursor wish afterwards shows what
    // that constructor did.
    fWin32Utils::ShowMouseCursor(false);
    {
        fFreeCamera camera(Matrix44::Identity(), false);
        EXPECT_FALSE(fWin32Utils::GetCursorWish());
        EXPECT_FALSE(camera.look.IsRegistered());
        EXPECT_EQ(camera.mouseX.GetCodeCount(), 0u);
        for (const fInputListener& l : camera.actions) EXPECT_EQ(l.GetBindingCount(), 0u);
        for (const fInputCodeListener& l : camera.pad) EXPECT_FALSE(l.IsRegistered());
    }
    fWin32Utils::ShowMouseCursor(false);
    {
        // Built with bindings: boost has two key combos, which the later release of E relies on.
        fFreeCamera camera(Matrix44::Identity(), true);
        EXPECT_TRUE(fWin32Utils::GetCursorWish());
        EXPECT_EQ(camera.actions[fFreeCamera::kBoost].GetBindingCount(), 2u);
        EXPECT_EQ(camera.actions[fFreeCamera::kForward].GetBindingCount(), 1u);
        EXPECT_EQ(camera.mouseY.GetCode(0), kInputClassMouse | 5u);

        // All four events fall inside the 0.05 s update, so every listener reports its state after
        // a single Update.
        input.Press(0.01f, kRightMouse);
        input.Press(0.01f, kE);
        input.Press(0.01f, kW);
        input.AddEvent(0.01f, kPadRotationX, -0.75f);
        input.Update(0.05f);
        EXPECT_TRUE(camera.look.IsDown());
        EXPECT_TRUE(camera.actions[fFreeCamera::kBoost].IsDown());
        EXPECT_TRUE(camera.actions[fFreeCamera::kForward].IsDown());
        EXPECT_FALSE(camera.actions[fFreeCamera::kBack].IsDown());
        EXPECT_EQ(camera.pad[fFreeCamera::kPadRotationX].GetValue(), -0.75f);

        // E goes up and left shift goes down in the same update, so boost stays down through its
        // other binding.
        input.Release(0.01f, kE);
        input.Press(0.02f, kLeftShift);
        input.Update(0.05f);
        EXPECT_TRUE(camera.actions[fFreeCamera::kBoost].IsDown());
        // Hidden again so that the check after the scope can only pass if the destructor shows the
        // cursor.
        fWin32Utils::ShowMouseCursor(false);
    }
    // Destroyed: the cursor is shown and the input system holds none of it
    // (a listener left in its lists would be read after its scope here, which
    // the sanitizer build reports).
    EXPECT_TRUE(fWin32Utils::GetCursorWish());
    // A new listener on W, which was never released; updating the input system walks its lists,
    // and the test expects the probe to read W as down.
    fInputListener probe;
    probe.AddBinding(fInputKeyCombo(kW));
    input.Update(0.05f);
    EXPECT_TRUE(probe.IsDown());
}

}  // namespace
