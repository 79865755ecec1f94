// f3dx effect files and archives built with the effect writer: globals
// shared between files, placement, strings, shader chunks, archives and
// the checks that refuse damaged files.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/file/fFileSystem.h"
#include "render/f3d/f3dShader.h"
#include "render/f3dx/f3dxEffectArchive.h"
#include "render/support/EffectFixture.h"

namespace {

// The sampler declaration on s1 is what gives the pixel chunks built from this text a sampler mask
// of 0x2 (bit 1) in the shader tests below.
const char* kPixelS1 = "ps_2_0\ndcl_2d s1\ndcl t0\ntexld r0, t0, s1\nmov oC0, r0\n";
const char* kVertex = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";

class EffectFileTest : public EffectFixture {
protected:
    // The file system is brought up once for the whole suite, so every test here may rely on it;
    // the archive test writes and reads real files.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }

    // A null load that was reported.
    void ExpectRefused(const std::vector<uint8_t>& bytes, const char* what) {
        // The report count is sampled before the load, so a report raised by any earlier step
        // cannot satisfy the later check.
        const int before = m_reports.count;
        f3dxEffect* e = Load(bytes);
        EXPECT_EQ(e, nullptr) << what;
        // A wrongly accepted file is released so that a failing case does not also leak an effect
        // into the pool and upset later cases in the same loop.
        if (e) e->Release();
        EXPECT_GT(m_reports.count, before) << what;
    }
    uint32_t GlobalWord(const char* name) {
        // The global is assumed to exist: FindGlobal's result is used without a null check, so
        // callers pass only names that were placed.
        f3dxParameter* g = m_pool->FindGlobal(static_cast<uint16_t>(m_pool->FindName(name)));
        uint32_t v;
        // Only the first 32-bit word of the global is read, straight from the pool's shared block
        // at the offset carried in the descriptor's location.
        std::memcpy(&v, m_pool->GetGlobalData() + f3dxLocationOffset(g->location), 4);
        return v;
    }
};

ew::Description SharedGlobalFile(bool otherGlobalFirst) {
    ew::Description d;
    d.params = {ew::Leaf("local", 3, 1, 4)};
    // Putting "other" first changes this file's own global order, so its idea of where
    // viewPosition sits no longer matches the pool's and the loader has to relocate it.
    if (otherGlobalFirst) d.params.push_back(ew::InTable(ew::Leaf("other", 3, 4, 4), ew::kGlobal));
    // The global carries flag 0x800 and the initial value 7 that later tests read back through
    // GlobalWord.
    d.params.push_back(ew::InTable(ew::WithInit(ew::Leaf("viewPosition", 3, 1, 4, 0x800), {7, 0, 0, 0}), ew::kGlobal));
    // A constant-program operand naming the global.
    d.techniques = {{"main", {ew::W(12), ew::W(0), ew::W(1), ew::W(6), ew::L("viewPosition"), ew::W(15), ew::W(18)}}};
    return d;
}

TEST_F(EffectFileTest, TwoFilesShareAGlobalAndTheSecondIsRelocated) {
    f3dxEffect* a = Load(SharedGlobalFile(false), true);
    ASSERT_NE(a, nullptr);
    ew::Description second = SharedGlobalFile(true);
    // params[2] is viewPosition, because "other" was inserted between "local" and it; OR-ing
    // 0x1000 makes the second file disagree on flags so the merge can be seen.
    second.params[2].flags |= 0x1000;
    f3dxEffect* b = Load(second, true);
    ASSERT_NE(b, nullptr);
    const f3dxParameter* ga = a->FindParameter(nullptr, "viewPosition", true);
    const f3dxParameter* gb = b->FindParameter(nullptr, "viewPosition", true);
    ASSERT_NE(ga, nullptr);
    // Both effects must resolve to the very same descriptor pointer, not merely equal ones.
    EXPECT_EQ(ga, gb);
    EXPECT_EQ(ga->flags & 0x1800, 0x1800);  // flags merged into the shared descriptor
    EXPECT_EQ(GlobalWord("viewPosition"), 7u);  // the first file's initial value
    const uint32_t value[4] = {1, 2, 3, 4};
    b->SetValue(gb, value);
    // A write through b is seen through a, proving both use one storage word in the pool's block.
    EXPECT_EQ(std::memcmp(a->GetWord(ga->location), value, 16), 0);
    // Both programs name the shared location: the operand is the 5th word of the technique program.
    const f3dxEffectDefinition* da = a->GetDefinition();
    const f3dxEffectDefinition* db = b->GetDefinition();
    // Each loaded definition's program operand is rewritten to the pool's location, even in the
    // second file where the file's own layout differed.
    EXPECT_EQ(da->program[da->program[0] + 4], ga->location);
    EXPECT_EQ(db->program[db->program[0] + 4], ga->location);
    // "other" was given a fresh slot and did not take the place that viewPosition already holds.
    EXPECT_NE(f3dxLocationOffset(b->FindParameter(nullptr, "other", true)->location), f3dxLocationOffset(ga->location));
    a->Release();
    b->Release();
}

TEST_F(EffectFileTest, AGlobalRedeclaredWithAnotherShapeIsRefused) {
    f3dxEffect* a = Load(SharedGlobalFile(false), true);
    ASSERT_NE(a, nullptr);
    const f3dxParameter* g = a->FindParameter(nullptr, "viewPosition", true);
    const f3dxParameter before = *g;
    // The global cursor is captured so each refusal can be shown not to have reserved any global
    // space.
    const uint32_t cursor = m_pool->GetGlobalCursor();
    struct Case {
        const char* what;
        ew::Param param;
    } cases[] = {
        {"two columns", ew::Leaf("viewPosition", 3, 1, 2)},
        {"another type", ew::Leaf("viewPosition", 4, 1, 4)},
        {"a structure", ew::Struct("viewPosition", {ew::Leaf("x", 3, 1, 4)})},
        {"another size", [] { ew::Param p = ew::Leaf("viewPosition", 3, 1, 4); p.size = 32; return p; }()},
    };
    // Each case redeclares viewPosition with one property changed; all must be refused with the
    // pool's existing global left exactly as the first file placed it.
    for (const Case& c : cases) {
        ew::Description d;
        d.params = {ew::InTable(c.param, ew::kGlobal)};
        // Setting an extra flag lets the check on g->flags show that a refused file does not merge
        // its flags into the shared descriptor.
        d.params[0].flags |= 0x4000;
        ExpectRefused(Build(d), c.what);
        EXPECT_EQ(g->flags, before.flags) << c.what;
        EXPECT_EQ(g->size, before.size) << c.what;
        EXPECT_EQ(GlobalWord("viewPosition"), 7u) << c.what;
        EXPECT_EQ(m_pool->GetGlobalCursor(), cursor) << c.what;
    }
    a->Release();
}

TEST_F(EffectFileTest, GlobalsAreAlignedBySize) {
    ew::Description d;
    // Sizes are 4, 12, 8 and 4 bytes (one row of 1, 3, 2 and 1 columns), chosen so alignment and
    // packing both show.
    d.params = {ew::InTable(ew::Leaf("a4", 3, 1, 1), ew::kGlobal), ew::InTable(ew::Leaf("b12", 3, 1, 3), ew::kGlobal),
                ew::InTable(ew::Leaf("c8", 3, 1, 2), ew::kGlobal), ew::InTable(ew::Leaf("d4", 3, 1, 1), ew::kGlobal)};
    f3dxEffect* e = Load(d, true);
    ASSERT_NE(e, nullptr);
    const struct {
        const char* name;
        uint32_t offset;
    } expected[] = {{"a4", 0}, {"b12", 16}, {"c8", 32}, {"d4", 40}};
    for (const auto& x : expected) {
        const f3dxParameter* p = e->FindParameter(nullptr, x.name, true);
        ASSERT_NE(p, nullptr) << x.name;
        EXPECT_EQ(f3dxLocationOffset(p->location), x.offset) << x.name;
    }
    EXPECT_EQ(m_pool->GetGlobalCursor(), 44u);
    e->Release();
}

TEST_F(EffectFileTest, StringsArePaddedToTheNextMultipleOfFour) {
    ew::Description d;
    // Name lengths 3, 4 and 1 straddle the padding boundary.
    d.params = {ew::Leaf("abc", 3, 1, 1), ew::Leaf("abcd", 3, 1, 1), ew::Leaf("x", 3, 1, 1)};
    ew::Result r = ew::BuildEffect(d);
    ASSERT_TRUE(r.ok);
    const auto& s = r.layout.stringOffsets;  // "", "abc", "abcd", "x"
    ASSERT_EQ(s.size(), 4u);
    // With its terminator, a 3-character name takes 4 bytes and stays 4; "abcd" takes 5 and rounds
    // up to 8; the first entry also occupies 4.
    EXPECT_EQ(s[1] - s[0], 4u);
    EXPECT_EQ(s[2] - s[1], 4u);
    EXPECT_EQ(s[3] - s[2], 8u);
    f3dxEffect* e = Load(r.bytes);
    ASSERT_NE(e, nullptr);
    // Lookups still succeed after padding, so the loader finds names at the padded offsets the
    // writer produced.
    for (const char* name : {"abc", "abcd", "x"}) EXPECT_NE(e->FindParameter(nullptr, name, false), nullptr) << name;
    e->Release();
}

TEST_F(EffectFileTest, ShaderChunksInEitherByteOrderReachTheDevice) {
    ew::Description d;
    // The three chunks mix both values of the third field and one carries a nonzero last field;
    // the vertex shader lists one input semantic.
    d.shaders = {{kVertex, 2, true, {"position0"}, 0}, {kPixelS1, 1, false, {}, 0}, {kPixelS1, 1, true, {}, 0x99}};
    ew::Result r = ew::BuildEffect(d);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(f3dxShaderChunk::Size(r.bytes.data() + r.layout.chunkOffsets[0]),
              r.layout.chunkOffsets[1] - r.layout.chunkOffsets[0]);
    EXPECT_EQ(f3dxShaderChunk::Size(nullptr), 0u);
    // Both a null pointer and a pointer to the file's start give size 0 rather than garbage.
    EXPECT_EQ(f3dxShaderChunk::Size(r.bytes.data()), 0u);  // a file header is not a chunk
    f3dxEffect* e = Load(r.bytes);
    ASSERT_NE(e, nullptr);
    const f3dxEffectDefinition* def = e->GetDefinition();
    ASSERT_EQ(def->shaderCount, 3u);
    // Shader indices start at 1; index 0 yields null, so shaderCount 3 means indices 1 to 3.
    EXPECT_EQ(def->GetShader(0), nullptr);
    ASSERT_NE(def->GetShader(1), nullptr);
    EXPECT_EQ(def->GetShader(1)->GetKind(), kf3dShaderVertex);
    for (uint32_t i : {2u, 3u}) {
        ASSERT_NE(def->GetShader(i), nullptr);
        EXPECT_EQ(def->GetShader(i)->GetKind(), kf3dShaderPixel);
        // Both pixel chunks come from the same s1 text, so however each chunk is stored they
        // decode to the same sampler mask.
        EXPECT_EQ(def->GetShader(i)->GetSamplerMask(), 0x2u);
    }
    e->Release();
}

TEST_F(EffectFileTest, RefusedFilesGiveNullAndKeepPlacedGlobals) {
    ew::Description good;
    good.params = {ew::Leaf("p", 3, 1, 4)};
    const std::vector<uint8_t> bytes = Build(good);
    struct Patch {
        const char* what;
        uint32_t at;
        uint16_t value;
    } patches[] = {{"first magic", 0, 0x010B}, {"second magic", 6, 0x6634}, {"version 2", 12, 2}, {"version 0", 12, 0}};
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = bytes;
        // Each patch overwrites two bytes of a copy of a known-good file, so the one changed field
        // is the only reason for refusal.
        std::memcpy(&bad[p.at], &p.value, 2);
        ExpectRefused(bad, p.what);
    }
    // More than 65535 names in the pool.
    ew::Description many, more;
    // 40000 names fit; adding the 30000 from the next file pushes the pool's total past 65535.
    for (int i = 0; i < 40000; ++i) many.extraStrings.push_back("n" + std::to_string(i));
    for (int i = 0; i < 30000; ++i) more.extraStrings.push_back("m" + std::to_string(i));
    f3dxEffect* first = Load(many);
    ASSERT_NE(first, nullptr);
    first->Release();
    ExpectRefused(Build(more), "too many names");
    // The names interned before the refusal stay in the pool; the count is above the limit even
    // though the file that crossed it was refused.
    EXPECT_GT(m_pool->GetNameCount(), 65535u);

