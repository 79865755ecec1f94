// One input frame with many bindings: 600 one-code bindings and 30 two-code
// combinations, fed 200 scripted events per frame, over 1000 frames. Reports
// the time per frame and the heap allocations per frame after the first
// (expected 0: bindings move between their lists without allocating).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "input/fInputSystem.h"

namespace {

constexpr uint32_t kCodes = 600;
constexpr uint32_t kCombos = 30;
constexpr uint32_t kEventsPerFrame = 200;
constexpr uint32_t kFrames = 1000;
constexpr float kFrameTime = 1.0f / 60.0f;

// Codes 0..599: keyboard keys 1..146, then pad buttons.
fInputCode CodeOf(uint32_t i) { return i < 146 ? kInputClassKeyboard | (i + 1) : kInputClassPad | (i - 146); }

// Value tables by class; each frame's events are scripted from the frame
// number, written into a fixed array before the frame runs.
class ScriptedInput : public fInputSystem {
public:
    struct Event {
        float      time;
        fInputCode code;
        float      value;
    };

    ScriptedInput() { SetInstance(this); }
    ~ScriptedInput() override { RemoveAllListeners(); }

    void Script(uint32_t frame) {
        for (uint32_t i = 0; i < kEventsPerFrame; ++i) {
            const fInputCode code = CodeOf((i * 7 + frame * 13) % kCodes);
            m_events[i] = Event{kFrameTime * static_cast<float>(i) / kEventsPerFrame, code,
                                GetValue(code) > 0.5f ? 0.0f : 1.0f};
        }
    }

    float Poll(float frameTime) override {
        float elapsed = 0.0f;
        for (const Event& e : m_events) {
            Slot(e.code) = e.value;
            EvaluateBindings(e.time - elapsed);
            elapsed = e.time;
        }
        return frameTime - elapsed;
    }
    float GetValue(fInputCode code) override { return Slot(code); }
    uint32_t GetActiveCodes(fInputCode*, float*, uint32_t) override { return 0; }
    const uint32_t* TakeTypedText() override { return nullptr; }

private:
    float& Slot(fInputCode code) { return m_values[fInputCodeClass(code) & 7][fInputCodeIndex(code) & 1023]; }

    float m_values[8][1024] = {};
    Event m_events[kEventsPerFrame] = {};
};

void BM_InputFrame(benchmark::State& state) {
    auto input = std::make_unique<ScriptedInput>();
    std::vector<std::unique_ptr<fInputListener>> listeners;
    for (uint32_t i = 0; i < kCodes; ++i) {
        listeners.push_back(std::make_unique<fInputListener>());
        listeners.back()->AddBinding(fInputKeyCombo(CodeOf(i)));
    }
    for (uint32_t i = 0; i < kCombos; ++i) {
        listeners.push_back(std::make_unique<fInputListener>());
        listeners.back()->AddBinding(fInputKeyCombo(CodeOf(i), CodeOf(kCodes - 1 - i * 5)));
    }

    uint32_t frame = 0;
    input->Script(frame);
    input->Update(kFrameTime);  // the first frame
    fLockedHeap* heap = GetCurrentHeap();
    const uint32_t before = heap->GetAllocCount();
    uint64_t presses = 0;
    for (auto _ : state) {
        input->Script(++frame);
        input->Update(kFrameTime);
        presses += listeners[frame % kCodes]->GetPressesThisFrame();
    }
    const uint32_t allocations = heap->GetAllocCount() - before;
    benchmark::DoNotOptimize(presses);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(frame);
    state.counters["events_per_frame"] = kEventsPerFrame;
    listeners.clear();
}
BENCHMARK(BM_InputFrame)->Iterations(kFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
