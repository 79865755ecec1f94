/*
 * Reads one pad through the backend's state query on each Poll. Poll also sends the stored motor
 * strengths while vibration is allowed. It updates the connected value only when the connection
 * changes. Button bits become 0 or 1, the stick axes are scaled past the dead zone, and the
 * triggers become fractions of 255.
 */
#include "input/fXInputPad.h"

using namespace platform::input;

fXInputPad::fXInputPad(InputBackend* backend, uint32_t number)
    : fInputDevice(kInputClassXPad, number + 1, kValueCount), m_backend(backend), m_user(number) {}

float fXInputPad::StickValue(int32_t s, float d) {
    const float v = static_cast<float>(s);
    // Each side is rescaled over the range left past the dead zone. With the default zone, 32767
    // gives 1, -32768 gives -1, and 19660 gives about 0.5.
    if (v > d) return (v - d) / (32767.0f - d);
    if (v < -d) return (v + d) / (32768.0f - d);
    return 0.0f;
}

void fXInputPad::Poll(bool vibrationAllowed) {
    if (!m_backend) return;
    PadState state{};
    const bool connected = m_backend->GetPadState(m_user, &state);
    if (connected != m_connected) {
        m_connected = connected;
        m_values[kConnected] = connected ? 1.0f : 0.0f;
    }
    if (!connected) return;  // keeps its last values
    if (vibrationAllowed) {
        auto speed = [](float s) {
            // Strengths are clamped to 0..1 and truncated, so 0.5 sends 32767 and 1.5 sends 65535.
            s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
            return static_cast<uint16_t>(s * 65535.0f);
        };
        m_backend->SetPadVibration(m_user, speed(m_motors[0]), speed(m_motors[1]));
    }
    static constexpr uint16_t kButtons[14] = {
        kPadButtonDpadUp,    kPadButtonDpadDown,     kPadButtonDpadLeft,      kPadButtonDpadRight,
        kPadButtonStart,     kPadButtonBack,         kPadButtonLeftThumb,     kPadButtonRightThumb,
        kPadButtonLeftShoulder, kPadButtonRightShoulder, kPadButtonA,         kPadButtonB,
        kPadButtonX,         kPadButtonY,
    };
    for (uint32_t i = 0; i < 14; ++i) m_values[i] = (state.buttons & kButtons[i]) ? 1.0f : 0.0f;
    m_values[14] = StickValue(state.thumbLX, deadZone);
    m_values[15] = StickValue(state.thumbLY, deadZone);
    m_values[16] = StickValue(state.thumbRX, deadZone);
    m_values[17] = StickValue(state.thumbRY, deadZone);
    m_values[18] = static_cast<float>(state.leftTrigger) / 255.0f;
    m_values[19] = static_cast<float>(state.rightTrigger) / 255.0f;
}
