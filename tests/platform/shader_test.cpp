/*
 * These tests assemble shader text with AssembleShader and compare the resulting token streams
 * word for word. They then pass those streams to the bytecode readers GetShaderVersion,
 * GetShaderSize, GetSamplerMask and GetVertexInputs, which take a pointer and a byte length. Tests
 * of refused input check three things: the reported line number, a message that starts with "line
 * N:", and an output vector that comes back empty. Tests of the readers truncate, pad, misalign
 * and corrupt streams, and expect every such stream to read as 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/shader/ShaderBytecode.h"
#include "platform/gpu/shader/ShaderTokens.h"

using namespace platform::gpu::shader;

namespace {

// On failure, EXPECT_TRUE records the source text and the assembler's message but does not stop
// the test, so callers still compare whatever the vector holds.
std::vector<uint32_t> Assemble(const std::string& text) {
    std::vector<uint32_t> tokens;
    const AssembleResult r = AssembleShader(text.data(), text.size(), &tokens);
    EXPECT_TRUE(r.ok) << text << "\n" << r.message;
    return tokens;
}

// The readers take a length in bytes, so this multiplies the token count by 4 bytes per uint32_t.
size_t Bytes(const std::vector<uint32_t>& t) { return t.size() * 4; }

// A def instruction stores each float constant as its raw bit pattern, one token per component, as
// the def rows below show.
constexpr uint32_t kOne = 0x3F800000;  // 1.0f

}  // namespace

TEST(ShaderAssembler, ClearAndWhiteShadersAssembleToExactTokens) {
    struct Row {
        const char* text;
        std::vector<uint32_t> tokens;
    } rows[] = {
        {"ps_2_0\nmov oC0, c0", {0xFFFF0200, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF}},
        {"vs_1_1\ndcl_position v0\nmov oPos, v0",
         {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}},
        {"ps_1_1\ndef c0, 1.0, 1.0, 1.0, 1.0\nmov r0, c0",
         {0xFFFF0101, 0x00000051, 0xA00F0000, kOne, kOne, kOne, kOne, 0x00000001, 0x800F0000, 0xA0E40000,
          0x0000FFFF}},
        {"ps_3_0\ndef c0, 1.0, 1.0, 1.0, 1.0\nmov oC0, c0",
         {0xFFFF0300, 0x05000051, 0xA00F0000, kOne, kOne, kOne, kOne, 0x02000001, 0x800F0800, 0xA0E40000,
          0x0000FFFF}},
    };
    // These are matched to rows by index. The version token is always the first token of each
    // expected stream, for example 0xFFFF0200 for ps_2_0.
    const uint32_t versions[] = {0xFFFF0200, 0xFFFE0101, 0xFFFF0101, 0xFFFF0300};
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::vector<uint32_t> t = Assemble(rows[i].text);
        EXPECT_EQ(t, rows[i].tokens) << rows[i].text;
        // The size includes the trailing 0x0000FFFF end token. None of these shaders uses a
        // sampler, so the mask is 0.
        EXPECT_EQ(GetShaderVersion(t.data(), Bytes(t)), versions[i]);
        EXPECT_EQ(GetShaderSize(t.data(), Bytes(t)), Bytes(rows[i].tokens));
        EXPECT_EQ(GetSamplerMask(t.data(), Bytes(t)), 0u);
    }
}

TEST(ShaderAssembler, DeclarationsTexldModifiersAndComments) {
    const std::vector<uint32_t> ps = Assemble(
        "; a sampling shader\n"
        "ps_2_0 // version\n"
        "dcl_2d s0\n"
        "/* texture\n coordinate */ dcl t0.xy\n"
        "texld_pp r0, t0, s0\n"
        "mov_sat oC0, -r0.yzxw\n"
        "mov r1.xw, c2.x\n");
    const std::vector<uint32_t> want = {
        0xFFFF0200, 0x0200001F, 0x90000000, 0xA00F0800,                      // dcl_2d s0
        0x0200001F, 0x80000000, 0xB0030000,                                  // dcl t0.xy
        0x03000042, 0x802F0000, 0xB0E40000, 0xA0E40800,                      // texld_pp
        0x02000001, 0x801F0800, 0x81C90000,                                  // mov_sat, negated swizzle
        0x02000001, 0x80090001, 0xA0000002,                                  // mask .xw, replicated .x
        0x0000FFFF};
    EXPECT_EQ(ps, want);

    const std::vector<uint32_t> vs = Assemble(
        "vs_3_0\ndcl_position v0\ndcl_texcoord2 o1.xy\ndcl_cube s1\ndcl_volume s3\nmov o1.xy, v0");
    const std::vector<uint32_t> wantVs = {
        0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80020005, 0xE0030001,
        0x0200001F, 0x98000000, 0xA00F0801, 0x0200001F, 0xA0000000, 0xA00F0803,
        0x02000001, 0xE0030001, 0x90E40000, 0x0000FFFF};
    EXPECT_EQ(vs, wantVs);
}

