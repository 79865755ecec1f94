#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/Format.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/shader/ShaderTokens.h"
#include "platform/gpu/soft/Rasterizer.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"
#include "platform/gpu/soft/SoftIsa.h"
#include "platform/gpu/soft/TextureSampler.h"
#include "platform/support/SoftFixture.h"

using namespace platform::gpu;
using namespace platform::gpu::soft;

namespace {

// The input each lane gets in v0: signs, zeros and fractions vary across lanes.
void LaneInput(uint32_t l, float* v) {
    v[0] = static_cast<float>(l) * 0.5f - 1.5f;
    v[1] = 2.0f - static_cast<float>(l) * 0.25f;
    v[2] = 0.75f;
    v[3] = static_cast<float>(l) - 4.0f;
}

const float kC[6][4] = {
    {1, 2, 3, 4}, {0.5f, -0.5f, 0.25f, -2}, {1, 0, 0, 1}, {0, 2, 0, -1}, {0, 0, 3, 0.5f}, {-1, 1, 1, 1},
};

ShaderConstants Constants() {
    ShaderConstants k;
    std::memcpy(k.f, kC, sizeof(kC));
    const int32_t i0[4] = {3, 1, 2, 0};
    std::memcpy(k.i[0], i0, sizeof(i0));
    k.b[0] = true;
    k.b[1] = false;
    return k;
}

float Dot(const float* a, const float* b, int n) {
    float s = 0;
    for (int k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

bool Same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b)) return a == b;
    return std::fabs(a - b) <= 1e-5f * std::fmax(1.0f, std::fabs(b));
}

bool Decode(const std::string& text, ShaderProgram* program, std::string* error) {
    std::vector<uint32_t> tokens;
    const shader::AssembleResult r = shader::AssembleShader(text.data(), text.size(), &tokens);
    if (!r.ok) {
        *error = "assembler: " + r.message;
        return false;
    }
    return DecodeShader(tokens.data(), tokens.size() * 4, program, error);
}

// Samples return the coordinate turned around, plus the kind in w.
class FakeSampler : public ShaderSampler {
public:
    void Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) override {
        lastActive = active;
        for (uint32_t l = 0; l < kLanes; ++l) {
            out->c[0][l] = coord.c[1][l];
            out->c[1][l] = coord.c[0][l];
            out->c[2][l] = static_cast<float>(sampler);
            out->c[3][l] = static_cast<float>(kind);
        }
    }
    uint32_t lastActive = 0;
};

// Float results of the compiled form are within one unit in the last
// place of the interpreter's; NaN matches NaN.
bool WithinUlp(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if ((ia < 0) != (ib < 0)) return false;
    return std::abs(static_cast<int64_t>(ia) - ib) <= 1;
}

// The program run compiled and interpreted over the same inputs (every
// input slot filled with varied values) and lane masks: outputs and
// killed lanes agree.
void CompareWithInterpreter(const ShaderProgram& program, const ShaderConstants& constants, const std::string& what) {
    for (const uint32_t active : {kAllLanes, 0x5Au}) {
        ShaderMachine machine[2];
        FakeSampler sampler[2];
        uint32_t killed[2];
        for (int m = 0; m < 2; ++m) {
            SetShaderJitEnabled(m == 0);
            machine[m].Bind(&program, constants, &sampler[m]);
            for (uint32_t slot = 0; slot < kInputSlots; ++slot)
                for (uint32_t l = 0; l < kLanes; ++l) {
                    float v[4];
                    LaneInput(l, v);
                    for (int k = 0; k < 4; ++k) machine[m].Input(slot).c[k][l] = v[(k + slot) % 4] * (1.0f + 0.125f * slot);
                }
            killed[m] = machine[m].Run(active);
        }
        SetShaderJitEnabled(true);
        EXPECT_EQ(killed[0], killed[1]) << what;
        EXPECT_EQ(sampler[0].lastActive, sampler[1].lastActive) << what;
        for (uint32_t slot = 0; slot < kOutputSlots; ++slot)
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < kLanes; ++l) {
                    const float c = machine[0].Output(slot).c[k][l], i = machine[1].Output(slot).c[k][l];
                    EXPECT_TRUE(WithinUlp(c, i)) << what << "\nactive " << active << " output " << slot << "." << k << " lane "
                                                 << l << ": compiled " << c << ", interpreted " << i;
                }
    }
}

using Reference = void (*)(const float* v, uint32_t lane, float* out);

struct Row {
    const char* body;  // after the version and declarations
    Reference ref;
};

// Runs body as a vs_3_0 (vertex) or ps_3_0 (pixel) shader reading v0 and
// writing o0 / oC0, and checks every lane against ref.
void RunRows(const Row* rows, size_t count, bool pixel) {
    const std::string head = pixel ? "ps_3_0\ndcl_texcoord0 v0\ndcl_2d s3\n"
                                   : "vs_3_0\ndcl_texcoord0 v0\ndcl_texcoord0 o0\n";
    const ShaderConstants constants = Constants();
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        std::string text = head + row.body;
        if (pixel) {
            for (size_t at = text.find("o0"); at != std::string::npos; at = text.find("o0", at))
                text.replace(at, 2, "oC0");
        }
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(Decode(text, &program, &error)) << row.body << "\n" << error;
        FakeSampler sampler;
        ShaderMachine machine;
        machine.Bind(&program, constants, &sampler);
        for (uint32_t l = 0; l < kLanes; ++l) {
            float v[4];
            LaneInput(l, v);
            for (int k = 0; k < 4; ++k) machine.Input(0).c[k][l] = v[k];
        }
        machine.Run(kAllLanes);
        EXPECT_EQ(machine.IsCompiled(), ShaderJitEnabled()) << row.body;
        CompareWithInterpreter(program, constants, row.body);
        const uint32_t slot = pixel ? kOutTarget0 : kOutTexCoord0;
        for (uint32_t l = 0; l < kLanes; ++l) {
            float v[4], want[4] = {0, 0, 0, 0};
            LaneInput(l, v);
            row.ref(v, l, want);
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(Same(machine.Output(slot).c[k][l], want[k]))
                    << row.body << "\nlane " << l << " component " << k << ": got " << machine.Output(slot).c[k][l]
                    << ", want " << want[k];
        }
    }
}

}  // namespace

