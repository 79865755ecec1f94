// The input system over SDL under the dummy video driver: events handed in
// where the window layer's pump and SDL's event watch would deliver them,
// with chosen timestamps, and a virtual game controller for the pad path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/win/fWin32Utils.h"
#include "input/DISystem.h"
#include "platform/input/sdl/SdlInputSystem.h"
#include "platform/window/sdl/SdlWindowSystem.h"

namespace {

using platform::input::sdl::SdlInputBackend;

// SetUp creates the main window and installs the input message hook. Start then builds the SDL
// backend and a DISystem over it. TearDown drops the system before the hook and window, then
// detaches the virtual pad and quits the controller subsystem only if the test made them.
class SdlInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The dummy driver is set only when the environment names none, so a run can still pick
        // its own driver.
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    void SetUp() override {
        ASSERT_TRUE(fWin32Utils::CreateMainWindow("input test", nullptr, nullptr, false, 0, nullptr, true));
        fWin32Utils::SetMessageHook(&fInputMessageHook);
    }
    void TearDown() override {
        // The system goes before the hook is removed and the window destroyed.
        system.reset();
        fWin32Utils::SetMessageHook(nullptr);
        fWin32Utils::DestroyMainWindow();
        if (virtualPad >= 0) SDL_JoystickDetachVirtual(virtualPad);
        if (padsStarted) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // A virtual game controller, present before the devices are listed.
    void AttachController() {
        // This must run before Start so that the pad is already present when the system lists
        // devices during Initialise.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        padsStarted = true;
        virtualPad = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                               SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(virtualPad, 0) << SDL_GetError();
    }
    void Start(uint32_t ticks = 1000) {
        // The backend pointer is kept for pad events, tick control and rumble reads. Fixed ticks
        // let the test choose both the event timestamps and the frame end instead of reading the
        // clock.
        backend = new SdlInputBackend;
        backend->SetFixedTicks(true, ticks);
        system = std::make_unique<DISystem>(backend);
        ASSERT_TRUE(system->Initialise());
    }
    static platform::sdl::SdlWindowSystem& Window() {
        return static_cast<platform::sdl::SdlWindowSystem&>(platform::GetWindowSystem());
    }
    // Key and text events are injected into the window system, so input only sees them once the
    // window layer is pumped.
    void Key(SDL_Scancode scancode, bool down, uint32_t time, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.timestamp = time;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = scancode;
        Window().InjectEvent(e);
    }
    void Text(const char* utf8, uint32_t time) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.timestamp = time;
        // The event is zeroed and at most size-1 bytes are copied, so the text stays terminated.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        Window().InjectEvent(e);
    }
    void PadButton(uint8_t button, bool down, uint32_t time) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.timestamp = time;
        e.cbutton.which = padId;
        e.cbutton.button = button;
        // Pad buttons bypass the window layer and go straight to the backend, tagged with padId,
        // which the test must set beforehand.
        backend->HandleEvent(e);
    }
    // Pumps the window layer, then runs the input update ending at ticks.
    void Frame(uint32_t ticks, float dt) {
        // Held times are measured from event timestamps to the fixed frame end. For example, a key
        // down at 1004 in a frame ending at 1020 is held 0.016 s.
        fWin32Utils::PumpMessages();
        backend->SetFixedTicks(true, ticks);
        system->Update(dt);
    }
    std::vector<uint32_t> Typed() {
        std::vector<uint32_t> codes;
        // Collects code points up to the 0 terminator; a null result gives an empty list.
        for (const uint32_t* t = system->TakeTypedText(); t && *t; ++t) codes.push_back(*t);
        return codes;
    }

    int virtualPad = -1;
    bool padsStarted = false;
    SDL_JoystickID padId = -1;
    SdlInputBackend* backend = nullptr;
    std::unique_ptr<DISystem> system;
};

