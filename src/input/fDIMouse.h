// The system mouse: values 0-3 buttons 1 to 4 (left, right, middle, fourth),
// 4 and 5 the frame's X and Y motion, 6 the frame's wheel motion (120 per
// notch). Its events come from the window layer's mouse messages.
#pragma once
#include "input/fInputDevice.h"

class fDIMouse : public fDIDevice {
public:
    static constexpr uint32_t kInstance = 7;
    static constexpr uint32_t kValueCount = 7;

    fDIMouse(platform::input::InputBackend* backend, const platform::input::DeviceDesc& desc);

    // The motion values start each frame at 0.
    void BeginFrame() override;
    uint32_t HandleEvent(const Event& event) override;

    // Records an event for the next poll (dropped when the list is full).
    void RecordEvent(uint32_t offset, uint32_t data, uint32_t time, uint32_t sequence) {
        m_recorded.Add(Event{offset, data, time, sequence});
    }

    float wheelScale = 1.0f;

protected:
    uint32_t ReadBuffered(Event* buffer, uint32_t max) override { return m_recorded.Take(buffer, max); }
    void DropBuffered() override { m_recorded.Clear(); }

private:
    fDIEventList m_recorded;
};

// The mouse read from window messages: values 0-2 the left, right and
// middle buttons, 4 and 5 the client position, 6 the summed wheel. The
// message hook queues (value index, value) pairs that the poll applies in
// order.
class fMouseFromWM : public fInputDevice {
public:
    static constexpr uint32_t kInstance = 8;
    static constexpr uint32_t kQueueSize = 32;

    fMouseFromWM() : fInputDevice(kInputClassWindowMouse, kInstance, 7) {}
    const char* GetName() const override { return "MouseFromWM"; }
    const char* GetProductName() const override { return "MouseFromWM"; }

    // What one window mouse message queues.
    void OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    uint32_t GetQueuedCount() const { return m_count; }
    // Stores each queued pair in order, calling evaluate after each; empties the queue.
    template <class F>
    void Apply(F evaluate) {
        for (uint32_t i = 0; i < m_count; ++i) {
            SetValue(m_queue[i].index, m_queue[i].value);
            evaluate();
        }
        m_count = 0;
    }

private:
    void Queue(uint32_t index, float value) {
        if (m_count < kQueueSize) m_queue[m_count++] = {index, value};
    }
    struct Pair {
        uint32_t index;
        float    value;
    };
    Pair    m_queue[kQueueSize] = {};
    uint32_t m_count = 0;
    int32_t m_wheelSum = 0;
};
