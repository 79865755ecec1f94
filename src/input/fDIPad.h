// A generic pad: values 0-31 buttons, 32-35 the hat's up, right, down and
// left, 36-47 always 0, 48-53 X, Y, Z and the X, Y and Z rotations (-1 to
// 1), 54 and 55 the two sliders (-1 to 1).
#pragma once
#include "input/fInputDevice.h"

class fDIPad : public fDIDevice {
public:
    static constexpr uint32_t kValueCount = 56;
    enum : uint32_t { kHatUp = 32, kHatRight = 33, kHatDown = 34, kHatLeft = 35, kAxisX = 48, kSlider0 = 54 };

    // The backend pad it reads is desc.pad.
    fDIPad(platform::input::InputBackend* backend, uint32_t instance, const platform::input::DeviceDesc& desc);

    uint32_t HandleEvent(const Event& event) override;
    // The hat's four values from an angle in hundredths of a degree.
    void SetHat(uint32_t angle);

    void SetLeftMotor(float strength) override { m_motors[0] = strength; }
    void SetRightMotor(float strength) override { m_motors[1] = strength; }
    // Sends the motors while vibration is allowed; stops them once when not.
    void Vibrate(bool allowed);

protected:
    uint32_t ReadBuffered(Event* buffer, uint32_t max) override;

private:
    uint32_t m_pad;
    float    m_motors[2] = {};
    bool     m_rumbling = false;
};
