// The application's own effect files for tests: built by the effect writer
// from their descriptions in data/effects/ and written where the renderers
// open them, below the working folder; and fixed-seed byte mutations of
// them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"

namespace apptest {

// data/effects/<name>.fxd built.
inline std::vector<uint8_t> BuildDataEffect(const std::string& name) {
    namespace ew = effectwriter;
    const std::string text = testsupport::ReadFileText(std::string(FE_EFFECTS_DIR) + "/" + name + ".fxd");
    const std::filesystem::path back = std::filesystem::current_path();
    std::filesystem::current_path(FE_EFFECTS_DIR);  // shader files are named from there
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription(text, &d, &error);
    std::filesystem::current_path(back);
    EXPECT_TRUE(parsed) << error;
    ew::Result r = ew::BuildEffect(d);
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
}

// Written as effects/binaries/win32/bv2_<name>.fxb below the working folder.
inline void WriteAppEffect(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories("effects/binaries/win32");
    testsupport::WriteFileBytes("effects/binaries/win32/bv2_" + name + ".fxb", bytes.data(), bytes.size());
}

// A copy with a few bytes replaced, truncated or left whole by the seed.
inline std::vector<uint8_t> Mutate(const std::vector<uint8_t>& bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out = bytes;
    if (out.empty()) return out;
    const uint32_t edits = 1 + random() % 8;
    for (uint32_t i = 0; i < edits; ++i) out[random() % out.size()] = uint8_t(random());
    if (random() % 4 == 0) out.resize(random() % out.size());
    return out;
}

}  // namespace apptest
