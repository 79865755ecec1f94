// The shared sound mixer: 24 looping mono effects (22050, 32000 and 44100
// Hz, distinct gains and pans) and one stereo music buffer, 10 s of output
// in 1024-frame periods, against a plain loop over the same buffers (per
// buffer and output frame: interpolate, scale, add into int32; then clamp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/Audio.h"
#include "platform/audio/Mixer.h"
#include "platform/audio/offline/OfflineAudio.h"

namespace pa = platform::audio;

namespace {

constexpr uint32_t kPeriod = 1024;
constexpr uint32_t kSeconds = 10;
// 441000 frames are not a whole number of periods: the loop runs 431 periods, 441344 frames,
// slightly over 10 s.
constexpr uint32_t kOutputFrames = 44100 * kSeconds;

struct Source {
    uint32_t channels, rate;
    // Source i gets volume -150 * i and pan 800 * i - 9000, so pans run from -9000 to 9400. The
    // music buffer uses -300 and 0.
    int32_t volume, pan;  // hundredths of a decibel
    std::vector<int16_t> samples;
};

std::vector<Source> MakeSources() {
    std::vector<Source> sources;
    const uint32_t rates[] = {22050, 32000, 44100};
    for (uint32_t i = 0; i < 24; ++i) {
        Source s{1, rates[i % 3], -(int32_t)(i * 150), (int32_t)i * 800 - 9000, {}};
        // One second of samples at the source's own rate, looped by Play and by PlainLoop alike.
        s.samples.resize(s.rate);  // one second
        for (size_t k = 0; k < s.samples.size(); ++k)
            s.samples[k] = (int16_t)(3000 * std::sin(0.01 * (double)(k * (i + 3))));
        sources.push_back(std::move(s));
    }
    // Stereo samples are interleaved: 44100 frames are 88200 int16 values.
    Source music{2, 44100, -300, 0, std::vector<int16_t>(44100 * 2)};
    for (size_t k = 0; k < music.samples.size(); ++k) music.samples[k] = (int16_t)(8000 * std::sin(0.003 * (double)k));
    sources.push_back(std::move(music));
    return sources;
}

// Converts hundredths of a decibel to a linear factor, 10^(h / 2000). For example -600 gives about
// 0.501, and -10000 or lower is silence.
float Gain(int32_t hundredthsDb) { return hundredthsDb <= -10000 ? 0.0f : (float)std::pow(10.0, hundredthsDb / 2000.0); }

void Mixer(benchmark::State& state) {
    const std::vector<Source> sources = MakeSources();
    // The offline switches are cleared before the device is created.
    pa::offline::Switches() = {};
    pa::Device* device = nullptr;
    pa::CreateDevice("offline", &device);
    auto* mixer = pa::offline::CurrentDevice();
    for (const Source& s : sources) {
        pa::WaveFormat f;
        f.channels = (uint16_t)s.channels;
        f.samplesPerSec = s.rate;
        f.bitsPerSample = 16;
        f.blockAlign = (uint16_t)(s.channels * 2);
        // Two bytes per sample per channel: 2 for mono and 4 for stereo, so 44100 Hz stereo is
        // 176400 bytes per second.
        f.avgBytesPerSec = s.rate * f.blockAlign;
        pa::BufferDesc desc;
        desc.flags = pa::kBufferStatic | pa::kBufferCtrlVolume | pa::kBufferCtrlPan | pa::kBufferCtrlFrequency;
        desc.bytes = (uint32_t)s.samples.size() * 2;
        desc.format = &f;
        pa::Buffer* b = nullptr;
        device->CreateBuffer(desc, &b);
        void* data;
        uint32_t bytes;
        b->Lock(&data, &bytes);
        std::memcpy(data, s.samples.data(), bytes);
        b->Unlock(data, bytes);
        b->SetVolume(s.volume);
        b->SetPan(s.pan);
        b->Play(pa::kPlayLooping);
    }
    // One period of interleaved stereo output: 2048 int16 values.
    std::vector<int16_t> out(kPeriod * 2);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kOutputFrames; done += kPeriod) {
            mixer->Mix(out.data(), kPeriod);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // An iteration-invariant counter is multiplied by the iteration count, so it reports the total
    // audio seconds produced.
    state.counters["audio_s"] = benchmark::Counter((double)kSeconds, benchmark::Counter::kIsIterationInvariant);
    device->Release();
}
// Process CPU time includes every thread of the process, not just the benchmark thread.
BENCHMARK(Mixer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// What one would write by hand: a double position per buffer, float gains.
void PlainLoop(benchmark::State& state) {
    const std::vector<Source> sources = MakeSources();
    struct Voice {
        const Source* s;
        // step is the source rate over 44100: 0.5 for 22050 Hz and about 0.726 for 32000 Hz.
        double pos = 0, step;
        float left, right;
    };
    std::vector<Voice> voices;
    for (const Source& s : sources) {
        const float g = Gain(s.volume);
        // A positive pan lowers only the left gain and a negative pan only the right. Pan -9000
        // leaves the right at g * 10^-4.5 and the left at g.
        voices.push_back({&s, 0, s.rate / 44100.0, g * (s.pan > 0 ? Gain(-s.pan) : 1.0f),
                          g * (s.pan < 0 ? Gain(s.pan) : 1.0f)});
    }
    std::vector<int32_t> acc(kPeriod * 2);
    std::vector<int16_t> out(kPeriod * 2);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kOutputFrames; done += kPeriod) {
            std::fill(acc.begin(), acc.end(), 0);
            for (Voice& v : voices) {
                const int16_t* d = v.s->samples.data();
                const uint32_t ch = v.s->channels;
                const size_t frames = v.s->samples.size() / ch;
                for (uint32_t f = 0; f < kPeriod; ++f) {
                    const size_t i = (size_t)v.pos;
                    // The last frame interpolates towards frame 0, so a loop has no seam.
                    const size_t j = i + 1 < frames ? i + 1 : 0;
                    const float t = (float)(v.pos - (double)i);
                    const float a = d[i * ch] + (d[j * ch] - d[i * ch]) * t;
                    // The offset ch - 1 picks the right sample for stereo and the same sample as a
                    // for mono.
                    const float b = d[i * ch + ch - 1] + (d[j * ch + ch - 1] - d[i * ch + ch - 1]) * t;
                    acc[2 * f] += (int32_t)(a * v.left);
                    acc[2 * f + 1] += (int32_t)(b * v.right);
                    v.pos += v.step;
                    // Subtracting the length, rather than resetting to 0, keeps the fractional
                    // overshoot.
                    if (v.pos >= (double)frames) v.pos -= (double)frames;
                }
            }
            // The sum of 25 voices can exceed int16, so each value is clamped to -32768..32767.
            for (size_t k = 0; k < acc.size(); ++k) out[k] = (int16_t)std::clamp(acc[k], -32768, 32767);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["audio_s"] = benchmark::Counter((double)kSeconds, benchmark::Counter::kIsIterationInvariant);
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
