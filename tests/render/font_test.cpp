// The "Font" resource type and the glyph cache: fonts written by the
// overlay writer load through the real overlay passes into the recording
// device, and the cache texture holds every loaded glyph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug/fReport.h"
#include "core/file/fFileSystem.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFont.h"
#include "render/font/frFontCacheNode.h"
#include "render/font/frFontData.h"
#include "render/font/frFontType.h"
#include "support/FontFixture.h"
#include "support/RenderDeviceFixture.h"

using namespace render_test;
using namespace font_test;

namespace {

constexpr uint32_t kSide = 1216;

struct ReportCounter : fReportListener {
    int count = 0;
    std::string last;
    void OnReport(fReportRecord& r) override {
        ++count;
        last = r.text ? r.text : "";
        r.result = kReportResultContinue;
    }
};

// One font of an overlay: its header floats, its block and how the
// stream carries it.
struct FontDesc {
    std::vector<uint8_t> block;
    float a = 2.0f, b = 0.75f, c = 0.25f;
    int64_t dataSize = -1;  // -1: the block's size
    int32_t chunkDelta = 0;  // bytes added to the chunk
    uint32_t chunkWord = 0;
};

std::vector<uint8_t> HeaderBytes(const FontDesc& f) {
    std::vector<uint8_t> h(32, 0);
    PutF(h, 0, f.a);
    PutF(h, 4, f.b);
    PutF(h, 8, f.c);
    Put32(h, 28, uint32_t(f.dataSize < 0 ? f.block.size() : uint64_t(f.dataSize)));
    return h;
}

class FontLoad : public RenderDeviceFixture {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        ASSERT_FALSE(dir.name.empty());
        CreateDevice();
        frFont::RegisterModule(m_device, nullptr, kSide, 512, 1);
        ASSERT_NE(frFont::GetResType(), nullptr);
        if (!GetDefaultReportChannel())
            ReportMessage(kReportTrace, nullptr, "font tests", "test", 0, __FILE__, __LINE__, "SetUp");
        m_reports.Attach(GetDefaultReportChannel());
    }
    void TearDown() override {
        m_reports.Detach(GetDefaultReportChannel());
        while (!m_scopes.empty()) Unload();
        frFont::UnregisterModule();
        frFont::ReleaseFontList();
        frFont::SetBubbleSortForTesting(false);
        RenderDeviceFixture::TearDown();
    }

    // Writes the fonts as f0, f1 ... of one overlay and loads it; the
    // headers of this overlay in m_headers.
    void Load(const std::vector<FontDesc>& fonts) {
        ovw::OverlayDesc d;
        d.types = {{"OMBR", "Font", "fct", 2}};
        ovw::PartDesc p;
        p.name = "main";
        ovw::GroupDesc g{false, 16, {}};
        const std::string prefix = "o" + std::to_string(m_count) + "f";
        for (size_t i = 0; i < fonts.size(); ++i) {
            const std::string name = prefix + std::to_string(i);
            d.symbols.push_back({name, "fct"});
            g.blocks.push_back({"b" + std::to_string(i), HeaderBytes(fonts[i]), "", 0});
            p.links.push_back({name + ":fct", "b" + std::to_string(i), 0});
            std::vector<uint8_t> chunk = fonts[i].block;
            if (fonts[i].chunkDelta < 0) chunk.resize(chunk.size() + fonts[i].chunkDelta);
            else chunk.insert(chunk.end(), size_t(fonts[i].chunkDelta), uint8_t(0xEE));
            p.streams.push_back({name + ":fct", 0, {{fonts[i].chunkWord, chunk}}});
        }
        p.groups = {g};
        d.parts = {p};
        const std::string file = "o" + std::to_string(m_count++);
        ovw::Built built;
        fResOverlayScope* scope = testsupport::WriteAndWant(d, dir.Abs() + "/" + file, &built);
        ASSERT_NE(scope, nullptr);
        m_scopes.push_back(scope);
        m_headers = testsupport::FirstBlocks<frFontHeader>(scope, built, fonts.size());
    }
    // Unloads the overlay loaded last.
    void Unload() {
        fResOverlayScope* scope = m_scopes.back();
        m_scopes.pop_back();
        scope->ReleaseWant();
        scope->Release();
    }

    std::vector<uint32_t> CacheTexels() {
        std::vector<uint32_t> texels(size_t(kSide) * kSide);
        f3dTexture* t = frFont::GetCacheTexture();
        EXPECT_NE(t, nullptr);
        if (!t) return texels;
        int32_t pitch = 0;
        const uint8_t* bits = static_cast<const uint8_t*>(t->Lock(0, 0, &pitch, true));
        EXPECT_NE(bits, nullptr);
        if (!bits) return texels;
        for (uint32_t y = 0; y < kSide; ++y)
            std::memcpy(&texels[size_t(y) * kSide], bits + size_t(y) * pitch, kSide * 4);
        t->Unlock(0, 0);
        return texels;
    }