TEST(SoftShader, InstructionRows) {
    static const Row rows[] = {
        {"add o0, v0, c0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[k] + kC[0][k]; }},
        {"sub o0, v0, -c1", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[k] + kC[1][k]; }},
        {"mul o0, v0_abs, c1.yxwz",
         [](const float* v, uint32_t, float* o) {
             const int s[4] = {1, 0, 3, 2};
             for (int k = 0; k < 4; ++k) o[k] = std::fabs(v[k]) * kC[1][s[k]];
         }},
        {"mad o0, -v0_abs, c0, c1", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = -std::fabs(v[k]) * kC[0][k] + kC[1][k]; }},
        {"mov o0, c0\nmov o0.yw, v0.x", [](const float* v, uint32_t, float* o) { o[0] = 1; o[1] = v[0]; o[2] = 3; o[3] = v[0]; }},
        {"mov_sat o0, v0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = std::fmin(1.0f, std::fmax(0.0f, v[k])); }},
        {"dp3 o0, v0, c0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = Dot(v, kC[0], 3); }},
        {"dp4 o0, v0, c1", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = Dot(v, kC[1], 4); }},
        {"rcp o0, v0.w", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = 1.0f / v[3]; }},
        {"rsq o0, v0.x", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = 1.0f / std::sqrt(std::fabs(v[0])); }},
        {"min o0, v0, c1\nmax o0.zw, v0, c1",
         [](const float* v, uint32_t, float* o) {
             for (int k = 0; k < 4; ++k) o[k] = k < 2 ? std::fmin(v[k], kC[1][k]) : std::fmax(v[k], kC[1][k]);
         }},
        {"slt o0, v0, c1\nsge o0.zw, v0, c1",
         [](const float* v, uint32_t, float* o) {
             for (int k = 0; k < 4; ++k) o[k] = k < 2 ? (v[k] < kC[1][k]) : (v[k] >= kC[1][k]);
         }},
        {"exp o0, v0.x", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = std::exp2(v[0]); }},
        {"log o0, v0.w",
         [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[3] == 0 ? -INFINITY : std::log2(std::fabs(v[3])); }},
        {"pow o0, v0.x, c0.y", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[0] * v[0]; }},
        {"frc o0, v0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[k] - std::floor(v[k]); }},
        {"abs o0, v0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = std::fabs(v[k]); }},
        {"lrp o0, c1.z, v0, c0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = 0.25f * (v[k] - kC[0][k]) + kC[0][k]; }},
        {"cmp o0, v0, c0, c1", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[k] >= 0 ? kC[0][k] : kC[1][k]; }},
        {"nrm o0, v0",
         [](const float* v, uint32_t, float* o) {
             const float f = 1.0f / std::sqrt(Dot(v, v, 3));
             for (int k = 0; k < 4; ++k) o[k] = v[k] * f;
         }},
        {"crs o0.xyz, v0, c0",
         [](const float* v, uint32_t, float* o) {
             const float* c = kC[0];
             o[0] = v[1] * c[2] - v[2] * c[1];
             o[1] = v[2] * c[0] - v[0] * c[2];
             o[2] = v[0] * c[1] - v[1] * c[0];
         }},
        {"m4x4 o0, v0, c2", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = Dot(v, kC[2 + k], 4); }},
        {"m4x3 o0.xyz, v0, c2", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 3; ++k) o[k] = Dot(v, kC[2 + k], 4); }},
        {"m3x3 o0.xyz, v0, c2", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 3; ++k) o[k] = Dot(v, kC[2 + k], 3); }},
        // Relative addressing: a0 differs per lane (mova rounds -1.5..2 to -1..2).
        {"mova a0.x, v0.x\nmov o0, c[a0.x + 3]",
         [](const float* v, uint32_t, float* o) {
             const int row = static_cast<int>(std::floor(v[0] + 0.5f)) + 3;
             for (int k = 0; k < 4; ++k) o[k] = kC[row][k];
         }},
        {"mova a0.y, v0.x\nm4x4 o0, v0, c[a0.y + 1]",  // rows out of range read as zero
         [](const float* v, uint32_t, float* o) {
             const int row = static_cast<int>(std::floor(v[0] + 0.5f)) + 1;
             for (int k = 0; k < 4; ++k) o[k] = row + k >= 0 && row + k < 6 ? Dot(v, kC[row + k], 4) : 0.0f;
         }},
        // Flow control on constants.
        {"if b0\nmov o0, c0\nelse\nmov o0, c1\nendif", [](const float*, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = kC[0][k]; }},
        {"if b1\nmov o0, c0\nelse\nmov o0, c1\nendif\nif b1\nmov o0, v0\nendif",
         [](const float*, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = kC[1][k]; }},
        {"mov r0, v0\nrep i0\nadd r0, r0, c0\nendrep\nmov o0, r0",
         [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[k] + 3 * kC[0][k]; }},
        {"mov r0, c0.x\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov o0, r0",  // aL = 1, 3, 5
         [](const float*, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = 1 + kC[1][k] + kC[3][k] + kC[5][k]; }},
        // Lanes of one batch taking different branches, nested inside a loop.
        {"mov r0, c1.x\nrep i0\nif_lt v0.x, r0.x\nadd r0, r0, c0.x\nelse\nif_gt v0.y, c0.z\nmov r0.y, c0.w\nendif\n"
         "endif\nendrep\nmov o0, r0",
         [](const float* v, uint32_t, float* o) {
             float r[4] = {0.5f, 0.5f, 0.5f, 0.5f};
             for (int i = 0; i < 3; ++i) {
                 if (v[0] < r[0]) {
                     for (float& x : r) x += 1;
                 } else if (v[1] > 3) {
                     r[1] = 4;
                 }
             }
             for (int k = 0; k < 4; ++k) o[k] = r[k];
         }},
        {"mov o0, c1\nif_ge v0.x, c1.y\nmov o0.x, v0.w\nendif",
         [](const float* v, uint32_t, float* o) {
             for (int k = 0; k < 4; ++k) o[k] = kC[1][k];
             if (v[0] >= -0.5f) o[0] = v[3];
         }},
    };
    RunRows(rows, std::size(rows), false);

    static const Row pixelRows[] = {
        {"dp2add o0, v0, c0, c1.w", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = v[0] + 2 * v[1] - 2; }},
        {"mov_sat o0, -v0", [](const float* v, uint32_t, float* o) { for (int k = 0; k < 4; ++k) o[k] = std::fmin(1.0f, std::fmax(0.0f, -v[k])); }},
        {"texld o0, v0, s3", [](const float* v, uint32_t, float* o) { o[0] = v[1]; o[1] = v[0]; o[2] = 3; o[3] = kSampleImplicit; }},
        {"texldp o0, v0, s3", [](const float* v, uint32_t, float* o) { o[0] = v[1] / v[3]; o[1] = v[0] / v[3]; o[2] = 3; o[3] = kSampleImplicit; }},
        {"texldb o0, v0, s3", [](const float* v, uint32_t, float* o) { o[0] = v[1]; o[1] = v[0]; o[2] = 3; o[3] = kSampleBias; }},
        {"texldl o0, v0, s3", [](const float* v, uint32_t, float* o) { o[0] = v[1]; o[1] = v[0]; o[2] = 3; o[3] = kSampleLod; }},
    };
    RunRows(pixelRows, std::size(pixelRows), true);
}

TEST(SoftShader, LaneMasksTexkillAndOldModels) {
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s1\ntexkill t0\ntexld r0, t0, s1\nmov oC0, r0", &program, &error)) << error;
    CompareWithInterpreter(program, Constants(), "texkill");
    FakeSampler sampler;
    ShaderMachine machine;
    machine.Bind(&program, ShaderConstants(), &sampler);
    for (uint32_t l = 0; l < kLanes; ++l) {
        float v[4];
        LaneInput(l, v);
        for (int k = 0; k < 4; ++k) machine.Input(kInputTexture0).c[k][l] = v[k];
        machine.Input(kInputTexture0).c[3][l] = -1;  // w takes no part in texkill
    }
    // Lanes 6 and 7 are off: their outputs stay cleared, and only running lanes are killed.
    const uint32_t killed = machine.Run(0x3F);
    EXPECT_EQ(killed, 0x07u);  // x < 0 in lanes 0-2
    EXPECT_EQ(sampler.lastActive, 0x3Fu);
    for (uint32_t l = 0; l < kLanes; ++l) {
        float v[4];
        LaneInput(l, v);
        EXPECT_EQ(machine.Output(kOutTarget0).c[0][l], l < 6 ? v[1] : 0.0f) << l;
        EXPECT_EQ(machine.Output(kOutTarget0).c[2][l], l < 6 ? 1.0f : 0.0f) << l;
    }

    // The white pixel shader of the oldest model leaves its colour in r0;
    // the plain vertex shader passes its position on; mov into a0 floors.
    ASSERT_TRUE(Decode("ps_1_1\ndef c0, 1.0, 1.0, 1.0, 1.0\nmov r0, c0", &program, &error)) << error;
    CompareWithInterpreter(program, Constants(), "ps_1_1");
    machine.Bind(&program, ShaderConstants(), nullptr);
    machine.Run(kAllLanes);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(machine.Output(kOutTarget0).c[k][5], 1.0f);

    ASSERT_TRUE(Decode("vs_1_1\ndcl_position v0\nmov a0.x, v0.x\nmov oPos, c[a0.x + 2]", &program, &error)) << error;
    CompareWithInterpreter(program, Constants(), "vs_1_1");
    machine.Bind(&program, Constants(), nullptr);
    for (uint32_t l = 0; l < kLanes; ++l) machine.Input(0).c[0][l] = static_cast<float>(l) * 0.5f - 1.5f;
    machine.Run(kAllLanes);
    for (uint32_t l = 0; l < kLanes; ++l) {
        const int row = static_cast<int>(std::floor(static_cast<float>(l) * 0.5f - 1.5f)) + 2;
        EXPECT_EQ(machine.Output(kOutPosition).c[1][l], kC[row][1]) << l;
    }
}

TEST(SoftShader, RefusesWhatItCannotRun) {
    using namespace platform::gpu::shader;
    const struct {
        std::vector<uint32_t> tokens;
        const char* why;
    } rows[] = {
        {{0xFFFE0200, 0x03000025, 0x800F0000, 0xA0E40000, 0xA0E40001, 0x0000FFFF}, "an instruction outside the table (sincos)"},
        {{0xFFFF0200, 0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF}, "an input read without its declaration"},
        {{0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x0000FFFF},
         "a sampler used without its declaration"},
        {{0xFFFF0200, 0x02000001, 0x800F0800, EncodeRegister(kRegConst, 40) | kSwizzleIdentity, 0x0000FFFF},
         "a constant outside its file"},
        {{0xFFFE0200, 0x02000001, 0x800F0020, 0xA0E40000, 0x0000FFFF}, "a temporary outside its file"},
        {{0xFFFE0200, 0x0100002A, 0x0000FFFF}, "else without if"},
        {{0xFFFE0200, 0x01000026, EncodeRegister(kRegConstInt, 0) | kSwizzleIdentity, 0x0000FFFF}, "rep never closed"},
        {{0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000}, "no end token"},
        {{0xFFFF0104, 0x0000FFFF}, "ps_1_4"},
        {{0xFFFF0200, 0x02000001, 0x800F0800, 0xA2E40000, 0x0000FFFF}, "an unsupported source modifier (bias)"},
    };
    for (const auto& row : rows) {
        ShaderProgram program;
        std::string error;
        EXPECT_FALSE(DecodeShader(row.tokens.data(), row.tokens.size() * 4, &program, &error)) << row.why;
        EXPECT_FALSE(error.empty()) << row.why;
    }
    // Every truncation of a good shader is refused without reading past it.
    std::vector<uint32_t> good;
    const char* text = "vs_2_0\ndcl_position v0\ndefi i0, 2, 0, 0, 0\nrep i0\nmova a0.x, v0.x\nendrep\nmov oPos, c[a0.x + 1]";
    ASSERT_TRUE(AssembleShader(text, std::strlen(text), &good).ok);
    ShaderProgram program;
    std::string error;
    EXPECT_TRUE(DecodeShader(good.data(), good.size() * 4, &program, &error)) << error;
    for (size_t cut = 0; cut < good.size() * 4; ++cut) {
        std::vector<unsigned char> bytes(good.size() * 4);
        std::memcpy(bytes.data(), good.data(), cut);
        EXPECT_FALSE(DecodeShader(bytes.data(), cut, &program, &error)) << cut;
    }
}