TEST(ShaderAssembler, RefusesWithTheLineNumber) {
    struct Row {
        const char* text;
        uint32_t line;
    } rows[] = {
        {"ps_2_0\n// comment\nsincos r0, c0", 3},    // not in the table
        {"mov r0, c0", 1},                            // no version first
        {"ps_1_4\nmov r0, c0", 1},                    // unsupported version
        {"ps_2_0\ntex t0", 2},                        // tex is ps_1_1 only
        {"ps_1_1\ntexld r0, t0, s0", 2},              // texld is ps_2_0+
        {"ps_1_1\ndcl_2d s0", 2},                     // no declarations in ps_1_1
        {"vs_1_1\ndcl v0", 2},                        // a vertex input needs a usage
        {"vs_2_0\ndcl_texcoord0 o0", 2},              // outputs are declared from vs_3_0 on
        {"vs_2_0\n\nmov oC0, c0", 3},                 // pixel register in a vertex shader
        {"ps_2_0\nmov r0, c99", 2},                   // out of range
        {"ps_2_0\nmov r0.yx, c0", 2},                 // mask out of order
        {"ps_2_0\nmov r0, c0.xq", 2},                 // bad swizzle
        {"ps_2_0\nmov r0", 2},                        // missing source
        {"ps_2_0\nmov r0, c[a0.x]", 2},               // relative addressing
        {"ps_2_0\ndef c0, 1.0, x, 1.0, 1.0", 2},      // bad number
        {"ps_2_0\ntexld r0, t0, c0", 2},              // not a sampler
        {"vs_2_0\ndcl_bogus0 v0", 2},                 // unknown usage
        {"vs_1_1\nmov_pp r0, v0", 2},                 // _pp is a pixel-shader modifier
    };
    for (const Row& row : rows) {
        // The vector is prefilled so that the empty() check below proves a refusal clears earlier
        // contents rather than leaving them or appending to them.
        std::vector<uint32_t> tokens = {1, 2, 3};
        const AssembleResult r = AssembleShader(row.text, std::strlen(row.text), &tokens);
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_EQ(r.line, row.line) << row.text << "\n" << r.message;
        // rfind with start position 0 can only match at the beginning, so this checks that the
        // message begins with "line N:".
        EXPECT_EQ(r.message.rfind("line " + std::to_string(row.line) + ":", 0), 0u) << r.message;
        EXPECT_TRUE(tokens.empty());
    }
    std::vector<uint32_t> tokens;
    // A source holding only a comment has no version line and is refused. 13 is the exact length
    // of the string: two spaces, ten comment characters and the newline. A null pointer with zero
    // length is refused as well.
    EXPECT_FALSE(AssembleShader("  // nothing\n", 13, &tokens).ok);
    EXPECT_FALSE(AssembleShader(nullptr, 0, &tokens).ok);
}

// Bit n of the mask is set for each sampler sn in use. s0 and s3 give 0x1 + 0x8 = 0x9, "tex t1" in
// ps_1_1 gives 0x2, and s15 gives 0x8000.
TEST(ShaderBytecode, SamplerMasks) {
    struct Row {
        const char* text;
        uint32_t mask;
    } rows[] = {
        {"ps_2_0\ndcl_2d s0\ndcl_cube s3\nmov oC0, c0", 0x9},
        {"vs_3_0\ndcl_position v0\ndcl_2d s2\nmov o0, v0", 0x4},
        {"ps_1_1\ntex t1\nmov r0, t1", 0x2},
        {"ps_3_0\ndcl_texcoord0 v0.xy\ndcl_2d s15\ntexld r0, v0, s15\nmov oC0, r0", 0x8000},
    };
    for (const Row& row : rows) {
        const std::vector<uint32_t> t = Assemble(row.text);
        EXPECT_EQ(GetSamplerMask(t.data(), Bytes(t)), row.mask) << row.text;
    }
}

