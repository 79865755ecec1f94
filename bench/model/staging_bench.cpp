// The morph path's staging routines against their scalar versions, and the
// morph path against the packed path, each pair measured in the same run,
// call by call in turn on the thread's CPU time:
//
// Unpack/layout:L: 4,096 cache-resident packed vertices unpacked by the SSE
// routine and by the scalar one. speedup = scalar time / SSE time, the
// median over the iterations (goal: at least 2).
//
// UnpackDeltas/layout:L/coverage:C: the same vertices, 256 at a time as the
// dispatch runs them, unpacked and given one morph target's deltas (C % of
// the vertices carry one); SSE against scalar (goal: at least 2).
//
// Deltas/layout:L/coverage:C: the delta routine alone over the same staged
// vertices (reported; at 0 % coverage both sides only read the skip runs).
//
// MorphPath/<mesh>/layout:L: a 100,000-vertex mesh in jobs of 4,096
// vertices through SelectSkinningKernel, once with one morph target (50 %
// coverage) and once without: slowdown = morph time / packed time.
//
// Every SSE routine's output is checked against the scalar one first.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "model/format/frSkinVertexFormat.h"
#include "model/skin/SkinBatchJob.h"
#include "model/skin/SkinLayout.h"

#include "model/ModelBench.h"

namespace {

struct Buffer {
    explicit Buffer(size_t size)
        : data(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64 + 64)), std::free) {
        std::memset(data.get(), 0, (size + 63) / 64 * 64 + 64);
    }
    uint8_t* get() const { return data.get(); }
    std::unique_ptr<uint8_t, decltype(&std::free)> data;
};

// Packed vertices of any bytes, with positions of moderate size.
void FillPacked(uint8_t* p, uint32_t count, uint32_t layout, uint32_t seed) {
    const SkinLayout& l = kSkinLayouts[layout];
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> word;
    for (size_t i = 0; i < size_t(count) * l.packedStride; i += 4) {
        const uint32_t w = word(rng);
        std::memcpy(p + i, &w, 4);
    }
    for (uint32_t v = 0; v < count; ++v)
        for (int h = 0; h < 4; ++h) p[size_t(v) * l.packedStride + l.packed.position + 2 * h + 1] &= 0xBF;
}

// One target's runs over `vertices`, chunk by chunk (each chunk's runs add
// up to 256, the last to the rest); coverage in %.
std::vector<uint8_t> Stream(uint32_t vertices, uint32_t coverage, uint32_t layout, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> word, length(1, 16), percent(0, 99);
    const uint32_t deltaBytes = kSkinLayouts[layout].colour ? 12 : 8;
    std::vector<uint8_t> s;
    auto put = [&s](uint32_t w) {
        const size_t at = s.size();
        s.resize(at + 4);
        std::memcpy(s.data() + at, &w, 4);
    };
    for (uint32_t first = 0; first < vertices; first += 256) {
        uint32_t left = std::min(vertices - first, 256u);
        while (left != 0) {
            uint32_t with = 0, without = 0;
            if (coverage >= 100) with = left;
            else if (coverage == 0) without = left;
            else {
                with = percent(rng) < coverage ? length(rng) : 0;
                without = percent(rng) >= coverage ? length(rng) : 0;
                if (with == 0 && without == 0) without = 1;
                with = std::min(with, left);
                without = std::min(without, left - with);
            }
            put(with | (without << 9));
            for (uint32_t i = 0; i < with; ++i) {
                put(word(rng) & 0xFFDFFBFFu);  // small position deltas
                put(word(rng) & 0x0F0F0F0Fu);
                if (deltaBytes == 12) put(word(rng) & 0x07070707u);
            }
            left -= with + without;
        }
    }
    return s;
}

constexpr uint32_t kVertices = 4096;

struct Staging {
    uint32_t layout, coverage;
    Buffer packed{size_t(kVertices) * 32}, staged{size_t(kVertices) * 64}, reference{size_t(kVertices) * 64};
    std::vector<uint8_t> stream;
    float weight = 0.6f, scale = 1.25f;

