/*
 * Reads one backend pad's events into 56 values: 32 buttons, four hat directions, six axes and two
 * sliders. ReadBuffered pulls events only while the pad is present, and a pad that disappears
 * reads as all zeros. HandleEvent dispatches each event by its offset range and returns the index
 * it changed. Motor strengths are stored by the setters and only sent to the backend by Vibrate.
 */
#include "input/fDIPad.h"

#include <cmath>

using namespace platform::input;

fDIPad::fDIPad(InputBackend* backend, uint32_t instance, const DeviceDesc& desc)
    : fDIDevice(backend, kInputClassPad, instance, kValueCount, desc), m_pad(desc.pad) {}

uint32_t fDIPad::ReadBuffered(Event* buffer, uint32_t max) {
    if (!m_backend) return 0;
    if (!m_backend->IsPadPresent(m_pad)) {  // unplugged: reads nothing, all values 0
        ClearValues();
        return 0;
    }
    return m_backend->ReadPadEvents(m_pad, buffer, max);
}

void fDIPad::SetHat(uint32_t angle) {
    float* v = m_values;
    // A low word of 0xFFFF means the hat is centred, so all four directions are released.
    if ((angle & 0xFFFF) == 0xFFFF) {
        v[kHatUp] = v[kHatRight] = v[kHatDown] = v[kHatLeft] = 0.0f;
        return;
    }
    // Converts hundredths of a degree to radians. In each quadrant the two adjacent directions get
    // non-negative cosine and sine parts: 4500 gives up and right about 0.707 each, and 13500
    // gives right and down about 0.707 each.
    float a = static_cast<float>(angle) * 0.00017453294f;
    if (angle < 9000) {
        v[kHatUp] = std::cos(a);
        v[kHatRight] = std::sin(a);
        v[kHatDown] = v[kHatLeft] = 0.0f;
    } else if (angle < 18000) {
        v[kHatUp] = 0.0f;
        v[kHatRight] = std::sin(a);
        v[kHatDown] = -std::cos(a);
        v[kHatLeft] = 0.0f;
    } else if (angle < 27000) {
        v[kHatUp] = v[kHatRight] = 0.0f;
        v[kHatDown] = -std::cos(a);
        v[kHatLeft] = -std::sin(a);
    } else {
        // Clamps the angle at 36000 hundredths (a full turn).
        if (a > 6.2831855f) a = 6.2831855f;
        v[kHatUp] = std::cos(a);
        v[kHatRight] = v[kHatDown] = 0.0f;
        v[kHatLeft] = -std::sin(a);
    }
}

uint32_t fDIPad::HandleEvent(const Event& event) {
    const uint32_t offset = event.offset;
    const float data = static_cast<float>(static_cast<int32_t>(event.data));
    if (offset >= kPadOffsetButton0 && offset < kPadOffsetButton0 + 32) {
        const uint32_t button = offset - kPadOffsetButton0;
        m_values[button] = (event.data & kPressedData) ? 1.0f : 0.0f;
        return button;
    }
    if (offset >= kPadOffsetHat0 && offset < kPadOffsetButton0 && offset % 4 == 0) {
        SetHat(event.data);  // every hat drives the same four values
        return kHatUp;
    }
    // Each axis is four bytes wide, so the offset divided by 4 picks the axis. Scaling by 0.001
    // turns ±1000 into ±1.
    if (offset <= kPadOffsetRz && offset % 4 == 0) {
        const uint32_t index = kAxisX + offset / 4;
        m_values[index] = data * 0.001f;
        return index;
    }
    if (offset == kPadOffsetSlider0 || offset == kPadOffsetSlider1) {
        const uint32_t index = kSlider0 + (offset - kPadOffsetSlider0) / 4;
        // Sliders map 0..1000 to -1..1, so 500 gives 0.
        m_values[index] = 2.0f * data * 0.001f - 1.0f;
        return index;
    }
    return kValueCount;
}

void fDIPad::Vibrate(bool allowed) {
    if (!m_backend) return;
    if (allowed) {
        m_backend->SetPadRumble(m_pad, m_motors[0], m_motors[1]);
        m_rumbling = m_motors[0] > 0.0f || m_motors[1] > 0.0f;
    } else if (m_rumbling) {
        m_backend->SetPadRumble(m_pad, 0.0f, 0.0f);
        m_rumbling = false;
    }
}
