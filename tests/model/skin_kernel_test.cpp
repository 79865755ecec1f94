// The 48 skinning kernels against the scalar reference, byte for byte, and
// the grouped walk's reads and writes at the edges of guarded buffers: the
// public tables and each build behind them (SSE2, and AVX2 and AVX-512
// where the CPU has them), called directly.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "model/skin/SkinKernelBuilds.h"
#include "model/skin/SkinReference.h"
#include "support/SkinFixture.h"

namespace {

using test::AlignedBytes;
using test::GuardedBuffer;
using test::kSkinTables;
using test::SkinRecord;

constexpr uint8_t kGuard = 0xCD;

// The public tables, then the same four of each build this CPU runs.
std::vector<test::SkinTable> AllTables() {
    std::vector<test::SkinTable> tables(std::begin(kSkinTables), std::end(kSkinTables));
    const test::SkinTable sse2[4] = {
        {"SkinGroupedPackedSse2", SkinGroupedPackedSse2, false, true},
        {"SkinGroupedStagedSse2", SkinGroupedStagedSse2, true, true},
        {"UngroupedSourceKernelsSse2", UngroupedSourceKernelsSse2, false, false},
        {"UngroupedUnpackedKernelsSse2", UngroupedUnpackedKernelsSse2, true, false},
    };
    const test::SkinTable avx2[4] = {
        {"SkinGroupedPackedAvx2", SkinGroupedPackedAvx2, false, true},
        {"SkinGroupedStagedAvx2", SkinGroupedStagedAvx2, true, true},
        {"UngroupedSourceKernelsAvx2", UngroupedSourceKernelsAvx2, false, false},
        {"UngroupedUnpackedKernelsAvx2", UngroupedUnpackedKernelsAvx2, true, false},
    };
    const test::SkinTable avx512[4] = {
        {"SkinGroupedPackedAvx512", SkinGroupedPackedAvx512, false, true},
        {"SkinGroupedStagedAvx512", SkinGroupedStagedAvx512, true, true},
        {"UngroupedSourceKernelsAvx512", UngroupedSourceKernelsAvx512, false, false},
        {"UngroupedUnpackedKernelsAvx512", UngroupedUnpackedKernelsAvx512, true, false},
    };
    tables.insert(tables.end(), std::begin(sse2), std::end(sse2));
    if (SkinCpuHasAvx2()) tables.insert(tables.end(), std::begin(avx2), std::end(avx2));
    if (SkinCpuHasAvx512()) tables.insert(tables.end(), std::begin(avx512), std::end(avx512));
    return tables;
}
constexpr uint8_t kSpecialBytes[4] = {0, 127, 254, 255};

// Random vertices of every kind: weights of any sum, halves with exponents
// 0 and 31 among the random ones, unit-vector bytes 0, 127, 254 and 255.
void FillVertices(uint8_t* in, uint32_t count, const SkinLayout& layout, bool staged, std::mt19937& rng) {
    const uint32_t stride = test::InStride(layout, staged);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> real(-3.0f, 3.0f);
    for (uint32_t v = 0; v < count; ++v) {
        uint8_t* p = in + size_t(v) * stride;
        for (uint32_t i = 0; i < stride; ++i) p[i] = uint8_t(byte(rng));
        const SkinRecord r{layout, staged, p};
        const SkinFieldOffsets& f = r.f();
        switch (v % 6) {  // weights below, at and above a sum of 255
        case 0: r.Weights(255, 255, 255, 255); break;
        case 1: r.Weights(0, 0, 0, 0); break;
        case 2: r.Weights(128, 64, 2, 1); break;
        default: break;
        }
        for (int t = 0; t < 4; ++t) {  // special unit-vector bytes, rotated
            const uint8_t b = kSpecialBytes[(v + t) % 4];
            if (!staged) p[f.normal + t] = b;
            if (f.tangent0 != kSkinNoField) p[f.tangent0 + t] = b;
            if (f.tangent1 != kSkinNoField && v % 2) p[f.tangent1 + t] = b;
        }
        if (staged) {
            float pos[4], n[4], c[4];
            for (int l = 0; l < 4; ++l) pos[l] = real(rng), n[l] = real(rng), c[l] = real(rng) * 0.5f + 0.5f;
            if (v % 3 == 0) c[0] = 1.5f, c[1] = -0.2f, c[2] = 1.0f, c[3] = 0.5f;  // clamps and a tie
            std::memcpy(p + f.position, pos, 16);
            std::memcpy(p + f.normal, n, 16);
            if (layout.colour) std::memcpy(p + f.colour, c, 16);
        } else {
            uint16_t h[4];
            std::memcpy(h, p + f.position, 8);
            if (v % 4 == 0) h[0] = uint16_t((h[0] & 0x83FF) | 0x7C00);  // exponent 31
            if (v % 4 == 1) h[1] = uint16_t(h[1] & 0x83FF);             // exponent 0
            std::memcpy(p + f.position, h, 8);
        }
    }
}

// Bytes of an output vertex that its layout does not write.
bool Unwritten(const SkinLayout& layout, bool motion, uint32_t byte) {
    const uint32_t shift = motion ? kSkinMotionBytes : 0;
    const uint32_t written = 16u + 4u * layout.tangentCount + (layout.colour ? 4u : 0u);
    return byte >= shift + written;
}

TEST(SkinKernel, EveryKernelEqualsTheReference) {
    std::mt19937 rng(20261213);
    AlignedBytes palette(256 * 64);
    test::RandomPalette(palette.data(), 7);
    AlignedBytes previousStore(256 * 64 + 16);
    uint8_t* previous = previousStore.data() + 4;  // not 16-byte aligned
    test::RandomPalette(previous, 8);
    const auto* matrices = reinterpret_cast<const Matrix44*>(palette.data());

    const uint16_t groups[4] = {7, 5, 6, 9};
    for (const test::SkinTable& table : AllTables()) {
        for (uint32_t entry = 0; entry < kSkinKernelEntries; ++entry) {
            const SkinKernelForm form{entry % 6, entry >= kSkinMotionEntry, table.staged, table.grouped};
            const SkinLayout& layout = kSkinLayouts[form.layout];
            SCOPED_TRACE(std::string(table.name) + " entry " + std::to_string(entry));
            const uint32_t total = 27, inStride = test::InStride(layout, form.staged),
                           outStride = test::OutStride(layout, form.motion);
            AlignedBytes in(total * inStride);
            FillVertices(in.data(), total, layout, form.staged, rng);
            const std::vector<uint8_t> inBefore(in.data(), in.data() + total * inStride);
            // The whole groups, calls that end inside the third group, one
            // whose last run ends on a whole group of four vertices and one
            // whose last run is even (it ends on a pair of vertices).
            for (uint32_t count : {total, 15u, 16u, 18u}) {
                const size_t outBytes = size_t(total + 2) * outStride;
                AlignedBytes out(outBytes, kGuard), expected(outBytes, kGuard);
                uint16_t counts[4];
                std::memcpy(counts, groups, sizeof counts);
                const void* prev = form.motion ? previous : nullptr;  // entries 0-5 never read it
                table.kernels[entry](out.data(), in.data(), count, matrices, prev, 0xDEAD, counts);
                SkinReference(form, expected.data(), in.data(), count, matrices, prev, groups);
                ASSERT_EQ(0, std::memcmp(out.data(), expected.data(), outBytes)) << "count " << count;
                EXPECT_EQ(0, std::memcmp(counts, groups, sizeof counts));
                EXPECT_EQ(0, std::memcmp(in.data(), inBefore.data(), inBefore.size()));
                for (size_t i = 0; i < outBytes; ++i) {
                    const bool skinned = i < size_t(count) * outStride && !Unwritten(layout, form.motion, i % outStride);
                    if (!skinned) {
                        ASSERT_EQ(kGuard, out.data()[i]) << "byte " << i << " count " << count;
                    }
                }
            }
        }
    }
}

// A palette whose matrices all differ, so a wrong index or influence count shows.
void DistinctPalette(uint8_t* palette) {
    for (uint32_t i = 0; i < 256; ++i) {
        const float s = 1.0f + float(i) / 64.0f;
        const float m[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, float(i), float(2 * i), float(3 * i), 1};
        test::SetMatrix(palette, i, m);
    }
}

TEST(SkinKernel, GroupedWalkSkinsEachGroupWithItsInfluenceCount) {
    AlignedBytes palette(256 * 64);
    DistinctPalette(palette.data());
    const auto* matrices = reinterpret_cast<const Matrix44*>(palette.data());
    struct Row {
        bool staged;
        uint32_t count;
        uint16_t groups[4];
        uint32_t perGroup[4];  // vertices expected with 1, 2, 3, 4 influences
    };
    const Row rows[] = {
        {false, 15, {10, 0, 5, 0}, {10, 0, 5, 0}},
        {true, 15, {10, 0, 5, 0}, {10, 0, 5, 0}},
        {true, 256, {100, 300, 0, 0}, {100, 156, 0, 0}},  // a staged batch from the front of the groups
    };
    for (const test::SkinTable& table : AllTables()) {
        for (const Row& row : rows) {
            if (!table.grouped || table.staged != row.staged) continue;
            for (uint32_t layoutIndex = 0; layoutIndex < kSkinLayoutCount; ++layoutIndex) {
                const SkinKernelForm form{layoutIndex, false, row.staged, true};
                const SkinLayout& layout = kSkinLayouts[layoutIndex];
                SCOPED_TRACE(std::string(table.name) + " layout " + std::to_string(layoutIndex) + " count " +
                             std::to_string(row.count));
                const uint32_t inStride = test::InStride(layout, row.staged), outStride = test::OutStride(layout, false);
                // The input ends at a guard page: the kernel may read only count vertices.
                GuardedBuffer in(size_t(row.count) * inStride), out(size_t(row.count) * outStride);
                ASSERT_TRUE(in.ok() && out.ok());
                for (uint32_t v = 0; v < row.count; ++v) {
                    const SkinRecord r{layout, row.staged, in.data() + size_t(v) * inStride};
                    std::memset(r.p, 0, inStride);
                    // Every influence names a bone and weighs something, so a wrong
                    // influence count changes the result.
                    r.Indices(uint8_t(v), uint8_t(v + 1), uint8_t(v + 2), uint8_t(v + 3));
                    r.Weights(40, 50, 60, 70);
                    r.Position(1.0f + float(v % 7), -2.0f, 0.5f);
                    if (row.staged) r.NormalFloats(0.0f, 1.0f, 0.0f, 0.0f); else r.NormalBytes(127, 254, 127, 127);
                }
                table.kernels[layoutIndex](out.data(), in.data(), row.count, matrices, nullptr, 0, row.groups);
                uint32_t v = 0;
                for (uint32_t g = 0; g < 4; ++g) {
                    for (uint32_t i = 0; i < row.perGroup[g]; ++i, ++v) {
                        std::vector<uint8_t> expected(outStride, 0);  // the fresh pages hold zeros
                        SkinReferenceVertex(form, g + 1, expected.data(), in.data() + size_t(v) * inStride, matrices, nullptr);
                        ASSERT_EQ(0, std::memcmp(expected.data(), out.data() + size_t(v) * outStride, outStride))
                            << "vertex " << v << " with " << g + 1 << " influences";
                    }
                }
            }
        }
    }
}

TEST(SkinKernel, NothingToSkinReadsAndWritesNothing) {
    // in, out and the palette point at pages without access: any read or
    // write of a vertex or a matrix faults.
    GuardedBuffer none(0);
    ASSERT_TRUE(none.ok());
    const auto* palette = reinterpret_cast<const Matrix44*>(none.guard());
    const uint16_t someGroups[4] = {3, 3, 3, 3}, noGroups[4] = {0, 0, 0, 0};
    for (const test::SkinTable& table : AllTables()) {
        for (uint32_t entry = 0; entry < kSkinKernelEntries; ++entry) {
            table.kernels[entry](none.guard(), none.guard(), 0, palette, none.guard(), 256, someGroups);
            if (table.grouped) table.kernels[entry](none.guard(), none.guard(), 12, palette, none.guard(), 256, noGroups);
        }
    }
    SUCCEED();
}

TEST(SkinKernel, WiderBuildsAreCheckedWhereTheCpuHasThem) {
    if (!SkinCpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU: only the SSE2 build was checked";
    EXPECT_EQ(SkinCpuHasAvx512() ? 16u : 12u, AllTables().size());
    if (!SkinCpuHasAvx512()) GTEST_SKIP() << "no AVX-512 on this CPU: the SSE2 and AVX2 builds were checked";
}

}  // namespace
