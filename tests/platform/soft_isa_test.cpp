#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/SoftIsa.h"

using namespace platform::gpu::soft;

namespace {

// FE_SOFT_ISA's text on processors of each best level: the level named
// where the processor has it; otherwise the best, with a warning that names
// the text and the level run.
TEST(SoftIsa, TheTextCapsTheProcessorsBestAndAnythingElseIsNamed) {
    const struct {
        const char* text;
        SoftIsa best, expected;
        bool warns;
    } cases[] = {
        {nullptr, SoftIsa::kAvx512, SoftIsa::kAvx512, false},
        {nullptr, SoftIsa::kSse2, SoftIsa::kSse2, false},
        {"", SoftIsa::kAvx2, SoftIsa::kAvx2, false},
        {"avx512", SoftIsa::kAvx512, SoftIsa::kAvx512, false},
        {"avx2", SoftIsa::kAvx512, SoftIsa::kAvx2, false},
        {"sse2", SoftIsa::kAvx512, SoftIsa::kSse2, false},
        {"sse2", SoftIsa::kAvx2, SoftIsa::kSse2, false},
        {"avx2", SoftIsa::kAvx2, SoftIsa::kAvx2, false},
        {"sse2", SoftIsa::kSse2, SoftIsa::kSse2, false},
        // Beyond the processor.
        {"avx512", SoftIsa::kAvx2, SoftIsa::kAvx2, true},
        {"avx512", SoftIsa::kSse2, SoftIsa::kSse2, true},
        {"avx2", SoftIsa::kSse2, SoftIsa::kSse2, true},
        // Unknown: exact names only.
        {"avx3", SoftIsa::kAvx512, SoftIsa::kAvx512, true},
        {"AVX2", SoftIsa::kAvx512, SoftIsa::kAvx512, true},
        {"avx2 ", SoftIsa::kAvx2, SoftIsa::kAvx2, true},
        {"avx", SoftIsa::kAvx2, SoftIsa::kAvx2, true},
        {"0", SoftIsa::kSse2, SoftIsa::kSse2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << (c.text ? c.text : "(unset)") << "\" on " << SoftIsaName(c.best));
        std::string warning = "left from before";
        EXPECT_EQ(SoftIsaChoose(c.text, c.best, &warning), c.expected);
        EXPECT_EQ(!warning.empty(), c.warns) << warning;
        if (c.warns) {
            EXPECT_NE(warning.find(std::string("FE_SOFT_ISA=")), std::string::npos) << warning;
            EXPECT_NE(warning.find(c.text), std::string::npos) << warning;
            EXPECT_NE(warning.find(std::string("running at ") + SoftIsaName(c.best)), std::string::npos) << warning;
        }
    }
}

TEST(SoftIsa, NamesParseBackToTheirLevels) {
    for (SoftIsa isa : {SoftIsa::kSse2, SoftIsa::kAvx2, SoftIsa::kAvx512}) {
        SoftIsa parsed = SoftIsa::kSse2;
        EXPECT_TRUE(SoftIsaParse(SoftIsaName(isa), &parsed)) << SoftIsaName(isa);
        EXPECT_EQ(parsed, isa);
    }
    SoftIsa parsed;
    EXPECT_FALSE(SoftIsaParse(nullptr, &parsed));
    EXPECT_FALSE(SoftIsaParse("", &parsed));
}

// The device runs at the level this process's FE_SOFT_ISA asks for (the
// test scripts run the image tests once per level through it).
TEST(SoftIsa, TheActiveLevelIsTheOneTheEnvironmentAsksFor) {
    const char* text = std::getenv("FE_SOFT_ISA");
    std::string warning;
    EXPECT_EQ(SoftIsaActive(), SoftIsaChoose(text, SoftIsaBest(), &warning));
    EXPECT_TRUE(SoftIsaSupported(SoftIsaActive()));
    if (text && *text && warning.empty()) {
        EXPECT_STREQ(SoftIsaName(SoftIsaActive()), text);
    }
}

// x86-64-v3's features (and x86-64-v2's under them) as the shader
// compiler names them, and the cpuid bit that says the processor has one:
// leaf 1's ECX, leaf 7's EBX or leaf 0x80000001's ECX. Those of the AVX
// state count only where the system saves the AVX registers, as the
// compiler's host detection has it.
struct V3Feature {
    const char* name;
    enum Word { kLeaf1Ecx, kLeaf7Ebx, kLeaf81Ecx } word;
    int bit;
    bool avxState;
};

constexpr V3Feature kV3Features[] = {
    {"avx", V3Feature::kLeaf1Ecx, 28, true},    {"avx2", V3Feature::kLeaf7Ebx, 5, true},
    {"bmi", V3Feature::kLeaf7Ebx, 3, false},    {"bmi2", V3Feature::kLeaf7Ebx, 8, false},
    {"f16c", V3Feature::kLeaf1Ecx, 29, true},   {"fma", V3Feature::kLeaf1Ecx, 12, true},
    {"lzcnt", V3Feature::kLeaf81Ecx, 5, false}, {"movbe", V3Feature::kLeaf1Ecx, 22, false},
    {"xsave", V3Feature::kLeaf1Ecx, 26, true},  {"cx16", V3Feature::kLeaf1Ecx, 13, false},
    {"sahf", V3Feature::kLeaf81Ecx, 0, false},  {"popcnt", V3Feature::kLeaf1Ecx, 23, false},
    {"crc32", V3Feature::kLeaf1Ecx, 20, false}, {"sse3", V3Feature::kLeaf1Ecx, 0, false},
    {"ssse3", V3Feature::kLeaf1Ecx, 9, false},  {"sse4.1", V3Feature::kLeaf1Ecx, 19, false},
    {"sse4.2", V3Feature::kLeaf1Ecx, 20, false},
};

void PrintTo(const V3Feature& f, std::ostream* out) { *out << f.name; }

bool ProcessorHas(const V3Feature& f) {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned leaf1Ecx = c;
    // OSXSAVE: XGETBV tells which register state the system saves.
    bool avxState = false;
    if (leaf1Ecx & (1u << 27)) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        avxState = (lo & 6) == 6;
    }
    unsigned word = 0;
    switch (f.word) {
        case V3Feature::kLeaf1Ecx: word = leaf1Ecx; break;
        case V3Feature::kLeaf7Ebx:
            if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a, word, c, d);
            break;
        case V3Feature::kLeaf81Ecx:
            if (!__get_cpuid(0x80000001u, &a, &b, &word, &d)) word = 0;
            break;
    }
    return ((word >> f.bit) & 1) != 0 && (!f.avxState || avxState);
