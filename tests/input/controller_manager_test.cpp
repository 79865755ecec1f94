// The controller manager over a scripted input service: the stick dead
// zone, key bindings from the default keyboard-and-mouse file (presses,
// latches, the "Default" fallback, key partners, the alternative layout),
// pads bound from their known tables, the input method, idle times and pad
// changes.
#include <gtest/gtest.h>

#include "core/mem/fMemory.h"
#include "input/ControlBindingApply.h"
#include "input/ControllerHost.h"
#include "input/MousePointer.h"
#include "input/support/ControllerFixture.h"
#include "input/support/ReportCapture.h"

namespace {

using namespace platform::input;

// Scan codes handed to the fixture's Key(). In the tests below, Enter gives cross, left or right
// Shift gives circle, and under the alternative layout A and Q trade their bindings.
constexpr uint32_t kScanEnter = 0x1C, kScanLeftShift = 0x2A, kScanRightShift = 0x36, kScanA = 0x1E, kScanQ = 0x10,
                   kScanX = 0x2D;
// Index of the keyboard-and-mouse record. It is used with Record() and compared with the menu
// device once a key has been pressed.
constexpr uint32_t kKeyMouse = ControllerDeviceState::kKeyMouseDevice;
constexpr uint32_t kDleft = 2;
// A pad name with a known table. Pads of this name get pad kind 3 and player index 0 once a frame
// has seen them.
constexpr char kStandardPad[] = "XBOX 360 For Windows (Controller) (XInput)";

class Controllers : public testsupport::ControllerTest {};

// Inputs at or under 0.3 in magnitude map to 0, and the rest is scaled by 1.8181819. For example,
// 0.575 gives (0.575 - 0.3) * 1.8181819 = 0.5, and 0.85 gives 0.55 * 1.8181819 = 1.0. Larger
// inputs stay at 1, and negative inputs mirror positive ones.
TEST(ControllerDeadZone, Rows) {
    const struct {
        float in, out;
    } rows[] = {{0.29f, 0.0f}, {-0.29f, 0.0f}, {0.3f, 0.0f}, {0.575f, 0.5f}, {0.85f, 1.0f}, {0.9f, 1.0f},
                {-0.9f, -1.0f}, {-0.65f, (-0.65f + 0.3f) * 1.8181819f}, {0.0f, 0.0f}};
    for (const auto& r : rows) EXPECT_FLOAT_EQ(ControllerDeviceState::ApplyDeadZone(r.in), r.out) << r.in;
    // -0.65 gives (-0.65 + 0.3) * 1.8181819 = -0.35 * 1.8181819, about -0.636.
    EXPECT_NEAR(ControllerDeviceState::ApplyDeadZone(-0.65f), -0.636f, 0.001f);
    // The exact comparison holds only if ApplyDeadZone works out the same single-precision
    // expression as the test does.
    EXPECT_EQ(ControllerDeviceState::ApplyDeadZone(0.575f), (0.575f - 0.3f) * 1.8181819f);  // single precision
}

// Confirm, cancel and not-cancel share storage with cross, triangle and circle. Indices 36 and 37
// share storage with L1 and R1.
TEST(ControllerRecord, DesignatorsShareTheirButtonsAndOutOfRangeIsFatal) {
    ControllerDeviceState record;
    const uint32_t pairs[][2] = {{kButtonConfirm, kButtonCross},   {kButtonCancel, kButtonTriangle},
                                 {kButtonNotCancel, kButtonCircle}, {36, kButtonL1}, {37, kButtonR1}};
    for (const auto& p : pairs) {
        EXPECT_EQ(record.PressedPtr(p[0]), record.PressedPtr(p[1]));
        EXPECT_EQ(record.HeldPtr(p[0]), record.HeldPtr(p[1]));
    }
    // The latch table accepts index 32 and returns null from 33 on.
    EXPECT_EQ(record.LatchPtr(32) != nullptr, true);
    EXPECT_EQ(record.LatchPtr(33), nullptr);
    // Made here, so it counts only the two out-of-range lookups that follow. Each of those gives
    // one fatal report, and the lookups return null and 0.
    ReportCapture capture;
    EXPECT_EQ(record.PressedPtr(38), nullptr);
    EXPECT_EQ(record.GetButton(38), 0);
    EXPECT_EQ(capture.kinds, (std::vector<int32_t>{kReportFatalError2, kReportFatalError2}));
    // A record not yet bound has pad kind 1 and bindings with no player (-1).
    EXPECT_EQ(record.GetPadKind(), 1);
    EXPECT_EQ(record.GetBindings().PlayerIndex(), -1);
}

TEST_F(Controllers, EnterPressesCrossOnceAndALatchHoldsBackTheNextPress) {
    StartInput();
    StartManager();
    // The UI context reads the record's buttons through that context's codes. Where UI has no code
    // for a slot, the record falls back to Default's codes, as a later test shows.
    manager->SetControlContext(kControlContextUI, true);
    ControllerDeviceState& km = Record(kKeyMouse);
    EXPECT_TRUE(km.IsKeyMouse());
    Key(kScanEnter, true);
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 1);
    EXPECT_TRUE(km.IsHeld(kButtonCross));
    *km.PressedPtr(kButtonCross) = 0;  // consumed
    Frame();
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 0);
    EXPECT_TRUE(km.IsHeld(kButtonConfirm));

    Key(kScanEnter, false);
    Frame();
    EXPECT_FALSE(km.IsHeld(kButtonCross));
    Key(kScanEnter, true);
    Frame();
    EXPECT_EQ(km.GetButton(kButtonConfirm), 1);
    // ClearButtons(true) drops the press and latches the held key. The next frame sees Enter still
    // down but raises no press until the key is released and pressed again.
    km.ClearButtons(true);
    EXPECT_EQ(km.GetButton(kButtonCross), 0);
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 0);  // still held: no new press
    Key(kScanEnter, false);
    Frame();
    Key(kScanEnter, true);
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 1);
    // Record 5 and the player's record are bound too.
    EXPECT_EQ(manager->GetPlayerDevice(0), &Record(ControllerDeviceState::kAllDevices));
    EXPECT_TRUE(manager->GetPlayerDevice(0)->IsHeld(kButtonCross));
    EXPECT_EQ(manager->GetPlayerDevice(1), &manager->GetUnboundRecord());
    EXPECT_EQ(manager->GetMenuDevice(), (int32_t)kKeyMouse);
}