// Programs beyond the rows, compared with the interpreter only: the oldest
// pixel model's tex, kills under a branch, nested loops with relative
// reads, comparisons with NaN and infinities, and everything after a
// branch no lane takes.
TEST(SoftShaderCompiled, MoreProgramsAgreeWithTheInterpreter) {
    const char* programs[] = {
        "ps_1_1\ntex t0\ntex t1\nmul r0, t0, t1",
        "ps_2_0\ndcl t0\ndcl t1\ndcl_2d s0\nrcp r1.w, t1.x\nmul r1, t0, r1.w\ntexkill r1\ntexldp r0, r1, s0\n"
        "texldb r2, t0, s0\nadd oC0, r0, r2",
        "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\ndcl_2d s2\ndefi i1, 2, 0, 1, 0\nmov r0, c0\n"
        "loop aL, i1\nrep i0\nadd r0, r0, c[aL + 1]\nif_ne v0.x, v1.y\ntexldl r1, v0, s2\nadd r0, r0, r1\nendif\nendrep\nendloop\n"
        "mov oC0, r0\nmov oC1, v1",
        "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\ndcl_texcoord1 o2\n"
        "def c10, 0, -1, 1e30, 0.5\nrcp r0, c10.x\nmul r1, r0, c10.y\nadd r2, r0, r1\nmax r3, r2, v0\nmin r4, r2, v0\n"
        "slt r5, r2, v0\nsge r6, r2, v0\nlog r7.x, c10.x\nexp r7.y, c10.z\npow r7.z, v0.x, v1.y\nfrc r7.w, v1.x\n"
        "mov_sat o2, r2\nmov o1, r7\nadd o0, r3, r4\nadd o0, o0, r5\nadd o0, o0, r6",
        "vs_2_0\ndcl_position v0\ndcl_blendweight v1\ndcl_blendindices v2\nmul r0, v2, c0.x\nmova a0, r0\n"
        "m4x3 r1.xyz, v0, c[a0.x + 2]\nmul r1.xyz, r1, v1.x\nm4x3 r2.xyz, v0, c[a0.y + 1]\nmad r1.xyz, r2, v1.y, r1\n"
        "mov r1.w, c0.x\nm4x4 oPos, r1, c2\nnrm r3.xyz, v1\ncrs r4.xyz, r3, v0\ndp3 oT0.x, r4, r3\nlrp oT1, v1.x, r3, v0\n"
        "sub oD0, v0_abs, -v1\ncmp oD1, v2, v1, v0",
        "ps_3_0\ndcl_texcoord0 v0\nif b1\nmov r0, c1\nelse\nmov r0, c2\nendif\nrep i0\nif b0\nadd r0, r0, v0\nendif\nendrep\nmov oC0, r0",
        "ps_3_0\ndcl_texcoord0 v0\nmov r0, c1\nif_gt v0.z, c0.w\nmov r0, v0\nelse\nif_eq v0.z, c0.w\nmov r0, c0\nendif\nendif\n"
        "dp2add oC0, r0, v0, c1.x\nmov oDepth, r0.y",
        // Temporaries written under a per-lane branch: one read only in its
        // part (r2), one read in the else and after (r1), one only after
        // (r4), and, under a branch in a loop, one read in its part before
        // it is written (r6), in lanes that join the branch in a later pass.
        "ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord1 v1\nmov r1, v1\nmov r3, c1\nif_gt v0.x, c1.x\nmul r2, v0, c1\n"
        "add r2, r2, v1\nmov r1, r2\nmov r4, r2.yxwz\nelse\nadd r3, r3, r1\nmov r4, r3\nendif\nmov r7, c0\nrep i0\n"
        "if_lt v0.y, r7.x\nmul r6, r6.yzwx, c1\nadd r6, r6, v0\nadd r8, r8, r6\nendif\nadd r7, r7, c1\nendrep\n"
        "add oC0, r4, r8\nadd oC1, r1, r3",
    };
    ShaderConstants constants = Constants();
    constants.f[6][0] = NAN;
    for (const char* text : programs) {
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(Decode(text, &program, &error)) << text << "\n" << error;
        CompareWithInterpreter(program, constants, text);
    }
}

namespace {

// Samples through the backend's own sampler, as a draw does.
class ViewSampler : public ShaderSampler {
public:
    void Sample(uint32_t sampler, const LaneVec& coord, SampleKind kind, uint32_t active, LaneVec* out) override {
        SampleTexture(views[sampler], settings[sampler], coord, kind, active, out);
    }
    TextureView views[kMaxSamplers];
    SamplerSettings settings[kMaxSamplers];
};

// Texel memory that ends right before a page that may not be read, so
// that a read past the last texel faults.
class GuardedTexelMemory {
public:
    GuardedTexelMemory() {
        m_page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (m_base) mprotect(m_base + m_page, m_page, PROT_NONE);
    }
    ~GuardedTexelMemory() {
        if (m_base) munmap(m_base, 2 * m_page);
    }
    GuardedTexelMemory(const GuardedTexelMemory&) = delete;
    GuardedTexelMemory& operator=(const GuardedTexelMemory&) = delete;
    // Copies count words to the end of the readable page; null if they do not fit.
    const uint8_t* Place(const uint32_t* words, size_t count) { return PlaceBytes(words, count * 4); }
    const uint8_t* PlaceBytes(const void* bytes, size_t count) {
        if (!m_base || count > m_page) return nullptr;
        uint8_t* at = m_base + m_page - count;
        std::memcpy(at, bytes, count);
        return at;
    }

private:
    size_t m_page = 0;
    uint8_t* m_base = nullptr;
};

// One program bound twice over the same sampler: compiled with the
// fetches the textures allow inline ([0]) and interpreted ([1]).
class CompiledAndInterpreted {
public:
    CompiledAndInterpreted(const ShaderProgram& program, ViewSampler* sampler, const JitTexture* textures) {
        std::shared_ptr<const CompiledShader> compiled = GetCompiledShader(program, textures);
        EXPECT_EQ(compiled != nullptr, ShaderJitEnabled());
        m_machine[0].BindCompiled(&program, Constants(), sampler, compiled, sampler->views);
        m_machine[1].BindCompiled(&program, Constants(), sampler, nullptr, nullptr);
    }
    // Runs both over the lanes of `run`, texture coordinate 0 of each lane
    // set by `coord(lane, float[4])`, and expects the same colour in the
    // lanes of `compared`.
    template <class Coord>
    void RunAndCompare(uint32_t run, uint32_t compared, Coord coord) {
        for (int m = 0; m < 2; ++m) {
            for (uint32_t l = 0; l < kLanes; ++l) {
                float v[4];
                coord(l, v);
                for (int k = 0; k < 4; ++k) m_machine[m].Input(kInputTexture0).c[k][l] = v[k];
            }
            m_machine[m].Run(run);
        }
        for (uint32_t l = 0; l < kLanes; ++l)
            if (compared >> l & 1) {
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(m_machine[0].Output(kOutTarget0).c[k][l], m_machine[1].Output(kOutTarget0).c[k][l])
                        << "lane " << l << "." << k;
            }
    }

private:
    ShaderMachine m_machine[2];
};

}  // namespace

