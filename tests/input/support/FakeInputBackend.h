// A scripted input service for the input system's tests: the devices it
// lists, a clock the test sets, pad events queued by the test, standard pad
// states, and a key mapping in which a window key is its own scan code.
// Window messages sent straight to the window procedure carry no native
// event, so their events take the clock's time when they are sent.
#pragma once
#include <cstring>
#include <vector>

#include "platform/input/InputBackend.h"

class FakeInputBackend : public platform::input::InputBackend {
public:
    using DeviceDesc = platform::input::DeviceDesc;
    using DeviceEvent = platform::input::DeviceEvent;

    static DeviceDesc Desc(uint32_t type, const char* name, bool xinput = false, uint32_t pad = 0) {
        DeviceDesc d{};
        d.type = type;
        std::strncpy(d.name, name, sizeof d.name - 1);
        std::strncpy(d.product, name, sizeof d.product - 1);
        d.xinput = xinput;
        d.pad = pad;
        return d;
    }
    // A keyboard and a mouse, as every machine lists them.
    FakeInputBackend() {
        devices.push_back(Desc(platform::input::kDeviceKeyboard, "Keyboard"));
        devices.push_back(Desc(platform::input::kDeviceMouse, "Mouse"));
    }
    // Adds a generic pad (or a standard one) and returns its pad number.
    uint32_t AddPad(const char* name, bool xinput = false) {
        const auto pad = static_cast<uint32_t>(padEvents.size());
        padEvents.emplace_back();
        devices.push_back(Desc(platform::input::kDeviceGamepad, name, xinput, pad));
        return pad;
    }
    // Queues a pad event stamped now.
    void PadEvent(uint32_t pad, uint32_t offset, uint32_t data) {
        padEvents[pad].push_back(DeviceEvent{offset, data, ticks, NextSequence()});
    }

    bool Create() override { return !createFails; }
    bool Enumerate(void (*add)(const DeviceDesc&, void*), void* context) override {
        if (enumerateFails) return false;
        for (const DeviceDesc& d : devices) add(d, context);
        return true;
    }
    void Destroy() override { ++destroyed; }
    uint32_t GetTicks() override { return ticks; }
    uint32_t NextSequence() override { return sequence++; }
    uint32_t ReadPadEvents(uint32_t pad, DeviceEvent* out, uint32_t max) override {
        if (pad >= padEvents.size()) return 0;
        std::vector<DeviceEvent>& q = padEvents[pad];
        uint32_t n = 0;
        while (n < max && n < q.size()) out[n] = q[n], ++n;
        q.erase(q.begin(), q.begin() + n);
        return n;
    }
    bool IsPadPresent(uint32_t pad) override { return pad < padEvents.size() && !removed[pad]; }
    void SetPadRumble(uint32_t pad, float left, float right) override {
        rumble.push_back({pad, left, right});
    }
    bool GetPadState(uint32_t user, platform::input::PadState* out) override {
        if (user >= 4 || !connected[user]) return false;
        *out = states[user];
        return true;
    }
    void SetPadVibration(uint32_t user, uint16_t left, uint16_t right) override {
        vibration.push_back({user, left, right});
    }
    uint32_t ScanCodeOfKey(uint32_t key) override { return key < 256 ? key : 0; }
    bool GetEventTime(const void*, uint32_t*) override { return false; }
    bool GetMouseMotion(const void*, int32_t*, int32_t*) override { return false; }

    struct Rumble {
        uint32_t pad;
        float    left, right;
    };
    struct Vibration {
        uint32_t user;
        uint16_t left, right;
    };

    bool createFails = false;
    bool enumerateFails = false;
    uint32_t destroyed = 0;
    uint32_t ticks = 1000;
    uint32_t sequence = 1;
    std::vector<DeviceDesc> devices;
    std::vector<std::vector<DeviceEvent>> padEvents;
    platform::input::PadState states[4] = {};
    bool connected[4] = {};
    bool removed[8] = {};
    std::vector<Rumble> rumble;
    std::vector<Vibration> vibration;
};
