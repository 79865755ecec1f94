// The input system's devices over a scripted input service: ordered
// dispatch with sub-frame steps, pad values, value queries, the message
// hook's mouse records, focus and typed text, and start-up failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/win/fWin32Utils.h"
#include "input/DISystem.h"
#include "input/support/FakeInputBackend.h"
#include "services/options/MouseScaleFactors.h"

namespace {

using namespace platform::input;

constexpr uint32_t kScanA = 0x1E, kScanB = 0x30, kScanBackspace = 0x0E, kScanEnter = 0x1C, kScanShift = 0x2A;
// Codes 30 and 48 are the same scan codes as kScanA and kScanB, so key messages for those scans
// drive these codes.
constexpr fInputCode kKeyA = fInputKeyCode(30), kKeyB = fInputKeyCode(48);
// No instance bits are set, so GetValue reads this code over every pad, as later tests use it.
constexpr fInputCode kPadButton0 = kInputClassPad | 0;
constexpr fInputCode kMouse = kInputClassMouse;

class Devices : public ::testing::Test {
protected:
    // Each test gets its own backend, which Start hands to the system. The destructor removes both
    // hooks, so a later test cannot reach a destroyed system through them.
    Devices() : backend(new FakeInputBackend) {}
    ~Devices() override {
        fWin32Utils::SetMessageHook(nullptr);
        fInputSetNextHook(nullptr);
    }
    // Initialise must succeed before the hook goes in. After that, each Send through WindowProc
    // feeds the system.
    void Start(const DISettings& settings = DISettings{}) {
        system = std::make_unique<DISystem>(backend, settings);
        ASSERT_TRUE(system->Initialise());
        fWin32Utils::SetMessageHook(&fInputMessageHook);
    }
    static intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam = 0) {
        return fWin32Utils::WindowProc(nullptr, message, wParam, lParam);
    }
    // The lParam carries the scan code and the repeat flag, so the keyboard can tell auto-repeat
    // from a fresh key-down.
    static void Key(uint32_t scan, bool down, bool repeat = false) {
        Send(down ? kWM_KEYDOWN : kWM_KEYUP, scan, MakeKeyLParam(scan, down, repeat, false));
    }
    // Packs x into the low word and y into the high word, the way mouse messages carry them. x =
    // -1 becomes 0xFFFF, which reads back as 65535 when taken as unsigned.
    static intptr_t Point(int x, int y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); }
    // Ends the frame at the given clock time.
    void Frame(uint32_t ticks, float dt) {
        backend->ticks = ticks;
        system->Update(dt);
    }
    // Copies the zero-terminated text taken from the system. Taking empties it, so a second call
    // right after returns nothing.
    std::vector<uint32_t> Typed() {
        std::vector<uint32_t> codes;
        for (const uint32_t* t = system->TakeTypedText(); t && *t; ++t) codes.push_back(*t);
        return codes;
    }
    FakeInputBackend* backend;  // owned by the system once started
    std::unique_ptr<DISystem> system;
};

