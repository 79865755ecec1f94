// The vector level the software device runs at: the widest instruction set
// its hand-vectorised paths (the triangle scan, the pixel pipeline) and
// its shader compiler use. The processor's best unless FE_SOFT_ISA caps it
// ("avx512", "avx2" or "sse2"), for measuring and testing the paths other
// processors take.
#pragma once
#include <string>

namespace platform::gpu::soft {

enum class SoftIsa {
    kSse2,    // x86-64's baseline: 128-bit vectors
    kAvx2,    // 256-bit vectors, with FMA and F16C
    kAvx512,  // 512-bit vectors (F, DQ, VL and BW), mask registers
};

// The best level the processor runs.
SoftIsa SoftIsaBest();

// The level the device runs at: FE_SOFT_ISA where the processor has it,
// else the best (an unknown value, or a level the processor lacks, is
// named once on standard error). Read once.
SoftIsa SoftIsaActive();

// The level for FE_SOFT_ISA's text (null when unset) on a processor whose
// best is best: the level named, unless it is unknown or beyond best, when
// warning says so and best is returned (warning is empty otherwise).
SoftIsa SoftIsaChoose(const char* text, SoftIsa best, std::string* warning);

// "sse2", "avx2" or "avx512". Inline, so that the shader compiler's
// module, which links nothing of the platform library, names the levels
// alike.
inline const char* SoftIsaName(SoftIsa isa) {
    switch (isa) {
        case SoftIsa::kAvx512: return "avx512";
        case SoftIsa::kAvx2: return "avx2";
        case SoftIsa::kSse2: break;
    }
    return "sse2";
}

// Parses a level's name; false for anything else.
bool SoftIsaParse(const char* text, SoftIsa* out);

// Whether the processor runs level isa.
inline bool SoftIsaSupported(SoftIsa isa) { return static_cast<int>(isa) <= static_cast<int>(SoftIsaBest()); }

// Whether the device runs at level isa or above.
inline bool SoftIsaAtLeast(SoftIsa isa) { return static_cast<int>(SoftIsaActive()) >= static_cast<int>(isa); }

}  // namespace platform::gpu::soft