    // A full global block: the first global stays placed.
    m_pool->Release();
    // A fresh pool with a 32-byte global block: "small" (4 bytes) fits, "large" (one row per 16
    // bytes, 64 bytes) cannot.
    m_pool = f3dxEffectPool::Create(m_device, 32);
    ASSERT_NE(m_pool, nullptr);
    ew::Description full;
    full.params = {ew::InTable(ew::WithInit(ew::Leaf("small", 3, 1, 1), {5}), ew::kGlobal),
                   ew::InTable(ew::Leaf("large", 3, 4, 4), ew::kGlobal)};
    ExpectRefused(Build(full), "full global block");
    // Globals placed before the failing one stay placed, keeping their initial value 5, while the
    // effect itself is not created.
    ASSERT_GE(m_pool->FindName("small"), 0);
    EXPECT_NE(m_pool->FindGlobal(static_cast<uint16_t>(m_pool->FindName("small"))), nullptr);
    EXPECT_EQ(GlobalWord("small"), 5u);
    EXPECT_EQ(m_pool->FindGlobal(static_cast<uint16_t>(m_pool->FindName("large"))), nullptr);
    // No effect remains in the pool, so the refused file left no half-built effect behind.
    EXPECT_EQ(m_pool->GetEffectCount(), 0u);
}