    Staging(uint32_t layout, uint32_t coverage) : layout(layout), coverage(coverage) {
        FillPacked(packed.get(), kVertices, layout, 7 + layout);
        stream = Stream(kVertices, coverage, layout, 11 + coverage);
    }
    size_t StagedBytes() const { return size_t(kVertices) * kSkinLayouts[layout].stagedStride; }
    void Unpack(bool sse, uint8_t* out) const {
        if (sse) frModelVertex::kUnpack[layout](out, packed.get(), kVertices);
        else frModelVertex::UnpackReference(layout, out, packed.get(), kVertices);
    }
    // Chunk by chunk: unpack (when asked) and one target's deltas.
    void Chunks(bool sse, bool unpack, uint8_t* out) const {
        const SkinLayout& l = kSkinLayouts[layout];
        const uint8_t* cursor = stream.data();
        for (uint32_t first = 0; first < kVertices; first += 256) {
            uint8_t* s = out + size_t(first) * l.stagedStride;
            const uint8_t* p = packed.get() + size_t(first) * l.packedStride;
            if (sse) {
                if (unpack) frModelVertex::kUnpack[layout](s, p, 256);
                cursor = frModelVertex::kAddDeltas[layout](s, 256, cursor, &weight, &scale);
            } else {
                if (unpack) frModelVertex::UnpackReference(layout, s, p, 256);
                cursor = frModelVertex::AddDeltasReference(layout, s, 256, cursor, &weight, &scale);
            }
        }
    }
};

enum class Kind { Unpack, UnpackDeltas, Deltas };

void StagingPair(benchmark::State& state, Kind kind, uint32_t layout, uint32_t coverage) {
    Staging st(layout, coverage);
    const size_t bytes = st.StagedBytes();
    auto run = [&](bool sse, uint8_t* out) {
        if (kind == Kind::Unpack) st.Unpack(sse, out);
        else st.Chunks(sse, kind == Kind::UnpackDeltas, out);
    };
    // Check: both start from the same staged vertices.
    st.Unpack(false, st.staged.get());
    st.Unpack(false, st.reference.get());
    run(true, st.staged.get());
    run(false, st.reference.get());
    if (std::memcmp(st.staged.get(), st.reference.get(), bytes) != 0) {
        state.SkipWithError("SSE output differs from the scalar version");
        return;
    }
    std::vector<double> speedups;
    double sseTime = 0, scalarTime = 0;
    for (auto _ : state) {
        const double t0 = modelbench::ThreadSeconds();
        run(false, st.reference.get());
        benchmark::ClobberMemory();
        const double t1 = modelbench::ThreadSeconds();
        run(true, st.staged.get());
        benchmark::ClobberMemory();
        const double t2 = modelbench::ThreadSeconds();
        scalarTime += t1 - t0;
        sseTime += t2 - t1;
        speedups.push_back((t1 - t0) / (t2 - t1));
        state.SetIterationTime(t2 - t1);
    }
    const double vertices = double(state.iterations()) * kVertices;
    state.counters["sse_ns_per_vertex"] = sseTime * 1e9 / vertices;
    state.counters["scalar_ns_per_vertex"] = scalarTime * 1e9 / vertices;
    state.counters["speedup"] = modelbench::Median(speedups);
}

// A 100,000-vertex mesh in jobs of 4,096 vertices.
struct MeshJobs {
    static constexpr uint32_t kMesh = 100000, kBatch = 4096;
    uint32_t layout;
    bool ungrouped;
    frSkinVertexFormat format;
    Buffer packed, out, palette{256 * 64};
    std::vector<std::vector<uint8_t>> streams;
    std::vector<SkinBatchJob> jobs;

