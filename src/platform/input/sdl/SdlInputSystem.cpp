/*
 * Turns SDL joystick and game-controller events into buffered pad events. Create starts the
 * subsystems, and Enumerate lists the keyboard, the mouse and the pads it opens, then installs an
 * event watch. From then on HandleEvent, called wherever SDL queues events, scales each pad event
 * into the buffered joystick's terms and appends it to that pad's queue under m_lock. The game
 * thread drains the queues with ReadPadEvents and drives the motors with SetPadRumble. A pad's
 * number is its index in m_pads.
 */
#include "platform/input/sdl/SdlInputSystem.h"

#include <cstring>

#include "platform/input/sdl/SdlInputBackend.h"

namespace platform::input::sdl {

// The caller owns the backend; its destructor runs Destroy.
InputBackend* CreateSdlInputBackend() { return new SdlInputBackend; }

// Each half uses its own divisor so both ends reach the range: 32767 gives 1000 and -32768 gives
// -1000. Adding half the divisor rounds to nearest, so 16384 gives 500.
int32_t ScaleAxis(int32_t value) {
    if (value >= 0) return (value * kPadAxisRange + 32767 / 2) / 32767;
    return -((-value * kPadAxisRange + 32768 / 2) / 32768);
}

// Shifts -32768..32767 to 0..65535 and rounds: -32768 gives 0, 0 gives 500 and 32767 gives 1000.
int32_t ScaleSlider(int32_t value) { return ((value + 32768) * kPadAxisRange + 65535 / 2) / 65535; }

// Angles run clockwise from up in hundredths of a degree, and only the low four direction bits are
// looked at.
uint32_t HatAngle(uint8_t bits) {
    switch (bits & 0x0F) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPadHatCentred;  // centred, or opposite directions at once
    }
}

namespace {

// Controller buttons in the buffered pad's button order; the d-pad is the hat.
int ControllerButtonIndex(uint8_t button) {
    // Guide and any other button without a row here gives -1, and HandleEvent drops its events.
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return 0;
    case SDL_CONTROLLER_BUTTON_B: return 1;
    case SDL_CONTROLLER_BUTTON_X: return 2;
    case SDL_CONTROLLER_BUTTON_Y: return 3;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 4;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 5;
    case SDL_CONTROLLER_BUTTON_BACK: return 6;
    case SDL_CONTROLLER_BUTTON_START: return 7;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return 8;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 9;
    default: return -1;
    }
}

// Returns 0 for a button outside the d-pad, which HandleEvent uses to tell d-pad presses from
// other buttons.
uint8_t DpadBit(uint8_t button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDL_HAT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDL_HAT_RIGHT;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDL_HAT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDL_HAT_LEFT;
    default: return 0;
    }
}

// Controller axes on the buffered pad's offsets; -1 for none.
int ControllerAxisOffset(uint8_t axis) {
    // The triggers, which SDL reports as 0..32767, go through ScaleAxis like the sticks and so
    // land on 0..1000.
    switch (axis) {
    case SDL_CONTROLLER_AXIS_LEFTX: return kPadOffsetX;
    case SDL_CONTROLLER_AXIS_LEFTY: return kPadOffsetY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return kPadOffsetZ;
    case SDL_CONTROLLER_AXIS_RIGHTX: return kPadOffsetRx;
    case SDL_CONTROLLER_AXIS_RIGHTY: return kPadOffsetRy;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return kPadOffsetRz;
    default: return -1;
    }
}

// strncpy leaves the copy unterminated when the name fills the buffer, so the last byte is set to
// 0 and a long name is cut to 259 characters.
void CopyName(char* out, const char* name) {
    if (!name) name = "";
    std::strncpy(out, name, kDeviceNameSize - 1);
    out[kDeviceNameSize - 1] = 0;
}

}  // namespace

bool SdlInputBackend::Create() {
    // A repeated call returns at once without starting anything again.
    if (m_created) return true;
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return false;
    m_created = true;
    // Whether the window is in front is the input system's own decision.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Without pads the keyboard and the mouse still work.
    m_padsStarted = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    return true;
}