// Fetches compiled inline read the texels and filter them exactly as the
// sampler does: both ARGB formats, one float, two halves, four signed
// bytes, one luminance byte and 5-6-5 colour, nearest and bilinear, wrap and clamp,
// power-of-two and other sizes (one texel among them), coordinates outside [0, 1]; settings the
// inline fetch does not cover go through the sampler.
TEST(SoftShaderCompiled, InlineFetchesMatchTheSampler) {
    const struct {
        uint32_t format, width, height, filter, addressU, addressV;
    } rows[] = {
        {kFmtA8R8G8B8, 16, 8, kFilterLinear, kAddressWrap, kAddressWrap},
        {kFmtX8R8G8B8, 16, 8, kFilterPoint, kAddressWrap, kAddressClamp},
        {kFmtA8R8G8B8, 7, 5, kFilterLinear, kAddressClamp, kAddressWrap},
        {kFmtA8R8G8B8, 7, 5, kFilterPoint, kAddressWrap, kAddressWrap},
        {kFmtX8R8G8B8, 3, 9, kFilterLinear, kAddressWrap, kAddressWrap},
        {kFmtR32F, 16, 8, kFilterLinear, kAddressWrap, kAddressClamp},
        {kFmtR32F, 7, 5, kFilterPoint, kAddressClamp, kAddressWrap},
        {kFmtR32F, 16, 8, kFilterPoint, kAddressClamp, kAddressClamp},
        {kFmtG16R16F, 16, 8, kFilterLinear, kAddressClamp, kAddressClamp},
        {kFmtG16R16F, 3, 9, kFilterPoint, kAddressWrap, kAddressWrap},
        {kFmtQ8W8V8U8, 16, 8, kFilterLinear, kAddressWrap, kAddressWrap},
        {kFmtQ8W8V8U8, 7, 5, kFilterPoint, kAddressClamp, kAddressClamp},
        {kFmtL8, 16, 8, kFilterLinear, kAddressWrap, kAddressClamp},
        {kFmtL8, 7, 5, kFilterLinear, kAddressClamp, kAddressWrap},
        {kFmtL8, 3, 9, kFilterPoint, kAddressWrap, kAddressWrap},
        {kFmtR5G6B5, 16, 8, kFilterLinear, kAddressClamp, kAddressClamp},
        {kFmtR5G6B5, 7, 5, kFilterLinear, kAddressWrap, kAddressClamp},
        {kFmtR5G6B5, 3, 9, kFilterPoint, kAddressWrap, kAddressWrap},
        // One texel.
        {kFmtA8R8G8B8, 1, 1, kFilterLinear, kAddressWrap, kAddressWrap},
        {kFmtX8R8G8B8, 1, 1, kFilterPoint, kAddressClamp, kAddressWrap},
        {kFmtR32F, 1, 1, kFilterLinear, kAddressClamp, kAddressClamp},
        {kFmtG16R16F, 1, 1, kFilterLinear, kAddressWrap, kAddressClamp},
        {kFmtL8, 1, 1, kFilterLinear, kAddressClamp, kAddressWrap},
        {kFmtR5G6B5, 1, 1, kFilterPoint, kAddressWrap, kAddressWrap},
    };
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s1\ntexldp r0, t0, s1\nmul r0, r0, c0.w\ntexld r1, r0, s1\nadd oC0, r0, r1",
                       &program, &error))
        << error;
    // 8-bit channels of every value; finite floats; halves of every
    // finite exponent, denormals among them.
    std::vector<uint32_t> argbTexels(16 * 16), floatTexels(16 * 16), halfTexels(16 * 16);
    for (uint32_t i = 0; i < argbTexels.size(); ++i) {
        argbTexels[i] = i * 0x9E3779B1u;
        const float f = static_cast<float>(i) * 0.37f - 20.0f + static_cast<float>(i % 7) * 1e-3f;
        std::memcpy(&floatTexels[i], &f, 4);
        halfTexels[i] = argbTexels[i] & 0xBBFFBBFFu;
    }
    for (const auto& row : rows) {
        const std::vector<uint32_t>& texels =
            row.format == kFmtR32F ? floatTexels : row.format == kFmtG16R16F ? halfTexels : argbTexels;
        SCOPED_TRACE(row.width * 100 + row.height);
        ViewSampler sampler;
        TextureView& view = sampler.views[1];
        view.format = row.format;
        view.levelCount = 1;
        // The texture's memory ends with its last texel.
        GuardedTexelMemory memory;
        // 16 texels a row (of 1, 2 or 4 bytes), the texture's memory ending
        // with its last texel's last byte.
        const uint32_t texelBytes = row.format == kFmtL8 ? 1u : row.format == kFmtR5G6B5 ? 2u : 4u;
        const uint8_t* level = memory.PlaceBytes(texels.data(), ((row.height - 1) * 16 + row.width) * texelBytes);
        ASSERT_NE(level, nullptr);
        view.levels[0][0] = {level, row.width, row.height, 16u * texelBytes};
        SamplerSettings& s = sampler.settings[1];
        s.minFilter = s.magFilter = row.filter;
        s.addressU = row.addressU;
        s.addressV = row.addressV;
        JitTexture textures[kMaxSamplers];
        textures[1] = ChooseJitTexture(view, s);
        EXPECT_EQ(textures[1].inlined, 1);
        CompiledAndInterpreted machines(program, &sampler, textures);
        // Scattered coordinates; then a texel per pixel (each pixel row of
        // the batch reads neighbouring texels, read as rows where every lane
        // runs, 16-bit texels too, and 16-bit texels as pairs where no lane
        // wraps or clamps) inside, at the right and bottom edges, across the bottom edge
        // and left of the texture; then magnified (several pixels per texel,
        // each pixel row's texels within a few texels, read as short rows
        // spread over the lanes, 16-bit texels too) inside, at the last texels of the texture's
        // memory, across the right and bottom edges and left of the texture.
        const int32_t w = static_cast<int32_t>(row.width), h = static_cast<int32_t>(row.height);
        const struct {
            int32_t x, y;
            float step;  // texels per pixel
        } layouts[] = {{0, 0, 0.0f},        {1, 2, 1.0f},        {w - 4, h - 1, 1.0f}, {1, h - 1, 1.0f},
                       {-2, -1, 1.0f},      {1, 2, 0.7f},        {0, 1, 0.3f},         {1, h - 1, 0.7f},
                       {w - 3, h - 1, 0.3f}, {w - 3, h - 1, 0.7f}, {w - 2, h - 2, 0.3f}, {w - 1, h - 1, 0.4f},
                       {-1, -1, 0.7f}};
        for (const auto& layout : layouts)
            for (uint32_t run : {0xEFu, 0xFFu}) {
                SCOPED_TRACE(testing::Message() << layout.x << "," << layout.y << " step " << layout.step << " lanes " << run);
                machines.RunAndCompare(run, 0xFFu, [&](uint32_t l, float* v) {
                    const float t = static_cast<float>(l);
                    v[0] = t * 0.37f - 1.3f, v[1] = 2.1f - t * 0.61f, v[2] = 0.5f, v[3] = l < 4 ? 1.0f : 0.75f;
                    if (&layout != &layouts[0]) {
                        const float px = static_cast<float>(layout.x) + static_cast<float>((l >> 2) * 2 + (l & 1)) * layout.step;
                        const float py = static_cast<float>(layout.y) + static_cast<float>(l >> 1 & 1) * layout.step;
                        v[0] = (px + 0.8f) / static_cast<float>(row.width);
                        v[1] = (py + 0.7f) / static_cast<float>(row.height);
                        v[3] = 1.0f;
                    }
                });
            }
        // A lane not running whose coordinates lie past the last texel (or
        // are no numbers) while the others read texels inside, in pairs
        // where they can: nothing is read past the texture's memory.
        for (float far : {4.0f, std::numeric_limits<float>::quiet_NaN()}) {
            SCOPED_TRACE(far);
            machines.RunAndCompare(0xEFu, 0xEFu, [&](uint32_t l, float* v) {
                v[0] = (1.3f + static_cast<float>(l) * 0.9f) / static_cast<float>(row.width);
                v[1] = (1.2f + static_cast<float>(l >> 1 & 1) * 0.5f) / static_cast<float>(row.height);
                v[2] = 0.5f, v[3] = 1.0f;
                if (l == 4) v[0] = v[1] = far;
            });
        }
    }
    // Settings read through the sampler.
    TextureView view;
    view.format = kFmtA8R8G8B8;
    view.levelCount = 1;
    view.levels[0][0] = {reinterpret_cast<const uint8_t*>(argbTexels.data()), 16, 16, 64};
    SamplerSettings s;
    s.srgb = true;
    EXPECT_EQ(ChooseJitTexture(view, s).inlined, 0);
    s = SamplerSettings();
    s.addressU = kAddressMirror;
    EXPECT_EQ(ChooseJitTexture(view, s).inlined, 0);
    s = SamplerSettings();
    s.minFilter = kFilterLinear;  // magnified nearest, minified linear
    EXPECT_EQ(ChooseJitTexture(view, s).inlined, 0);
    view.levelCount = 2;
    s = SamplerSettings();
    s.mipFilter = kFilterPoint;
    EXPECT_EQ(ChooseJitTexture(view, s).inlined, 0);
    view.levelCount = 1;
    view.format = kFmtDXT1;
    EXPECT_EQ(ChooseJitTexture(view, SamplerSettings()).inlined, 0);

    // Without a texture every fetch is the sampler's (0, 0, 0, 1), inline.
    ViewSampler sampler;
    JitTexture textures[kMaxSamplers];
    textures[1] = ChooseJitTexture(sampler.views[1], sampler.settings[1]);
    EXPECT_EQ(textures[1].inlined, kJitTextureNone);
    CompiledAndInterpreted(program, &sampler, textures).RunAndCompare(0x7Eu, 0x7Eu, [](uint32_t l, float* v) {
        for (int k = 0; k < 4; ++k) v[k] = 0.25f * static_cast<float>(l + static_cast<uint32_t>(k));
    });
}