TEST_F(Devices, MadeFromTheListedDevicesAndFifthPadsIgnored) {
    // Five of each kind are listed, but only four of each are made. The fifth generic and fifth
    // standard pads are dropped.
    for (int i = 0; i < 5; ++i) backend->AddPad("Stick");
    for (int i = 0; i < 5; ++i) backend->AddPad("Standard", true);
    Start();
    EXPECT_EQ(fInputSystem::Get(), system.get());
    ASSERT_NE(system->GetKeyboard(), nullptr);
    ASSERT_NE(system->GetMouse(), nullptr);
    EXPECT_EQ(system->GetWindowMouse(), nullptr);
    EXPECT_EQ(system->GetDIPadCount(), 4u);
    EXPECT_EQ(system->GetXInputPadCount(), 4u);
    EXPECT_EQ(system->GetPolledCount(), 6u);  // keyboard, mouse, four pads

    struct Row {
        const fInputDevice* device;
        uint32_t classBits, instance, values;
        const char* name;
    } rows[] = {
        {system->GetKeyboard(), 0x2000000, 6, 147, "Keyboard"},
        {system->GetMouse(), 0x1000000, 7, 7, "Mouse"},
        {system->GetDIPad(0), 0x3000000, 1, 56, "Stick"},
        {system->GetDIPad(3), 0x3000000, 4, 56, "Stick"},
        {system->GetXInputPad(0), 0x7000000, 1, 21, "XB360 Pad"},
        {system->GetXInputPad(3), 0x7000000, 4, 21, "XB360 Pad"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.device->GetDeviceClass(), r.classBits) << r.name;
        EXPECT_EQ(r.device->GetInstance(), r.instance) << r.name;
        EXPECT_EQ(r.device->GetValueCount(), r.values) << r.name;
        EXPECT_STREQ(r.device->GetName(), r.name);
        EXPECT_STREQ(r.device->GetProductName(), r.name);
    }
    // A standard pad's user index is its slot.
    EXPECT_EQ(system->GetXInputPad(2)->GetUserIndex(), 2u);
    // Standard pads come first, then the generic ones.
    EXPECT_EQ(system->GetPad(3), system->GetXInputPad(3));
    EXPECT_EQ(system->GetPad(4), system->GetDIPad(0));
    // Four standard and four generic pads fill indices 0 to 7, so index 8 is past the end.
    EXPECT_EQ(system->GetPad(8), nullptr);
    // The keyboard's and mouse's instance numbers, 6 and 7, find one device each, so index 1 under
    // 6 finds nothing. Under 2, the standard pads are found by index, and only two lookups are
    // checked here.
    EXPECT_EQ(system->FindDevice(6, 0), system->GetKeyboard());
    EXPECT_EQ(system->FindDevice(6, 1), nullptr);
    EXPECT_EQ(system->FindDevice(7, 0), system->GetMouse());
    EXPECT_EQ(system->FindDevice(2, 1), system->GetXInputPad(1));
    EXPECT_EQ(system->FindDevice(2, 2), nullptr);

    // Destroying the system clears the global pointer.
    system.reset();
    EXPECT_EQ(fInputSystem::Get(), nullptr);
}

TEST_F(Devices, EventsOfAFrameAreDispatchedInOrderAtTheirOwnTimes) {
    const uint32_t pad = backend->AddPad("Stick");
    Start();
    fInputListener a, b, button;
    a.AddBinding(fInputKeyCombo(kKeyA));
    b.AddBinding(fInputKeyCombo(kKeyB));
    button.AddBinding(fInputKeyCombo(kPadButton0));

    // Frame from 1000 to 1020 ms, 0.02 s: A at 4 ms, the pad button at 8 ms,
    // B at 12 ms.
    backend->ticks = 1004;
    Key(kScanA, true);
    backend->ticks = 1008;
    backend->PadEvent(pad, kPadOffsetButton0, kPressedData);
    backend->ticks = 1012;
    Key(kScanB, true);
    Frame(1020, 0.02f);
    EXPECT_NEAR(a.GetHeldTime(), 0.016f, 1e-6f);
    EXPECT_NEAR(button.GetHeldTime(), 0.012f, 1e-6f);
    EXPECT_NEAR(b.GetHeldTime(), 0.008f, 1e-6f);
    EXPECT_EQ(a.GetPressesThisFrame(), 1u);

    // A frame without events: one evaluation, each held key gains exactly
    // the frame time.
    Frame(1045, 0.025f);
    // Exact equality holds only if a frame with no events runs one step of the whole 0.025 s, not
    // a sum of smaller steps.
    EXPECT_EQ(a.GetDownTime(), 0.025f);
    EXPECT_EQ(button.GetDownTime(), 0.025f);
    EXPECT_EQ(a.GetPressesThisFrame(), 0u);

    // Equal times keep the queue order; a press and release inside one
    // frame count one press and leave the key up.
    backend->ticks = 1050;
    Key(kScanA, false);
    Key(kScanA, true);
    Key(kScanA, true, true);  // auto-repeat: no event
    Key(kScanA, false);
    Frame(1060, 0.015f);
    EXPECT_EQ(a.GetPressesThisFrame(), 1u);
    EXPECT_FALSE(a.IsDown());
    EXPECT_EQ(system->GetValue(kKeyA), 0.0f);
    EXPECT_EQ(system->GetValue(kKeyB), 1.0f);
}

