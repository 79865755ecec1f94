// Sampling through the whole software device against references the tests
// compute: a perspective plane with trilinear mips under every address
// mode, sRGB reads and writes, and block-compressed texels read at every
// position of their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/soft/TextureSampler.h"
#include "platform/support/PngImage.h"
#include "platform/support/SoftFixture.h"

using namespace platform::gpu;
using testsupport::ImagesMatch;

namespace {

class SoftSampling : public soft_test::SoftFixture {
protected:
    // A device whose pixel shader puts out the texel of sampler 0 at the
    // first texture coordinate.
    void MakeSamplingDevice(uint32_t w, uint32_t h) {
        MakeDevice(w, h);
        ASSERT_FALSE(HasFatalFailure());
        Shaders("vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1",
                "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0");
    }
    // Draws a two-triangle strip of (x, y, z, w, u, v) vertices.
    void DrawStrip(const std::vector<float>& data) {
        Vertices(data);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
    }
    // An A8R8G8B8 texture with the levels given as packed texels.
    Texture* MakeTexture(uint32_t size, const std::vector<std::vector<uint32_t>>& levels) {
        Texture* tex = nullptr;
        EXPECT_EQ(m_device->CreateTexture(size, size, static_cast<uint32_t>(levels.size()), 0, kFmtA8R8G8B8,
                                          kPoolManaged, &tex),
                  kOk);
        if (!tex) return nullptr;
        Keep(tex);
        for (uint32_t l = 0; l < levels.size(); ++l) {
            const uint32_t s = std::max(size >> l, 1u);
            LockedRect r;
            EXPECT_EQ(tex->LockRect(l, &r, nullptr, 0), kOk);
            for (uint32_t y = 0; y < s; ++y)
                std::memcpy(static_cast<uint8_t*>(r.bits) + y * r.pitch, &levels[l][y * s], s * 4);
            tex->UnlockRect(l);
        }
        return tex;
    }
};

double Channel(uint32_t texel, int k) {  // k: 0 red, 1 green, 2 blue, 3 alpha
    const int shift[4] = {16, 8, 0, 24};
    return static_cast<double>(texel >> shift[k] & 0xFF) / 255.0;
}

// The reference sampler in double precision: the texel grid, address
// modes, bilinear weights and the blend between two levels.
struct Reference {
    uint32_t size;
    const std::vector<std::vector<uint32_t>>& levels;
    uint32_t mode;
    double border[4];

    int Address(int i, int n) const {
        switch (mode) {
            case kAddressWrap: return ((i % n) + n) % n;
            case kAddressMirror: {
                const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
                return m < n ? m : 2 * n - 1 - m;
            }
            case kAddressClamp: return std::min(std::max(i, 0), n - 1);
            case kAddressBorder: return i < 0 || i >= n ? -1 : i;
            default: {  // mirror once: one mirrored copy to the left, then clamped
                const int m = i < 0 ? -i - 1 : i;
                return std::min(m, n - 1);
            }
        }
    }
    void Texel(uint32_t level, int x, int y, double* out) const {
        const int n = static_cast<int>(std::max(size >> level, 1u));
        const int ax = Address(x, n), ay = Address(y, n);
        for (int k = 0; k < 4; ++k) out[k] = ax < 0 || ay < 0 ? border[k] : Channel(levels[level][ay * n + ax], k);
    }
    void Bilinear(uint32_t level, double u, double v, double* out) const {
        const double n = static_cast<double>(std::max(size >> level, 1u));
        const double x = u * n - 0.5, y = v * n - 0.5;
        const double fx = std::floor(x), fy = std::floor(y);
        const double ax = x - fx, ay = y - fy;
        double t[4][4];
        Texel(level, int(fx), int(fy), t[0]);
        Texel(level, int(fx) + 1, int(fy), t[1]);
        Texel(level, int(fx), int(fy) + 1, t[2]);
        Texel(level, int(fx) + 1, int(fy) + 1, t[3]);
        for (int k = 0; k < 4; ++k)
            out[k] = (t[0][k] * (1 - ax) + t[1][k] * ax) * (1 - ay) + (t[2][k] * (1 - ax) + t[3][k] * ax) * ay;
    }
    void Trilinear(double lod, double u, double v, double* out) const {
        const double top = static_cast<double>(levels.size() - 1);
        const double level = std::min(std::max(lod, 0.0), top);
        const uint32_t l0 = static_cast<uint32_t>(std::floor(level));
        const double a = level - l0;
        Bilinear(l0, u, v, out);
        if (a > 0 && l0 + 1 < levels.size()) {
            double c[4];
            Bilinear(l0 + 1, u, v, c);
            for (int k = 0; k < 4; ++k) out[k] += (c[k] - out[k]) * a;
        }
    }
};

}  // namespace