bool SdlInputBackend::Enumerate(void (*add)(const DeviceDesc& desc, void* context), void* context) {
    if (!m_created) return false;
    // The keyboard and the mouse are listed first, both with pad 0; pads follow only if their
    // subsystems started.
    DeviceDesc desc{};
    desc.type = kDeviceKeyboard;
    CopyName(desc.name, "Keyboard");
    CopyName(desc.product, "Keyboard");
    add(desc, context);
    desc.type = kDeviceMouse;
    CopyName(desc.name, "Mouse");
    CopyName(desc.product, "Mouse");
    add(desc, context);
    if (!m_padsStarted) return true;

    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        Pad pad;
        DeviceDesc padDesc{};
        // Devices SDL has a controller mapping for are opened as game controllers and the rest as
        // raw joysticks; a device that fails to open is skipped and takes no pad number.
        if (SDL_IsGameController(i)) {
            pad.controller = SDL_GameControllerOpen(i);
            if (!pad.controller) continue;
            pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
            padDesc.type = kDeviceGamepad;
            CopyName(padDesc.name, kControllerName);
            CopyName(padDesc.product, kControllerName);
        } else {
            pad.joystick = SDL_JoystickOpen(i);
            if (!pad.joystick) continue;
            padDesc.type = kDeviceJoystick;
            CopyName(padDesc.name, SDL_JoystickName(pad.joystick));
            CopyName(padDesc.product, SDL_JoystickName(pad.joystick));
        }
        // SDL events carry this instance id in their which field, not the enumeration index i.
        pad.id = SDL_JoystickInstanceID(pad.joystick);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pads.push_back(std::move(pad));
        }
        // The pad number handed out is its index in m_pads, which every later per-pad call uses to
        // find it.
        padDesc.pad = static_cast<uint32_t>(m_pads.size() - 1);
        add(padDesc, context);
    }
    // The watch is installed once, after the pads exist, so no pad events are buffered before the
    // first enumeration.
    if (!m_watching) {
        SDL_AddEventWatch(&Watch, this);
        m_watching = true;
    }
    return true;
}