TEST_F(Devices, AnEventStampedBeforeThePreviousPollCountsFromTheFrameStart) {
    Start();
    fInputListener a;
    a.AddBinding(fInputKeyCombo(kKeyA));
    Frame(1020, 0.02f);
    // The stamp comes before the last poll. It is moved to the start of the frame, so A counts the
    // whole 0.02 s, not 0.025 s.
    backend->ticks = 1015;  // delivered late, stamped before the poll at 1020
    Key(kScanA, true);
    Frame(1040, 0.02f);
    EXPECT_EQ(a.GetDownTime(), 0.02f);
    EXPECT_EQ(a.GetPressesThisFrame(), 1u);
}

TEST_F(Devices, MoreThanSixtyFourEventsWaitForTheNextFrame) {
    const uint32_t pad = backend->AddPad("Stick");
    Start();
    // 70 events alternate between buttons 0 and 1. The first 64 are presses, and the last six
    // release both buttons.
    for (uint32_t i = 0; i < 70; ++i) backend->PadEvent(pad, kPadOffsetButton0 + (i % 2), i < 64 ? kPressedData : 0);
    Frame(1010, 0.01f);
    EXPECT_EQ(system->GetValue(kInputClassPad | 0), 1.0f);
    // One frame reads 64 events, so the six releases stay queued and button 0 still reads 1.
    EXPECT_EQ(backend->padEvents[pad].size(), 6u);
    Frame(1020, 0.01f);
    EXPECT_EQ(system->GetValue(kInputClassPad | 0), 0.0f);
    EXPECT_EQ(system->GetValue(kInputClassPad | 1), 0.0f);
}

// Each row sends one pad event and checks up to four values. The hat spreads over values 32 to 35:
// 0 lights only 32, and 4500 splits equally between 32 and 33 at 0.70710677. Each step of 9000
// moves one place on.
TEST_F(Devices, PadHatsAxesAndSliders) {
    const uint32_t pad = backend->AddPad("Stick");
    Start();
    const fDIPad* p = system->GetDIPad(0);
    struct Row {
        uint32_t offset, data;
        uint32_t index[4];
        float    value[4];
    } rows[] = {
        {kPadOffsetHat0, 4500, {32, 33, 34, 35}, {0.70710677f, 0.70710677f, 0.0f, 0.0f}},
        {kPadOffsetHat0, kPadHatCentred, {32, 33, 34, 35}, {0, 0, 0, 0}},
        {kPadOffsetHat0, 0, {32, 33, 34, 35}, {1, 0, 0, 0}},
        {kPadOffsetHat0 + 4, 13500, {32, 33, 34, 35}, {0, 0.70710677f, 0.70710677f, 0}},
        {kPadOffsetHat0, 22500, {32, 33, 34, 35}, {0, 0, 0.70710677f, 0.70710677f}},
        {kPadOffsetHat0 + 12, 31500, {32, 33, 34, 35}, {0.70710677f, 0, 0, 0.70710677f}},
        {kPadOffsetX, 1000, {48}, {1.0f}},
        {kPadOffsetY, static_cast<uint32_t>(-1000), {49}, {-1.0f}},
        {kPadOffsetRz, 500, {53}, {0.5f}},
        {kPadOffsetSlider0, 0, {54}, {-1.0f}},
        {kPadOffsetSlider1, 1000, {55}, {1.0f}},
        {kPadOffsetButton0 + 31, 0x80, {31}, {1.0f}},
    };
    for (const Row& r : rows) {
        backend->PadEvent(pad, r.offset, r.data);
        Frame(backend->ticks + 10, 0.01f);
        // Index 0 is always checked, and the loop stops at the first zero index after it. So
        // single-value rows check one value.
        for (int i = 0; i < 4 && (i == 0 || r.index[i]); ++i)
            EXPECT_NEAR(p->GetValue(r.index[i]), r.value[i], 1e-6f) << r.offset << " " << r.data << " " << i;
    }
    // No row touches values 36 to 47, so they stay 0.
    for (uint32_t i = 36; i < 48; ++i) EXPECT_EQ(p->GetValue(i), 0.0f);

    // Unplugged, the pad reads nothing and all its values are 0.
    backend->removed[pad] = true;
    backend->PadEvent(pad, kPadOffsetButton0, 0x80);
    Frame(backend->ticks + 10, 0.01f);
    for (uint32_t i = 0; i < 56; ++i) EXPECT_EQ(p->GetValue(i), 0.0f) << i;
}