// Samplers of one shape (size and pitch) share their texel addressing in
// the compiled code, each still reading its own texels: two textures of
// one shape holding different texels, fetched at the same coordinates
// (point and bilinear, wrapped and clamped), against the interpreter; one
// of another pitch shares nothing.
TEST(SoftShaderCompiled, SamplersOfOneShapeReadTheirOwnTexels) {
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s0\ndcl_2d s1\ndcl_2d s2\ntexld r0, t0, s0\ntexld r1, t0, s1\n"
                       "texld r2, t0, s2\nmad r0, r1, c0.x, r0\nmad oC0, r2, c0.y, r0",
                       &program, &error))
        << error;
    std::vector<uint32_t> texels[3];
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 16 * 8; ++i) texels[k].push_back((i + 1) * (0x9E3779B1u + k * 0x1234567u));
    const uint32_t filters[2] = {kFilterPoint, kFilterLinear};
    for (uint32_t filter : filters) {
        SCOPED_TRACE(filter);
        ViewSampler sampler;
        for (uint32_t k = 0; k < 3; ++k) {
            TextureView& view = sampler.views[k];
            view.format = kFmtA8R8G8B8;
            view.levelCount = 1;
            view.levels[0][0] = {reinterpret_cast<const uint8_t*>(texels[k].data()), 7, 5, k == 2 ? 32u : 64u};
            SamplerSettings& s = sampler.settings[k];
            s.minFilter = s.magFilter = k == 1 ? kFilterLinear - filter + kFilterPoint : filter;
            s.addressU = s.addressV = k == 0 ? kAddressWrap : kAddressClamp;
        }
        JitTexture textures[kMaxSamplers];
        for (uint32_t k = 0; k < 3; ++k) textures[k] = ChooseJitTexture(sampler.views[k], sampler.settings[k]);
        MarkSharedShapes(sampler.views, textures);
        EXPECT_EQ(textures[0].shapeOf, 0);
        EXPECT_EQ(textures[1].shapeOf, 1);  // sampler 0's
        EXPECT_EQ(textures[2].shapeOf, 0);  // another pitch
        CompiledAndInterpreted machines(program, &sampler, textures);
        machines.RunAndCompare(0xFFu, 0xFFu, [](uint32_t l, float* v) {
            v[0] = static_cast<float>(l) * 0.41f - 0.6f, v[1] = 1.7f - static_cast<float>(l) * 0.29f, v[2] = 0, v[3] = 1;
        });
    }
}

// Every value of every channel decodes as the sampler decodes it: each
// texel of a 16 x 16 texture fetched once at its centre, the texels
// holding each byte value in each byte (each 5- and 6-bit field value
// for R5G6B5).
TEST(SoftShaderCompiled, InlineFetchesDecodeEveryChannelValue) {
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0", &program, &error)) << error;
    std::vector<uint32_t> texels(16 * 16);
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = i * 0x01010101u;
    std::vector<uint16_t> texels16(texels.size());
    for (uint32_t i = 0; i < texels16.size(); ++i) texels16[i] = static_cast<uint16_t>(i * 257u);
    for (const uint32_t format : {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtQ8W8V8U8, kFmtL8, kFmtR5G6B5}) {
        SCOPED_TRACE(format);
        ViewSampler sampler;
        TextureView& view = sampler.views[1];
        view.format = format;
        view.levelCount = 1;
        std::vector<uint8_t> bytes(texels.size());
        for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
        const uint8_t* level = format == kFmtL8       ? bytes.data()
                               : format == kFmtR5G6B5 ? reinterpret_cast<const uint8_t*>(texels16.data())
                                                      : reinterpret_cast<const uint8_t*>(texels.data());
        const uint32_t texelBytes = format == kFmtL8 ? 1u : format == kFmtR5G6B5 ? 2u : 4u;
        view.levels[0][0] = {level, 16u, 16u, 16u * texelBytes};
        JitTexture textures[kMaxSamplers];
        textures[1] = ChooseJitTexture(view, sampler.settings[1]);
        EXPECT_EQ(textures[1].inlined, 1);
        CompiledAndInterpreted machines(program, &sampler, textures);
        for (uint32_t first = 0; first < texels.size(); first += kLanes) {
            SCOPED_TRACE(first);
            machines.RunAndCompare(0xFFu, 0xFFu, [&](uint32_t l, float* v) {
                const uint32_t i = first + l;
                v[0] = (static_cast<float>(i % 16) + 0.5f) / 16.0f;
                v[1] = (static_cast<float>(i / 16) + 0.5f) / 16.0f;
                v[2] = 0.0f, v[3] = 1.0f;
            });
        }
    }
}

namespace {

uint32_t TestUnorm8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
}

}  // namespace

// Runs of batches compiled with the merge and the interpolation folded in
// write the same pixels and count the same lanes as the same compiled
// shader called batch by batch on the inputs the pixel stage interpolates
// (w0 * a + w1 * b + w2 * c per lane): whole batches, one quad, single and
// scattered lanes, a quad present without coverage, batches across the
// target's right and bottom edges (the target's memory ends with its last
// pixel before a page that faults, so lanes outside it must be neither read
// nor written), texkill and per-lane branches, inputs read whole or in part
// and kept in any order among a vertex's attributes, with and without
// blending. Without blending the pixels are also checked against the
// interpreter's colours. wide: the runs are compiled to shade two batches at
// a time (at the avx2 level every program; at avx512 only the last: the
// others compute too little to be worth it there).
void CheckBatchRunsAgainstSingleBatches(bool wide) {
    const char* programs[] = {
        "ps_2_0\ndcl v0\nmov oC0, v0",
        "ps_2_0\nmov oC0, c1.yxzw",
        // The inputs' low bits made visible.
        "ps_2_0\ndef c7, 1048576, 0, 0, 0\ndcl t1\nmul r0, t1, c7.x\nfrc r0, r0\nmov oC0, r0",
        "ps_2_0\ndcl t0.xy\ndcl t3\ndcl v1\nmad r0, t3, v1, c1\nadd r0.xy, r0, t0\nmov oC0, r0",
        ("ps_3_0\ndcl_texcoord2 v2.xy\ndcl_color0 v5\ndcl_texcoord0 v7\nsub r1, v2.x, c1.z\ntexkill r1\n"
         "if_gt v7.x, c1.x\nmul r0, v5, v7\nelse\nmov r0, v5.wzyx\nendif\nmov oC0, r0"),
    };
    JitMerge merges[3];
    for (JitMerge& m : merges) m.folded = 1, m.wide = wide;
    merges[0].alpha = 1;
    merges[1].alpha = 1, merges[1].blend = 1;
    merges[1].src = merges[1].srcAlpha = kBlendSrcAlpha;
    merges[1].dest = merges[1].destAlpha = kBlendInvSrcAlpha;
    merges[1].op = merges[1].opAlpha = kBlendOpAdd;
    merges[2].blend = 1, merges[2].writeMask = 0xB;
    merges[2].src = merges[2].srcAlpha = kBlendBlendFactor;
    merges[2].dest = merges[2].destAlpha = kBlendInvDestColor;
    merges[2].op = merges[2].opAlpha = kBlendOpRevSubtract;
    constexpr uint32_t kW = 13, kH = 7;
    uint32_t seed = 12345;
    auto unit = [&seed] {  // -0.5 to 1.5
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 0.5f;
    };
    std::vector<uint32_t> start(kW * kH);
    for (uint32_t& p : start) p = (seed = seed * 1664525u + 1013904223u);
    // Batches at the target's corners, edges and inside, in lane patterns
    // of every kind; the second quad may be present without coverage.
    std::vector<RasterBatch> batches;
    const uint32_t patterns[] = {0xFF, 0x0F, 0xF0, 0x01, 0x80, 0x24, 0x5A, 0x3C, 0xE7, 0x00};
    for (int32_t y : {0, 2, 4, 6})
        for (int32_t x : {0, 4, 8, 10, 12})
            for (uint32_t pattern : patterns) {
                RasterBatch b;
                b.x = x, b.y = y;
                b.coverage = pattern;
                b.quads = (pattern & 0x0F ? 1u : 0u) | (pattern & 0xF0 || pattern == 0 ? 2u : 0u);
                for (auto& w : b.weight)
                    for (float& v : w) v = unit();
                batches.push_back(b);
            }
    for (const char* text : programs) {
        ShaderProgram program;
        std::string error;
        ASSERT_TRUE(Decode(text, &program, &error)) << error;
        // The inputs below vPos the shader reads, kept in a vertex's
        // attributes in reverse order after one it does not read.
        uint32_t offsets[kInputSlots] = {};
        uint32_t count = 1;
        for (uint32_t slot = kInputPosition; slot-- > 0;)
            if (program.inputsRead >> slot & 1) offsets[slot] = 4 * count++;
        std::vector<float> attributes(3 * count * 4);
        for (float& v : attributes) v = unit();
        const float* const vertex[3] = {&attributes[0], &attributes[count * 4], &attributes[2 * count * 4]};
        for (const JitMerge& merge : merges) {
            SCOPED_TRACE(testing::Message() << text << "\nblend " << int{merge.blend} << " alpha " << int{merge.alpha}
                                            << " wide " << int{merge.wide});
            std::shared_ptr<const CompiledShader> compiled = GetCompiledShader(program, nullptr, &merge);
            ASSERT_NE(compiled, nullptr);
            ASSERT_NE(compiled->run, nullptr);
            // Batch by batch (0), in runs (1) and interpreted (2).
            GuardedTexelMemory memory[3];
            JitTarget target[3];
            ShaderMachine machine[3];
            uint32_t written[3] = {};
            for (int m = 0; m < 3; ++m) {
                target[m].bits = const_cast<uint8_t*>(memory[m].Place(start.data(), start.size()));
                ASSERT_NE(target[m].bits, nullptr);
                target[m].pitch = kW * 4, target[m].width = kW, target[m].height = kH;
                const float factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
                std::memcpy(target[m].blendFactor, factor, sizeof(factor));
                machine[m].BindCompiled(&program, Constants(), nullptr, m < 2 ? compiled : nullptr, nullptr);
            }
            for (const RasterBatch& b : batches) {
                const uint32_t quads = (b.quads & 1 ? 0x0Fu : 0u) | (b.quads & 2 ? 0xF0u : 0u);
                for (int m : {0, 2}) {
                    for (uint32_t slot = 0; slot < kInputPosition; ++slot) {
                        if (!(program.inputsRead >> slot & 1)) continue;
                        for (int k = 0; k < 4; ++k)
                            for (uint32_t l = 0; l < kLanes; ++l)
                                machine[m].Input(slot).c[k][l] = b.weight[0][l] * vertex[0][offsets[slot] + k] +
                                                                 b.weight[1][l] * vertex[1][offsets[slot] + k] +
                                                                 b.weight[2][l] * vertex[2][offsets[slot] + k];
                    }
                    target[m].x = b.x, target[m].y = b.y, target[m].covered = b.coverage;
                    const uint32_t killed = m == 0 ? machine[m].RunMerged(quads, &target[m]) : machine[m].Run(quads);
                    const uint32_t kept = b.coverage & ~killed & kAllLanes;
                    written[m] += static_cast<uint32_t>(__builtin_popcount(kept));
                    if (m == 0 || merge.blend) continue;
                    // The interpreter's colours packed as the merge does.
                    for (uint32_t l = 0; l < kLanes; ++l) {
                        const uint32_t px = static_cast<uint32_t>(b.x) + (l >> 2) * 2 + (l & 1), py = static_cast<uint32_t>(b.y) + (l >> 1 & 1);
                        if (!(kept >> l & 1) || px >= kW || py >= kH) continue;
                        const LaneVec& c = machine[m].Output(kOutTarget0);
                        const uint32_t pixel = TestUnorm8(c.c[0][l]) << 16 | TestUnorm8(c.c[1][l]) << 8 | TestUnorm8(c.c[2][l]) |
                                               (merge.alpha ? TestUnorm8(c.c[3][l]) << 24 : 0u);
                        std::memcpy(target[m].bits + py * target[m].pitch + px * 4, &pixel, 4);
                    }
                }
            }
            // Runs of 1, 3, 7 and 32 batches.
            const uint32_t lengths[] = {1, 3, 7, 32};
            for (size_t i = 0, n = 0; i < batches.size(); i += lengths[n++ % 4]) {
                const uint32_t length = std::min<uint32_t>(lengths[n % 4], static_cast<uint32_t>(batches.size() - i));
                written[1] += machine[1].RunBatches(&batches[i], length, &target[1], vertex, offsets);
            }
            EXPECT_EQ(written[1], written[0]);
            EXPECT_EQ(written[2], written[0]);
            EXPECT_EQ(std::memcmp(target[1].bits, target[0].bits, start.size() * 4), 0);
            if (!merge.blend) {
                EXPECT_EQ(std::memcmp(target[2].bits, target[0].bits, start.size() * 4), 0);
            }
            EXPECT_NE(std::memcmp(target[0].bits, start.data(), start.size() * 4), 0);
        }
    }
}