TEST(ShaderBytecode, VertexInputs) {
    const std::vector<uint32_t> t =
        Assemble("vs_1_1\ndcl_position v0\ndcl_texcoord1 v3\ndcl_color v1\nmov oPos, v0\nmov oD0, v1");
    ShaderInput in[2];
    // Only the first two entries are written, but the return value is the full count of three.
    // Entries follow declaration order: position in v0, then texcoord1 in v3, with color in v1
    // left unwritten.
    ASSERT_EQ(GetVertexInputs(t.data(), Bytes(t), in, 2), 3u);  // counts past the room given
    EXPECT_EQ(in[0].usage, kUsagePosition);
    EXPECT_EQ(in[0].reg, 0);
    EXPECT_EQ(in[1].usage, kUsageTexCoord);
    EXPECT_EQ(in[1].usageIndex, 1);
    EXPECT_EQ(in[1].reg, 3);
    EXPECT_STREQ(UsageName(in[1].usage), "texcoord");

    const std::vector<uint32_t> ps = Assemble("ps_2_0\ndcl t0\nmov oC0, t0");
    // The pixel shader declares only t0, so it has no vertex inputs.
    EXPECT_EQ(GetVertexInputs(ps.data(), Bytes(ps), in, 2), 0u);
}

// Bytecode comes from effect files: the readers stay inside the length they
// are given and treat a stream without its end token as a bad shader.
TEST(ShaderBytecode, DamagedStreamsReadAsBad) {
    const std::vector<uint32_t> good = Assemble("ps_2_0\ndcl_2d s1\nmov oC0, c0");
    const size_t size = Bytes(good);
    // Every length from 0 up to one byte short of the full stream leaves the end token outside the
    // range, so all three readers return 0.
    for (size_t cut = 0; cut < size; ++cut) {
        EXPECT_EQ(GetShaderVersion(good.data(), cut), 0u) << cut;
        EXPECT_EQ(GetShaderSize(good.data(), cut), 0u) << cut;
        EXPECT_EQ(GetSamplerMask(good.data(), cut), 0u) << cut;
    }
    // Whatever follows the end token is not the shader's.
    std::vector<uint32_t> padded = good;
    padded.insert(padded.end(), {0xDEADBEEF, 0x12345678});
    // The reader stops at the first real end token, so the two padding words do not count toward
    // the size.
    EXPECT_EQ(GetShaderSize(padded.data(), Bytes(padded)), size);

    // A raw def value that looks like the end token is not one.
    const std::vector<uint32_t> def = {0xFFFF0101, 0x00000051, 0xA00F0000, 0x0000FFFF, 0, 0, 0, 0x0000FFFF};
    // The reader skips the def's four raw value words as operands, even though one of them equals
    // the end token. The real end is the eighth token, giving 8 × 4 = 32 bytes.
    EXPECT_EQ(GetShaderSize(def.data(), Bytes(def)), Bytes(def));

    // Comments are skipped by their length, and one that runs past the end is bad.
    const std::vector<uint32_t> comment = {0xFFFE0200, 0x0001FFFE, 0x0000FFFF, 0x0000FFFF};
    // The comment word that matches the end token is skipped, so the real end token is the fourth
    // one, giving a size of 16 bytes.
    EXPECT_EQ(GetShaderSize(comment.data(), Bytes(comment)), 16u);
    const std::vector<uint32_t> longComment = {0xFFFE0200, 0x0005FFFE, 0x0000FFFF, 0x0000FFFF};
    // This comment's length runs past the four tokens supplied, so the stream reads as bad.
    EXPECT_EQ(GetShaderSize(longComment.data(), Bytes(longComment)), 0u);

    const std::vector<uint32_t> badCases[] = {
        {0x12345678, 0x0000FFFF},                               // not a version token
        {0xFFFF0400, 0x0000FFFF},                               // unknown major version
        {0xFFFF0200, 0x0F000001, 0x800F0800, 0x0000FFFF},      // instruction longer than the stream
        {0xFFFF0200, 0x800F0800, 0x0000FFFF},                   // parameter where an instruction belongs
    };
    for (const auto& bad : badCases) {
        EXPECT_EQ(GetShaderVersion(bad.data(), Bytes(bad)), 0u);
        EXPECT_EQ(GetShaderSize(bad.data(), Bytes(bad)), 0u);
    }
    // Null data reads as version 0, whatever length is passed.
    EXPECT_EQ(GetShaderVersion(nullptr, 100), 0u);

    // Unaligned bytecode reads the same.
    std::vector<unsigned char> shifted(size + 1);
    // Copying to offset 1 places the stream at an address not aligned for uint32_t, so the readers
    // must accept bytecode at any alignment.
    std::memcpy(shifted.data() + 1, good.data(), size);
    EXPECT_EQ(GetShaderSize(shifted.data() + 1, size), size);
    // 0x2 comes from "dcl_2d s1".
    EXPECT_EQ(GetSamplerMask(shifted.data() + 1, size), 0x2u);
}