// A plane receding from the viewer: 1/w, u/w and v/w are affine in window
// coordinates, so both triangles interpolate one projective mapping. Near
// its bottom edge the texture is magnified, at the top minified past level
// 3; u runs over several repeats of the texture. Every address mode with
// trilinear filtering stays within 0.5/255 on average and 4/255 at any
// pixel of the reference, whose level of detail comes from each 2 x 2
// quad's differences: the longer of the texel-space steps to the right
// and downwards.
TEST_F(SoftSampling, PerspectivePlaneMatchesTrilinearReference) {
    const uint32_t W = 64, H = 64, size = 32;
    MakeSamplingDevice(W, H);
    std::vector<std::vector<uint32_t>> levels;
    uint32_t seed = 7;
    for (uint32_t s = size; s >= 1; s /= 2) {
        levels.emplace_back(s * s);
        for (uint32_t& t : levels.back()) t = (seed = seed * 1664525u + 1013904223u);
    }
    Texture* tex = MakeTexture(size, levels);
    ASSERT_NE(tex, nullptr);
    m_device->SetTexture(0, tex);

    // q = 1/w from 0.05 (top) to 1 (bottom); u = 0.5 + (x - 31.5) / (64 q),
    // v = -0.3 + 0.08 / q.
    auto q = [&](double y) { return 0.05 + 0.95 * (y + 0.5) / H; };
    auto u = [&](double x, double y) { return 0.5 + (x - 31.5) / (64.0 * q(y)); };
    auto v = [&](double, double y) { return -0.3 + 0.08 / q(y); };
    std::vector<float> strip;
    for (double y : {-0.5, H - 0.5})
        for (double x : {-0.5, W - 0.5}) {
            const double w = 1.0 / q(y);
            const double nx = x / (W / 2.0) - 1.0, ny = 1.0 - y / (H / 2.0);
            for (double c : {nx * w, ny * w, 0.5 * w, w, u(x, y), v(x, y)}) strip.push_back(static_cast<float>(c));
        }

    const uint32_t border = 0x80FF4020u;
    for (uint32_t mode : {kAddressWrap, kAddressMirror, kAddressClamp, kAddressBorder, kAddressMirrorOnce}) {
        m_device->SetSamplerState(0, kSampAddressU, mode);
        m_device->SetSamplerState(0, kSampAddressV, mode);
        m_device->SetSamplerState(0, kSampBorderColor, border);
        m_device->SetSamplerState(0, kSampMinFilter, kFilterLinear);
        m_device->SetSamplerState(0, kSampMagFilter, kFilterLinear);
        m_device->SetSamplerState(0, kSampMipFilter, kFilterLinear);
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0, 1.0f, 0), kOk);
        DrawStrip(strip);
        const std::vector<uint32_t> out = ReadBack();

        const Reference ref{size, levels, mode, {Channel(border, 0), Channel(border, 1), Channel(border, 2), Channel(border, 3)}};
        double sum = 0, worst = 0;
        double lowest = 1e9, highest = -1e9;
        std::vector<uint32_t> reference(W * H);  // written out when the image fails
        for (uint32_t qy = 0; qy < H; qy += 2)
            for (uint32_t qx = 0; qx < W; qx += 2) {
                const double du_x = (u(qx + 1, qy) - u(qx, qy)) * size, dv_x = (v(qx + 1, qy) - v(qx, qy)) * size;
                const double du_y = (u(qx, qy + 1) - u(qx, qy)) * size, dv_y = (v(qx, qy + 1) - v(qx, qy)) * size;
                const double lod =
                    0.5 * std::log2(std::max(du_x * du_x + dv_x * dv_x, du_y * du_y + dv_y * dv_y));
                lowest = std::min(lowest, lod);
                highest = std::max(highest, lod);
                for (uint32_t y = qy; y < qy + 2; ++y)
                    for (uint32_t x = qx; x < qx + 2; ++x) {
                        double want[4];
                        ref.Trilinear(lod, u(x, y), v(x, y), want);
                        for (int k = 0; k < 4; ++k) {
                            const double e = std::fabs(Channel(out[y * W + x], k) - want[k]) * 255.0;
                            sum += e;
                            worst = std::max(worst, e);
                            const uint32_t c = static_cast<uint32_t>(std::lround(std::clamp(want[k], 0.0, 1.0) * 255.0));
                            reference[y * W + x] |= c << (k == 3 ? 24 : 16 - 8 * k);
                        }
                    }
            }
        const double mean = sum / (W * H * 4);
        EXPECT_LT(mean, 0.5) << "address mode " << mode;
        EXPECT_LE(worst, 4.0) << "address mode " << mode;
        if (!(mean < 0.5 && worst <= 4.0)) {
            EXPECT_TRUE(ImagesMatch(("address-mode-" + std::to_string(mode)).c_str(), out, reference, W, H));
        }
        // The plane spans magnification and minification past level 3.
        EXPECT_LT(lowest, 0.0);
        EXPECT_GT(highest, 3.0);
    }
}

