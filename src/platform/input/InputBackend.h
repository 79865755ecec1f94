// The platform's input service: what the input system reads from the
// machine's keyboard, mouse and pads. The input system (input/DISystem)
// owns the devices and their values; a backend only finds the pads, buffers
// their events, answers the standard pad state query, drives vibration and
// turns the window layer's native events into device terms.
//
// Events are buffered as a buffered joystick interface records them: a data
// offset naming the item, the item's new data, the time in milliseconds and
// a sequence number that orders the events of every device by when they
// were queued.
#pragma once
#include <cstdint>

namespace platform::input {

struct DeviceEvent {
    uint32_t offset;
    uint32_t data;
    uint32_t time;      // milliseconds, on the clock of GetTicks
    uint32_t sequence;  // from NextSequence
};

// Device types of an enumerated device.
enum : uint32_t {
    kDeviceMouse = 18,
    kDeviceKeyboard = 19,
    kDeviceJoystick = 20,
    kDeviceGamepad = 21,
    kDeviceDriving = 22,
    kDeviceFlight = 23,
    kDeviceFirstPerson = 24,
};

constexpr uint32_t kDeviceNameSize = 260;

struct DeviceDesc {
    uint32_t type;                     // kDevice...
    char     name[kDeviceNameSize];    // the instance name
    char     product[kDeviceNameSize]; // the product name
    bool     xinput;                   // also answers the standard pad state query
    uint32_t pad;                      // pads: the backend's pad number for the calls below
};

// Pad data offsets, as the buffered joystick format lays them out.
enum : uint32_t {
    kPadOffsetX = 0,
    kPadOffsetY = 4,
    kPadOffsetZ = 8,
    kPadOffsetRx = 12,
    kPadOffsetRy = 16,
    kPadOffsetRz = 20,
    kPadOffsetSlider0 = 24,
    kPadOffsetSlider1 = 28,
    kPadOffsetHat0 = 32,  // four hats, 4 bytes apart
    kPadOffsetButton0 = 48,  // 32 buttons, 1 byte apart
    kPadHatCentred = 0xFFFFFFFF,
    kPadAxisRange = 1000,  // axes report -1000..1000, sliders 0..1000
};

// Mouse data offsets.
enum : uint32_t {
    kMouseOffsetX = 0,
    kMouseOffsetY = 4,
    kMouseOffsetWheel = 8,
    kMouseOffsetButton0 = 12,  // four buttons, 1 byte apart
    kWheelDelta = 120,         // wheel data per notch
};

// A button or key is down when the low byte of its data has bit 7 set.
constexpr uint32_t kPressedData = 0x80;

// The standard pad state.
struct PadState {
    uint32_t packet;
    uint16_t buttons;  // kPadButton... bits
    uint8_t  leftTrigger;
    uint8_t  rightTrigger;
    int16_t  thumbLX, thumbLY, thumbRX, thumbRY;
};
enum : uint16_t {
    kPadButtonDpadUp = 0x0001,
    kPadButtonDpadDown = 0x0002,
    kPadButtonDpadLeft = 0x0004,
    kPadButtonDpadRight = 0x0008,
    kPadButtonStart = 0x0010,
    kPadButtonBack = 0x0020,
    kPadButtonLeftThumb = 0x0040,
    kPadButtonRightThumb = 0x0080,
    kPadButtonLeftShoulder = 0x0100,
    kPadButtonRightShoulder = 0x0200,
    kPadButtonA = 0x1000,
    kPadButtonB = 0x2000,
    kPadButtonX = 0x4000,
    kPadButtonY = 0x8000,
};

class InputBackend {
public:
    virtual ~InputBackend() = default;

    // Starts the service; false when there is no input at all.
    virtual bool Create() = 0;
    // Lists the devices present now (keyboard, mouse, pads); false when
    // they cannot be listed. Pads appear only here.
    virtual bool Enumerate(void (*add)(const DeviceDesc& desc, void* context), void* context) = 0;
    virtual void Destroy() = 0;

    // Milliseconds on the clock the event times use.
    virtual uint32_t GetTicks() = 0;
    // The next sequence number; every device's events share the count.
    virtual uint32_t NextSequence() = 0;

    // Takes up to max buffered events of a pad, oldest first.
    virtual uint32_t ReadPadEvents(uint32_t pad, DeviceEvent* out, uint32_t max) = 0;
    // Whether a pad listed at enumeration is still there.
    virtual bool IsPadPresent(uint32_t pad) = 0;
    // Motor strengths 0..1; 0 and 0 stop it.
    virtual void SetPadRumble(uint32_t pad, float left, float right) = 0;

    // The standard pad state query by user index 0-3; false when no pad
    // answers.
    virtual bool GetPadState(uint32_t user, PadState* out) = 0;
    // Motor speeds 0..65535.
    virtual void SetPadVibration(uint32_t user, uint16_t left, uint16_t right) = 0;

    // The buffered keyboard's scan code of a window-layer key; 0 for none.
    virtual uint32_t ScanCodeOfKey(uint32_t windowKey) = 0;
    // The time of a window-layer native event; false when it has none.
    virtual bool GetEventTime(const void* native, uint32_t* time) = 0;
    // The relative motion of a native mouse-move event; false when the
    // event is no mouse move.
    virtual bool GetMouseMotion(const void* native, int32_t* dx, int32_t* dy) = 0;
};

// Makes the default backend (the caller owns it).
InputBackend* CreateInputBackend();

}  // namespace platform::input