TEST(SoftShaderCompiled, BatchRunsInterpolateAndMergeAsSingleBatches) {
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    CheckBatchRunsAgainstSingleBatches(false);
}

TEST(SoftShaderCompiled, WideBatchRunsInterpolateAndMergeAsSingleBatches) {
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    if (!SoftIsaAtLeast(SoftIsa::kAvx2))
        GTEST_SKIP() << "two batches at a time run only at the avx2 and avx512 levels; this runs at " << SoftIsaName(SoftIsaActive());
    CheckBatchRunsAgainstSingleBatches(true);
}

namespace {

// A disk cache folder of the test's own, empty at the start and removed at
// the end, so that what the test finds on disk is what it wrote itself,
// whatever the environment's cache folder holds.
class OwnDiskFolder {
public:
    OwnDiskFolder() {
        char pattern[] = "/tmp/fe_shader_test_XXXXXX";
        if (mkdtemp(pattern)) m_folder = pattern;
        SetShaderJitDiskFolder(m_folder.c_str());
    }
    ~OwnDiskFolder() {
        SetShaderJitDiskFolder(nullptr);
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }
    bool Made() const { return !m_folder.empty(); }

private:
    std::string m_folder;
};

}  // namespace

// The cache: an unchanged program compiles once, a full cache drops its
// least recently used function (still runnable by whoever holds it), which
// comes back from its disk entry, and a refused program leaves the
// interpreter running it with the same results.
TEST(SoftShaderCompiled, CacheAndRefusal) {
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    OwnDiskFolder folder;
    ASSERT_TRUE(folder.Made());
    ShaderProgram a, b;
    std::string error;
    ASSERT_TRUE(Decode("vs_2_0\ndcl_position v0\nadd oPos, v0, c0", &a, &error)) << error;
    ASSERT_TRUE(Decode("vs_2_0\ndcl_position v0\nmul oPos, v0, c1", &b, &error)) << error;
    SetShaderJitCacheLimit(1);
    const ShaderJitStats before = GetShaderJitStats();
    std::shared_ptr<const CompiledShader> first = GetCompiledShader(a, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetCompiledShader(a, nullptr), first);
    EXPECT_EQ(GetShaderJitStats().compiled, before.compiled + 1);
    std::shared_ptr<const CompiledShader> second = GetCompiledShader(b, nullptr);
    EXPECT_EQ(GetShaderJitStats().cached, 1u);
    EXPECT_NE(GetCompiledShader(a, nullptr), first);  // linked again from its entry
    const ShaderJitStats after = GetShaderJitStats();
    EXPECT_EQ(after.compiled, before.compiled + 2);
    EXPECT_EQ(after.stored, before.stored + 2);
    EXPECT_EQ(after.loaded, before.loaded + 1);
    ShaderMachine machine;
    machine.BindCompiled(&a, Constants(), nullptr, first, nullptr);
    machine.Input(0).c[0][3] = 2.0f;
    machine.Run(kAllLanes);
    EXPECT_EQ(machine.Output(kOutPosition).c[0][3], 3.0f);
    SetShaderJitCacheLimit(256);

    SetShaderJitRefuseAll(true);
    const uint64_t refused = GetShaderJitStats().refused;
    machine.Bind(&b, Constants(), nullptr);
    EXPECT_FALSE(machine.IsCompiled());
    EXPECT_EQ(GetShaderJitStats().refused, refused + 1);
    SetShaderJitRefuseAll(false);
    CompareWithInterpreter(b, Constants(), "after refusal");
}

namespace {

class SoftShaderDraw : public soft_test::SoftFixture {
protected:
    // A texture of w x h texels of format (8-, 16- or 32-bit), its bytes
    // drawn from *seed, bound to stage with filter and address.
    void RandomTexture(uint32_t stage, uint32_t format, uint32_t w, uint32_t h, uint32_t filter, uint32_t address,
                       uint32_t* seed) {
        Texture* tex = nullptr;
        ASSERT_EQ(m_device->CreateTexture(w, h, 1, 0, format, kPoolManaged, &tex), kOk);
        Keep(tex);
        LockedRect r;
        ASSERT_EQ(tex->LockRect(0, &r, nullptr, 0), kOk);
        const uint32_t bytes = format == kFmtL8 ? 1 : format == kFmtR5G6B5 ? 2 : 4;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w * bytes; ++x) {
                *seed = *seed * 1664525u + 1013904223u;
                static_cast<uint8_t*>(r.bits)[y * r.pitch + x] = static_cast<uint8_t>(*seed >> 24);
            }
        tex->UnlockRect(0);
        m_device->SetTexture(stage, tex);
        m_device->SetSamplerState(stage, kSampMinFilter, filter);
        m_device->SetSamplerState(stage, kSampMagFilter, filter);
        m_device->SetSamplerState(stage, kSampAddressU, address);
        m_device->SetSamplerState(stage, kSampAddressV, address);
    }
};

}  // namespace