    // The texture the placed glyphs of the fonts make: each glyph's
    // decoded coverage in all four channels at its texture coordinates,
    // everything else 0.
    static std::vector<uint32_t> Expected(const std::vector<std::pair<const FontSpec*, frFontHeader*>>& fonts) {
        std::vector<uint32_t> texels(size_t(kSide) * kSide, 0);
        for (const auto& [spec, header] : fonts) {
            const frFontData* data = header->data.Get();
            for (size_t i = 0; i < spec->glyphs.size(); ++i) {
                const frFontGlyph& g = data->glyphs.Get()[i];
                if (!g.cacheNode) continue;
                const uint32_t x = uint32_t(std::lround(g.s0 * kSide)), y = uint32_t(std::lround(g.t0 * kSide));
                const std::vector<uint8_t> image = DecodeGlyph(spec->glyphs[i]);
                for (uint32_t r = 0; r < g.height; ++r)
                    for (uint32_t c = 0; c < g.width; ++c)
                        texels[size_t(y + r) * kSide + x + c] = image[r * g.width + c] * 0x01010101u;
            }
        }
        return texels;
    }

    static size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
    }

    testsupport::TempDir dir;
    std::vector<fResOverlayScope*> m_scopes;
    std::vector<frFontHeader*> m_headers;
    uint32_t m_count = 0;
    ReportCounter m_reports;
};

FontSpec FontOf(std::initializer_list<std::pair<int, int>> sizes, uint32_t seed) {
    std::vector<GlyphSpec> glyphs;
    for (const auto& [w, h] : sizes) glyphs.push_back(PatternGlyph(uint8_t(w), uint8_t(h), seed++));
    return SimpleFont(glyphs);
}

}  // namespace

TEST_F(FontLoad, TypeAndFixUp) {
    frFontType* type = frFont::GetResType();
    EXPECT_STREQ(type->GetNamespace().CStr(), "OMBR");
    EXPECT_STREQ(type->GetName().CStr(), "Font");
    EXPECT_EQ(type->GetVersion(), 2u);
    EXPECT_STREQ(type->GetExtension().CStr(), "fct");

    FontSpec spec = FontOf({{5, 9}, {12, 3}}, 3);
    spec.glyphs[0].field12 = 608.0f;
    spec.glyphs[0].advance = 2.0f;
    spec.glyphs[0].offsetX = -1.5f;
    spec.glyphs[0].offsetY = 12.0f;
    FontDesc f{BuildFont(spec)};
    f.a = 4.0f, f.b = 0.5f, f.c = 0.125f;
    Load({f});
    frFontHeader* h = m_headers[0];
    frFontData* data = h->data.Get();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(h->b, 2.0f);  // multiplied by A once
    EXPECT_EQ(h->c, 0.5f);
    EXPECT_EQ(data->header.Get(), h);
    const frFontGlyph* g = data->glyphs.Get();
    const float inverse = 1.0f / 1216.0f;
    EXPECT_EQ(g[0].unused12, 608.0f * inverse);
    EXPECT_EQ(g[0].advance, 2.0f * inverse);
    EXPECT_EQ(g[0].offsetX, -1.5f * inverse);
    EXPECT_EQ(g[0].offsetY, 12.0f * inverse);
    EXPECT_EQ(g[0].maxSide, 9u);
    EXPECT_EQ(g[1].maxSide, 12u);
    // Tallest first: glyph 0 at the origin, glyph 1 to its right.
    EXPECT_EQ(g[0].s0, 1.0f / 1216.0f);
    EXPECT_EQ(g[0].s1, (1.0f + 5.0f) / 1216.0f);
    EXPECT_EQ(g[0].t1, (1.0f + 9.0f) / 1216.0f);
    EXPECT_EQ(g[1].s0, (7.0f + 1.0f) / 1216.0f);
    EXPECT_EQ(g[1].s1, (7.0f + 1.0f + 12.0f) / 1216.0f);
    EXPECT_EQ(data->GlyphOf('a', 0), &g[0]);
    EXPECT_EQ(data->GlyphOf('b', 0), &g[1]);

    fResMemoryUsage usage{};
    ASSERT_TRUE(type->GetMemoryUsage(&usage, h));
    EXPECT_EQ(usage.other, 0u);
    EXPECT_EQ(usage.main, MemBlockSize(data) + 32u);
    EXPECT_EQ(Differences(CacheTexels(), Expected({{&spec, h}})), 0u);
    EXPECT_EQ(m_reports.count, 0);
}

