// The CPU skinning kernels against their plain peers, each pair measured
// in the same run, call by call in turn:
//
// Bandwidth/<table>/<mesh>/layout:L/motion:M: 1M packed vertices (larger
// than the last-level cache) skinned by the packed kernels, against memcpy
// of the same input array. Throughput counts bytes read plus bytes written:
// N x (input stride + output stride) for the kernel, 2 x N x input stride
// for memcpy. ratio = kernel throughput / memcpy throughput, the median
// over the iterations' pairs of calls (goal for the grouped one-influence
// rows: at least 0.5). Meshes: "one" (every vertex one influence), "mixed"
// (groups of 40/30/20/10 % of the vertices with 1-4 influences), "four"
// (the four-influence kernels).
//
// Compute/<table>/layout:L/motion:M: 4,096 cache-resident vertices (the
// mixed groups for the grouped tables) through each of the 48 kernels and
// through the scalar reference loop on the same inputs. speedup =
// reference time / kernel time, the median over the iterations (goal: at
// least 2).
//
// Every kernel's output is checked against the reference before timing.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "model/skin/SkinLayout.h"
#include "model/skin/SkinReference.h"
#include "model/skin/SkinningKernel.h"

namespace {

// Each call is timed in the thread's CPU time: on a shared machine the
// time the thread waits for a processor enters neither side of a ratio.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
};

struct Buffer {
    explicit Buffer(size_t size) : data(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)), std::free) {
        std::memset(data.get(), 0, (size + 63) / 64 * 64);  // touch every page before timing
    }
    uint8_t* get() const { return data.get(); }
    std::unique_ptr<uint8_t, decltype(&std::free)> data;
};

struct Table {
    const char* name;
    const SkinningKernel* kernels;
    bool staged, grouped;
};
constexpr Table kTables[] = {
    {"SkinGroupedPacked", SkinGroupedPacked, false, true},
    {"SkinGroupedStaged", SkinGroupedStaged, true, true},
    {"UngroupedSourceKernels", UngroupedSourceKernels, false, false},
    {"UngroupedUnpackedKernels", UngroupedUnpackedKernels, true, false},
};

uint16_t Half(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    if (((u >> 23) & 0xFF) < 113) return uint16_t((u >> 16) & 0x8000u);  // below the halves' range: zero
    return uint16_t(((u >> 16) & 0x8000u) | ((((u >> 23) & 0xFF) - 112) << 10) | ((u >> 13) & 0x3FFu));
}

// Vertices as a mesh holds them: positions within a few units, unit-vector
// bytes and colours anywhere, weights and bone indices at random.
void FillVertices(uint8_t* in, uint32_t count, const SkinLayout& layout, bool staged, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> word;
    std::uniform_real_distribution<float> real(-4.0f, 4.0f), unit(0.0f, 1.0f);
    const SkinFieldOffsets& f = staged ? layout.staged : layout.packed;
    const uint32_t stride = staged ? layout.stagedStride : layout.packedStride;
    for (uint32_t v = 0; v < count; ++v) {
        uint8_t* p = in + size_t(v) * stride;
        for (uint32_t i = 0; i < stride; i += 4) {
            const uint32_t w = word(rng);
            std::memcpy(p + i, &w, 4);
        }
        if (staged) {
            const float position[4] = {real(rng), real(rng), real(rng), 1.0f};
            const float normal[4] = {unit(rng) * 2 - 1, unit(rng) * 2 - 1, unit(rng) * 2 - 1, 0.0f};
            const float colour[4] = {unit(rng), unit(rng), unit(rng), unit(rng)};
            std::memcpy(p + f.position, position, 16);
            std::memcpy(p + f.normal, normal, 16);
            if (layout.colour) std::memcpy(p + f.colour, colour, 16);
        } else {
            const uint16_t h[4] = {Half(real(rng)), Half(real(rng)), Half(real(rng)), 0x3C00};
            std::memcpy(p + f.position, h, 8);
        }
    }
}

