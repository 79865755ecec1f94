/*
 * Checks how f3dColour packs float channels into one 32-bit word laid out A R G B, each scaled by
 * 255 and truncated, and how it turns the bytes back into floats by multiplying by 1/255.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "core/math/f3dColour.h"

namespace {

struct PackCase {
    float r, g, b, a;
    uint32_t expected;
};

TEST(f3dColour, PacksTruncatedChannels) {
    // In the first row, 1.0 gives 255 (0xFF) and 0.5 gives 127.5, truncated to 127 (0x7F).
    // Out-of-range values are not clamped: 2.0 gives 0x1FE, whose top bit lands in alpha after the
    // shift by 16, and -1.0 gives -255, whose sign bits fill the alpha byte above red.
    const PackCase cases[] = {
        {1.0f, 0.5f, 0.0f, 1.0f, 0xFFFF7F00u},
        {0.0f, 0.0f, 0.0f, 1.0f, 0xFF000000u},
        {0.999f, 0.0f, 0.0f, 0.0f, 0x00FE0000u},  // 254.745 truncates to 254
        {1.0f, 0.0f, 0.0f, 0.0f, 0x00FF0000u},
        {0.0f, 0.0f, 0.999f, 1.0f, 0xFF0000FEu},
        {2.0f, 0.0f, 0.0f, 0.0f, 0x01FE0000u},  // 510 spills into alpha
        {-1.0f, 0.0f, 0.0f, 0.0f, 0xFF010000u}, // -255 spills upward too
    };
    for (const PackCase& c : cases)
        EXPECT_EQ(f3dColour::FromRGBA(c.r, c.g, c.b, c.a).value, c.expected) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(f3dColour::FromRGB(1.0f, 0.5f, 0.0f).value, 0xFFFF7F00u);
}

TEST(f3dColour, NonFiniteChannelsGiveDefinedBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The conversion gives 0x80000000 for these; only its shifted bits stay.
    EXPECT_EQ(f3dColour::FromRGBA(0, 0, nan, 0).value, 0x80000000u);
    EXPECT_EQ(f3dColour::FromRGBA(0, 0, -inf, 0).value, 0x80000000u);
    EXPECT_EQ(f3dColour::FromRGBA(nan, inf, 0, 0).value, 0u);
    EXPECT_EQ(f3dColour::FromRGBA(0, 0, 0, inf).value, 0u);
    EXPECT_EQ(f3dColour::FromRGB(0, 0, 1e30f).value, 0x80000000u | 0xFF000000u);
}

TEST(f3dColour, BytesToFloats) {
    // 0x80 is 128, and 128 / 255 = 0.5019608.
    const f3dColour grey{0xFF808080u};
    const f3dColourF f = grey.ToColourF();
    EXPECT_FLOAT_EQ(f.r, 0.5019608f);
    EXPECT_FLOAT_EQ(f.g, 0.5019608f);
    EXPECT_FLOAT_EQ(f.b, 0.5019608f);
    EXPECT_FLOAT_EQ(f.a, 1.0f);
    EXPECT_FLOAT_EQ(grey.GetRed(), 0.5019608f);

    const f3dColourF channels = f3dColour{0x40102030u}.ToColourF();  // A R G B
    EXPECT_FLOAT_EQ(channels.r, 0x10 * 0.003921569f);
    EXPECT_FLOAT_EQ(channels.g, 0x20 * 0.003921569f);
    EXPECT_FLOAT_EQ(channels.b, 0x30 * 0.003921569f);
    EXPECT_FLOAT_EQ(channels.a, 0x40 * 0.003921569f);
}

}  // namespace