// A pixel shader compiled with the merge folded in is made as a run of
// batches (one that reads vPos and vFace too); a draw it cannot serve that
// way (the shader reads an input the vertex shader does not write) makes
// and runs its batch-by-batch form on first use. Each draws, with two workers, the image
// the interpreter draws (the compiler refusing): front and back faces,
// partial batches at the target's right edge, blended.
TEST_F(SoftShaderDraw, FoldedMergesDrawAsTheInterpreterWithOrWithoutBatchRuns) {
    OwnDiskFolder folder;  // the draws' functions are compiled, not found on disk
    ASSERT_TRUE(folder.Made());
    const char* vs = "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, v1";
    const struct {
        const char* ps;
        uint64_t compiles;  // functions compiled for the draw
    } cases[] = {
        {"ps_3_0\ndcl_texcoord0 v0\ndef c0, 0.25, 0.5, 0.75, 0.6\nadd r0.xy, v0.yx, c0\nmov r0.zw, c0\nmov oC0, r0", 1},
        {"ps_3_0\ndcl_texcoord0 v0.xy\ndcl vPos.xy\ndcl vFace\ndef c0, 0.03125, 0.0625, 0.5, 0.75\nmul r0.xy, vPos, c0\n"
         "mad r0.z, vFace, c0.z, c0.z\nadd r0.w, v0.x, c0.w\nmov oC0, r0",
         1},
        {"ps_3_0\ndcl_texcoord0 v0\ndcl_texcoord5 v1\ndef c0, 0.25, 0.5, 0.75, 0.5\nadd r0, v0, v1\nadd oC0, r0, c0", 2},
    };
    const uint32_t w = 37, h = 23;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ps);
        std::vector<uint32_t> images[2];
        for (int refused = 0; refused < 2; ++refused) {
            MakeDevice(w, h, 2);
            SetShaderJitRefuseAll(refused == 1);
            // The vertex shader compiled before counting.
            Shaders(vs, "ps_3_0\ndef c0, 0, 0, 0, 0\nmov oC0, c0");
            Vertices(Rectangle(0, 0, 1, 1));
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
            ReadBack();
            const uint64_t compiled = GetShaderJitStats().compiled;
            Shaders(vs, c.ps);
            m_device->SetRenderState(kRsAlphaBlendEnable, 1);
            m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
            m_device->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
            m_device->Clear(0, nullptr, kClearTarget, 0xFF336699u, 1.0f, 0);
            // Two triangles of opposite windings, past the right edge.
            std::vector<float> v;
            Vertex(v, 1.3, 0.7, 0.5f, 0.1f, 0.2f), Vertex(v, 40.2, 0.7, 0.5f, 0.9f, 0.3f), Vertex(v, 1.3, 21.6, 0.5f, 0.2f, 0.8f);
            Vertex(v, 40.2, 0.7, 0.5f, 0.9f, 0.3f), Vertex(v, 1.3, 21.6, 0.5f, 0.2f, 0.8f), Vertex(v, 40.2, 21.6, 0.5f, 0.7f, 0.9f);
            Vertices(v);
            ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
            images[refused] = ReadBack();
            if (ShaderJitEnabled()) {
                EXPECT_EQ(GetShaderJitStats().compiled - compiled, refused ? 0 : c.compiles);
            }
        }
        SetShaderJitRefuseAll(false);
        EXPECT_EQ(images[0], images[1]);
        EXPECT_NE(images[0][w * 10 + 20], 0xFF336699u);
    }
}

// 32-bit texels are addressed in words where a level's rows are a whole
// number of words apart, and in bytes where they are not: both read the
// texels the sampler reads, point and bilinear, wrapped and clamped, at
// scattered coordinates and a texel per pixel.
TEST(SoftShaderCompiled, InlineFetchesOfRowsAnyBytesApartMatchTheSampler) {
    const struct {
        uint32_t format, pitch, filter, address;
    } rows[] = {
        {kFmtA8R8G8B8, 30, kFilterPoint, kAddressClamp}, {kFmtA8R8G8B8, 30, kFilterLinear, kAddressWrap},
        {kFmtR32F, 30, kFilterPoint, kAddressWrap},      {kFmtR32F, 31, kFilterLinear, kAddressClamp},
        {kFmtX8R8G8B8, 32, kFilterPoint, kAddressClamp}, {kFmtR32F, 36, kFilterLinear, kAddressWrap},
        {kFmtQ8W8V8U8, 29, kFilterPoint, kAddressWrap},  {kFmtG16R16F, 28, kFilterPoint, kAddressClamp},
    };
    constexpr uint32_t kW = 7, kH = 5;
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s1\ntexld r0, t0, s1\nmul r1, r0, c1.x\nadd r1, r1, t0\ntexld r1, r1, s1\n"
                       "add oC0, r0, r1",
                       &program, &error))
        << error;
    std::vector<uint8_t> bytes(64 * kH);
    // Finite floats and halves wherever a texel starts.
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 0x9E3779B1u) >> 13) & 0x3B;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "format " << row.format << " pitch " << row.pitch << " filter " << row.filter);
        ViewSampler sampler;
        TextureView& view = sampler.views[1];
        view.format = row.format;
        view.levelCount = 1;
        GuardedTexelMemory memory;
        const uint8_t* level = memory.PlaceBytes(bytes.data(), (kH - 1) * row.pitch + kW * 4);
        ASSERT_NE(level, nullptr);
        view.levels[0][0] = {level, kW, kH, row.pitch};
        SamplerSettings& s = sampler.settings[1];
        s.minFilter = s.magFilter = row.filter;
        s.addressU = s.addressV = row.address;
        JitTexture textures[kMaxSamplers];
        textures[1] = ChooseJitTexture(view, s);
        EXPECT_EQ(textures[1].inlined, 1);
        EXPECT_EQ(textures[1].wordPitch, row.pitch % 4 == 0 ? 1 : 0);
        std::shared_ptr<const CompiledShader> compiled = GetCompiledShader(program, textures);
        EXPECT_EQ(compiled != nullptr, ShaderJitEnabled());
        ShaderMachine machine[2];
        machine[0].BindCompiled(&program, Constants(), &sampler, compiled, sampler.views);
        machine[1].BindCompiled(&program, Constants(), &sampler, nullptr, nullptr);
        // Scattered, across every edge; then a texel per pixel inside.
        for (int layout = 0; layout < 2; ++layout)
            for (uint32_t run : {0xFFu, 0x6Bu}) {
                for (int m = 0; m < 2; ++m) {
                    for (uint32_t l = 0; l < kLanes; ++l) {
                        const float t = static_cast<float>(l);
                        float v[4] = {t * 0.29f - 0.9f, 1.7f - t * 0.41f, 0.5f, 1.0f};
                        if (layout == 1) {
                            v[0] = (1.5f + static_cast<float>((l >> 2) * 2 + (l & 1))) / kW;
                            v[1] = (2.5f + static_cast<float>(l >> 1 & 1)) / kH;
                        }
                        for (int k = 0; k < 4; ++k) machine[m].Input(kInputTexture0).c[k][l] = v[k];
                    }
                    machine[m].Run(run);
                }
                for (uint32_t l = 0; l < kLanes; ++l) {
                    if (!(run >> l & 1)) continue;
                    for (int k = 0; k < 4; ++k)
                        EXPECT_EQ(machine[0].Output(kOutTarget0).c[k][l], machine[1].Output(kOutTarget0).c[k][l])
                            << "layout " << layout << " lane " << l << "." << k;
                }
            }
    }
}

// A bilinear fetch of a one-texel texture gives what the sampler gives for
// every coordinate, non-finite ones among them (which make the weights
// NaN): the same bits, for texels of every inline format.
TEST(SoftShaderCompiled, OneTexelBilinearFetchesAtAnyCoordinateMatchTheSampler) {
    const uint32_t formats[] = {kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtL8, kFmtR5G6B5, kFmtQ8W8V8U8, kFmtR32F, kFmtG16R16F};
    ShaderProgram program;
    std::string error;
    ASSERT_TRUE(Decode("ps_2_0\ndcl t0\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0", &program, &error)) << error;
    const float inf = INFINITY, nan = NAN;
    const float coords[][2] = {{0.3f, 0.7f}, {-2.6f, 5.25f}, {inf, 0.5f},    {0.5f, -inf},
                               {nan, 0.5f},  {0.5f, nan},    {3e9f, -3e9f}, {-inf, inf}};
    const uint8_t texel[4] = {0x80, 0x3F, 0xC1, 0x3C};  // every channel a different value; finite as a float and halves
    for (const uint32_t format : formats) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        ViewSampler sampler;
        TextureView& view = sampler.views[1];
        view.format = format;
        view.levelCount = 1;
        GuardedTexelMemory memory;
        const uint32_t texelBytes = format == kFmtL8 ? 1u : format == kFmtR5G6B5 ? 2u : 4u;
        const uint8_t* level = memory.PlaceBytes(texel, texelBytes);
        ASSERT_NE(level, nullptr);
        view.levels[0][0] = {level, 1, 1, texelBytes};
        SamplerSettings& s = sampler.settings[1];
        s.minFilter = s.magFilter = kFilterLinear;
        s.addressU = kAddressWrap;
        s.addressV = kAddressClamp;
        JitTexture textures[kMaxSamplers];
        textures[1] = ChooseJitTexture(view, s);
        EXPECT_EQ(textures[1].single, 1);
        std::shared_ptr<const CompiledShader> compiled = GetCompiledShader(program, textures);
        EXPECT_EQ(compiled != nullptr, ShaderJitEnabled());
        ShaderMachine machine[2];
        machine[0].BindCompiled(&program, Constants(), &sampler, compiled, sampler.views);
        machine[1].BindCompiled(&program, Constants(), &sampler, nullptr, nullptr);
        for (int m = 0; m < 2; ++m) {
            for (uint32_t l = 0; l < kLanes; ++l) {
                const float v[4] = {coords[l][0], coords[l][1], 0.0f, 1.0f};
                for (int k = 0; k < 4; ++k) machine[m].Input(kInputTexture0).c[k][l] = v[k];
            }
            machine[m].Run(0xFFu);
        }
        for (uint32_t l = 0; l < kLanes; ++l)
            for (int k = 0; k < 4; ++k) {
                uint32_t bits[2];
                std::memcpy(&bits[0], &machine[0].Output(kOutTarget0).c[k][l], 4);
                std::memcpy(&bits[1], &machine[1].Output(kOutTarget0).c[k][l], 4);
                EXPECT_EQ(bits[0], bits[1]) << "lane " << l << "." << k;
            }
    }
}

