#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