    MeshJobs(uint32_t layout, bool ungrouped)
        : layout(layout), ungrouped(ungrouped), packed(size_t(kMesh) * 32), out(size_t(kMesh) * 40) {
        const SkinLayout& l = kSkinLayouts[layout];
        format.layout = uint8_t(layout);
        format.sourceSize = l.packedStride;
        format.unpackedSize = l.stagedStride;
        format.outputSize = l.outputStride;
        FillPacked(packed.get(), kMesh, layout, 3);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int i = 0; i < 256 * 16; ++i) {
            const float f = d(rng);
            std::memcpy(palette.get() + 4 * i, &f, 4);
        }
        for (uint32_t first = 0; first < kMesh; first += kBatch) {
            const uint32_t n = std::min(kBatch, kMesh - first);
            streams.push_back(Stream(n, 50, layout, first));
            SkinBatchJob job{};
            job.output = out.get() + size_t(first) * l.outputStride;
            job.input = packed.get() + size_t(first) * l.packedStride;
            job.palette = reinterpret_cast<const Matrix44*>(palette.get());
            job.format = &format;
            job.vertexCount = n;
            job.paletteSize = 256;
            job.morphScale = 1.0f;
            // Influence groups of 40/30/20/10 %.
            job.groupCounts[0] = uint16_t(n * 4 / 10), job.groupCounts[1] = uint16_t(n * 3 / 10);
            job.groupCounts[2] = uint16_t(n * 2 / 10);
            job.groupCounts[3] = uint16_t(n - job.groupCounts[0] - job.groupCounts[1] - job.groupCounts[2]);
            job.ungrouped = ungrouped;
            jobs.push_back(job);
        }
    }
    void Run(bool morph) {
        for (size_t b = 0; b < jobs.size(); ++b) {
            SkinBatchJob job = jobs[b];  // the queue runs each job on a copy
            job.morphCount = morph ? 1 : 0;
            job.morphs[0] = {streams[b].data(), 0.5f};
            SelectSkinningKernel(job);
        }
    }
};

void MorphPath(benchmark::State& state, uint32_t layout, bool ungrouped) {
    MeshJobs mesh(layout, ungrouped);
    std::vector<double> ratios;
    double morphTime = 0, packedTime = 0;
    for (auto _ : state) {
        const double t0 = modelbench::ThreadSeconds();
        mesh.Run(false);
        benchmark::ClobberMemory();
        const double t1 = modelbench::ThreadSeconds();
        mesh.Run(true);
        benchmark::ClobberMemory();
        const double t2 = modelbench::ThreadSeconds();
        packedTime += t1 - t0;
        morphTime += t2 - t1;
        ratios.push_back((t2 - t1) / (t1 - t0));
        state.SetIterationTime(t2 - t1);
    }
    const double vertices = double(state.iterations()) * MeshJobs::kMesh;
    state.counters["morph_ns_per_vertex"] = morphTime * 1e9 / vertices;
    state.counters["packed_ns_per_vertex"] = packedTime * 1e9 / vertices;
    state.counters["slowdown"] = modelbench::Median(ratios);
}

const bool kRegistered = [] {
    for (uint32_t layout = 0; layout < kSkinLayoutCount; ++layout) {
        const std::string l = "layout:" + std::to_string(layout);
        benchmark::RegisterBenchmark(("Unpack/" + l).c_str(),
                                     [layout](benchmark::State& s) { StagingPair(s, Kind::Unpack, layout, 0); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        for (uint32_t coverage : {0u, 50u, 100u}) {
            const std::string c = "/coverage:" + std::to_string(coverage);
            benchmark::RegisterBenchmark(("UnpackDeltas/" + l + c).c_str(), [layout, coverage](benchmark::State& s) {
                StagingPair(s, Kind::UnpackDeltas, layout, coverage);
            })->UseManualTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Deltas/" + l + c).c_str(), [layout, coverage](benchmark::State& s) {
                StagingPair(s, Kind::Deltas, layout, coverage);
            })->UseManualTime()->Unit(benchmark::kMicrosecond);
        }
    }
    for (uint32_t layout : {0u, 3u, 5u}) {
        for (bool ungrouped : {false, true}) {
            const std::string name =
                std::string("MorphPath/") + (ungrouped ? "four" : "grouped") + "/layout:" + std::to_string(layout);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [layout, ungrouped](benchmark::State& s) { MorphPath(s, layout, ungrouped); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
