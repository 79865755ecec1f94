// One stick axis of one controller, with an optional digital direction (a
// d-pad or key), turned into a signed direction with press, hold and
// auto-repeat behaviour and into an output that ramps up while a digital
// direction is held.
#pragma once
#include <cstdint>

struct ControllerAxisSlot {
    enum : uint8_t {
        kWritten = 1,     // written this frame
        kSuppressed = 2,  // ignored until the axis returns to neutral
        kRepeat = 4,      // a held direction repeats its press
        kAlwaysPressed = 8,  // the press queries answer for a held direction
    };
    static constexpr float kAnalogueThreshold = 0.3f;
    static constexpr float kFirstRepeat = 0.3f;
    static constexpr float kRepeatRestart = 0.15f;

    void Init(bool repeat);
    // Called once per frame after the input step wrote the slot (or did not).
    void Update(float dt);
    // Back to rest: values and directions 0, not written, suppressed.
    void Reset();

    float  rampBase = 0.2f;
    float  rampRate = 2.0f;
    float  input = 0.0f;
    float  output = 0.0f;  // within -1..1
    float  holdTime = 0.0f;
    int8_t inputDirection = 0;
    int8_t direction = 0;
    int8_t previousDirection = 0;
    uint8_t flags = kSuppressed;
};
