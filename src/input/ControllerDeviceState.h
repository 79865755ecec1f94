// One controller record: the four dead-zoned sticks and the held and
// pressed bytes of the mapped buttons 0..33 of one device (or of the
// keyboard and mouse together with the active pads), bound to the device's
// codes under a control context. Buttons 33..37 are designated buttons:
// each names the bytes of one mapped button (33 Confirm "cross", 34 Cancel
// "triangle", 35 NotCancel "circle", 36 "l1", 37 "r1").
#pragma once
#include <cstdint>

#include "input/CodeSet.h"
#include "input/ControllerBindings.h"
#include "input/ControlVocabulary.h"

class ControlBindingList;
class fInputDevice;

// Mapped buttons the game reads by number.
enum : uint32_t {
    kButtonCross = 4,
    kButtonCircle = 6,
    kButtonTriangle = 7,
    kButtonL1 = 8,
    kButtonR1 = 9,
    kButtonStart = 17,
    kButtonMouseL = 19,
    kButtonScreenshot = 32,
};

// Designated buttons.
enum : uint32_t {
    kButtonConfirm = 33,
    kButtonCancel = 34,
    kButtonNotCancel = 35,
    kButtonDesignated36 = 36,
    kButtonDesignated37 = 37,
    kLastButton = 37,
};

// What a re-binding needs of the controller manager.
struct ControllerMappingSource {
    ControlBindingList* configs;
    const uint8_t*      enables;      // pads 0..3, then keyboard and mouse
    const bool*         padsActive;   // group-A records 0..3 active
};

class ControllerDeviceState {
public:
    static constexpr uint32_t kStickCount = 4;
    static constexpr uint32_t kButtonPairs = 34;
    static constexpr uint32_t kDesignatorCount = 5;
    static constexpr uint32_t kActivityButtons = 19;  // buttons 0..18 make a record active
    static constexpr float kDeadZone = 0.3f;
    static constexpr float kDeadZoneScale = 1.8181819f;
    // Records of the keyboard and mouse, and of it with every active pad.
    static constexpr uint32_t kKeyMouseDevice = 4;
    static constexpr uint32_t kAllDevices = 5;

    ControllerDeviceState();
    ControllerDeviceState(const ControllerDeviceState&) = delete;
    ControllerDeviceState& operator=(const ControllerDeviceState&) = delete;

    // A stick value through the dead zone.
    static float ApplyDeadZone(float x);

    // The pressed byte of button 0..37 (33..37 through the designators);
    // above 37 a fatal report and 0.
    uint8_t GetButton(uint32_t button) const;
    // The pressed (held) byte of button 0..37; null after a fatal report above 37.
    uint8_t* PressedPtr(uint32_t button);
    uint8_t* HeldPtr(uint32_t button);
    // The latch byte of button slot 0..32; null outside.
    uint8_t* LatchPtr(uint32_t slot);
    bool IsHeld(uint32_t button) const;

    // Every pressed byte 0; with keepLatched the latches of slots 0..32
    // become 1, so held buttons report no new press until released.
    void ClearButtons(bool keepLatched);
    void UpdateState();
    // A stick strictly beyond the threshold or one of buttons 0..18 held.
    bool IsActive(float threshold) const;
    void Update(float frameTime);
    void UpdateVibration(float frameTime);
    void StopVibration();
    // Re-binds the record as device 0..5 under the context.
    void SetMapping(uint32_t device, int32_t context, const ControllerMappingSource& source);
    // Removes every binding and empties every code listener.
    void ReleaseBindings() { m_bindings.RemoveAll(); }

    float GetStick(uint32_t i) const { return i < kStickCount ? m_sticks[i] : 0.0f; }
    // Overwritten by the next UpdateState.
    void SetStick(uint32_t i, float value) {
        if (i < kStickCount) m_sticks[i] = value;
    }
    const float* GetPointerPosition() const { return m_pointer; }
    const ControllerBindings& GetBindings() const { return m_bindings; }
    int32_t GetPadKind() const { return m_padKind; }
    bool IsKeyMouse() const { return m_keyMouse != 0; }
    bool IsActiveFlag() const { return m_active != 0; }
    bool TakeNewlyActive() {
        const bool was = m_newlyActive != 0;
        m_newlyActive = 0;
        return was;
    }
    bool IsNewlyActive() const { return m_newlyActive != 0; }
    float GetIdleTime() const { return m_idleTime; }
    void SetIdleTime(float t) { m_idleTime = t; }
    bool IsJoined() const { return m_joined != 0; }
    uint8_t GetJoinCountdown() const { return m_joinCountdown; }
    void SetJoined(bool joined) {
        m_joined = joined ? 1 : 0;
        m_joinCountdown = 3;
    }
    // The record index 0..5 of the last mapping; -1 before one.
    int32_t GetDevice() const { return m_device; }

    // Vibration state (nothing in this program sets it).
    struct Motor {
        float time = 0.0f;
        float strength = 0.0f;
        float queuedTime = 0.0f;
        float queuedStrength = 0.0f;
    };
    Motor& GetMotor(uint32_t right) { return m_motors[right ? 1 : 0]; }
    float GetCoolDown() const { return m_coolDown; }
    void SetCoolDown(float t) { m_coolDown = t; }

private:
    struct Designator {
        uint8_t* held;
        uint8_t* pressed;
    };

    fInputDevice* FindVibrationDevice() const;

    float      m_sticks[kStickCount] = {};
    uint8_t    m_buttons[kButtonPairs][2] = {};  // held, pressed
    Designator m_designators[kDesignatorCount];
    float      m_pointer[4] = {};
    [[maybe_unused]] uint32_t m_wordOne = 1;
    ControllerBindings m_bindings;
    uint8_t    m_joined = 0;
    uint8_t    m_joinCountdown = 3;
    Motor      m_motors[2];
    float      m_coolDown = 0.0f;
    float      m_idleTime = 0.0f;
    [[maybe_unused]] uint32_t m_wordZero = 0;
    uint8_t    m_keyMouse = 0;
    uint8_t    m_active = 0;
    uint8_t    m_newlyActive = 0;
    CodeSet    m_codeSets[kMappedButtonCount];
    int32_t    m_padKind = 1;
    int32_t    m_device = -1;
};