// sRGB reads convert each texel to linear before filtering, sRGB writes
// convert the shader's linear output; both within 1/255 of the formula.
TEST_F(SoftSampling, SrgbReadAndWriteFollowTheFormula) {
    const uint32_t n = 16;
    MakeSamplingDevice(n, n);
    std::vector<std::vector<uint32_t>> level(1, std::vector<uint32_t>(n * n));
    for (uint32_t i = 0; i < n * n; ++i) level[0][i] = 0xFF000000u | i << 16 | (255 - i) << 8 | (i ^ 0x5A);
    Texture* tex = MakeTexture(n, level);
    ASSERT_NE(tex, nullptr);
    m_device->SetTexture(0, tex);
    m_device->SetSamplerState(0, kSampMinFilter, kFilterPoint);
    m_device->SetSamplerState(0, kSampMagFilter, kFilterPoint);
    auto toLinear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    auto toSrgb = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    const struct {
        bool read, write;
    } rows[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& row : rows) {
        m_device->SetSamplerState(0, kSampSrgbTexture, row.read);
        m_device->SetRenderState(kRsSrgbWriteEnable, row.write);
        const float e = -0.5f, f = n - 0.5f;
        auto X = [&](float x) { return x / (n / 2.0f) - 1.0f; };
        auto Y = [&](float y) { return 1.0f - y / (n / 2.0f); };
        DrawStrip({X(e), Y(e), 0.5f, 1, 0, 0, X(f), Y(e), 0.5f, 1, 1, 0, X(e), Y(f), 0.5f, 1, 0, 1, X(f), Y(f), 0.5f, 1, 1, 1});
        const std::vector<uint32_t> out = ReadBack();
        double worst = 0;
        for (uint32_t i = 0; i < n * n; ++i)
            for (int k = 0; k < 3; ++k) {
                double want = Channel(level[0][i], k);
                if (row.read) want = toLinear(want);
                if (row.write) want = toSrgb(want);
                worst = std::max(worst, std::fabs(Channel(out[i], k) - want) * 255.0);
            }
        EXPECT_LE(worst, 1.0) << "read " << row.read << " write " << row.write;
    }
    m_device->SetRenderState(kRsSrgbWriteEnable, 0);
}

namespace {

// A DXT colour block: two 5:6:5 end points and sixteen 2-bit indices.
void PutColourBlock(uint8_t* b, uint16_t c0, uint16_t c1, const int (&index)[16]) {
    b[0] = c0 & 0xFF, b[1] = c0 >> 8, b[2] = c1 & 0xFF, b[3] = c1 >> 8;
    for (int row = 0; row < 4; ++row) {
        b[4 + row] = 0;
        for (int x = 0; x < 4; ++x) b[4 + row] |= static_cast<uint8_t>(index[row * 4 + x] << (2 * x));
    }
}

// A DXT5 alpha block: two end points and sixteen 3-bit indices.
void PutAlphaBlock(uint8_t* b, uint8_t a0, uint8_t a1, const int (&index)[16]) {
    b[0] = a0, b[1] = a1;
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(index[i]) << (3 * i);
    for (int k = 0; k < 6; ++k) b[2 + k] = static_cast<uint8_t>(bits >> (8 * k));
}

}  // namespace