// Loading a second font places the first one's glyphs again: the cache
// equals a fresh rebuild of the list, glyphs of equal height in font-list
// then glyph order; unloading the last font leaves it cleared.
TEST_F(FontLoad, CacheIsAFunctionOfTheFontList) {
    const FontSpec f1 = FontOf({{4, 6}, {9, 6}, {3, 11}, {0, 0}}, 1);
    const FontSpec f2 = FontOf({{7, 6}, {2, 14}, {6, 0}}, 20);
    Load({{BuildFont(f1)}});
    frFontHeader* h1 = m_headers[0];
    Load({{BuildFont(f2)}});
    frFontHeader* h2 = m_headers[0];
    const std::vector<uint32_t> loaded = CacheTexels();
    EXPECT_EQ(Differences(loaded, Expected({{&f1, h1}, {&f2, h2}})), 0u);
    frFont::RebuildCache();
    EXPECT_EQ(Differences(CacheTexels(), loaded), 0u);

    // Heights 14, 11, then the three of height 6 in list order, then the 0-high ones.
    const frFontGlyph* g1 = h1->data.Get()->glyphs.Get();
    const frFontGlyph* g2 = h2->data.Get()->glyphs.Get();
    const frFontGlyph* order[] = {&g2[1], &g1[2], &g1[0], &g1[1], &g2[0]};
    for (size_t i = 1; i < 5; ++i) EXPECT_LT(order[i - 1]->s0, order[i]->s0) << i;
    // A 0 x 0 glyph takes a 2 x 2 cell; a 6 x 0 one an 8 x 2 cell.
    frFontCacheNode* zero = frFontCacheNodes().Get(g1[3].cacheNode);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->width, 2u);
    EXPECT_EQ(zero->height, 2u);
    EXPECT_EQ(g1[3].s0, g1[3].s1);
    frFontCacheNode* flat = frFontCacheNodes().Get(g2[2].cacheNode);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->width, 8u);
    EXPECT_EQ(flat->height, 2u);

    Unload();
    EXPECT_EQ(frFont::GetFontCount(), 1u);
    EXPECT_EQ(Differences(CacheTexels(), Expected({{&f1, h1}})), 0u);
    Unload();
    EXPECT_EQ(frFont::GetFontCount(), 0u);
    EXPECT_EQ(Differences(CacheTexels(), std::vector<uint32_t>(size_t(kSide) * kSide, 0)), 0u);
    frFontCacheNode* root = frFontCacheNodes().Get(frFont::GetCacheRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->child[0] | root->child[1] | root->child[2], 0u);
    EXPECT_EQ(root->width, kSide);
    EXPECT_EQ(frFont::GetCacheNodeCount(), 1u);
}

// A glyph exactly as wide as a free node leaves no right remainder, one
// exactly as high no bottom one.
TEST_F(FontLoad, SplitsWithoutEmptyRemainders) {
    struct Row {
        uint16_t nodeW, nodeH;
        uint8_t w, h;
        bool right, bottom;
    } rows[] = {{12, 20, 10, 5, false, true}, {30, 7, 10, 5, true, false}, {12, 7, 10, 5, false, false},
                {30, 20, 10, 5, true, true}};
    frFontLock lock;
    ASSERT_TRUE(frFont::LockCache(&lock));
    for (const Row& row : rows) {
        frFontCacheNodeTable& table = frFontCacheNodes();
        const uint32_t node = table.Alloc(100, 200, row.nodeW, row.nodeH);
        frFontGlyph glyph{};
        glyph.width = row.w;
        glyph.height = row.h;
        const uint32_t placed = frFontCacheNode::Insert(node, &glyph, lock);
        ASSERT_NE(placed, 0u);
        const frFontCacheNode& n = *table.Get(node);
        EXPECT_EQ(n.child[0], placed);
        EXPECT_EQ(n.child[1] != 0, row.right);
        EXPECT_EQ(n.child[2] != 0, row.bottom);
        EXPECT_EQ(glyph.cacheNode, placed);
        EXPECT_EQ(glyph.s0, 101.0f / 1216.0f);
        EXPECT_EQ(glyph.s1, (101.0f + row.w) / 1216.0f);
        frFontCacheNode::Free(node);
        EXPECT_EQ(glyph.cacheNode, 0u);
    }
    frFont::UnlockCache(lock);
}