struct Palettes {
    Buffer palette{256 * 64}, previous{256 * 64 + 16};
    Palettes() {
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (int i = 0; i < 256 * 16; ++i) {
            const float a = d(rng), b = d(rng);
            std::memcpy(palette.get() + 4 * i, &a, 4);
            std::memcpy(previous.get() + 4 + 4 * i, &b, 4);  // not 16-byte aligned
        }
    }
    const Matrix44* matrices() const { return reinterpret_cast<const Matrix44*>(palette.get()); }
    const void* previousMatrices() const { return previous.get() + 4; }
};

const Palettes& GetPalettes() {
    static const Palettes p;
    return p;
}

enum class Mesh { One, Mixed, Four };

void Groups(Mesh mesh, uint32_t n, uint16_t counts[4]) {
    // Group counts are u16: larger meshes repeat the pattern per call below.
    if (mesh == Mesh::One) {
        counts[0] = uint16_t(n), counts[1] = counts[2] = counts[3] = 0;
    } else {
        counts[0] = uint16_t(n * 4 / 10), counts[1] = uint16_t(n * 3 / 10), counts[2] = uint16_t(n * 2 / 10);
        counts[3] = uint16_t(n - counts[0] - counts[1] - counts[2]);
    }
}

// A whole mesh in calls of at most 65,520 vertices (the group counts are
// u16), as the skinning jobs split it into batches.
constexpr uint32_t kBatch = 65520;

struct Run {
    const Table& table;
    uint32_t entry;
    Mesh mesh;
    uint32_t vertices;
    const SkinLayout& layout() const { return kSkinLayouts[entry % 6]; }
    bool motion() const { return entry >= kSkinMotionEntry; }
    uint32_t inStride() const { return table.staged ? layout().stagedStride : layout().packedStride; }
    uint32_t outStride() const { return motion() ? layout().outputMotionStride : layout().outputStride; }
    SkinKernelForm form() const { return {entry % 6, motion(), table.staged, table.grouped}; }

    template <typename Call>
    void Batches(uint8_t* out, const uint8_t* in, Call call) const {
        for (uint32_t done = 0; done < vertices; done += kBatch) {
            const uint32_t n = vertices - done < kBatch ? vertices - done : kBatch;
            uint16_t counts[4];
            Groups(mesh, n, counts);
            call(out + size_t(done) * outStride(), in + size_t(done) * inStride(), n, counts);
        }
    }
    void Kernel(uint8_t* out, const uint8_t* in) const {
        const Palettes& p = GetPalettes();
        const void* previous = motion() ? p.previousMatrices() : nullptr;
        Batches(out, in, [&](uint8_t* o, const uint8_t* i, uint32_t n, const uint16_t* counts) {
            table.kernels[entry](o, i, n, p.matrices(), previous, 256, counts);
        });
    }
    void Reference(uint8_t* out, const uint8_t* in) const {
        const Palettes& p = GetPalettes();
        const void* previous = motion() ? p.previousMatrices() : nullptr;
        Batches(out, in, [&](uint8_t* o, const uint8_t* i, uint32_t n, const uint16_t* counts) {
            SkinReference(form(), o, i, n, p.matrices(), previous, counts);
        });
    }
    // Kernel and reference outputs agree byte for byte.
    bool Check(const uint8_t* in) const {
        const size_t bytes = size_t(vertices) * outStride();
        Buffer a(bytes), b(bytes);
        Kernel(a.get(), in);
        Reference(b.get(), in);
        return std::memcmp(a.get(), b.get(), bytes) == 0;
    }
};

double Seconds(double a, double b) { return b - a; }

