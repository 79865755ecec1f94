// A standard pad read by its state query each poll: values 0-3 the d-pad
// (up, down, left, right), 4 Start, 5 Back, 6 and 7 the stick presses, 8
// and 9 the shoulders, 10-13 A, B, X, Y (0 or 1); 14-17 the left and right
// sticks' X and Y (-1 to 1 outside the dead zone); 18 and 19 the triggers
// (0 to 1); 20 connected.
#pragma once
#include "input/fInputDevice.h"

class fXInputPad : public fInputDevice {
public:
    static constexpr uint32_t kValueCount = 21;
    static constexpr uint32_t kConnected = 20;
    static constexpr float kDefaultDeadZone = 6553.4f;

    // Pad number k (0-3) has instance k + 1 and user index k.
    fXInputPad(platform::input::InputBackend* backend, uint32_t number);

    const char* GetName() const override { return "XB360 Pad"; }
    const char* GetProductName() const override { return "XB360 Pad"; }
    void SetLeftMotor(float strength) override { m_motors[0] = strength; }
    void SetRightMotor(float strength) override { m_motors[1] = strength; }

    // Reads the state; sends the motors while vibration is allowed.
    void Poll(bool vibrationAllowed);
    // A stick axis (-32768..32767) past the dead zone, on -1..1.
    static float StickValue(int32_t s, float deadZone);

    uint32_t GetUserIndex() const { return m_user; }
    bool IsConnected() const { return m_connected; }
    float deadZone = kDefaultDeadZone;

private:
    platform::input::InputBackend* m_backend;
    uint32_t m_user;
    float    m_motors[2] = {};
    bool     m_connected = false;
};