TEST_F(Devices, ValuesOverAClassTakeTheLargerMagnitude) {
    const uint32_t p0 = backend->AddPad("One"), p1 = backend->AddPad("Two");
    backend->AddPad("Std1", true);
    backend->AddPad("Std2", true);
    Start();
    const fInputCode x = kInputClassPad | 48;
    struct Row {
        int32_t first, second;
        float   any, instance2;
    } rows[] = {{-600, 500, -0.6f, 0.5f}, {500, -500, 0.5f, -0.5f}, {0, 0, 0.0f, 0.0f}, {200, -900, -0.9f, -0.9f}};
    for (const Row& r : rows) {
        backend->PadEvent(p0, kPadOffsetX, static_cast<uint32_t>(r.first));
        backend->PadEvent(p1, kPadOffsetX, static_cast<uint32_t>(r.second));
        Frame(backend->ticks + 10, 0.01f);
        EXPECT_NEAR(system->GetValue(x), r.any, 1e-6f) << r.first << " " << r.second;
        // Instances 1-4 name GetPad(instance - 1): the standard pads come first.
        EXPECT_NEAR(system->GetValue(x | (4u << 20)), r.second * 0.001f, 1e-6f);
    }
    // Standard pads over the class, by instance, and beyond them.
    backend->connected[0] = backend->connected[1] = true;
    backend->states[0].thumbLX = 32767;
    backend->states[1].thumbLX = -32768;
    Frame(backend->ticks + 10, 0.01f);
    EXPECT_EQ(system->GetValue(kInputClassXPad | 14), 1.0f);  // a tie: the first
    EXPECT_EQ(system->GetValue(kInputClassXPad | (2u << 20) | 14), -1.0f);
    EXPECT_EQ(system->GetValue(kInputClassXPad | (3u << 20) | 14), 0.0f);
    EXPECT_EQ(system->GetValue(kInputClassXPad | (5u << 20) | 14), 0.0f);
    EXPECT_EQ(system->GetValue(kInputClassXPad | (1u << 20) | 99), 0.0f);
    EXPECT_EQ(system->GetValue(0x05000000 | 1), 0.0f);
}

