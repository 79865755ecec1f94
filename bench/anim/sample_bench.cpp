// Sampling against the scalar reference in the same run: rotations,
// translations and float channels, interpolated and at frame0, from a
// compressed (decoded) and an uncompressed clip of 64 frames with 32 channels
// of each kind. Each iteration samples every channel at 8 frame pairs.
// Arguments: kind (0 rotation, 1 translation, 2 floats), interpolated,
// compressed.
#include <benchmark/benchmark.h>

#include "anim/AnimSampleRef.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/track/frAnimSampler.h"
#include "core/mem/fHeap.h"

namespace {

// Pair p samples frames 7p and 7p + 1, so the last pair reads 49 and 50, inside 64 frames.
constexpr uint32_t kFrames = 64, kChannels = 32, kPairs = 8;

Animation* BenchClip(bool compressed) {
    // The arena and both clips are statics, built once per compressed flag on first use and never
    // freed. Seed 5 is fixed, so both clips carry the same tracks.
    static fHeap* heap = new fHeap(32u << 20, nullptr, kMemSpaceVirtual | kMemSpaceArena, nullptr, 1);
    static Animation* clips[2] = {};
    Animation*& clip = clips[compressed ? 1 : 0];
    if (!clip) {
        anw::SampleClipDesc d;
        d.tracks = anw::MakeTracks(kFrames, kChannels, kChannels, 0, kChannels, anw::TrackShape::RandomWalk, 1.0f, 5);
        d.compressed = compressed;
        clip = anw::PlaceSampleClip(d, heap);
    }
    return clip;
}

// The order matters: init sets up the sampler, frames and fraction are filled in, and prepare then
// runs on them. For pair 3 that is frames 21 and 22 at fraction 0.4.
frAnimSampler Sampler(Animation* clip, uint32_t pair) {
    frAnimSampler s{};
    s.table = frAnimSamplersFor(clip);
    s.animation = clip;
    s.table->init(&s);
    s.frame0 = pair * 7;
    s.frame1 = s.frame0 + 1;
    s.fraction = 0.1f + 0.1f * (float)pair;
    s.table->prepare(&s);
    return s;
}

const char* Label(const benchmark::State& state) {
    static const char* const names[3][2][2] = {
        {{"rotation frame0 plain", "rotation frame0 compressed"}, {"rotation plain", "rotation compressed"}},
        {{"translation frame0 plain", "translation frame0 compressed"},
         {"translation plain", "translation compressed"}},
        {{"floats frame0 plain", "floats frame0 compressed"}, {"floats plain", "floats compressed"}}};
    // The indices follow the ArgsProduct order: kind, interpolated, compressed.
    return names[state.range(0)][state.range(1)][state.range(2)];
}

void Run(benchmark::State& state, bool reference) {
    const int kind = (int)state.range(0);
    const bool interpolated = state.range(1) != 0;
    Animation* clip = BenchClip(state.range(2) != 0);
    if (!clip) {
        state.SkipWithError("no clip");
        return;
    }
    // Samplers are prepared before timing and released after it, so only sampling is measured.
    frAnimSampler samplers[kPairs];
    for (uint32_t p = 0; p < kPairs; ++p) samplers[p] = Sampler(clip, p);
    alignas(16) float floats[kChannels];
    Vector4 v;
    for (auto _ : state) {
        for (const frAnimSampler& s : samplers) {
            const frAnimSamplerTable* t = s.table;
            // Floats are sampled with one call covering all 32 channels, while rotations and
            // translations take one call per channel.
            if (kind == 2) {
                // The third field of the request is the channel, so 0 here starts the float call
                // at the first channel.
                const frAnimSampleRequest rq{&s, 0, 0};
                if (reference)
                    anw::RefFloats(s, 0, kChannels, interpolated, floats);
                else
                    (interpolated ? t->floats : t->floatsFrame0)(&rq, floats, kChannels);
                benchmark::DoNotOptimize(floats);
                continue;
            }
            for (uint32_t c = 0; c < kChannels; ++c) {
                const frAnimSampleRequest rq{&s, 0, c};
                if (reference)
                    v = kind == 0 ? anw::RefRotation(s, c, interpolated) : anw::RefTranslation(s, c, interpolated);
                else if (kind == 0)
                    (interpolated ? t->rotation : t->rotationFrame0)(&v, &rq);
                else
                    (interpolated ? t->translation : t->translationFrame0)(&v, &rq);
                benchmark::DoNotOptimize(v);
            }
        }
        // ClobberMemory forces the sampled outputs to count as written every iteration.
        benchmark::ClobberMemory();
    }
    for (frAnimSampler& s : samplers) s.table->release(&s);
    // Samples per iteration are 8 * 32 = 256 for every kind, even though a float pass makes one
    // call per sampler. The inverted rate gives time per sample.
    state.counters["ns/sample"] = benchmark::Counter((double)state.iterations() * kPairs * kChannels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(Label(state));
}

void BM_Sample(benchmark::State& state) { Run(state, false); }
void BM_SampleReference(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_Sample)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}});
BENCHMARK(BM_SampleReference)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}});

}  // namespace