// SDL scancodes map to scan codes, and scan codes to key indices. The two agree up to 83, then
// diverge: F11 is scan 87 but index 85, and keypad enter is scan 156 but index 106.
// SDL_SCANCODE_UNKNOWN, F24 and an out-of-range value all give 0.
TEST(SdlKeyTable, PositionsMapToScanCodesAndKeyIndices) {
    struct Row {
        SDL_Scancode sdl;
        uint32_t     scan, index;
    } rows[] = {
        {SDL_SCANCODE_ESCAPE, 1, 1},     {SDL_SCANCODE_A, 30, 30},         {SDL_SCANCODE_L, 38, 38},
        {SDL_SCANCODE_RETURN, 28, 28},   {SDL_SCANCODE_LSHIFT, 42, 42},    {SDL_SCANCODE_KP_PERIOD, 83, 83},
        {SDL_SCANCODE_F11, 87, 85},      {SDL_SCANCODE_KP_ENTER, 156, 106}, {SDL_SCANCODE_RCTRL, 157, 107},
        {SDL_SCANCODE_RALT, 184, 118},   {SDL_SCANCODE_UP, 200, 121},      {SDL_SCANCODE_DELETE, 211, 129},
        {SDL_SCANCODE_MEDIASELECT, 237, 144}, {SDL_SCANCODE_UNKNOWN, 0, 0}, {SDL_SCANCODE_F24, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(platform::input::sdl::ScanCodeFromSdl(r.sdl), r.scan) << r.sdl;
        EXPECT_EQ(fDIKeyboard::KeyIndexOfScanCode(r.scan), r.index) << r.sdl;
    }
    EXPECT_EQ(platform::input::sdl::ScanCodeFromSdl(100000), 0u);
    // Every entry of the key table maps back to itself.
    for (uint32_t i = 1; i < 145; ++i) EXPECT_EQ(fDIKeyboard::KeyIndexOfScanCode(fDIKeyboard::KeyTable()[i]), i);
}

// Axes map SDL's signed 16-bit range onto -1000 to 1000, so 16384 gives 500. Sliders map the same
// range onto 0 to 1000. Hats become angles in hundredths of a degree, with right-up at 4500 and
// left at 27000, and the contradictory up plus down counts as centred.
TEST(SdlScaling, AxesSlidersAndHats) {
    using namespace platform::input::sdl;
    EXPECT_EQ(ScaleAxis(32767), 1000);
    EXPECT_EQ(ScaleAxis(-32768), -1000);
    EXPECT_EQ(ScaleAxis(0), 0);
    EXPECT_EQ(ScaleAxis(16384), 500);
    EXPECT_EQ(ScaleSlider(-32768), 0);
    EXPECT_EQ(ScaleSlider(32767), 1000);
    EXPECT_EQ(HatAngle(SDL_HAT_CENTERED), platform::input::kPadHatCentred);
    EXPECT_EQ(HatAngle(SDL_HAT_RIGHTUP), 4500u);
    EXPECT_EQ(HatAngle(SDL_HAT_LEFT), 27000u);
    EXPECT_EQ(HatAngle(SDL_HAT_UP | SDL_HAT_DOWN), platform::input::kPadHatCentred);
}

// All events fall inside the frame ending at 1020. A at 1004 is held 16 ms, the pad button at 1008
// 12 ms, and B at 1012 8 ms. The repeat of B at 1014 adds no second press.
TEST_F(SdlInput, KeysAndAPadButtonAreDispatchedInOrderAtTheirTimes) {
    AttachController();
    Start(1000);
    ASSERT_EQ(system->GetDIPadCount(), 1u);
    padId = SDL_JoystickGetDeviceInstanceID(virtualPad);
    fInputListener a, b, button;
    a.AddBinding(fInputKeyCombo(fInputKeyCode(30)));
    b.AddBinding(fInputKeyCombo(fInputKeyCode(48)));
    button.AddBinding(fInputKeyCombo(kInputClassPad | 0));
    Key(SDL_SCANCODE_A, true, 1004);
    PadButton(SDL_CONTROLLER_BUTTON_A, true, 1008);
    Key(SDL_SCANCODE_B, true, 1012);
    Key(SDL_SCANCODE_B, true, 1014, true);  // repeat
    Frame(1020, 0.02f);
    EXPECT_NEAR(a.GetHeldTime(), 0.016f, 1e-6f);
    EXPECT_NEAR(button.GetHeldTime(), 0.012f, 1e-6f);
    EXPECT_NEAR(b.GetHeldTime(), 0.008f, 1e-6f);
    EXPECT_EQ(b.GetPressesThisFrame(), 1u);

    // In a frame with no events, each held input is down for the whole 0.02 s.
    Frame(1040, 0.02f);  // no events
    EXPECT_EQ(a.GetDownTime(), 0.02f);
    EXPECT_EQ(button.GetDownTime(), 0.02f);
}

// The virtual controller shows up under the fixed wired-pad name. The rows check where each axis
// and button lands in the pad's values; left stick Y at +32767 reads +1, so down is not inverted.
TEST_F(SdlInput, AGameControllerIsTheStandardWiredPadLayout) {
    AttachController();
    Start();
    ASSERT_EQ(system->GetDIPadCount(), 1u);
    const fDIPad* pad = system->GetDIPad(0);
    EXPECT_STREQ(pad->GetName(), "XBOX 360 For Windows (Controller) (XInput)");
    EXPECT_STREQ(pad->GetProductName(), "XBOX 360 For Windows (Controller) (XInput)");

    // Through SDL itself: the virtual controller's state, pumped.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(virtualPad));
    ASSERT_NE(joystick, nullptr);
    struct Row {
        int      axis;  // -1: a button
        int      button;
        int32_t  sdlValue;
        uint32_t index;
        float    value;
    } rows[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 0, 32767, 48, 1.0f},
        {SDL_CONTROLLER_AXIS_LEFTX, 0, -32768, 48, -1.0f},
        {SDL_CONTROLLER_AXIS_LEFTY, 0, 32767, 49, 1.0f},  // pushed down
        {SDL_CONTROLLER_AXIS_RIGHTX, 0, -32768, 51, -1.0f},
        {SDL_CONTROLLER_AXIS_RIGHTY, 0, 32767, 52, 1.0f},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 32767, 50, 1.0f},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0, 32767, 53, 1.0f},
        {-1, SDL_CONTROLLER_BUTTON_A, 1, 0, 1.0f},
        {-1, SDL_CONTROLLER_BUTTON_Y, 1, 3, 1.0f},
        {-1, SDL_CONTROLLER_BUTTON_START, 1, 7, 1.0f},
        {-1, SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1, 9, 1.0f},
        {-1, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, 32, 1.0f},
    };
    for (const Row& r : rows) {
        if (r.axis >= 0)
            ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick, r.axis, static_cast<Sint16>(r.sdlValue)), 0);
        else
            ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, r.button, static_cast<Uint8>(r.sdlValue)), 0);
        // Fixed ticks are switched off so the backend reads SDL's own clock, and the frame ends at
        // SDL_GetTicks().
        backend->SetFixedTicks(false, 0);
        Frame(SDL_GetTicks(), 0.016f);
        EXPECT_EQ(pad->GetValue(r.index), r.value) << r.axis << " " << r.button;
    }
    // The d-pad up and right together: the hat at 45 degrees.
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1), 0);
    Frame(SDL_GetTicks(), 0.016f);
    // With up and right held together, values 32 and 33 each read about 0.7071, so the pair has
    // length 1.
    EXPECT_FLOAT_EQ(pad->GetValue(32), 0.70710677f);
    EXPECT_FLOAT_EQ(pad->GetValue(33), 0.70710677f);

    // Vibration reaches the controller while it is allowed.
    system->GetDIPad(0)->SetLeftMotor(1.0f);
    Frame(SDL_GetTicks(), 0.016f);
    uint16_t left = 0, right = 0;
    backend->GetLastRumble(0, &left, &right);
    EXPECT_EQ(left, 65535);
    EXPECT_EQ(right, 0);

    // Unplugged: the pad stays, with every value 0.
    ASSERT_EQ(SDL_JoystickDetachVirtual(virtualPad), 0);
    // Cleared so TearDown does not detach the pad a second time.
    virtualPad = -1;
    Frame(SDL_GetTicks(), 0.016f);
    EXPECT_EQ(system->GetDIPadCount(), 1u);
    // After the unplug the pad keeps its slot, and all 56 of its values read 0.
    for (uint32_t i = 0; i < 56; ++i) EXPECT_EQ(pad->GetValue(i), 0.0f) << i;
}