TEST_F(EffectFileTest, TruncatedFilesAreRefusedAtEveryLength) {
    ew::Description d = SharedGlobalFile(true);
    // The structure, object array, state object, binding, keys and shader chunk make the file
    // touch every table the loader reads, so each cut lands in some section.
    d.params.push_back(ew::Struct("s", {ew::Leaf("a", 3, 1, 1), ew::Array("maps", 2, ew::Texture("m"))}));
    d.stateObjects = {{ew::kEffect, 1, {{7, ew::L("local")}}}};
    d.bindings = {{ew::kDefinition, ew::L("s.maps.0"), ew::S(0, 0)}};
    d.keys = {1, -1};
    d.shaders = {{kPixelS1, 1, false, {"texcoord0"}, 0}};
    const std::vector<uint8_t> bytes = Build(d);
    // The uncut file must load first; otherwise every refusal below could come from the file
    // itself.
    f3dxEffect* whole = Load(bytes, true);
    ASSERT_NE(whole, nullptr);
    whole->Release();
    // Every prefix length from 0 to one byte short is tried, and each must both fail to load and
    // raise a report.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        const int before = m_reports.count;
        f3dxEffect* e = Load(cut, true);
        // The last chunk's tail is the only part whose loss is seen by the device, not the loader.
        if (e) {
            e->Release();
            ADD_FAILURE() << "a file cut to " << n << " of " << bytes.size() << " bytes loaded";
        }
        EXPECT_GT(m_reports.count, before) << n;
    }
}