// A key pressed and let go of between two updates is held and pressed for
// the one update that sees it, then up.
TEST_F(Controllers, ATapShorterThanAFrameIsPressedForOneFrame) {
    StartInput();
    StartManager();
    manager->SetControlContext(kControlContextUI, true);
    ControllerDeviceState& km = Record(kKeyMouse);
    // An update before the tap, so the tap falls between two updates.
    Frame();
    Key(kScanEnter, true);
    Key(kScanEnter, false);
    // Both the key-down and the key-up arrive before this update. It still reports one press and a
    // held button.
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 1);
    EXPECT_TRUE(km.IsHeld(kButtonCross));
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 0);
    EXPECT_FALSE(km.IsHeld(kButtonCross));
    // A second tap is a new press: the latch was let go of in between.
    Key(kScanEnter, true);
    Key(kScanEnter, false);
    Frame();
    EXPECT_EQ(km.GetButton(kButtonCross), 1);
}

// A UI code for cross on X is added, so cross no longer falls back to Default in UI. Circle has no
// UI code and still follows Default.
TEST_F(Controllers, AContextWithoutCodesForASlotFollowsDefault) {
    StartInput();
    StartManager();
    ControlDeviceConfig* config = manager->GetBindingList().Find(kControlDeviceKeyMouse, nullptr);
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(config->Append({kControlContextUI, kControlSlotButton, kButtonCross, fInputKeyCode(kScanX)}));
    config->SetNeedsSorting();
    manager->SetControlContext(kControlContextUI, true);
    ControllerDeviceState& km = Record(kKeyMouse);
    // A record bound through the Default context alone. It shows what Default gives while the UI
    // record ignores it.
    ControllerDeviceState& fallback = manager->GetDefaultRecord(kKeyMouse);
    Key(kScanEnter, true);  // cross in "Default" only
    Key(kScanLeftShift, true);  // circle: no UI code, so Default's
    Frame();
    // Enter is cross only in Default, and UI now has its own cross code. So the UI record does not
    // hold cross, but it does hold circle through Default's left Shift.
    EXPECT_FALSE(km.IsHeld(kButtonCross));
    EXPECT_TRUE(km.IsHeld(kButtonCircle));
    EXPECT_TRUE(fallback.IsHeld(kButtonCross));
    Key(kScanX, true);
    Key(kScanEnter, false);
    Frame();
    // X is UI's cross. The Default record drops cross because Enter is up.
    EXPECT_TRUE(km.IsHeld(kButtonCross));
    EXPECT_FALSE(fallback.IsHeld(kButtonCross));
}

