// The factors that the mouse device multiplies each relative movement step
// by, one per axis, before it adds the step to the accumulated movement.
// Both start at 1.0; Options::EnsureGameUUID sets them from the option
// MouseSensitivity.
#pragma once

struct MouseScaleFactors {
    float horizontal = 1.0f;
    float vertical = 1.0f;
};

// The process's factors.
MouseScaleFactors& GetMouseScaleFactors();
