// Skinned vertices, palettes and guarded buffers for the skinning kernel
// tests. Records are written field by field from the layout table.
#pragma once
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>
#include "model/skin/SkinLayout.h"
#include "model/skin/SkinningKernel.h"

namespace test {

// 16-byte aligned bytes, zero-filled, plus an offset for unaligned views.
struct AlignedBytes {
    explicit AlignedBytes(size_t size, uint8_t fill = 0)
        : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 16 + 63) / 64 * 64)), std::free), size(size) {
        std::memset(bytes.get(), fill, (size + 16 + 63) / 64 * 64);
    }
    uint8_t* data() { return bytes.get(); }
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes;
    size_t size;
};

// Pages where any access past the usable bytes faults: the usable bytes end
// exactly where a page without access begins (At(0) is that page's start).
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t usable) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (usable + page_ - 1) / page_ * page_ + page_;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_) mprotect(base_ + mapped_ - page_, page_, PROT_NONE);
        end_ = base_ ? base_ + mapped_ - page_ : nullptr;
        usable_ = usable;
    }
    ~GuardedBuffer() {
        if (base_) munmap(base_, mapped_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    bool ok() const { return base_ != nullptr; }
    uint8_t* data() { return end_ - usable_; }  // the usable bytes, ending at the guard page
    uint8_t* guard() { return end_; }           // the first byte without access

private:
    uint8_t* base_ = nullptr;
    uint8_t* end_ = nullptr;
    size_t page_ = 0, mapped_ = 0, usable_ = 0;
};

inline uint16_t FloatToHalf(float f) {
    // Exact for the normal halves the tests use; no rounding of extra bits.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    const uint32_t sign = (u >> 16) & 0x8000u;
    if ((u & 0x7FFFFFFFu) == 0) return uint16_t(sign);
    const int32_t exponent = int32_t((u >> 23) & 0xFF) - 112;
    return uint16_t(sign | (uint32_t(exponent) << 10) | ((u >> 13) & 0x3FFu));
}

// Field writers for one record of a layout and form.
struct SkinRecord {
    const SkinLayout& layout;
    bool staged;
    uint8_t* p;

    const SkinFieldOffsets& f() const { return staged ? layout.staged : layout.packed; }
    void Bytes(uint8_t offset, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) const {
        const uint8_t b[4] = {b0, b1, b2, b3};
        std::memcpy(p + offset, b, 4);
    }
    void Indices(uint8_t i0, uint8_t i1 = 0, uint8_t i2 = 0, uint8_t i3 = 0) const { Bytes(f().indices, i0, i1, i2, i3); }
    void Weights(uint8_t w0, uint8_t w1 = 0, uint8_t w2 = 0, uint8_t w3 = 0) const { Bytes(f().weights, w0, w1, w2, w3); }
    // Position x, y, z (w 1): halves when packed, floats when staged.
    void Position(float x, float y, float z) const {
        if (staged) {
            const float v[4] = {x, y, z, 1.0f};
            std::memcpy(p + f().position, v, 16);
        } else {
            const uint16_t h[4] = {FloatToHalf(x), FloatToHalf(y), FloatToHalf(z), FloatToHalf(1.0f)};
            std::memcpy(p + f().position, h, 8);
        }
    }
    void PositionHalves(uint16_t x, uint16_t y, uint16_t z) const {
        const uint16_t h[4] = {x, y, z, 0x3C00};
        std::memcpy(p + f().position, h, 8);
    }
    // Normal as its packed bytes (z, y, x, w); staged records hold the decoded floats.
    void NormalFloats(float x, float y, float z, float w) const {
        const float v[4] = {x, y, z, w};
        std::memcpy(p + f().normal, v, 16);
    }
    void NormalBytes(uint8_t z, uint8_t y, uint8_t x, uint8_t w) const { Bytes(f().normal, z, y, x, w); }
    void Tangent(int t, uint8_t z, uint8_t y, uint8_t x, uint8_t w) const {
        Bytes(t == 0 ? f().tangent0 : f().tangent1, z, y, x, w);
    }
    void ColourFloats(float r, float g, float b, float a) const {
        const float v[4] = {r, g, b, a};
        std::memcpy(p + f().colour, v, 16);
    }
};

// The table of a form, and the forms of the four tables.
struct SkinTable {
    const char* name;
    const SkinningKernel* kernels;
    bool staged, grouped;
};
inline constexpr SkinTable kSkinTables[4] = {
    {"SkinGroupedPacked", SkinGroupedPacked, false, true},
    {"SkinGroupedStaged", SkinGroupedStaged, true, true},
    {"UngroupedSourceKernels", UngroupedSourceKernels, false, false},
    {"UngroupedUnpackedKernels", UngroupedUnpackedKernels, true, false},
};

inline uint32_t InStride(const SkinLayout& l, bool staged) { return staged ? l.stagedStride : l.packedStride; }
inline uint32_t OutStride(const SkinLayout& l, bool motion) { return motion ? l.outputMotionStride : l.outputStride; }

// 256 matrices of the given seed, values in [-2, 2].
inline void RandomPalette(uint8_t* bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (int i = 0; i < 256 * 16; ++i) {
        const float f = d(rng);
        std::memcpy(bytes + 4 * i, &f, 4);  // bytes may be unaligned
    }
}

inline void SetMatrix(uint8_t* palette, uint32_t index, const float m[16]) {
    std::memcpy(palette + 64u * index, m, 64);
}

// Delta streams: runs as header words and deltas, appended in order.
struct DeltaStream {
    std::vector<uint8_t> bytes;
    uint32_t deltaBytes = 8;  // 12 with colour deltas

    static uint32_t Header(uint32_t with, uint32_t without) { return with | (without << 9); }
    static uint32_t Position(int32_t x, int32_t y, int32_t z) {
        return (uint32_t(x) & 0x7FFu) | ((uint32_t(y) & 0x7FFu) << 11) | (uint32_t(z) << 22);
    }
    void Word(uint32_t w) {
        const size_t at = bytes.size();
        bytes.resize(at + 4);
        std::memcpy(bytes.data() + at, &w, 4);
    }
    void Run(uint32_t with, uint32_t without) { Word(Header(with, without)); }
    // One delta: the position word, normal bytes (x, y, z, w), colour bytes.
    void Delta(uint32_t position, const int8_t normal[4], const uint8_t colour[4] = nullptr) {
        Word(position);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(normal), reinterpret_cast<const uint8_t*>(normal) + 4);
        if (deltaBytes == 12) {
            static const uint8_t kNone[4] = {};
            bytes.insert(bytes.end(), colour ? colour : kNone, (colour ? colour : kNone) + 4);
        }
    }
    // Random runs over a mesh of `vertices`, laid out chunk by chunk: the
    // runs of each chunk of 256 (and of the last, shorter one) add up to
    // it. coverage: the share of vertices with a delta, 0-100 %.
    void Random(uint32_t vertices, uint32_t coverage, std::mt19937& rng) {
        std::uniform_int_distribution<uint32_t> word, length(1, 16), percent(0, 99);
        for (uint32_t first = 0; first < vertices; first += 256) {
            uint32_t left = vertices - first < 256 ? vertices - first : 256;
            while (left != 0) {
                uint32_t with = 0, without = 0;
                if (coverage >= 100) with = left;
                else if (coverage == 0) without = left;
                else {
                    with = percent(rng) < coverage ? length(rng) : 0;
                    without = percent(rng) >= coverage ? length(rng) : 0;
                    if (with == 0 && without == 0) without = 1;
                    if (with > left) with = left;
                    if (with + without > left) without = left - with;
                }
                Run(with, without);
                for (uint32_t i = 0; i < with; ++i) {
                    const uint32_t w[3] = {word(rng), word(rng), word(rng)};
                    const size_t at = bytes.size();
                    bytes.resize(at + deltaBytes);
                    std::memcpy(bytes.data() + at, w, deltaBytes);
                }
                left -= with + without;
            }
        }
    }
    const uint8_t* data() const { return bytes.data(); }
    const uint8_t* end() const { return bytes.data() + bytes.size(); }
};

}  // namespace test
