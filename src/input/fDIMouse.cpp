/*
 * Turns system mouse events into button states and per-frame motion, and turns window mouse
 * messages into queued value changes. fDIMouse accumulates X, Y and wheel deltas, which BeginFrame
 * zeroes each frame, while buttons keep their state across frames. fMouseFromWM queues (index,
 * value) pairs from messages for Apply to replay in order.
 */
#include "input/fDIMouse.h"

#include "core/win/fWin32Utils.h"
#include "services/options/MouseScaleFactors.h"

using namespace platform::input;

fDIMouse::fDIMouse(InputBackend* backend, const DeviceDesc& desc)
    : fDIDevice(backend, kInputClassMouse, kInstance, kValueCount, desc) {}

void fDIMouse::BeginFrame() {
    m_values[kInputMouseX] = 0.0f;
    m_values[kInputMouseY] = 0.0f;
    m_values[kInputMouseWheel] = 0.0f;
}

uint32_t fDIMouse::HandleEvent(const Event& event) {
    // The event data is a signed delta stored unsigned, so 0xFFFFFFFE becomes -2.
    const float data = static_cast<float>(static_cast<int32_t>(event.data));
    switch (event.offset) {
    case kMouseOffsetX: m_values[kInputMouseX] += data * GetMouseScaleFactors().horizontal; return kInputMouseX;
    case kMouseOffsetY: m_values[kInputMouseY] += data * GetMouseScaleFactors().vertical; return kInputMouseY;
    case kMouseOffsetWheel: m_values[kInputMouseWheel] += data * wheelScale; return kInputMouseWheel;
    default: break;
    }
    // Buttons 1 to 4 are four consecutive offsets mapped to values 0 to 3. Other offsets return
    // kValueCount, which is not a value index.
    if (event.offset >= kMouseOffsetButton0 && event.offset < kMouseOffsetButton0 + 4) {
        const uint32_t button = event.offset - kMouseOffsetButton0;
        m_values[button] = (event.data & kPressedData) ? 1.0f : 0.0f;
        return button;
    }
    return kValueCount;
}

void fMouseFromWM::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Mouse moves queue two pairs, so stopping at 31 keeps both halves of a move together.
    if (m_count >= kQueueSize - 1) return;  // a message queues up to two pairs
    const auto l = static_cast<uint32_t>(lParam);
    switch (message) {
    case kWM_MOUSEMOVE:
        Queue(kInputMouseX, static_cast<float>(l & 0xFFFF));
        Queue(kInputMouseY, static_cast<float>(l >> 16));
        break;
    case kWM_LBUTTONDOWN: Queue(0, 1.0f); break;
    case kWM_LBUTTONUP: Queue(0, 0.0f); break;
    case kWM_RBUTTONDOWN: Queue(1, 1.0f); break;
    case kWM_RBUTTONUP: Queue(1, 0.0f); break;
    case kWM_MBUTTONDOWN: Queue(2, 1.0f); break;
    case kWM_MBUTTONUP: Queue(2, 0.0f); break;
    case kWM_MOUSEWHEEL:
        // The high word of wParam is a signed wheel delta, and the queued value is the running
        // sum: two notches of 120 queue 120, then 240.
        m_wheelSum += static_cast<int16_t>((wParam >> 16) & 0xFFFF);
        Queue(kInputMouseWheel, static_cast<float>(m_wheelSum));
        break;
    default: break;
    }
}