// Text and key events feed one typed stream. "a" gives 97, and U+1F600 arrives as the UTF-16 pair
// D83D DE00. The A key events add nothing of their own. Backspace and its repeat each add 0x10000,
// keypad enter adds 0x10002, and the left-shift release adds 0x1001E.
TEST_F(SdlInput, TypedTextAndControlKeysOverSdlEvents) {
    Start();
    Key(SDL_SCANCODE_A, true, 1001);
    Text("a\xF0\x9F\x98\x80", 1001);  // a, U+1F600
    Key(SDL_SCANCODE_A, false, 1002);
    Key(SDL_SCANCODE_BACKSPACE, true, 1003);
    Key(SDL_SCANCODE_BACKSPACE, true, 1004, true);  // repeats type again
    Key(SDL_SCANCODE_KP_ENTER, true, 1005);
    Key(SDL_SCANCODE_LSHIFT, false, 1006);
    fWin32Utils::PumpMessages();
    EXPECT_EQ(Typed(), (std::vector<uint32_t>{97, 0xD83D, 0xDE00, 0x10000, 0x10000, 0x10002, 0x1001E}));
}

// After the left-button down has been delivered, its messages are cleared. A move with left held,
// a leave, and a move with no buttons follow. The leave queues a left-button-up between the two
// moves because the last mouse message still showed the button down.
TEST_F(SdlInput, MouseLeaveWithTheButtonHeldQueuesItsRelease) {
    Start();
    system->SetAcceptingMessages(true);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = 5;
    e.button.y = 6;
    Window().InjectEvent(e);
    fWin32Utils::PumpMessages();
    // The window layer reads the button state from SDL when it sends the
    // down message; the leave keeps what the last mouse message said.
    system->ClearMessages();
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.state = SDL_BUTTON_LMASK;
    move.motion.x = 6;
    move.motion.y = 6;
    Window().InjectEvent(move);
    SDL_Event leave{};
    leave.type = SDL_WINDOWEVENT;
    leave.window.event = SDL_WINDOWEVENT_LEAVE;
    Window().InjectEvent(leave);
    move.motion.state = 0;
    move.motion.x = 9;
    move.motion.xrel = 3;
    Window().InjectEvent(move);
    fWin32Utils::PumpMessages();
    ASSERT_EQ(system->GetMessageCount(), 3u);
    EXPECT_EQ(system->GetMessages()[0].message, kWM_MOUSEMOVE);
    EXPECT_EQ(system->GetMessages()[1].message, kWM_LBUTTONUP);
    EXPECT_EQ(system->GetMessages()[2].message, kWM_MOUSEMOVE);
    EXPECT_EQ(system->GetMessages()[2].x, 9);
    // The buffered mouse moved by SDL's relative motion.
    Frame(1010, 0.01f);
    EXPECT_EQ(system->GetValue(kInputClassMouse | 4), 3.0f);
}