// Glyphs that do not fit are reported and keep no node; the rest are
// placed, and the sort choice does not change the texture.
TEST_F(FontLoad, GlyphsThatDoNotFitAreLeftOut) {
    std::vector<GlyphSpec> glyphs;
    for (uint32_t i = 0; i < 20; ++i) glyphs.push_back(PatternGlyph(255, 255, i));
    glyphs.push_back(PatternGlyph(10, 10, 99));
    const FontSpec spec = SimpleFont(glyphs);
    Load({{BuildFont(spec)}});
    const frFontGlyph* g = m_headers[0]->data.Get()->glyphs.Get();
    uint32_t without = 0;
    for (uint32_t i = 0; i < 20; ++i) without += g[i].cacheNode == 0;
    EXPECT_EQ(without, 4u);  // 4 x 4 cells of 257 fit into 1216
    EXPECT_NE(g[20].cacheNode, 0u);
    EXPECT_GE(m_reports.count, 4);
    const std::vector<uint32_t> stable = CacheTexels();
    EXPECT_EQ(Differences(stable, Expected({{&spec, m_headers[0]}})), 0u);
    frFont::SetBubbleSortForTesting(true);
    frFont::RebuildCache();
    EXPECT_EQ(Differences(CacheTexels(), stable), 0u);
}

// After a device reset drops the dynamic texture's device object, the
// next GetCacheTexture rebuilds the contents before returning.
TEST_F(FontLoad, LostTextureIsRebuilt) {
    const FontSpec spec = FontOf({{6, 8}, {8, 6}}, 5);
    Load({{BuildFont(spec)}});
    const std::vector<uint32_t> before = CacheTexels();
    f3dTexture* cache = frFont::GetCacheTexture();
    record::GetTestSwitches().deviceLost = true;
    EXPECT_FALSE(m_device->BeginFrame());
    record::GetTestSwitches().deviceLost = false;
    EXPECT_TRUE(m_device->BeginFrame());
    // The device made the texture again, without its contents.
    int32_t pitch = 0;
    const uint8_t* bits = static_cast<const uint8_t*>(cache->Lock(0, 0, &pitch, true));
    ASSERT_NE(bits, nullptr);
    size_t set = 0;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide * 4; ++x) set += bits[size_t(y) * pitch + x] != 0;
    cache->Unlock(0, 0);
    EXPECT_EQ(set, 0u);
    f3dTexture* t = frFont::GetCacheTexture();
    EXPECT_EQ(t, cache);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->HasNative());
    EXPECT_EQ(Differences(CacheTexels(), before), 0u);
    EXPECT_EQ(m_device->GetOutstandingLocks(), 0u);
}

