// A scriptable input system for tests. Its devices are value tables
// addressed by code (class, instance and sub-index pick the table, the
// value index the entry; threshold bits are ignored). Events queued for the
// next frame carry a time within that frame; Poll dispatches them in time
// order (events of equal time in the order queued), evaluating the bindings
// at each one with the time since the previous evaluation, or once with
// step 0 when the frame has none, and returns the rest of the frame.
//
// Made, it becomes the input singleton; destroyed, it withdraws.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "input/fInputSystem.h"

class FakeInputSystem : public fInputSystem {
public:
    struct Event {
        float      time;  // seconds into the frame
        fInputCode code;
        float      value;
    };
    static constexpr uint32_t kMaxSteps = 64;

    FakeInputSystem() { SetInstance(this); }
    ~FakeInputSystem() override { RemoveAllListeners(); }

    // Sets a value now, outside any frame.
    void SetValue(fInputCode code, float value) { Slot(code) = value; }
    // Queues a value change for the next Update.
    void AddEvent(float time, fInputCode code, float value) {
        Slot(code);  // the table entry exists before the frame runs
        auto at = m_events.begin();
        while (at != m_events.end() && at->time <= time) ++at;
        m_events.insert(at, Event{time, code, value});
    }
    void Press(float time, fInputCode code) { AddEvent(time, code, 1.0f); }
    void Release(float time, fInputCode code) { AddEvent(time, code, 0.0f); }
    // Typed text for the next Update.
    void Type(uint32_t character) {
        if (m_textCount + 1 < sizeof m_text / sizeof m_text[0]) m_text[m_textCount++] = character;
    }

    // The steps of the last Poll's evaluations (the first kMaxSteps).
    uint32_t GetStepCount() const { return m_stepCount; }
    float    GetStep(uint32_t i) const { return m_steps[i]; }

    float Poll(float frameTime) override {
        m_stepCount = 0;
        float elapsed = 0.0f;
        for (const Event& e : m_events) {
            float t = e.time < 0.0f ? 0.0f : e.time;
            if (t > frameTime) t = frameTime;
            if (t < elapsed) t = elapsed;
            Slot(e.code) = e.value;
            Evaluate(t - elapsed);
            elapsed = t;
        }
        if (m_events.empty()) Evaluate(0.0f);
        m_events.clear();
        return frameTime - elapsed;
    }

    float GetValue(fInputCode code) override {
        const Device* device = Find(DeviceId(code));
        const uint32_t index = fInputCodeIndex(code);
        return device && index < device->values.size() ? device->values[index] : 0.0f;
    }

    uint32_t GetActiveCodes(fInputCode* codes, float* values, uint32_t max) override {
        uint32_t count = 0;
        for (const Device& d : m_devices)
            for (uint32_t i = 0; i < d.values.size() && count < max; ++i) {
                const float v = d.values[i];
                if (v < 0.01f && v > -0.01f) continue;
                codes[count] = (d.id << 16) | i;
                values[count++] = v;
            }
        return count;
    }

    const uint32_t* TakeTypedText() override {
        if (m_textCount == 0) return nullptr;
        std::copy(m_text, m_text + m_textCount, m_taken);
        m_taken[m_textCount] = 0;
        m_textCount = 0;
        return m_taken;
    }

private:
    struct Device {
        uint32_t           id;  // bits 16-27 of its codes
        std::vector<float> values;
    };

    static uint32_t DeviceId(fInputCode code) { return (fInputCodeStripThreshold(code) >> 16) & 0xFFF; }

    Device* Find(uint32_t id) {
        for (Device& d : m_devices)
            if (d.id == id) return &d;
        return nullptr;
    }

    float& Slot(fInputCode code) {
        Device* device = Find(DeviceId(code));
        if (!device) device = &m_devices.emplace_back(Device{DeviceId(code), {}});
        const uint32_t index = fInputCodeIndex(code);
        if (index >= device->values.size()) device->values.resize(index + 1, 0.0f);
        return device->values[index];
    }

    void Evaluate(float step) {
        if (m_stepCount < kMaxSteps) m_steps[m_stepCount++] = step;
        EvaluateBindings(step);
    }

    std::vector<Device> m_devices;
    std::vector<Event>  m_events;
    uint32_t            m_text[64] = {};
    uint32_t            m_taken[64] = {};
    uint32_t            m_textCount = 0;
    float               m_steps[kMaxSteps] = {};
    uint32_t            m_stepCount = 0;
};