TEST_F(Devices, StandardPadStateDeadZoneAndVibration) {
    backend->AddPad("Std", true);
    Start();
    fXInputPad* pad = system->GetXInputPad(0);
    PadState& s = backend->states[0];
    backend->connected[0] = true;
    struct Row {
        int16_t stick;
        float   value;
    } rows[] = {{6553, 0.0f}, {-6553, 0.0f}, {32767, 1.0f}, {-32768, -1.0f}, {0, 0.0f}};
    for (const Row& r : rows) {
        s.thumbLX = s.thumbRY = r.stick;
        Frame(backend->ticks + 10, 0.01f);
        EXPECT_EQ(pad->GetValue(14), r.value) << r.stick;
        EXPECT_EQ(pad->GetValue(17), r.value) << r.stick;
    }
    // The set buttons light values 10, 2 and 4, and 11 stays 0. Triggers scale by 255: 255 gives
    // 1.0 and 51 gives 0.2.
    s.buttons = kPadButtonA | kPadButtonDpadLeft | kPadButtonStart;
    s.leftTrigger = 255;
    s.rightTrigger = 51;
    Frame(backend->ticks + 10, 0.01f);
    EXPECT_EQ(pad->GetValue(10), 1.0f);
    EXPECT_EQ(pad->GetValue(2), 1.0f);
    EXPECT_EQ(pad->GetValue(4), 1.0f);
    EXPECT_EQ(pad->GetValue(11), 0.0f);
    EXPECT_EQ(pad->GetValue(18), 1.0f);
    EXPECT_NEAR(pad->GetValue(19), 0.2f, 1e-6f);
    EXPECT_EQ(pad->GetValue(fXInputPad::kConnected), 1.0f);

    // Vibration is sent every poll while allowed.
    backend->vibration.clear();
    // Motor values scale to 0 to 65535. 1.0 gives 65535, and 0.5 gives 32767 with the fraction of
    // 32767.5 dropped. One poll sends one vibration record.
    pad->SetLeftMotor(1.0f);
    pad->SetRightMotor(0.5f);
    Frame(backend->ticks + 10, 0.01f);
    ASSERT_EQ(backend->vibration.size(), 1u);
    EXPECT_EQ(backend->vibration[0].left, 65535);
    EXPECT_EQ(backend->vibration[0].right, 32767);
    // While vibration is not allowed, polls send no record at all.
    system->SetVibrationAllowed(false);
    Frame(backend->ticks + 10, 0.01f);
    EXPECT_EQ(backend->vibration.size(), 1u);

    // A pad that stops answering keeps its values, no longer connected.
    backend->connected[0] = false;
    Frame(backend->ticks + 10, 0.01f);
    EXPECT_EQ(pad->GetValue(fXInputPad::kConnected), 0.0f);
    EXPECT_EQ(pad->GetValue(10), 1.0f);
}

TEST_F(Devices, GenericPadRumbleFollowsTheVibrationFlag) {
    backend->AddPad("Stick");
    Start();
    fDIPad* pad = system->GetDIPad(0);
    // Rumble is sent on the next poll. After vibration is disallowed, a single stop with left at 0
    // is sent and no further records follow.
    pad->SetLeftMotor(0.25f);
    Frame(1010, 0.01f);
    ASSERT_EQ(backend->rumble.size(), 1u);
    EXPECT_EQ(backend->rumble[0].left, 0.25f);
    system->SetVibrationAllowed(false);
    Frame(1020, 0.01f);
    Frame(1030, 0.01f);
    ASSERT_EQ(backend->rumble.size(), 2u);  // stopped once
    EXPECT_EQ(backend->rumble[1].left, 0.0f);
}

TEST_F(Devices, ActiveCodesListTheBufferedDevices) {
    const uint32_t pad = backend->AddPad("Stick");
    backend->AddPad("Std", true);
    Start();
    backend->connected[0] = true;
    // Only buffered devices are listed. So the pressed standard-pad button, which comes from
    // polled state, does not appear.
    backend->states[0].buttons = kPadButtonA;  // standard pads are not listed
    Key(kScanA, true);
    backend->PadEvent(pad, kPadOffsetY, static_cast<uint32_t>(-5));  // -0.005: too small
    // The X event reads -0.01 and is listed, while the Y event at -0.005 falls below the listing
    // threshold. A buffer of one returns only the first code.
    backend->PadEvent(pad, kPadOffsetX, static_cast<uint32_t>(-10));
    Frame(1010, 0.01f);
    fInputCode codes[8];
    float values[8];
    ASSERT_EQ(system->GetActiveCodes(codes, values, 8), 2u);
    EXPECT_EQ(codes[0], 0x0260001Eu);
    EXPECT_EQ(values[0], 1.0f);
    EXPECT_EQ(codes[1], 0x03100030u);
    EXPECT_NEAR(values[1], -0.01f, 1e-6f);
    EXPECT_EQ(system->GetActiveCodes(codes, values, 1), 1u);
}