// Damaged font blocks are refused with a report and load no data; the
// stream after them still reads from the right place.
TEST_F(FontLoad, DamagedFontsAreRefused) {
    const FontSpec good = FontOf({{5, 7}, {3, 4}}, 8);
    const std::vector<uint8_t> block = BuildFont(good);
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> b = block;
        Put32(b, at, value);
        return b;
    };
    std::vector<uint8_t> bigImage = block;
    Put16(bigImage, 556 + 6, 0xFFFF);  // glyph 0's image runs past the block
    struct Row {
        const char* name;
        FontDesc font;
    } rows[] = {
        {"negative glyph count", {patched(0, 0xFFFFFFFFu)}},
        {"negative direct length", {patched(4, 0x80000000u)}},
        {"glyph records past the block", {patched(0, 0x01000000u)}},
        {"image past the block", {bigImage}},
        {"tables past the block", {patched(8, 1000)}},
        {"shorter than the head", {std::vector<uint8_t>(block.begin(), block.begin() + 300)}},
        {"data size beyond the chunk", {block, 2.0f, 0.75f, 0.25f, int64_t(block.size() + 16)}},
        {"chunk word 1", {block, 2.0f, 0.75f, 0.25f, -1, 0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_reports.count = 0;
        FontDesc after{block};
        after.chunkDelta = 0;
        FontDesc bad = row.font;
        bad.chunkDelta = 5;  // the rest of the chunk is stepped over
        Load({bad, after});
        EXPECT_EQ(m_headers[0]->data.Get(), nullptr);
        if (std::string(row.name) != "chunk word 1") {
            EXPECT_GE(m_reports.count, 1);
        }
        ASSERT_NE(m_headers[1]->data.Get(), nullptr);
        EXPECT_EQ(frFont::GetFontCount(), 1u);
        EXPECT_EQ(Differences(CacheTexels(), Expected({{&good, m_headers[1]}})), 0u);
        Unload();
        EXPECT_EQ(frFont::GetFontCount(), 0u);
    }
}

// Rows past the height and spans past the width are clipped; an image
// that ends inside a row stops the decoding there.
TEST_F(FontLoad, DecodingStaysInsideTheGlyph) {
    GlyphSpec g;
    g.width = 4;
    g.height = 3;
    g.firstRow = 1;
    g.rows = {{{2, 9, 200}}, {{0, 1, 7}, {6, 2, 99}}, {{0, 4, 50}}, {{0, 4, 60}}};
    FontSpec spec = SimpleFont({g, PatternGlyph(4, 3, 2)});
    Load({{BuildFont(spec)}});
    EXPECT_EQ(Differences(CacheTexels(), Expected({{&spec, m_headers[0]}})), 0u);
    Unload();

    // Glyph 0's image says one span but its bytes end after two of them.
    std::vector<uint8_t> cut = BuildFont(SimpleFont({g}));
    Put16(cut, 556 + 6, 2);
    Load({{cut}});
    ASSERT_NE(m_headers[0]->data.Get(), nullptr);
    const std::vector<uint32_t> texels = CacheTexels();
    size_t set = 0;
    for (uint32_t t : texels) set += t != 0;
    EXPECT_EQ(set, 0u);  // the span's three bytes are not all there
}

namespace {

// The packing as a plain depth-first search over every node, without the
// free-leaf summaries the cache keeps.
struct PlainPacker {
    struct Node {
        uint32_t x, y, w, h;
        int child[3] = {-1, -1, -1};
        bool used = false;
    };
    std::vector<Node> nodes{Node{0, 0, kSide, kSide}};

    bool Insert(int i, uint32_t gw, uint32_t gh, uint32_t* outX, uint32_t* outY) {
        Node n = nodes[size_t(i)];
        if (n.used || n.w < gw + 2 || n.h < gh + 2) return false;
        if (n.child[0] < 0 && n.child[1] < 0 && n.child[2] < 0) {
            const int first = int(nodes.size());
            nodes.push_back(Node{n.x, n.y, gw + 2, gh + 2});
            nodes.back().used = true;
            nodes[size_t(i)].child[0] = first;
            if (n.w != gw + 2) {
                nodes[size_t(i)].child[1] = int(nodes.size());
                nodes.push_back(Node{n.x + gw + 2, n.y, n.w - gw - 2, gh + 2});
            }
            if (n.h != gh + 2) {
                nodes[size_t(i)].child[2] = int(nodes.size());
                nodes.push_back(Node{n.x, n.y + gh + 2, n.w, n.h - gh - 2});
            }
            *outX = n.x;
            *outY = n.y;
            return true;
        }
        for (int c : n.child)
            if (c >= 0 && Insert(c, gw, gh, outX, outY)) return true;
        return false;
    }
};

}  // namespace

// The cache places 3000 glyphs of mixed sizes, in the order of the height
// sort and in an unsorted order, exactly where the plain search does.
TEST_F(FontLoad, PlacementMatchesThePlainSearch) {
    std::vector<GlyphSpec> glyphs;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < 3000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        glyphs.push_back(PatternGlyph(uint8_t((seed >> 8) % 23), uint8_t((seed >> 16) % 25), i));
    }
    const FontSpec spec = SimpleFont(glyphs);
    Load({{BuildFont(spec)}});
    frFontGlyph* g = m_headers[0]->data.Get()->glyphs.Get();

    for (bool sorted : {true, false}) {
        SCOPED_TRACE(sorted ? "sorted" : "unsorted");
        std::vector<uint32_t> order(glyphs.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        if (sorted)
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return glyphs[a].height > glyphs[b].height; });
        if (!sorted) {
            frFont::ResetCacheTree(true);
            for (frFontGlyph* p = g; p < g + glyphs.size(); ++p) p->cacheNode = 0;
            std::vector<frFontGlyph*> run;
            for (uint32_t i : order) run.push_back(&g[i]);
            frFont::CacheRun(run.data(), uint32_t(run.size()));
        }
        PlainPacker plain;
        int wrong = 0;
        for (uint32_t i : order) {
            uint32_t x = 0, y = 0;
            const bool placed = plain.Insert(0, glyphs[i].width, glyphs[i].height, &x, &y);
            ASSERT_EQ(placed, g[i].cacheNode != 0) << i;
            if (!placed) continue;
            if ((std::lround(g[i].s0 * kSide) != long(x + 1) || std::lround(g[i].t0 * kSide) != long(y + 1)) &&
                ++wrong <= 3)
                ADD_FAILURE() << "glyph " << i << " at " << g[i].s0 * kSide << "," << g[i].t0 * kSide << " want "
                              << x + 1 << "," << y + 1;
        }
        EXPECT_EQ(wrong, 0);
    }
}