TEST_F(Controllers, RightShiftHoldsCircleThroughItsPartner) {
    StartInput();
    StartManager();
    manager->SetControlContext(kControlContextUI, true);
    Key(kScanRightShift, true);
    Frame();
    EXPECT_TRUE(Record(kKeyMouse).IsHeld(kButtonCircle));
    // Input reaching the record through the partner key also sets its active flag.
    EXPECT_TRUE(Record(kKeyMouse).IsActiveFlag());
    Key(kScanRightShift, false);
    Frame();
    EXPECT_FALSE(Record(kKeyMouse).IsHeld(kButtonCircle));
}

TEST_F(Controllers, TheAlternativeLayoutExchangesQAndAOnce) {
    // Language number 1 selects the alternative key layout. The layout is checked before the input
    // system starts, so the start sees it.
    Language::SetCurrentByName("French");
    ASSERT_EQ(Language::GetCurrent().number, 1u);
    ASSERT_TRUE(UsesAlternativeKeyLayout());
    StartInput();
    StartManager();
    manager->SetControlContext(kControlContextUI, true);
    ControllerDeviceState& km = Record(kKeyMouse);
    // Under this layout, A holds L1 and not dleft, and Q holds dleft and not L1. Both directions
    // are checked, which shows the two keys are exchanged exactly once.
    Key(kScanA, true);
    Frame();
    EXPECT_TRUE(km.IsHeld(kButtonL1));
    EXPECT_FALSE(km.IsHeld(kDleft));
    Key(kScanA, false);
    Key(kScanQ, true);
    Frame();
    EXPECT_TRUE(km.IsHeld(kDleft));
    EXPECT_FALSE(km.IsHeld(kButtonL1));
}

TEST_F(Controllers, AGameControllerBindsItsKnownTableAndAnUnknownPadNothing) {
    // One pad with a known name and one without. The second element of each pair is false for
    // both.
    StartInput({{kStandardPad, false}, {"Mystery Stick", false}});
    StartManager();
    // Pads are seen only on an update, so kinds and bindings are checked after the first frame.
    Frame();  // the pads are seen: files loaded, records bound
    EXPECT_EQ(Record(0).GetPadKind(), 3);
    EXPECT_EQ(Record(0).GetBindings().PlayerIndex(), 0);
    // The unknown pad gets kind 4 and no codes. Its presses below hold none of the mapped buttons.
    EXPECT_EQ(Record(1).GetPadKind(), 4);
    backend->PadEvent(0, kPadOffsetButton0, 0x80);  // A
    backend->PadEvent(1, kPadOffsetButton0, 0x80);
    Frame();
    EXPECT_TRUE(Record(0).IsHeld(kButtonCross));
    EXPECT_TRUE(Record(0).IsActiveFlag());
    for (uint32_t b = 0; b < kMappedButtonCount; ++b) EXPECT_FALSE(Record(1).IsHeld(b)) << b;
    EXPECT_EQ(Record(1).GetBindings().axes[0].GetCodeCount(), 0u);

    manager->SetControlContext(manager->GetControlContext(), true);  // record 5 takes the active pad
    // An axis at 1000 reads 1.0, and 1.0 is past the dead zone, so the stick stays at 1.0. The
    // value -1000 gives -1.0.
    backend->PadEvent(0, kPadOffsetX, 1000);
    backend->PadEvent(0, kPadOffsetY, static_cast<uint32_t>(-1000));
    Frame();
    ControllerDeviceState* player = manager->GetPlayerDevice(0);
    EXPECT_TRUE(player->IsHeld(kButtonCross));
    EXPECT_EQ(player->GetStick(0), 1.0f);
    EXPECT_EQ(player->GetStick(1), -1.0f);
    backend->PadEvent(0, kPadOffsetButton0, 0);
    Frame();
    EXPECT_FALSE(player->IsHeld(kButtonCross));
}