TEST_F(Devices, TypedTextFromTheWindowsMessages) {
    Start();
    Key(kScanA, true);
    // A handled character message returns 0.
    EXPECT_EQ(Send(kWM_CHAR, 'a', 1), 0);
    Key(kScanA, false);
    Key(kScanBackspace, true);
    Send(kWM_CHAR, 8, 1);
    Key(kScanBackspace, false);
    Key(kScanEnter, true);
    Send(kWM_CHAR, 13, 1);
    Key(kScanEnter, false);
    // Printable characters come through as their code points. Backspace and Enter come through as
    // values from 0x10000 up, not as 8 and 13.
    EXPECT_EQ(Typed(), (std::vector<uint32_t>{97, 0x10000, 0x10002}));
    EXPECT_EQ(Typed(), std::vector<uint32_t>{});

    Key(kScanShift, true);
    Key(kScanShift, false);
    Key(0x3B, true);  // F1
    Key(0x9D, true);  // right Control
    Key(0x01, true);  // Escape
    Send(kWM_CHAR, 0x1F600, 1);
    Send(kWM_CHAR, 0xE9, 1);
    // Shift down and up, F1, right Control and Escape each add one value above 0x10000, even
    // without a character. 0x1F600 is past 16 bits and is stored as the UTF-16 surrogate pair
    // 0xD83D 0xDE00, while 0xE9 is stored as is.
    EXPECT_EQ(Typed(), (std::vector<uint32_t>{0x1000D, 0x1001E, 0x10010, 0x1000C, 0x10007, 0xD83D, 0xDE00, 0xE9}));

    // 63 codes fit in a frame.
    for (int i = 0; i < 70; ++i) Send(kWM_CHAR, 'b', 1);
    const std::vector<uint32_t> typed = Typed();
    EXPECT_EQ(typed.size(), 63u);

    // The character listeners get the frame's text.
    fInputCharListener chars;
    // Registered listeners receive the frame's text on Update, one character per TakeChar.
    system->RegisterCharListener(&chars);
    Send(kWM_CHAR, 'z', 1);
    Frame(1010, 0.01f);
    uint32_t code = 0;
    ASSERT_TRUE(chars.TakeChar(&code));
    EXPECT_EQ(code, uint32_t('z'));
    EXPECT_FALSE(chars.TakeChar(&code));
}

TEST_F(Devices, WindowMouseRecordsMergeMovesAndEndButtonsLetGoOutside) {
    Start();
    // Accepting messages makes the system keep mouse records. Two moves in a row merge into one
    // record with the last position, and negative x keeps its sign here.
    system->SetAcceptingMessages(true);
    Send(kWM_MOUSEMOVE, 0, Point(10, 20));
    Send(kWM_MOUSEMOVE, 0, Point(-3, 40));
    ASSERT_EQ(system->GetMessageCount(), 1u);
    EXPECT_EQ(system->GetMessages()[0].x, -3);
    EXPECT_EQ(system->GetMessages()[0].y, 40);

    // Left button held as the mouse leaves, up when it comes back.
    system->ClearMessages();
    Send(kWM_LBUTTONDOWN, kMK_LBUTTON, Point(5, 5));
    Send(kWM_MOUSELEAVE, 0);
    // The move after the leave has no left-button flag, so a button-up is added at the move's
    // position before the move. The leave itself leaves no record.
    Send(kWM_MOUSEMOVE, 0, Point(7, 8));
    ASSERT_EQ(system->GetMessageCount(), 3u);
    EXPECT_EQ(system->GetMessages()[0].message, kWM_LBUTTONDOWN);
    EXPECT_EQ(system->GetMessages()[1].message, kWM_LBUTTONUP);
    EXPECT_EQ(system->GetMessages()[1].x, 7);
    EXPECT_EQ(system->GetMessages()[2].message, kWM_MOUSEMOVE);
    // Held through the leave and still held: no release.
    system->ClearMessages();
    Send(kWM_LBUTTONDOWN, kMK_LBUTTON, Point(5, 5));
    Send(kWM_MOUSELEAVE, 0);
    // This time the move carries the left-button flag, so no release is added. Only the down and
    // the move are recorded.
    Send(kWM_MOUSEMOVE, kMK_LBUTTON, Point(7, 8));
    EXPECT_EQ(system->GetMessageCount(), 2u);

    // The wheel: notches, as the message carries them (120 each).
    system->ClearMessages();
    // The wheel delta sits in the high word of wParam. -240 is two notches of 120 downward.
    Send(kWM_MOUSEWHEEL, uintptr_t(uint16_t(-240)) << 16, Point(1, 2));
    ASSERT_EQ(system->GetMessageCount(), 1u);
    EXPECT_EQ(system->GetMessages()[0].wheel, -2.0f);
}

