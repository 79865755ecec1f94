// The effect writer's text description: leaf values and the shader files
// it assembles.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/support/TempDir.h"
#include "effect/EffectWriter.h"

namespace ew = effectwriter;

namespace {

// The initial words of the description's first parameter.
std::vector<uint32_t> InitOf(const std::string& text) {
    ew::Description d;
    std::string error;
    EXPECT_TRUE(ew::ParseDescription(text, &d, &error)) << error;
    return d.params.empty() ? std::vector<uint32_t>() : d.params[0].init;
}

uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

}  // namespace

// In a float leaf every decimal number is a float, with or without a
// point; "0x" words are raw bits. Other leaves keep integers.
TEST(EffectText, FloatLeavesTakeIntegersAsFloats) {
    EXPECT_EQ(InitOf("param c 3 1 4 = 1 0 -2 0x3F800000\n"),
              (std::vector<uint32_t>{Bits(1.0f), Bits(0.0f), Bits(-2.0f), 0x3F800000u}));
    EXPECT_EQ(InitOf("param c 3 1 2 0x800 = 0.5 3\n"), (std::vector<uint32_t>{Bits(0.5f), Bits(3.0f)}));
    EXPECT_EQ(InitOf("param n 2 1 2 = 1 0x10\n"), (std::vector<uint32_t>{1u, 16u}));
    EXPECT_EQ(InitOf("param n 2 1 1 = 1.5\n"), (std::vector<uint32_t>{Bits(1.5f)}));
    ew::Description d;
    std::string error;
    EXPECT_FALSE(ew::ParseDescription("param c 3 1 1 = 1x\n", &d, &error));
    EXPECT_EQ(error.rfind("line 1", 0), 0u) << error;
}

// A shader file that does not assemble fails the description, naming the
// file and the line in it.
TEST(EffectText, ShaderErrorsNameTheFileAndLine) {
    testsupport::TempDir dir;
    ASSERT_FALSE(dir.name.empty());
    const std::filesystem::path folder = dir.Abs();
    std::ofstream(folder / "bad.psa") << "ps_3_0\nmov oC0, c0\nfrobnicate r0, c0\n";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    ew::Description d;
    std::string error;
    const bool parsed = ew::ParseDescription("# one shader\nshader pixel bad.psa\n", &d, &error);
    std::filesystem::current_path(previous);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error.rfind("line 2: shader bad.psa: line 3", 0), 0u) << error;
}

// Errors found when a parsed description is built name the line of the
// item they concern.
TEST(EffectText, BuildErrorsNameTheItemsLine) {
    std::string big = "struct s\n";
    for (const char* name : {"a", "b", "c", "d", "e"}) big += std::string("array ") + name + " 255\nparam m 3 4 4\nend\n";
    big += "end\n";
    const struct {
        std::string text;
        const char* error;
    } rows[] = {
        {"param a 3 1 1\n\ntechnique t 1 @b\n", "line 3: no parameter b"},
        {"# states\nstate effect 1 3=$0:5\n", "line 2: no object-list entry 0:5"},
        {"texture tex\nbinding definition @tex @nope\n", "line 2: no parameter nope"},
        {big, "line 15: table 0 larger than 65532 bytes"},
    };
    for (const auto& row : rows) {
        ew::Description d;
        std::string error;
        ASSERT_TRUE(ew::ParseDescription(row.text, &d, &error)) << row.text << " -> " << error;
        const ew::Result r = ew::BuildEffect(d);
        EXPECT_FALSE(r.ok) << row.text;
        EXPECT_EQ(r.error.rfind(row.error, 0), 0u) << row.text << " -> " << r.error;
    }
}

// A description of an effect the engine would refuse when it loads the file
// or draws with it is refused, naming the line of the item at fault.
TEST(EffectText, EffectsTheEngineRefusesAreRefusedWithTheirLine) {
    testsupport::TempDir dir;
    ASSERT_FALSE(dir.name.empty());
    const std::filesystem::path folder = dir.Abs();
    std::ofstream(folder / "v.vsa") << "vs_2_0\ndcl_position v0\nmov oPos, v0\n";
    std::ofstream(folder / "p.psa") << "ps_2_0\nmov oC0, c0\n";
    std::ofstream(folder / "undeclared.psa") << "ps_2_0\nmov oC0, t0\n";
    const struct {
        const char* text;
        const char* error;            // empty: built
        const char* before = nullptr;  // an effect loaded before it into the same pool
    } rows[] = {
        {"shader vertex v.vsa\nshader pixel p.psa\ntechnique t 7 1 2 18\n", ""},
        // The technique names pixel shader 2; its line is missing.
        {"shader vertex v.vsa\n\ntechnique t 7 1 2 18\n", "line 3: the engine refuses technique t: a state program names a shader"},
        {"shader vertex v.vsa\nshader pixel undeclared.psa\ntechnique t 7 1 2 18\n",
         "line 2: shader undeclared.psa is refused by the device: input register"},
        // Two registers copied from each of the two elements: the second copy
        // reads past the array's end.
        {"array list 2\nparam e 3 1 4\nend\nshader vertex v.vsa\nshader pixel p.psa\n"
         "technique t 7 1 2 15 0 4 8 18 7 @list 7 @list.1 15\n",
         "line 6: the engine refuses technique t: a constant program reads outside its table"},
        // A global declared again, here or by an effect loaded before, with
        // another array size or another shape.
        {"table global\nparam g 3 1 4\nparam g 3 1 2\n",
         "line 3: the engine refuses global g: a global parameter declared with another size or shape"},
        {"table global\narray lights 1\nparam e 3 1 4\nend\n",
         "line 2: the engine refuses global lights: a global parameter declared with another size or shape",
         "table global\nparam other 3 1 4\narray lights 4\nparam e 3 1 4\nend\n"},
        {"table global\nparam lights 3 1 4\n",
         "line 2: the engine refuses global lights: a global parameter declared with another size or shape",
         "table global\narray lights 1\nparam e 3 1 4\nend\n"},
        {"table global\narray lights 4\nparam e 3 1 4\nend\nparam mine 3 1 4\n", "",
         "table global\nparam other 3 1 4\narray lights 4\nparam e 3 1 4\nend\n"},
    };
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    for (const auto& row : rows) {
        ew::Description d;
        std::string error;
        ASSERT_TRUE(ew::ParseDescription(row.text, &d, &error)) << row.text << " -> " << error;
        if (row.before) {
            ew::Description before;
            ASSERT_TRUE(ew::ParseDescription(row.before, &before, &error)) << row.before << " -> " << error;
            for (const ew::Param& p : before.params)
                if (p.table == ew::kGlobal) d.earlierGlobals.push_back(p);
        }
        const ew::Result r = ew::BuildEffect(d);
        EXPECT_EQ(r.ok, !*row.error) << row.text << " -> " << r.error;
        EXPECT_EQ(r.error.rfind(row.error, 0), 0u) << row.text << " -> " << r.error;
    }
    std::filesystem::current_path(previous);
}