TEST_F(Controllers, MouseMovementTakesTheMethodOnlyAfterThePadRests) {
    StartInput({{kStandardPad, false}});
    StartManager();
    // Before any pad input, the method is keyboard and mouse.
    MouseAt(320, 240);
    Frame();
    EXPECT_EQ(manager->GetInputMethod(), ControllerManager::kKeyMouseMethod);
    // A pad button press takes the method for the pad, which is method 0.
    backend->PadEvent(0, kPadOffsetButton0, 0x80);
    Frame();
    EXPECT_EQ(manager->GetInputMethod(), 0);
    backend->PadEvent(0, kPadOffsetButton0, 0);
    // The stick leaves rest at 0.6. While it is off rest, the mouse move two frames later does not
    // take the method back.
    backend->PadEvent(0, kPadOffsetX, 600);
    Frame();
    MouseAt(100, 100);
    Frame();
    EXPECT_EQ(manager->GetInputMethod(), 0);  // the stick at 0.6 keeps the pad
    EXPECT_FLOAT_EQ(manager->GetMethodHoldTime(), 0.3f);

    // The stick comes back to rest. Each frame then counts down the 0.3 hold by its own time.
    backend->PadEvent(0, kPadOffsetX, 0);
    Frame(0.15f);  // hold 0.15
    MouseAt(300, 100);
    // Once the hold reaches 0, the first mouse position only gives a starting point. Movement
    // speed needs a second position.
    Frame(0.15f);  // hold 0: the position is taken, no speed yet
    EXPECT_EQ(manager->GetInputMethod(), 0);
    Frame(0.15f);  // no movement
    EXPECT_EQ(manager->GetInputMethod(), 0);
    // Any speed above zero, even 1/640 over 0.15 s, switches to keyboard and mouse once the hold
    // has run out.
    MouseAt(301, 100);  // 1/640 in 0.15 s: 0.0104 per second
    Frame(0.15f);
    EXPECT_EQ(manager->GetInputMethod(), ControllerManager::kKeyMouseMethod);
}

// A host whose two answers the test sets between frames. The manager reads them on each update to
// decide whether idle time grows.
class HoldingHost : public ControllerHost {
public:
    bool HasGameState() override { return gameState; }
    bool IsGameStateHolding() override { return holding; }
    bool gameState = true;
    bool holding = false;
};