// Block-compressed textures of 8 x 8 texels (2 x 2 blocks): the block of
// (1, 1) holds the pattern under test and the others hold different
// colours, so each texel checks the block's place under the pitch, the
// index's place in the block and the palette entry it selects.
TEST(SoftSamplingFormats, DxtBlocksDecodeAtEveryPosition) {
    const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    const int ramp[16] = {0, 1, 2, 3, 3, 2, 1, 0, 1, 3, 0, 2, 2, 0, 3, 1};
    const int zero[16] = {};
    struct Row {
        uint32_t format;
        uint16_t c0, c1;
        bool threeColour;      // the DXT1 palette with the half point and transparent black
        uint8_t a0, a1;        // DXT5 alpha end points
        int alpha[16];         // DXT3: 4-bit alphas; DXT5: 3-bit indices
    } rows[] = {
        {kFmtDXT1, 0xF800, 0x001F, false, 0, 0, {}},
        {kFmtDXT1, 0x001F, 0xF800, true, 0, 0, {}},
        {kFmtDXT3, 0x001F, 0xF800, false, 0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {kFmtDXT5, 0xF800, 0x001F, false, 250, 10, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}},
        {kFmtDXT5, 0xF800, 0x001F, false, 10, 250, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "format " << row.format << " c0 " << row.c0 << " a0 " << int(row.a0));
        const uint32_t blockBytes = row.format == kFmtDXT1 ? 8 : 16;
        const uint32_t colourAt = row.format == kFmtDXT1 ? 0 : 8;
        const uint32_t pitch = 2 * blockBytes;
        std::vector<uint8_t> bits(2 * pitch);
        for (uint32_t block = 0; block < 4; ++block) {
            uint8_t* b = &bits[(block / 2) * pitch + (block % 2) * blockBytes];
            if (block == 3) {
                PutColourBlock(b + colourAt, row.c0, row.c1, ramp);
                if (row.format == kFmtDXT3)
                    for (int i = 0; i < 16; i += 2) b[i / 2] = static_cast<uint8_t>(row.alpha[i] | row.alpha[i + 1] << 4);
                if (row.format == kFmtDXT5) PutAlphaBlock(b, row.a0, row.a1, row.alpha);
            } else {
                // Green everywhere (index 0, four-colour order), opaque.
                PutColourBlock(b + colourAt, 0x07E0, 0x0000, zero);
                if (row.format == kFmtDXT3) std::memset(b, 0xFF, 8);
                if (row.format == kFmtDXT5) PutAlphaBlock(b, 255, 255, zero);
            }
        }
        const soft::TextureLevel level{bits.data(), 8, 8, pitch};
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                float got[4];
                ASSERT_TRUE(soft::DecodeTexel(row.format, level, x, y, got));
                float want[4] = {0, 1, 0, 1};
                if (x >= 4 && y >= 4) {
                    const int i = (y - 4) * 4 + (x - 4);
                    const float* p0 = row.c0 == 0xF800 ? red : blue;
                    const float* p1 = row.c0 == 0xF800 ? blue : red;
                    for (int k = 0; k < 3; ++k) {
                        const float palette[2][4] = {{p0[k], p1[k], (2 * p0[k] + p1[k]) / 3, (p0[k] + 2 * p1[k]) / 3},
                                                     {p0[k], p1[k], (p0[k] + p1[k]) / 2, 0}};
                        want[k] = palette[row.threeColour][ramp[i]];
                    }
                    want[3] = row.threeColour && ramp[i] == 3 ? 0.0f : 1.0f;
                    if (row.format == kFmtDXT3) want[3] = row.alpha[i] / 15.0f;
                    if (row.format == kFmtDXT5) {
                        const float a0 = row.a0 / 255.0f, a1 = row.a1 / 255.0f;
                        const int j = row.alpha[i];
                        if (row.a0 > row.a1) {
                            const float eight[8] = {a0, a1, (6 * a0 + a1) / 7, (5 * a0 + 2 * a1) / 7,
                                                    (4 * a0 + 3 * a1) / 7, (3 * a0 + 4 * a1) / 7,
                                                    (2 * a0 + 5 * a1) / 7, (a0 + 6 * a1) / 7};
                            want[3] = eight[j];
                        } else {
                            const float six[8] = {a0, a1, (4 * a0 + a1) / 5, (3 * a0 + 2 * a1) / 5,
                                                  (2 * a0 + 3 * a1) / 5, (a0 + 4 * a1) / 5, 0, 1};
                            want[3] = six[j];
                        }
                    }
                }
                for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "texel " << x << "," << y << " component " << k;
            }
    }
}
