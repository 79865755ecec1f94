/*
 * Turns each frame's written input into a direction and an output. An analogue value beyond 0.3
 * sets both directly; otherwise the digital direction ramps the output with hold time.
 */
#include "gui/control/ControllerAxisSlot.h"

#include <algorithm>
#include <cmath>

void ControllerAxisSlot::Init(bool repeat) {
    rampBase = 0.2f;
    rampRate = 2.0f;
    input = output = holdTime = 0.0f;
    inputDirection = direction = previousDirection = 0;
    flags = kSuppressed | (repeat ? kRepeat : 0);
}

void ControllerAxisSlot::Reset() {
    input = output = holdTime = 0.0f;
    inputDirection = direction = previousDirection = 0;
    flags = static_cast<uint8_t>((flags & ~kWritten) | kSuppressed);
}

void ControllerAxisSlot::Update(float dt) {
    if (!(flags & kWritten)) Reset();
    flags &= static_cast<uint8_t>(~kWritten);

    const bool analogue = std::fabs(input) > kAnalogueThreshold;
    previousDirection = direction;
    direction = analogue ? (input > 0.0f ? 1 : -1) : inputDirection;

    // A held digital positive direction gives 0.2 on the first frame and 0.2 + 2 × 0.3 = 0.8 after
    // 0.3 s, clamped at 1. With repeat, past 0.3 s holdTime drops to 0.15, so the ramp restarts
    // from 0.5.
    if (direction != 0 && direction == previousDirection) {
        holdTime += dt;
        if ((flags & kRepeat) && holdTime > kFirstRepeat) {
            // The queries see a new press.
            previousDirection = 0;
            holdTime = kRepeatRestart;
        }
    } else {
        holdTime = 0.0f;
    }

    if (analogue) {
        output = input;
    } else {
        const float ramp = rampRate * holdTime + rampBase;
        output = inputDirection > 0 ? ramp : inputDirection < 0 ? -ramp : 0.0f;
    }
    output = std::clamp(output, -1.0f, 1.0f);

    // Init and Reset both suppress, so a direction held since then is ignored until one update
    // sees neutral.
    if ((flags & kSuppressed) && direction == 0) flags &= static_cast<uint8_t>(~kSuppressed);
}