// A draw through the run of batches, its depth test made before the
// shader and taken up by the merge, fetching one-texel textures (read
// once per run; bilinear and nearest) beside a larger one, draws the
// image and depth the interpreter draws: two overlapping triangles at
// different depths, partial batches at the edges.
TEST_F(SoftShaderDraw, RunsOfOneTexelFetchesAndEarlyDepthDrawAsTheInterpreter) {
    const char* vs = "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, v1";
    const char* ps = "ps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ndcl_2d s1\ndcl_2d s2\ndef c0, 0.5, 0.25, 0.125, 1\n"
                     "texld r0, v0, s0\ntexld r1, v0, s1\ntexld r2, v0, s2\nmad r0, r0, r1, r2\nmul oC0, r0, c0";
    const uint32_t w = 29, h = 19;
    std::vector<uint32_t> images[2];
    for (int refused = 0; refused < 2; ++refused) {
        MakeDevice(w, h, 2);
        DepthSurface();
        SetShaderJitRefuseAll(refused == 1);
        Shaders(vs, ps);
        const struct {
            uint32_t format, size, filter;
        } textures[] = {{kFmtA8R8G8B8, 1, kFilterLinear}, {kFmtL8, 1, kFilterPoint}, {kFmtX8R8G8B8, 5, kFilterLinear}};
        uint32_t seed = 99;
        for (uint32_t i = 0; i < 3; ++i)
            RandomTexture(i, textures[i].format, textures[i].size, textures[i].size, textures[i].filter, kAddressWrap, &seed);
        m_device->SetRenderState(kRsZEnable, 1);
        m_device->SetRenderState(kRsZWriteEnable, 1);
        m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF336699u, 1.0f, 0);
        std::vector<float> v;
        Vertex(v, 1.3, 0.7, 0.6f, -0.4f, 0.1f), Vertex(v, 31.2, 2.7, 0.2f, 1.9f, 0.3f), Vertex(v, 2.3, 18.6, 0.4f, 0.2f, 1.8f);
        Vertex(v, 30.2, 0.4, 0.3f, 0.9f, -0.3f), Vertex(v, 0.3, 10.6, 0.5f, 0.2f, 0.8f), Vertex(v, 27.2, 19.6, 0.1f, 1.7f, 1.9f);
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
        // The second draw tests against the first's depths.
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 0, 2), kOk);
        images[refused] = ReadBack();
    }
    SetShaderJitRefuseAll(false);
    EXPECT_EQ(images[0], images[1]);
    EXPECT_NE(images[0][w * 9 + 14], 0xFF336699u);
}

// Run forms that shade two batches at a time draw what one at a time and
// the interpreter draw: texels read as rows (a texel per pixel), as spans
// (magnified), gathered and through the sampler (mirrored), texkill, a
// per-lane branch, an R5G6B5-free ARGB target with depth and stencil tested
// before the shader, and runs of odd length (the target's odd size).
TEST_F(SoftShaderDraw, TwoBatchesAtATimeDrawAsOneAtATimeAndAsTheInterpreter) {
    if (!ShaderJitEnabled()) GTEST_SKIP() << "shaders are interpreted in this build";
    if (!SoftIsaAtLeast(SoftIsa::kAvx2))
        GTEST_SKIP() << "two batches at a time run only at the avx2 and avx512 levels; this runs at " << SoftIsaName(SoftIsaActive());
    const char* vs = "vs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\nmov o0, v0\nmov o1, v1";
    const char* ps = "ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s0\ndcl_2d s1\ndcl_2d s2\ndcl_2d s3\n"
                     "def c1, 0.23, 1.7, -0.3, 0.15\n"
                     "texld r0, v0, s0\nmul r1.xy, v0, c1.x\ntexld r1, r1, s1\ntexld r2, v0, s2\n"
                     "mad r3.xy, v0, c1.y, c1.z\ntexld r3, r3, s3\nsub r4, r0.y, c1.w\ntexkill r4\n"
                     "if_gt r1.x, r2.x\nmad r0, r0, r1, r2\nelse\nmad r0, r3, c1.x, r0.wzyx\nendif\nmov oC0, r0";
    const uint32_t w = 45, h = 27;
    std::vector<uint32_t> images[3];
    std::vector<float> depths[3];
    std::vector<uint32_t> stencils[3];
    for (int mode = 0; mode < 3; ++mode) {  // two at a time, one at a time, interpreted
        SCOPED_TRACE(mode);
        SetShaderJitWide(mode == 0);
        SetShaderJitRefuseAll(mode == 2);
        MakeDevice(w, h, 2);
        DepthSurface();
        Shaders(vs, ps);
        const struct {
            uint32_t format, width, height, filter, address;
        } textures[] = {{kFmtA8R8G8B8, w, h, kFilterLinear, kAddressClamp},
                        {kFmtR5G6B5, 8, 8, kFilterLinear, kAddressWrap},
                        {kFmtL8, 16, 16, kFilterPoint, kAddressWrap},
                        {kFmtA8R8G8B8, 9, 7, kFilterLinear, kAddressMirror}};
        uint32_t seed = 2024;
        for (uint32_t i = 0; i < 4; ++i)
            RandomTexture(i, textures[i].format, textures[i].width, textures[i].height, textures[i].filter, textures[i].address,
                          &seed);
        m_device->SetRenderState(kRsZEnable, 1);
        m_device->SetRenderState(kRsZWriteEnable, 1);
        m_device->SetRenderState(kRsZFunc, kCmpLessEqual);
        m_device->SetRenderState(kRsStencilEnable, 1);
        m_device->SetRenderState(kRsStencilFunc, kCmpAlways);
        m_device->SetRenderState(kRsStencilPass, kStencilOpIncr);
        m_device->Clear(0, nullptr, kClearTarget | kClearZBuffer | kClearStencil, 0xFF336699u, 1.0f, 0);
        // The whole target, a texel of s0 per pixel.
        std::vector<float> v;
        Vertex(v, -0.5, -0.5, 0.5f, 0.0f, 0.0f), Vertex(v, w - 0.5, -0.5, 0.5f, 1.0f, 0.0f);
        Vertex(v, -0.5, h - 0.5, 0.5f, 0.0f, 1.0f), Vertex(v, w - 0.5, h - 0.5, 0.5f, 1.0f, 1.0f);
        // Two slanted triangles, partly in front of it and partly behind.
        Vertex(v, 1.3, 0.7, 0.3f, -0.4f, 0.1f), Vertex(v, 47.2, 2.7, 0.7f, 1.9f, 0.3f), Vertex(v, 2.3, 26.6, 0.4f, 0.2f, 1.8f);
        Vertex(v, 44.2, 0.4, 0.6f, 0.9f, -0.3f), Vertex(v, 0.3, 12.6, 0.2f, 0.2f, 0.8f), Vertex(v, 40.2, 27.6, 0.45f, 1.7f, 1.9f);
        Vertices(v);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleStrip, 0, 2), kOk);
        ASSERT_EQ(m_device->DrawPrimitive(kPrimTriangleList, 4, 2), kOk);
        images[mode] = ReadBack();
        ReadDepth(&depths[mode], &stencils[mode]);
    }
    SetShaderJitWide(true);
    SetShaderJitRefuseAll(false);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(images[mode], images[2]);
        EXPECT_EQ(depths[mode], depths[2]);
        EXPECT_EQ(stencils[mode], stencils[2]);
    }
    // Both draws left pixels of their own, and texkill kept some of the
    // clear colour.
    EXPECT_NE(std::count(images[2].begin(), images[2].end(), 0xFF336699u), 0);
    EXPECT_NE(std::count(stencils[2].begin(), stencils[2].end(), 2u), 0);
    EXPECT_NE(std::count(stencils[2].begin(), stencils[2].end(), 1u), 0);
}
