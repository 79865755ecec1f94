/*
 * Turns one controller record's listeners into per-update button and stick state and drives that
 * device's rumble, idle timer and pointer. SetMapping binds the listeners first; Update then runs
 * each frame, reading the listeners through UpdateState before advancing the join countdown,
 * vibration, idle time and pointer. Each button has a held and a pressed byte; buttons from
 * kButtonConfirm up are designators aliasing another button's two bytes, so reading them reads
 * that button.
 */
#include "input/ControllerDeviceState.h"

#include "input/ControlBindingApply.h"
#include "input/ControlBindingList.h"
#include "input/ControllerHost.h"
#include "input/ControllerManager.h"
#include "input/DefaultMappings.h"
#include "input/MousePointer.h"
#include "input/fInputDevice.h"
#include "input/fInputSystem.h"
#include "services/options/Options.h"

namespace {

// The mapped button each designated button 33..37 names.
constexpr uint32_t kDesignated[ControllerDeviceState::kDesignatorCount] = {kButtonCross, kButtonTriangle, kButtonCircle,
                                                                         kButtonL1, kButtonR1};
// Mouse buttons 1..3 and the slots the record with every device binds them to.
constexpr fInputCode kMouseButtonCodes[3] = {0x1000000, 0x1000001, 0x1000002};
// When idle time reaches the limit it drops back to the restart value rather than to zero.
constexpr float kIdleTimeLimit = 1000000.0f;
constexpr float kIdleTimeRestart = 100000.0f;
// A stick whose absolute dead-zoned value exceeds this counts as activity and resets the idle
// time.
constexpr float kIdleActiveThreshold = 0.1f;

bool RumbleEnabled() {
    const Options* options = Options::Get();
    return !options || options->EnableControllerRumble != 0;
}

void ReportBadButton(uint32_t button) { ReportControlRange("Controller button", button, "PressedPtr"); }

}  // namespace

// Designator i takes the two state bytes of the mapped button kDesignated[i], e.g. designator 0
// those of kButtonCross.
ControllerDeviceState::ControllerDeviceState() {
    for (uint32_t i = 0; i < kDesignatorCount; ++i)
        m_designators[i] = {&m_buttons[kDesignated[i]][0], &m_buttons[kDesignated[i]][1]};
}

// Values strictly inside the dead zone give 0; others are shifted toward zero by kDeadZone, scaled
// and clamped to -1..1, so output starts from 0 at the zone edge.
float ControllerDeviceState::ApplyDeadZone(float x) {
    if (x < kDeadZone && x > -kDeadZone) return 0.0f;
    if (x > 0.0f) {
        const float v = (x - kDeadZone) * kDeadZoneScale;
        return v > 1.0f ? 1.0f : v;
    }
    const float v = (x + kDeadZone) * kDeadZoneScale;
    return v < -1.0f ? -1.0f : v;
}

// Buttons below kButtonConfirm use their own pressed byte, kButtonConfirm..kLastButton go through
// their designator, and anything higher is a fatal report giving null.
uint8_t* ControllerDeviceState::PressedPtr(uint32_t button) {
    if (button < kButtonConfirm) return &m_buttons[button][1];
    if (button <= kLastButton) return m_designators[button - kButtonConfirm].pressed;
    ReportBadButton(button);
    return nullptr;
}

uint8_t* ControllerDeviceState::HeldPtr(uint32_t button) {
    if (button < kButtonConfirm) return &m_buttons[button][0];
    if (button <= kLastButton) return m_designators[button - kButtonConfirm].held;
    ReportBadButton(button);
    return nullptr;
}

uint8_t ControllerDeviceState::GetButton(uint32_t button) const {
    const uint8_t* p = const_cast<ControllerDeviceState*>(this)->PressedPtr(button);
    return p ? *p : 0;
}