#else
    (void)f;
    return false;
#endif
}

// The features the shader compiler's target at the avx2 level turns on and
// off ("+name" or "-name", the fifth field of its identity); empty when the
// compiler cannot be had.
std::vector<std::string> Avx2TargetFeatures() {
    static const std::vector<std::string> features = [] {
        std::vector<std::string> out;
        void* module = OpenShaderJitModule();
        auto create = module ? reinterpret_cast<void* (*)(int)>(dlsym(module, "FeShaderJitCreate")) : nullptr;
        auto identity = module ? reinterpret_cast<const char* (*)(void*)>(dlsym(module, "FeShaderJitIdentity")) : nullptr;
        void* engine = create && identity ? create(static_cast<int>(SoftIsa::kAvx2)) : nullptr;
        if (!engine) return out;
        // llvm <version>;<level>;<triple>;<processor>;<features>;...
        const std::string id = identity(engine);
        size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) {
            at = id.find(';', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) return out;
        const std::string list = id.substr(at, id.find(';', at) - at);
        for (size_t from = 0, end; from < list.size(); from = end + 1) {
            end = std::min(list.find(',', from), list.size());
            out.push_back(list.substr(from, end - from));
        }
        return out;
    }();
    return features;
}

class SoftIsaAvx2Level : public testing::TestWithParam<V3Feature> {};

// Code made for the avx2 level may use every x86-64-v3 feature the
// processor has: the shader compiler's target at that level keeps each one
// on. Where the processor lacks the feature or the level, or the build
// compiles no shaders, there is nothing to check and the row skips.
TEST_P(SoftIsaAvx2Level, KeepsEachV3FeatureTheProcessorHas) {
    const V3Feature& f = GetParam();
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    if (!SoftIsaSupported(SoftIsa::kAvx2)) GTEST_SKIP() << "the processor has no avx2 level";
    if (!ProcessorHas(f)) GTEST_SKIP() << "the processor lacks " << f.name;
    const std::vector<std::string> features = Avx2TargetFeatures();
    ASSERT_FALSE(features.empty()) << "no shader compiler at the avx2 level";
    std::string shown;
    for (const std::string& feature : features) shown += feature + " ";
    const auto listed = [&](const std::string& feature) {
        return std::find(features.begin(), features.end(), feature) != features.end();
    };
    const std::string name = f.name;
    EXPECT_TRUE(listed("+" + name)) << name << " is not on: " << shown;
    EXPECT_FALSE(listed("-" + name)) << name << " is turned off: " << shown;
}

INSTANTIATE_TEST_SUITE_P(V3, SoftIsaAvx2Level, testing::ValuesIn(kV3Features),
                         [](const testing::TestParamInfo<V3Feature>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
