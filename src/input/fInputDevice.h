// Input devices: each owns a fixed array of values (the count is fixed per
// device class) and knows its class bits and instance (bits 24-27 and
// 20-23 of its codes); a value index is the low 16 bits of a code.
//
// fDIDevice is the base of the devices read as buffered event streams
// (keyboard, mouse, generic pads): each frame ReadEvents takes up to 64
// events, and HandleEvent applies one event to the values.
#pragma once
#include <cstdint>

#include "input/fInputCode.h"
#include "platform/input/InputBackend.h"

class fInputDevice {
public:
    static constexpr uint32_t kMaxValues = kInputKeyCount;

    fInputDevice(uint32_t classBits, uint32_t instance, uint32_t valueCount);
    // The first slot's query: 0 for every device.
    virtual uint32_t Query() { return 0; }
    virtual ~fInputDevice();
    virtual const char* GetName() const = 0;
    virtual const char* GetProductName() const = 0;
    virtual void SetLeftMotor(float) {}   // strength 0 to 1
    virtual void SetRightMotor(float) {}
    virtual uint32_t GetDeviceClass() const { return m_classBits; }

    uint32_t GetInstance() const { return m_instance; }
    uint32_t GetValueCount() const { return m_valueCount; }
    float GetValue(uint32_t index) const { return index < m_valueCount ? m_values[index] : 0.0f; }
    void SetValue(uint32_t index, float value) {
        if (index < m_valueCount) m_values[index] = value;
    }
    void ClearValues();

protected:
    uint32_t m_classBits;
    uint32_t m_instance;
    uint32_t m_valueCount;
    float    m_values[kMaxValues] = {};
};

class fDIDevice : public fInputDevice {
public:
    static constexpr uint32_t kMaxEvents = 64;
    using Event = platform::input::DeviceEvent;

    fDIDevice(platform::input::InputBackend* backend, uint32_t classBits, uint32_t instance, uint32_t valueCount,
              const platform::input::DeviceDesc& desc);

    const char* GetName() const override { return m_name; }
    const char* GetProductName() const override { return m_product; }

    // Up to kMaxEvents events of the frame into buffer; 0 while the device
    // is not wanted. A device that is let go of forgets its state: its
    // values become 0 and its waiting events are dropped, since the
    // releases that follow will not reach it.
    uint32_t ReadEvents(Event* buffer);
    virtual void BeginFrame() {}
    // Applies one event; returns the value index it changed.
    virtual uint32_t HandleEvent(const Event& event) = 0;

    bool acquireWanted = false;
    bool IsAcquired() const { return m_acquired; }

protected:
    // The device's own buffered events, oldest first.
    virtual uint32_t ReadBuffered(Event* buffer, uint32_t max) = 0;
    virtual void DropBuffered() {}

    platform::input::InputBackend* m_backend;
    bool m_acquired = false;
    char m_name[platform::input::kDeviceNameSize] = {};
    char m_product[platform::input::kDeviceNameSize] = {};
};

// Events recorded for a device by the message hook, read at the next poll.
class fDIEventList {
public:
    static constexpr uint32_t kCapacity = 256;
    bool Add(const platform::input::DeviceEvent& e);
    uint32_t Take(platform::input::DeviceEvent* out, uint32_t max);
    void Clear() { m_count = 0; }
    uint32_t GetCount() const { return m_count; }

private:
    platform::input::DeviceEvent m_events[kCapacity] = {};
    uint32_t m_count = 0;
};