bool ControllerDeviceState::IsHeld(uint32_t button) const {
    const uint8_t* p = const_cast<ControllerDeviceState*>(this)->HeldPtr(button);
    return p && *p != 0;
}

// Only slots 0..32 get a latch pointer, so slot 33's latch is never reachable here.
uint8_t* ControllerDeviceState::LatchPtr(uint32_t slot) {
    return slot < kMappedButtonCount ? &m_bindings.slots[slot].latch : nullptr;
}

// With keepLatched, each mapped slot's latch is set, so a button still held stays unpressed at
// later updates until it is released and pressed again.
void ControllerDeviceState::ClearButtons(bool keepLatched) {
    for (uint32_t b = 0; b <= kLastButton; ++b) {
        *PressedPtr(b) = 0;
        if (keepLatched && b < kMappedButtonCount) *LatchPtr(b) = 1;
    }
}

void ControllerDeviceState::UpdateState() {
    for (uint32_t k = 0; k < kStickCount; ++k) m_sticks[k] = ApplyDeadZone(m_bindings.axes[k].GetValue());
    for (uint32_t i = 0; i < kButtonPairs; ++i) {
        ControllerButtonSlot& slot = m_bindings.slots[i];
        // A press let go of before this update still counts as down for
        // one update, so a tap shorter than a frame is not lost.
        const bool down = slot.listener.IsDown() || slot.listener.GetPressesThisFrame() > 0;
        // The pressed byte is set only on an up-to-down change and kept until release or
        // ClearButtons: down at update 1 sets it, still down at update 2 leaves it, up at update 3
        // clears latch and byte.
        if (down && slot.latch == 0) {
            slot.latch = 1;
            m_buttons[i][1] = 1;
        } else if (!down && slot.latch == 1) {
            slot.latch = 0;
            m_buttons[i][1] = 0;
        }
        m_buttons[i][0] = down ? 1 : 0;
    }
    // Activity, once set by a held activity button, stays set; the scan stops at the first such
    // button.
    if (m_active) return;
    for (uint32_t b = 0; b < kActivityButtons; ++b) {
        if (!m_buttons[b][0]) continue;
        m_active = 1;
        m_newlyActive = 1;
        return;
    }
}

bool ControllerDeviceState::IsActive(float threshold) const {
    for (float s : m_sticks)
        if ((s < 0.0f ? -s : s) > threshold) return true;
    for (uint32_t b = 0; b < kActivityButtons; ++b)
        if (m_buttons[b][0]) return true;
    return false;
}

void ControllerDeviceState::Update(float frameTime) {
    UpdateState();
    // While joined, confirm must be held for three updates in a row to bring the countdown from 3
    // to 0; any release restarts it.
    if (m_joined) {
        if (IsHeld(kButtonConfirm)) {
            if (m_joinCountdown > 0) --m_joinCountdown;
        } else {
            m_joinCountdown = 3;
        }
    }
    if (RumbleEnabled()) UpdateVibration(frameTime);
    else StopVibration();

    // Idle time resets on activity and otherwise grows only while the host has a game state that
    // is not holding.
    ControllerHost& host = ControllerHost::Get();
    if (IsActive(kIdleActiveThreshold)) {
        m_idleTime = 0.0f;
    } else if (host.HasGameState() && !host.IsGameStateHolding()) {
        m_idleTime += frameTime;
        if (m_idleTime >= kIdleTimeLimit) m_idleTime = kIdleTimeRestart;
    }
    const ControllerManager* manager = ControllerManager::Get();
    if (const MousePointer* pointer = manager ? manager->GetMousePointer() : nullptr) {
        // Centres the pointer's x and scales it by the aspect, so x 0.75 with aspect 1.5 gives
        // 0.375; y is shifted by 1.
        m_pointer[0] = host.GetAspect() * (pointer->GetX() - 0.5f);
        m_pointer[1] = pointer->GetY() + 1.0f;
    }
}