TEST_F(Devices, BufferedMouseMotionButtonsAndWheel) {
    Start();
    // The first move only sets the start. X adds 5 + 10 = 15, and Y goes from 10 to 7, giving -3.
    // The wheel reads its raw 120, and the right button is value 1.
    Send(kWM_MOUSEMOVE, 0, Point(10, 10));  // the first position moves nothing
    Send(kWM_MOUSEMOVE, 0, Point(15, 7));
    Send(kWM_MOUSEMOVE, 0, Point(25, 7));
    Send(kWM_RBUTTONDOWN, kMK_RBUTTON, Point(25, 7));
    Send(kWM_MOUSEWHEEL, uintptr_t(uint16_t(120)) << 16, Point(25, 7));
    Frame(1010, 0.01f);
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseX), 15.0f);
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseY), -3.0f);
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseWheel), 120.0f);
    EXPECT_EQ(system->GetValue(kMouse | 1), 1.0f);
    Frame(1020, 0.01f);  // motion is per frame, buttons stay
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseX), 0.0f);
    EXPECT_EQ(system->GetValue(kMouse | 1), 1.0f);

    // The movement scale factors apply to X and Y.
    GetMouseScaleFactors() = MouseScaleFactors{2.0f, 0.5f};
    Send(kWM_MOUSEMOVE, 0, Point(28, 11));
    Frame(1030, 0.01f);
    GetMouseScaleFactors() = MouseScaleFactors{};
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseX), 6.0f);
    EXPECT_EQ(system->GetValue(kMouse | kInputMouseY), 2.0f);
}

TEST_F(Devices, WindowMessageMouseAppliesItsPairsInOrder) {
    DISettings settings;
    // A window mouse is made only when the settings ask for one.
    settings.windowMouseWanted = true;
    Start(settings);
    ASSERT_NE(system->GetWindowMouse(), nullptr);
    EXPECT_STREQ(system->GetWindowMouse()->GetName(), "MouseFromWM");
    fInputListener left;
    left.AddBinding(fInputKeyCombo(kInputClassWindowMouse | 0));
    // The down and up land in one frame, giving one press with the button left up. The last x of
    // -1 reads as the unsigned 65535, and the two wheel messages add their raw deltas, 120 + 240 =
    // 360.
    Send(kWM_LBUTTONDOWN, kMK_LBUTTON, Point(3, 4));
    Send(kWM_LBUTTONUP, 0, Point(3, 4));
    Send(kWM_MOUSEMOVE, 0, Point(-1, 9));
    Send(kWM_MOUSEWHEEL, uintptr_t(uint16_t(120)) << 16, Point(0, 0));
    Send(kWM_MOUSEWHEEL, uintptr_t(uint16_t(240)) << 16, Point(0, 0));
    Frame(1010, 0.01f);
    EXPECT_EQ(left.GetPressesThisFrame(), 1u);
    EXPECT_FALSE(left.IsDown());
    EXPECT_EQ(system->GetValue(kInputClassWindowMouse | 4), 65535.0f);  // x as an unsigned word
    EXPECT_EQ(system->GetValue(kInputClassWindowMouse | 5), 9.0f);
    EXPECT_EQ(system->GetValue(kInputClassWindowMouse | 6), 360.0f);
    // At most 31 pairs wait.
    for (int i = 0; i < 40; ++i) Send(kWM_MOUSEMOVE, 0, Point(i, i));
    EXPECT_EQ(system->GetWindowMouse()->GetQueuedCount(), 32u);
}