TEST_F(EffectFileTest, DescriptorsThatReachOutsideTheirTablesAreRefused) {
    ew::Description d;
    d.params = {ew::Leaf("v", 3, 1, 4), ew::Array("maps", 2, ew::Texture("m"))};
    ew::Result r = ew::BuildEffect(d);
    // The unpatched file loads, so each refusal below comes from its single patch.
    ASSERT_TRUE(r.ok);
    f3dxEffect* e = Load(r.bytes);
    ASSERT_NE(e, nullptr);
    e->Release();
    // Patches at records + n hit fields of the first parameter record; the rest are at fixed
    // offsets in the file header.
    const uint32_t records = r.layout.records;
    struct Patch {
        const char* what;
        uint32_t at;
        uint16_t value;
    } patches[] = {
        {"location past the table", records + 0, 0x0100},
        {"table 3", records + 0, 3},
        {"four rows where one fits", records + 6, static_cast<uint16_t>((3 << 1) | (3 << 5) | (3 << 7))},
        {"object array longer than its slots", records + 14, static_cast<uint16_t>(1 | (9 << 2))},
        {"name outside the strings", records + 2, 999},
        {"more local records than the file", 18, 7},
        {"listed counts", 20, 5},
        {"records offset past the end", 68, 0xF000},
        {"program longer than the file", 28, 0x7000},
        {"technique table outside the program", 24, 3},
        {"shader count without chunks", 32, 2},
        {"shared shaders without an archive", 32, 0xFFFF},
        {"initial data larger than its block", 54, 0x200},
    };
    // Each patch is applied alone to a fresh copy of the good bytes.
    for (const Patch& p : patches) {
        std::vector<uint8_t> bad = r.bytes;
        std::memcpy(&bad[p.at], &p.value, 2);
        ExpectRefused(bad, p.what);
    }
}

