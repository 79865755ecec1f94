// Turns accelerometer samples into a cyclone weight in [0, 1]: between
// Begin and End every frame records a sample, and the weight grows while
// either acceleration component exceeds 0.75 in magnitude and sinks by 0.5
// per time unit otherwise. No sensor reaches this platform, so every sample
// is zero and the weight only sinks.
#pragma once
#include <cstdint>

struct AccelerometerSample {
    float accelX, accelY;
    float unused0, unused1;
    float dt;
};

class LuaAccelerometers {
public:
    static constexpr uint32_t kSamples = 128;
    static constexpr float kThreshold = 0.75f;

    // A new object with its sample ring; null when out of memory. Destroy
    // frees both.
    static LuaAccelerometers* Create();
    static void Destroy(LuaAccelerometers* object);

    LuaAccelerometers(const LuaAccelerometers&) = delete;
    LuaAccelerometers& operator=(const LuaAccelerometers&) = delete;

    void Begin();
    // When active: records a (zero) sample with the step and updates the weight.
    void Advance(float dt);
    void End() { active = false; }
    float GetCycloneWeight() const { return weight; }

    AccelerometerSample* samples = nullptr;
    uint32_t oldest = 0;
    uint32_t next = 0;
    bool active = false;
    float weight = 0.0f;

private:
    LuaAccelerometers() = default;
    ~LuaAccelerometers() = default;
};