TEST_F(Devices, LosingTheFocusLetsGoOfTheDevices) {
    Start();
    fInputListener a;
    a.AddBinding(fInputKeyCombo(kKeyA));
    Key(kScanA, true);
    Frame(1010, 0.01f);
    EXPECT_TRUE(a.IsDown());
    // Losing focus lets go of held keys and unacquires the keyboard. Keys sent while in the
    // background have no effect, so B reads 0 until it is pressed again after focus returns.
    Send(kWM_KILLFOCUS, 0);
    Key(kScanA, false);  // not seen while in the background
    Key(kScanB, true);
    Frame(1020, 0.01f);
    EXPECT_FALSE(a.IsDown());
    EXPECT_EQ(system->GetValue(kKeyB), 0.0f);
    EXPECT_FALSE(system->GetKeyboard()->IsAcquired());
    Send(kWM_SETFOCUS, 0);
    Key(kScanB, true);
    Frame(1030, 0.01f);
    EXPECT_EQ(system->GetValue(kKeyB), 1.0f);
}

class ReportLog : public fReportListener {
public:
    // Keeps each report's text and kind, and answers continue so a fatal report does not stop the
    // run.
    void OnReport(fReportRecord& r) override {
        texts.push_back(r.text ? r.text : "");
        kinds.push_back(r.kind);
        r.result = kReportResultContinue;
    }
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
};

TEST_F(Devices, StartUpFailuresAreFatalReports) {
    fReportChannel* channel = GetDefaultReportChannel();
    // A trace is sent when there is no default channel yet, then the channel is fetched again to
    // attach the log.
    if (!channel) {
        ReportMessage(kReportTrace, nullptr, "start", "", 0, __FILE__, __LINE__, "");
        channel = GetDefaultReportChannel();
    }
    ReportLog log;
    ASSERT_EQ(log.Attach(channel), 0);
    struct Row {
        bool        createFails, enumerateFails;
        const char* text;
    } rows[] = {{true, false, "Input system: failed to create"}, {false, true, "Input system: failed to enumerate"}};
    for (const Row& r : rows) {
        // Each failing system gets its own backend, set to fail at creation or at enumeration.
        auto* fake = new FakeInputBackend;
        fake->createFails = r.createFails;
        fake->enumerateFails = r.enumerateFails;
        log.texts.clear();
        log.kinds.clear();
        {
            // The block ends the failing system before its single fatal report is checked. The
            // failed start leaves no keyboard and nothing polled.
            DISystem failing(fake);
            EXPECT_FALSE(failing.Initialise());
            EXPECT_EQ(failing.GetKeyboard(), nullptr);
            EXPECT_EQ(failing.GetPolledCount(), 0u);
        }
        ASSERT_EQ(log.texts.size(), 1u);
        EXPECT_NE(log.texts[0].find(r.text), std::string::npos) << log.texts[0];
        EXPECT_EQ(log.kinds[0], kReportFatalError2);
    }
    log.Detach(channel);
    // The fixture's backend was never given to a system here, so the test deletes it itself.
    delete backend;  // not handed to a system here
}

TEST_F(Devices, HookPassesWhatItDoesNotConsumeToTheNextOne) {
    // Static because a lambda without captures is needed to pass as a plain hook function.
    static std::vector<uint32_t> seen;
    seen.clear();
    fInputSetNextHook([](intptr_t*, fWindowHandle, uint32_t message, uintptr_t, intptr_t) {
        seen.push_back(message);
        return false;
    });
    Start();
    // Key-downs that make no text, the mouse move and the focus loss reach the next hook. The
    // character message is consumed and stops at this hook.
    Key(kScanA, true);                  // a key without text: passed on
    Send(kWM_CHAR, 'a', 1);             // typed: consumed
    Send(kWM_MOUSEMOVE, 0, Point(1, 1));
    Send(kWM_KILLFOCUS, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kWM_KEYDOWN, kWM_MOUSEMOVE, kWM_KILLFOCUS}));
}

}  // namespace