TEST_F(EffectFileTest, ObjectSlotsFromTheFileAreCleared) {
    ew::Description d;
    // Both parameters start with the same nonzero word in the file; only the texture slot is
    // zeroed on load, while the value leaf keeps it.
    d.params = {ew::WithInit(ew::Texture("t"), {0x00100001u}), ew::Leaf("v", 3, 1, 1)};
    d.params[1].init = {0x00100001u};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e->GetWord(e->FindParameter(nullptr, "t", false)->location), 0u);
    EXPECT_EQ(*e->GetWord(e->FindParameter(nullptr, "v", false)->location), 0x00100001u);
    e->Release();
}

// The sink records every entry in archive order, including entries whose effect is null, and takes
// ownership of the effects it receives.
struct Collect : f3dxEffectArchiveSink {
    std::vector<std::pair<std::string, f3dxEffect*>> got;
    void Add(const char* name, f3dxEffect* effect) override { got.emplace_back(name, effect); }
};

TEST_F(EffectFileTest, ArchivesHandEveryEntryToTheSink) {
    ew::Description withShared;
    withShared.params = {ew::Leaf("p", 3, 1, 1)};
    withShared.sharedShaders = true;
    withShared.listGlobals = true;
    withShared.params.push_back(ew::InTable(ew::Leaf("g", 3, 1, 1), ew::kGlobal));
    // Two archive-level shaders are shared by both entries; the middle entry has no bytes at all.
    ew::Result archive = ew::BuildArchive({{kVertex, 2, false, {}, 0}, {kPixelS1, 1, false, {}, 0}},
                                          {{"first", Build(withShared)}, {"empty", {}}, {"second", Build(withShared)}});
    ASSERT_TRUE(archive.ok);
    const std::string path = m_home + "/effects.f3dxa";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.bytes.data()),
                                                 static_cast<std::streamsize>(archive.bytes.size()));
    Collect sink;
    ASSERT_TRUE(f3dxEffectArchive::Load(m_pool, path.c_str(), &sink));
    ASSERT_EQ(sink.got.size(), 3u);
    EXPECT_EQ(sink.got[0].first, "first");
    EXPECT_EQ(sink.got[1].first, "empty");
    // An empty entry is still handed to the sink, with a null effect, rather than skipped or
    // failing the archive.
    EXPECT_EQ(sink.got[1].second, nullptr);
    ASSERT_NE(sink.got[0].second, nullptr);
    ASSERT_NE(sink.got[2].second, nullptr);
    const f3dxEffectDefinition* def = sink.got[0].second->GetDefinition();
    EXPECT_EQ(def->shaderCount, 2u);
    ASSERT_NE(def->GetShader(2), nullptr);
    EXPECT_EQ(def->GetShader(2)->GetSamplerMask(), 0x2u);
    // The count is three: the archive's shared list holds one and each of the two loaded
    // definitions holds one.
    EXPECT_EQ(def->GetShader(2)->GetRefCount(), 3u);  // the shared list's and one per definition
    EXPECT_NE(sink.got[0].second->FindParameter(nullptr, "g", true), nullptr);  // field 62 lists globals
    // Every non-null effect handed over must be released here, as the sink does not release them.
    for (auto& [name, effect] : sink.got)
        if (effect) effect->Release();

    Collect none;
    EXPECT_FALSE(f3dxEffectArchive::Load(m_pool, (m_home + "/missing.f3dxa").c_str(), &none));
    std::vector<uint8_t> damaged = archive.bytes;
    const uint32_t huge = 0x10000;
    // Writing a 32-bit entry count of 0x10000 at offset 16 claims more entries than the bytes can
    // hold, so SetBytes must fail.
    std::memcpy(&damaged[16], &huge, 4);  // more entries than the file holds
    f3dxEffectArchive a;
    EXPECT_FALSE(a.SetBytes(damaged.data(), static_cast<uint32_t>(damaged.size())));
    // The missing-file load handed nothing to its sink.
    EXPECT_TRUE(none.got.empty());
}

