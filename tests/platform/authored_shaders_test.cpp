// Every shader written for the engine's effects (data/effects/*.vsa, *.psa)
// assembles into bytecode the readers accept, with the version its text
// names, its size and the samplers and inputs it declares, and the
// software backend can run it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/gpu/shader/ShaderBytecode.h"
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
    }
    EXPECT_GT(seen, 0) << "no shader files in " << folder;
}