// Each row lists only the tokens between the version token and the end token. The vs_1_1
// relative-address row has one token fewer than the vs_2_0 rows, which use the same c[a0.x + n]
// form.
TEST(ShaderAssembler, ArithmeticFlowControlAndRelativeAddressing) {
    const struct {
        const char* text;
        std::vector<uint32_t> tokens;  // after the version token, before the end token
    } rows[] = {
        {"vs_2_0\nmova a0.x, v0.x", {0x0200002E, 0xB0010000, 0x90000000}},
        {"vs_2_0\nmov r0, c[a0.x + 3]", {0x03000001, 0x800F0000, 0xA0E42003, 0xB0000000}},
        {"vs_2_0\nmov r0, c2[a0.y]", {0x03000001, 0x800F0000, 0xA0E42002, 0xB0550000}},
        {"vs_1_1\nmov r0, c[a0.x + 1]", {0x00000001, 0x800F0000, 0xA0E42001}},
        {"vs_2_0\nif_lt r0.x, c0.y", {0x02040029, 0x80000000, 0xA0550000}},
        {"vs_2_0\nadd r0, -r1_abs, c0", {0x03000002, 0x800F0000, 0x8CE40001, 0xA0E40000}},
        {"vs_2_0\nrep i0", {0x01000026, 0xF0E40000}},
        {"vs_2_0\nloop aL, i1", {0x0200001B, 0xF0E40800, 0xF0E40001}},
        {"ps_3_0\ntexldl r0, r1, s0", {0x0300005F, 0x800F0000, 0x80E40001, 0xA0E40800}},
        {"ps_2_0\ntexldp r0, t0, s1", {0x03010042, 0x800F0000, 0xB0E40000, 0xA0E40801}},
        {"ps_2_0\ntexkill r0", {0x01000041, 0x800F0000}},
        {"vs_2_0\ndefi i0, 3, 1, -2, 0", {0x05000030, 0xF00F0000, 3, 1, 0xFFFFFFFE, 0}},
        {"vs_2_0\ndefb b0, true", {0x0200002F, 0xE00F0800, 1}},
        {"ps_2_0\ndp2add r0.x, r1, c0, c1.w", {0x0400005A, 0x80010000, 0x80E40001, 0xA0E40000, 0xA0FF0001}},
    };
    for (const auto& row : rows) {
        std::vector<uint32_t> t = Assemble(row.text);
        // This guards the begin() + 1 / end() - 1 slice, which would be invalid on a vector left
        // empty by a refused assembly.
        ASSERT_GE(t.size(), 2u) << row.text;
        EXPECT_EQ(std::vector<uint32_t>(t.begin() + 1, t.end() - 1), row.tokens) << row.text;
        // Every row's full stream, end token included, must also be accepted by the size reader.
        EXPECT_EQ(GetShaderSize(t.data(), Bytes(t)), Bytes(t)) << row.text;
    }
    const struct {
        const char* text;
        uint32_t line;
    } bad[] = {
        {"vs_2_0\nmov r0, c[a1.x]", 2},   {"vs_2_0\nmov r0, r[a0.x]", 2}, {"vs_1_1\nmov r0, c[a0.y]", 2},
        {"vs_2_0\nif_xx r0.x, c0.x", 2},  {"vs_2_0\nrep c0", 2},          {"vs_2_0\nmova r0, v0", 2},
        {"vs_2_0\ndefb b0, 2", 2},        {"ps_2_0\ntexldl r0, t0, s0", 2}, {"vs_2_0\nmov c0, r0", 2},
    };
    // Every source in this list is refused on its second line, the line after the version.
    for (const auto& row : bad) {
        std::vector<uint32_t> tokens;
        const AssembleResult r = AssembleShader(row.text, std::strlen(row.text), &tokens);
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_EQ(r.line, row.line) << row.text << ": " << r.message;
    }
}