TEST_F(EffectFileTest, TheCommandBuildsFromATextDescription) {
    // Each line maps to one part of a description: tables, params with optional flags and initial
    // values, nested structs and arrays closed by end, states, bindings, a technique program, keys
    // and listglobals.
    const char* text =
        "table effect\n"
        "param colour 3 1 4 0x800 = 1.0 0.5 0.25 1.0\n"
        "struct light\n  param range 3 1 1\n  array maps 2\n    texture m\n  end\nend\n"
        "table global\nparam time 3 1 1 = 2.5\n"
        "state effect 1 7=@colour\nbinding effect @light.maps.0 $0:0\n"
        "technique main 7 0 0 10 0 1 6 @time 15 18\nkey 3\nlistglobals\n";
    ew::Description d;
    std::string error;
    ASSERT_TRUE(ew::ParseDescription(text, &d, &error)) << error;
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    const f3dxParameter* light = e->FindParameter(nullptr, "light", false);
    ASSERT_NE(light, nullptr);
    EXPECT_NE(e->FindParameter(light, "maps", false), nullptr);
    float colour[4];
    std::memcpy(colour, e->GetWord(e->FindParameter(nullptr, "colour", false)->location), 16);
    // The floats written after "=" are stored as float bits, so the second component reads back
    // exactly 0.5.
    EXPECT_EQ(colour[1], 0.5f);
    EXPECT_NE(e->FindParameter(nullptr, "time", true), nullptr);
    EXPECT_EQ(e->GetDefinition()->keyCount, 1u);
    e->Release();
    // The same description object is reused; only the failure and its message are checked.
    EXPECT_FALSE(ew::ParseDescription("param x 3 5 1\n", &d, &error));
    EXPECT_EQ(error.rfind("line 1", 0), 0u);
}

}  // namespace