void SdlInputBackend::Destroy() {
    // The watch is removed first so HandleEvent cannot run while the pads are being closed.
    if (m_watching) {
        SDL_DelEventWatch(&Watch, this);
        m_watching = false;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (Pad& pad : m_pads) {
            if (pad.controller) {
                SDL_GameControllerRumble(pad.controller, 0, 0, 0);
                SDL_GameControllerClose(pad.controller);
            } else if (pad.joystick) {
                SDL_JoystickRumble(pad.joystick, 0, 0, 0);
                SDL_JoystickClose(pad.joystick);
            }
        }
        m_pads.clear();
    }
    // The flags are cleared, so a second call, such as the destructor's, leaves SDL alone.
    if (m_padsStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    m_padsStarted = false;
    if (m_created) SDL_QuitSubSystem(SDL_INIT_EVENTS);
    m_created = false;
}

// SDL_GetTicks counts milliseconds since SDL started, the same clock as SDL event timestamps, so
// event times and GetTicks compare directly.
uint32_t SdlInputBackend::GetTicks() { return m_fixedTicks ? m_ticks : SDL_GetTicks(); }

// The event watch registered in Enumerate; SDL calls it as each event is queued, possibly on
// another thread, hence the lock in HandleEvent.
int SdlInputBackend::Watch(void* self, SDL_Event* e) {
    static_cast<SdlInputBackend*>(self)->HandleEvent(*e);
    return 0;
}

// SDL sends joystick events for a game controller as well as controller events, and requiring the
// pad's kind means each pad is fed by only one of them. The first pad with the id decides, and a
// kind mismatch gives null.
SdlInputBackend::Pad* SdlInputBackend::FindPad(SDL_JoystickID id, bool controller) {
    for (Pad& pad : m_pads)
        if (pad.id == id) return (pad.controller != nullptr) == controller ? &pad : nullptr;
    return nullptr;
}

// Callers hold m_lock. A full queue drops the event before a sequence number is drawn, so dropped
// events use no number.
void SdlInputBackend::Queue(Pad& pad, uint32_t offset, uint32_t data, uint32_t time) {
    if (pad.queue.size() >= kMaxQueuedEvents) return;
    pad.queue.push_back(DeviceEvent{offset, data, time, NextSequence()});
}

void SdlInputBackend::HandleEvent(const SDL_Event& e) {
    std::lock_guard<std::mutex> hold(m_lock);
    // SDL's timestamp is in milliseconds on the SDL_GetTicks clock.
    const uint32_t time = e.common.timestamp;
    switch (e.type) {
    case SDL_CONTROLLERAXISMOTION:
        if (Pad* pad = FindPad(e.caxis.which, true)) {
            const int offset = ControllerAxisOffset(e.caxis.axis);
            // A negative scaled value travels in data as its two's-complement bit pattern.
            if (offset >= 0) Queue(*pad, offset, static_cast<uint32_t>(ScaleAxis(e.caxis.value)), time);
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (Pad* pad = FindPad(e.cbutton.which, true)) {
            const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
            // The d-pad is kept as hat bits and the whole hat is sent again: holding up and then
            // pressing right gives up and right, or 4500; releasing up then gives 9000.
            if (const uint8_t bit = DpadBit(e.cbutton.button)) {
                pad->dpad = down ? (pad->dpad | bit) : (pad->dpad & ~bit);
                Queue(*pad, kPadOffsetHat0, HatAngle(pad->dpad), time);
            } else if (const int index = ControllerButtonIndex(e.cbutton.button); index >= 0) {
                Queue(*pad, kPadOffsetButton0 + index, down ? kPressedData : 0, time);
            }
        }
        break;
    case SDL_JOYAXISMOTION:
        if (Pad* pad = FindPad(e.jaxis.which, false)) {
            // Axes 0-5 sit 4 bytes apart from X, so axis 3 lands on offset 12 (Rx); axes 6 and 7
            // become the sliders at 24 and 28, and higher axes are dropped.
            if (e.jaxis.axis < 6)
                Queue(*pad, kPadOffsetX + 4u * e.jaxis.axis, static_cast<uint32_t>(ScaleAxis(e.jaxis.value)), time);
            else if (e.jaxis.axis < 8)
                Queue(*pad, kPadOffsetSlider0 + 4u * (e.jaxis.axis - 6u),
                      static_cast<uint32_t>(ScaleSlider(e.jaxis.value)), time);
        }
        break;
    case SDL_JOYHATMOTION:
        if (Pad* pad = FindPad(e.jhat.which, false); pad && e.jhat.hat < 4)
            Queue(*pad, kPadOffsetHat0 + 4u * e.jhat.hat, HatAngle(e.jhat.value), time);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        // Button n lands on byte 48 + n; buttons from 32 up, like hats from 4 up, are dropped.
        if (Pad* pad = FindPad(e.jbutton.which, false); pad && e.jbutton.button < 32)
            Queue(*pad, kPadOffsetButton0 + e.jbutton.button, e.type == SDL_JOYBUTTONDOWN ? kPressedData : 0, time);
        break;
    case SDL_JOYDEVICEREMOVED:
        // The pad stays in m_pads so the numbers of the other pads do not shift; its pending
        // events are discarded and IsPadPresent now answers false.
        for (Pad& pad : m_pads)
            if (pad.id == e.jdevice.which) {
                pad.removed = true;
                pad.queue.clear();
            }
        break;
    default: break;
    }
}

bool SdlInputBackend::IsPadPresent(uint32_t pad) {
    std::lock_guard<std::mutex> hold(m_lock);
    return pad < m_pads.size() && !m_pads[pad].removed;
}

uint32_t SdlInputBackend::ReadPadEvents(uint32_t pad, DeviceEvent* out, uint32_t max) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (pad >= m_pads.size()) return 0;
    std::vector<DeviceEvent>& queue = m_pads[pad].queue;
    // Takes min(size, max) events from the front, so a max of 0 returns 0 and leaves the queue as
    // it was.
    const uint32_t count = queue.size() < max ? static_cast<uint32_t>(queue.size()) : max;
    std::copy(queue.begin(), queue.begin() + count, out);
    queue.erase(queue.begin(), queue.begin() + count);
    return count;
}

void SdlInputBackend::SetPadRumble(uint32_t pad, float left, float right) {
    auto motor = [](float s) {
        // Strengths are clamped to 0..1 and rounded onto 0..65535: 0.5 gives 32768 and 1 gives
        // 65535.
        s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
        return static_cast<uint16_t>(s * 65535.0f + 0.5f);
    };
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;
    uint16_t low = 0, high = 0;
    {
        // SDL is called outside the lock: its own joystick lock is held
        // while it calls the event watch.
        std::lock_guard<std::mutex> hold(m_lock);
        if (pad >= m_pads.size() || m_pads[pad].removed) return;
        Pad& p = m_pads[pad];
        // The strengths are stored before sending, so GetLastRumble reports the request whatever
        // SDL's call returns.
        low = p.rumbleLeft = motor(left);
        high = p.rumbleRight = motor(right);
        controller = p.controller;
        joystick = p.joystick;
    }
    // Long enough to last until the next frame sends it again.
    constexpr uint32_t kDurationMs = 250;
    // With both motors at 0 the duration is 0 as well, which stops the rumble.
    const uint32_t duration = low || high ? kDurationMs : 0;
    if (controller)
        SDL_GameControllerRumble(controller, low, high, duration);
    else if (joystick)
        SDL_JoystickRumble(joystick, low, high, duration);
}

void SdlInputBackend::GetLastRumble(uint32_t pad, uint16_t* left, uint16_t* right) const {
    *left = *right = 0;
    // An unknown pad reads as 0 and 0.
    if (pad >= m_pads.size()) return;
    *left = m_pads[pad].rumbleLeft;
    *right = m_pads[pad].rumbleRight;
}

bool SdlInputBackend::GetEventTime(const void* native, uint32_t* time) {
    // Every SDL event has common.timestamp, so any non-null event gives a time.
    if (!native) return false;
    *time = static_cast<const SDL_Event*>(native)->common.timestamp;
    return true;
}

bool SdlInputBackend::GetMouseMotion(const void* native, int32_t* dx, int32_t* dy) {
    if (!native) return false;
    const SDL_Event& e = *static_cast<const SDL_Event*>(native);
    // xrel and yrel are SDL's motion since the previous motion event, not the pointer position.
    if (e.type != SDL_MOUSEMOTION) return false;
    *dx = e.motion.xrel;
    *dy = e.motion.yrel;
    return true;
}

}  // namespace platform::input::sdl