// The median of the per-iteration ratios: a call that the scheduler
// interrupts spoils one pair, not the result.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void Bandwidth(benchmark::State& state, Run run) {
    const size_t inBytes = size_t(run.vertices) * run.inStride(), outBytes = size_t(run.vertices) * run.outStride();
    Buffer in(inBytes), out(outBytes), copy(inBytes);
    FillVertices(in.get(), run.vertices, run.layout(), run.table.staged, 1234 + run.entry);
    if (!run.Check(in.get())) {
        state.SkipWithError("kernel output differs from the reference");
        return;
    }
    double kernelTime = 0, memcpyTime = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double t0 = Clock::now();
        std::memcpy(copy.get(), in.get(), inBytes);
        benchmark::ClobberMemory();
        const double t1 = Clock::now();
        run.Kernel(out.get(), in.get());
        benchmark::ClobberMemory();
        const double t2 = Clock::now();
        memcpyTime += Seconds(t0, t1);
        kernelTime += Seconds(t1, t2);
        ratios.push_back(double(inBytes + outBytes) * Seconds(t0, t1) / (2.0 * double(inBytes) * Seconds(t1, t2)));
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double n = double(state.iterations());
    const double kernelRate = n * double(inBytes + outBytes) / kernelTime;
    const double memcpyRate = n * 2.0 * double(inBytes) / memcpyTime;
    state.counters["kernel_GBps"] = kernelRate / 1e9;
    state.counters["memcpy_GBps"] = memcpyRate / 1e9;
    state.counters["ratio"] = Median(ratios);
    state.SetBytesProcessed(int64_t(n * double(inBytes + outBytes)));
}

void Compute(benchmark::State& state, Run run) {
    const size_t inBytes = size_t(run.vertices) * run.inStride(), outBytes = size_t(run.vertices) * run.outStride();
    Buffer in(inBytes), out(outBytes), reference(outBytes);
    FillVertices(in.get(), run.vertices, run.layout(), run.table.staged, 4321 + run.entry);
    if (!run.Check(in.get())) {
        state.SkipWithError("kernel output differs from the reference");
        return;
    }
    double kernelTime = 0, referenceTime = 0;
    std::vector<double> speedups;
    for (auto _ : state) {
        const double t0 = Clock::now();
        run.Reference(reference.get(), in.get());
        benchmark::ClobberMemory();
        const double t1 = Clock::now();
        run.Kernel(out.get(), in.get());
        benchmark::ClobberMemory();
        const double t2 = Clock::now();
        referenceTime += Seconds(t0, t1);
        kernelTime += Seconds(t1, t2);
        speedups.push_back(Seconds(t0, t1) / Seconds(t1, t2));
        state.SetIterationTime(Seconds(t1, t2));
    }
    const double vertices = double(state.iterations()) * run.vertices;
    state.counters["kernel_ns_per_vertex"] = kernelTime * 1e9 / vertices;
    state.counters["reference_ns_per_vertex"] = referenceTime * 1e9 / vertices;
    state.counters["speedup"] = Median(speedups);
    state.SetItemsProcessed(int64_t(vertices));
}

std::string Name(const char* kind, const Table& t, const char* mesh, uint32_t entry) {
    std::string s = std::string(kind) + "/" + t.name + "/";
    if (mesh) s += std::string(mesh) + "/";
    return s + "layout:" + std::to_string(entry % 6) + "/motion:" + std::to_string(entry >= kSkinMotionEntry ? 1 : 0);
}

const bool kRegistered = [] {
    constexpr uint32_t kLarge = 1u << 20, kSmall = 4096;
    struct BandwidthRow {
        const Table& table;
        Mesh mesh;
        const char* name;
    };
    const BandwidthRow rows[] = {{kTables[0], Mesh::One, "one"}, {kTables[0], Mesh::Mixed, "mixed"},
                                 {kTables[2], Mesh::Four, "four"}};
    for (const BandwidthRow& row : rows) {
        for (uint32_t entry = 0; entry < kSkinKernelEntries; ++entry) {
            const Run run{row.table, entry, row.mesh, kLarge};
            benchmark::RegisterBenchmark(Name("Bandwidth", row.table, row.name, entry).c_str(),
                                         [run](benchmark::State& s) { Bandwidth(s, run); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Table& table : kTables) {
        for (uint32_t entry = 0; entry < kSkinKernelEntries; ++entry) {
            const Run run{table, entry, table.grouped ? Mesh::Mixed : Mesh::Four, kSmall};
            benchmark::RegisterBenchmark(Name("Compute", table, nullptr, entry).c_str(),
                                         [run](benchmark::State& s) { Compute(s, run); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
