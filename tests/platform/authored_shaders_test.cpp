// Every shader written for the engine's effects (data/effects/*.vsa, *.psa)
// assembles into bytecode the readers accept, with the version its text
// names, its size and the samplers and inputs it declares, and the
// software backend can run it, compiled and interpreted alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/shader/ShaderBytecode.h"
#include "platform/gpu/soft/ShaderJit.h"
#include "platform/gpu/soft/ShaderMachine.h"
#include "platform/gpu/soft/ShaderProgram.h"

namespace fs = std::filesystem;
namespace shader = platform::gpu::shader;

namespace {

fs::path EffectsFolder() {
    const char* dir = std::getenv("FE_SOURCE_DIR");
    return dir ? fs::path(dir) / "data" / "effects" : fs::path();
}

// What the text itself says, read line by line with comments removed: the
// version token, the samplers of its sampler declarations, how many input
// registers it declares and how many lines are instructions.
struct TextFacts {
    uint32_t version = 0;
    uint32_t samplers = 0;
    uint32_t inputs = 0;
    uint32_t instructions = 0;
};

TextFacts ReadFacts(const std::string& text) {
    TextFacts f;
    std::istringstream lines(text);
    const std::regex version(R"(^(vs|ps)_(\d)_(\d)$)");
    const std::regex sampler(R"(^dcl_(2d|cube|volume)\s+s(\d+)$)");
    const std::regex input(R"(^dcl\w*\s+v\d+(\.\w+)?$)");
    for (std::string line; std::getline(lines, line);) {
        for (const char* c : {"//", ";"})
            if (const size_t at = line.find(c); at != std::string::npos) line.resize(at);
        line = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
        if (line.empty()) continue;
        std::smatch m;
        if (std::regex_match(line, m, version)) {
            f.version = (m[1] == "vs" ? 0xFFFE0000u : 0xFFFF0000u) | std::stoul(m[2]) << 8 | std::stoul(m[3]);
        } else if (std::regex_match(line, m, sampler)) {
            f.samplers |= 1u << std::stoul(m[2]);
        } else if (std::regex_match(line, input)) {
            ++f.inputs;
        } else if (line.rfind("dcl", 0) != 0) {
            ++f.instructions;
        }
    }
    return f;
}

#if !FE_SANITIZE && !FE_TSAN
namespace soft = platform::gpu::soft;

// Samples give a colour made from the coordinate and the sampler.
class CoordSampler : public soft::ShaderSampler {
public:
    void Sample(uint32_t sampler, const soft::LaneVec& coord, soft::SampleKind, uint32_t active, soft::LaneVec* out) override {
        for (uint32_t l = 0; l < soft::kLanes; ++l)
            if (active >> l & 1)
                for (int k = 0; k < 4; ++k) out->c[k][l] = coord.c[(k + sampler) % 4][l] * 0.5f + 0.25f;
    }
};

bool WithinUlp(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return (ia < 0) == (ib < 0) && std::abs(static_cast<int64_t>(ia) - ib) <= 1;
}

// The program compiled and interpreted over the same inputs and constants:
// every output of every lane within one unit in the last place.
void CompareCompiledWithInterpreted(const soft::ShaderProgram& program) {
    soft::ShaderConstants constants;
    for (uint32_t r = 0; r < soft::kMaxFloatConstants; ++r)
        for (int k = 0; k < 4; ++k) constants.f[r][k] = std::sin(static_cast<float>(r * 4 + k)) * 2.0f;
    for (uint32_t r = 0; r < soft::kMaxIntConstants; ++r) constants.i[r][0] = 3, constants.i[r][1] = 1, constants.i[r][2] = 1;
    for (uint32_t r = 0; r < soft::kMaxBoolConstants; ++r) constants.b[r] = r % 2 == 0;
    soft::ShaderMachine machine[2];
    CoordSampler sampler;
    uint32_t killed[2];
    for (int m = 0; m < 2; ++m) {
        soft::SetShaderJitEnabled(m == 0);
        machine[m].Bind(&program, constants, &sampler);
        EXPECT_EQ(machine[m].IsCompiled(), m == 0 && soft::ShaderJitEnabled());
        for (uint32_t slot = 0; slot < soft::kInputSlots; ++slot)
            for (int k = 0; k < 4; ++k)
                for (uint32_t l = 0; l < soft::kLanes; ++l)
                    machine[m].Input(slot).c[k][l] = std::cos(static_cast<float>(slot * 37 + k * 11 + l)) * 1.5f;
        killed[m] = machine[m].Run(soft::kAllLanes);
    }
    soft::SetShaderJitEnabled(true);
    EXPECT_EQ(killed[0], killed[1]);
    for (uint32_t slot = 0; slot < soft::kOutputSlots; ++slot)
        for (int k = 0; k < 4; ++k)
            for (uint32_t l = 0; l < soft::kLanes; ++l)
                EXPECT_TRUE(WithinUlp(machine[0].Output(slot).c[k][l], machine[1].Output(slot).c[k][l]))
                    << "output " << slot << "." << k << " lane " << l << ": compiled " << machine[0].Output(slot).c[k][l]
                    << ", interpreted " << machine[1].Output(slot).c[k][l];
}
#endif

}  // namespace

TEST(AuthoredShaders, AssembleIntoBytecodeTheReadersAccept) {
    const fs::path folder = EffectsFolder();
    if (folder.empty()) GTEST_SKIP() << "FE_SOURCE_DIR not set";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    int seen = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".vsa" && ext != ".psa") continue;
        ++seen;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        const std::string text = body.str();
        const TextFacts facts = ReadFacts(text);
        EXPECT_EQ(facts.version >> 16, ext == ".vsa" ? 0xFFFEu : 0xFFFFu) << "the version names the wrong stage";
        EXPECT_GT(facts.instructions, 0u) << "a shader without instructions";

        std::vector<uint32_t> tokens;
        const shader::AssembleResult r = shader::AssembleShader(text.data(), text.size(), &tokens);
        ASSERT_TRUE(r.ok) << r.message;
        const size_t bytes = tokens.size() * 4;
        EXPECT_EQ(shader::GetShaderVersion(tokens.data(), bytes), facts.version);
        EXPECT_EQ(shader::GetShaderSize(tokens.data(), bytes), bytes);
        EXPECT_EQ(shader::GetSamplerMask(tokens.data(), bytes), facts.samplers);
        if (ext == ".vsa") {
            EXPECT_EQ(shader::GetVertexInputs(tokens.data(), bytes, nullptr, 0), facts.inputs);
        }

        platform::gpu::soft::ShaderProgram program;
        std::string error;
        EXPECT_TRUE(platform::gpu::soft::DecodeShader(tokens.data(), bytes, &program, &error)) << error;
        EXPECT_EQ(program.samplerMask, facts.samplers);
        // Compiled code is not instrumented by the sanitizers, so there the
        // comparison (48 compiles) would only add time.
#if !FE_SANITIZE && !FE_TSAN
        CompareCompiledWithInterpreted(program);
#endif
    }
    EXPECT_GT(seen, 0) << "no shader files in " << folder;
}
