/*
 * Finds the widest vector level this processor supports and the level the device runs at, which
 * FE_SOFT_ISA may lower. Each result is worked out on first call and kept in a function-local
 * static, so detection and any warning happen once. SoftIsaChoose gets the text and the best level
 * as arguments, so its rule needs neither the environment nor the processor.
 */
#include "platform/gpu/soft/SoftIsa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::gpu::soft {

namespace {

SoftIsa DetectBest() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    // The AVX-512 level needs all four subsets; a processor with F alone gets avx2.
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    if (avx512) return SoftIsa::kAvx512;
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2) return SoftIsa::kAvx2;
#endif
    // Other compilers and architectures always get the baseline.
    return SoftIsa::kSse2;
}

SoftIsa ChooseActive() {
    std::string warning;
    // std::getenv returns null when the variable is unset, and SoftIsaChoose then returns the
    // best.
    const SoftIsa active = SoftIsaChoose(std::getenv("FE_SOFT_ISA"), SoftIsaBest(), &warning);
    if (!warning.empty()) std::fprintf(stderr, "software device: %s\n", warning.c_str());
    return active;
}

}  // namespace

SoftIsa SoftIsaBest() {
    static const SoftIsa best = DetectBest();
    return best;
}

SoftIsa SoftIsaChoose(const char* text, SoftIsa best, std::string* warning) {
    warning->clear();
    if (!text || !*text) return best;
    SoftIsa wanted;
    if (!SoftIsaParse(text, &wanted)) {
        *warning = std::string("FE_SOFT_ISA=\"") + text + "\" is not avx512, avx2 or sse2; running at " + SoftIsaName(best);
        return best;
    }
    // Relies on the enum order sse2 < avx2 < avx512. For example, "avx512" on an avx2 processor
    // gives 2 > 1, so a warning is set and avx2 is returned.
    if (static_cast<int>(wanted) > static_cast<int>(best)) {
        *warning = std::string("FE_SOFT_ISA=") + text + " is beyond this processor; running at " + SoftIsaName(best);
        return best;
    }
    return wanted;
}

SoftIsa SoftIsaActive() {
    static const SoftIsa active = ChooseActive();
    return active;
}

bool SoftIsaParse(const char* text, SoftIsa* out) {
    for (SoftIsa isa : {SoftIsa::kSse2, SoftIsa::kAvx2, SoftIsa::kAvx512})
        if (text && std::strcmp(text, SoftIsaName(isa)) == 0) {
            *out = isa;
            return true;
        }
    return false;
}

}  // namespace platform::gpu::soft