fInputDevice* ControllerDeviceState::FindVibrationDevice() const {
    fInputSystem* system = fInputSystem::Get();
    if (!system) return nullptr;
    // The pad instance is in bits 20..23 of the device code; a keyboard-and-mouse record bound to
    // all devices borrows the instance of the manager's input method (method 2 gives instance 3),
    // and otherwise there is no rumble device.
    uint32_t instance = (m_bindings.deviceCode >> 20) & 15u;
    if (instance == 0 && m_device == (int32_t)kAllDevices) {
        const ControllerManager* manager = ControllerManager::Get();
        const int32_t method = manager ? manager->GetInputMethod() : -1;
        if (method >= 0 && method <= 3) instance = (uint32_t)method + 1;
    }
    return instance ? system->FindDevice(instance, 0) : nullptr;
}

void ControllerDeviceState::UpdateVibration(float frameTime) {
    fInputDevice* device = FindVibrationDevice();
    if (!device) return;
    Motor& left = m_motors[0];
    Motor& right = m_motors[1];
    float leftStrength = left.strength;
    // An expired left pulse is sent as 0, and only then does the cool-down run down toward 0.
    if (left.time <= 0.0f) {
        leftStrength = 0.0f;
        m_coolDown = m_coolDown - frameTime > 0.0f ? m_coolDown - frameTime : 0.0f;
    }
    device->SetLeftMotor(leftStrength);
    device->SetRightMotor(right.time > 0.0f ? right.strength : 0.0f);
    // Strengths are sent before times advance, so a pulse plays for at least one frame; 0.05 left
    // after a 0.016 frame keeps 0.034, while 0.01 left is replaced by the queued pulse and the
    // queue is emptied.
    for (Motor& motor : m_motors) {
        if (frameTime >= motor.time) {
            motor.time = motor.queuedTime;
            motor.strength = motor.queuedStrength;
            motor.queuedTime = 0.0f;
            motor.queuedStrength = 0.0f;
        } else {
            motor.time -= frameTime;
        }
    }
}

void ControllerDeviceState::StopVibration() {
    for (Motor& motor : m_motors) motor = Motor{};
    if (fInputDevice* device = FindVibrationDevice()) {
        device->SetLeftMotor(0.0f);
        device->SetRightMotor(0.0f);
    }
}

void ControllerDeviceState::SetMapping(uint32_t device, int32_t context, const ControllerMappingSource& source) {
    // Numbers above kAllDevices are ignored; kKeyMouseDevice and kAllDevices both take the
    // keyboard-and-mouse path with device code 0.
    if (device > kAllDevices) return;
    m_device = (int32_t)device;
    const bool isPad = device < kKeyMouseDevice;
    if (isPad) {
        m_bindings.deviceCode = GetPlayerInstanceBits(device);
        m_padKind = ::GetPadKind(GetPadDeviceName(device).CStr());
    } else {
        m_bindings.deviceCode = 0;
        m_padKind = 1;
    }
    m_bindings.RemoveBindings();
    m_keyMouse = isPad ? 0 : 1;
    const uint8_t enabled = source.enables[isPad ? device : kKeyMouseDevice];
    if (enabled) ApplyControlBindings(m_bindings, context, isPad, isPad ? device : 0, *source.configs, m_codeSets);
    if (device != kAllDevices) return;
    // For all devices, the configurations of every enabled active pad are added into the same
    // listeners after the keyboard and mouse, then mouse buttons 1..3 are bound to slots 19..21.
    for (uint32_t pad = 0; pad < kKeyMouseDevice; ++pad)
        if (source.enables[pad] && source.padsActive[pad])
            ApplyControlBindings(m_bindings, context, true, pad, *source.configs, m_codeSets);
    for (uint32_t i = 0; i < 3; ++i)
        m_bindings.slots[ControllerBindings::kFirstMouseSlot + i].listener.AddBinding(fInputKeyCombo(kMouseButtonCodes[i]));
}