// The frame loop's Alt+Enter rule over SDL key events: Enter pressed this
// frame while Alt is held and neither Shift nor Control is.
TEST_F(SdlInput, AltEnterRowsOverSdlKeyEvents) {
    // Over eight 16 ms frames, each case presses its keys in frame 2 and releases them in frame 5,
    // with timestamps 1 ms into the frame. Listeners are rebuilt for each case, so no held state
    // carries over. The toggle counts once only when Enter's press lands in a frame where Alt is
    // held and no Shift or Control is.
    struct Case {
        std::vector<SDL_Scancode> keys;
        uint32_t                  toggles;
    } cases[] = {
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_RETURN}, 1},
        {{SDL_SCANCODE_RALT, SDL_SCANCODE_KP_ENTER}, 1},
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_RSHIFT, SDL_SCANCODE_RALT, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_RETURN}, 0},
        {{SDL_SCANCODE_LALT}, 0},
    };
    Start();
    for (const Case& c : cases) {
        fInputListener toggle, alt, modifiers;
        for (fInputCode code : {kInputKeyEnter, kInputKeyNumpadEnter}) toggle.AddBinding(fInputKeyCombo(code));
        for (fInputCode code : {kInputKeyLeftAlt, kInputKeyRightAlt}) alt.AddBinding(fInputKeyCombo(code));
        for (fInputCode code : {kInputKeyLeftShift, kInputKeyRightShift, kInputKeyLeftControl, kInputKeyRightControl})
            modifiers.AddBinding(fInputKeyCombo(code));
        uint32_t toggles = 0;
        uint32_t ticks = 2000;
        for (int frame = 0; frame < 8; ++frame) {
            if (frame == 2)
                for (SDL_Scancode k : c.keys) Key(k, true, ticks + 1);
            if (frame == 5)
                for (SDL_Scancode k : c.keys) Key(k, false, ticks + 1);
            ticks += 16;
            Frame(ticks, 0.016f);
            if (toggle.GetPressesThisFrame() && alt.IsDown() && !modifiers.IsDown()) ++toggles;
        }
        EXPECT_EQ(toggles, c.toggles) << c.keys.size() << " keys, first " << c.keys[0];
    }
}

}  // namespace