// Idle time grows in the first frame. It does not grow while the game state holds, nor without a
// game state. A key press resets it to 0, and it then grows 0.25.
TEST_F(Controllers, IdleTimeGrowsOnlyWhileTheGameStateDoesNotHold) {
    HoldingHost host;
    ControllerHost::Install(&host);
    StartInput();
    StartManager();
    manager->SetControlContext(kControlContextUI, true);
    Frame(0.5f);
    EXPECT_FLOAT_EQ(Record(kKeyMouse).GetIdleTime(), 0.5f);
    host.holding = true;
    Frame(0.5f);
    EXPECT_FLOAT_EQ(Record(kKeyMouse).GetIdleTime(), 0.5f);
    host.gameState = false;
    host.holding = false;
    Frame(0.5f);
    EXPECT_FLOAT_EQ(Record(kKeyMouse).GetIdleTime(), 0.5f);
    host.gameState = true;
    Key(kScanEnter, true);
    Frame(0.5f);
    EXPECT_EQ(Record(kKeyMouse).GetIdleTime(), 0.0f);
    Key(kScanEnter, false);
    Frame(0.25f);
    EXPECT_FLOAT_EQ(Record(kKeyMouse).GetIdleTime(), 0.25f);
    // Record 0 has no device, so only the frames count. They add 0.5 + 0.5 + 0.25 = 1.25, because
    // the two frames that held or had no game state add nothing.
    EXPECT_FLOAT_EQ(Record(0).GetIdleTime(), 1.25f);  // a record without a device idles too
    manager->ResetIdleTimes();
    EXPECT_EQ(Record(0).GetIdleTime(), 0.0f);
    // Uninstalled so later tests run without this host.
    ControllerHost::Install(nullptr);
}

class CountingHandler : public ControllerChangeHandler {
public:
    // Counts how often the manager reports that the controllers changed.
    void OnControllersChanged() override { ++calls; }
    int calls = 0;
};

TEST_F(Controllers, AnUnpluggedPadReloadsNothingAndANewPadNameReloadsAndRebinds) {
    StartInput({{"Logitech Dual Action", false}});
    StartManager();
    CountingHandler handler;
    manager->SetChangeHandler(&handler);
    Frame();
    // The first frame that sees the pad reports one change. The binding list then holds two
    // configs.
    EXPECT_EQ(handler.calls, 1);
    const uint32_t configs = manager->GetBindingList().GetCount();
    EXPECT_EQ(configs, 2u);
    // For this pad's table, cross sits on the second button offset.
    backend->PadEvent(0, kPadOffsetButton0 + 1, 0x80);  // cross of table K
    Frame();
    EXPECT_TRUE(Record(0).IsHeld(kButtonCross));
    // Removing the pad reports no change and loads no config. The pad reads 0 while it is gone, so
    // cross is let go.
    backend->removed[0] = true;
    Frame();
    Frame();
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(manager->GetBindingList().GetCount(), configs);
    EXPECT_FALSE(Record(0).IsHeld(kButtonCross));  // a generic pad reads 0 while gone

    // The input system made again, listing another pad.
    system.reset();
    backend = new FakeInputBackend;
    backend->AddPad(kStandardPad);
    system = std::make_unique<DISystem>(backend);
    ASSERT_TRUE(system->Initialise());
    fWin32Utils::SetMessageHook(&fInputMessageHook);
    Frame();
    // A pad name not seen before reports a second change. It adds one config and binds the pad to
    // its known table, giving kind 3.
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(manager->GetBindingList().GetCount(), configs + 1);
    EXPECT_EQ(Record(0).GetPadKind(), 3);
    Key(kScanEnter, true);  // the keyboard's records are bound again too
    backend->PadEvent(0, kPadOffsetButton0, 0x80);
    Frame();
    EXPECT_TRUE(Record(kKeyMouse).IsHeld(kButtonCross));
    EXPECT_TRUE(Record(0).IsHeld(kButtonCross));
}

// F10 sets a screenshot request. Taking it clears the request, so the second take is false.
TEST_F(Controllers, ScreenshotRequestIsTakenOnceAndUpdateAllocatesNothing) {
    StartInput({{kStandardPad, false}});
    StartManager();
    manager->SetControlContext(kControlContextUI, true);
    Frame();
    Key(0x44, true);  // F10
    Frame();
    EXPECT_TRUE(manager->TakeScreenshotRequest());
    EXPECT_FALSE(manager->TakeScreenshotRequest());
    Key(0x44, false);
    // Ten updates with a pad and a context bound must make no tracked allocation.
    const uint32_t start = MemTrackBegin();
    for (int i = 0; i < 10; ++i) manager->Update(kFrame);
    EXPECT_EQ(MemTrackEnd(start), 0u);
}

}  // namespace
