// GUI renderer over the recording device with the authored GUI effect:
// batching of the draw list, the vertices and indices of quads and glyph
// commands, the quad values, the colour table and the text style's colours.
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <limits>
#include <vector>

#include "core/mem/fMemory.h"
#include "gui/render/GUIColourTable.h"
#include "gui/render/GUIDrawList.h"
#include "gui/render/GUIIconTables.h"
#include "gui/render/GUIQuad.h"
#include "gui/render/GUIRenderer.h"
#include "gui/render/GUITextStyle.h"
#include "gui/render/SpriteRenderer.h"
#include "gui/support/GUIRendererFixture.h"
#include "platform/gpu/record/RecordResources.h"
#include "render/support/EffectFixture.h"

namespace record = platform::gpu::record;
using guitest::SolidTexture;

namespace {

// Each test starts inside a device frame with a renderer that has already run DrawBegin, and with
// the draw log cleared after that call. The log then holds only the test's own draws. The textures
// are a 1 x 1 white one, A (4 x 4 red) and B (4 x 4 blue).
class GUIRendererTest : public EffectFixture, public guitest::GUIRendererSupport {
protected:
    void SetUp() override {
        EffectFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_device->BeginFrame());
        // Enter is told whether to load the authored GUI effect; the WithEffect override lets the
        // no-effect variant reuse this whole setup.
        Enter(WithEffect());
        if (HasFatalFailure()) return;
        m_white = MakeTexture(m_device, 1, 1, 0xFFFFFFFFu);
        m_a = MakeTexture(m_device, 4, 4, 0xFFFF0000u);
        m_b = MakeTexture(m_device, 4, 4, 0xFF0000FFu);
        // No font set is given, and the white texture is passed in both texture slots; the
        // default-texture test shows that quads without a texture fall back to white's texture.
        m_renderer = new GUIRenderer(m_device, m_pool, nullptr, &m_white->header, &m_white->header);
        m_renderer->DrawBegin();
        // Cleared after DrawBegin, so anything DrawBegin itself recorded never reaches a test's
        // expectations.
        record::ClearDrawLog();
    }
    void TearDown() override {
        // The renderer is destroyed before Leave and the base teardown, undoing SetUp in reverse
        // order.
        delete m_renderer;
        m_renderer = nullptr;
        Leave();
        EffectFixture::TearDown();
    }
    virtual bool WithEffect() const { return true; }

    GUIDrawList& List() { return m_renderer->GetDrawList(); }
    // Always opaque white; a null texture passes a null GUIQuad pointer, so the renderer picks its
    // default texture.
    void Quad(float x0, float y0, float x1, float y1, const SolidTexture* t) {
        const GUIQuad q = GUIQuad::FromTexture(t ? &t->header : nullptr);
        m_renderer->SubmitQuad(Vector4(x0, y0, 0), Vector4(x1, y1, 0), f3dColour{0xFFFFFFFFu}, t ? &q : nullptr);
    }
    // The texture each draw sampled, as the fixture's textures.
    std::vector<const SolidTexture*> DrawnTextures() {
        // Maps each logged draw's first sampled texture back to a fixture texture by comparing
        // native objects. A draw that sampled none of the three yields nullptr, so it shows up as
        // a mismatch against the expected list.
        std::vector<const SolidTexture*> out;
        for (const record::DrawRecord& d : record::GetDrawLog()) {
            const platform::gpu::Object* sampled = d.state.samplers->textures[0];
            const SolidTexture* found = nullptr;
            for (const SolidTexture* t : {m_white, m_a, m_b})
                if (t->texture->GetNative() == sampled) found = t;
            out.push_back(found);
        }
        return out;
    }
    std::vector<uint32_t> DrawnTriangles() {
        std::vector<uint32_t> out;
        // The primitive counts are triangles, two per quad, so {4, 2} means two quads in one draw
        // and then one.
        for (const record::DrawRecord& d : record::GetDrawLog()) out.push_back(d.primitiveCount);
        return out;
    }

    GUIRenderer* m_renderer = nullptr;
    SolidTexture* m_white = nullptr;
    SolidTexture* m_a = nullptr;
    SolidTexture* m_b = nullptr;
};

class GUIRendererWithoutEffectTest : public GUIRendererTest {
protected:
    // Runs the same fixture with no effect loaded, so the batch has no effect to draw with.
    bool WithEffect() const override { return false; }
};

}  // namespace

// A sits at -40..-30 and the third quad, also A, at 20..30. It can move ahead and join the first
// A's draw only when B does not overlap it. Sharing the edge x = 20 does not count as overlap,
// which is why the touching row also gives two draws, {4, 2}.
TEST_F(GUIRendererTest, OverlapsKeepTheOrderOfDifferentTextures) {
    ASSERT_NE(List().batch.GetEffect(), nullptr);
    struct Row {
        const char* name;
        float bx0, bx1;  // B's horizontal span; the third quad covers 20-30
        std::vector<int> textures;  // 0 A, 1 B
        std::vector<uint32_t> triangles;
    };
    const Row rows[] = {
        {"B overlaps the third", 15, 25, {0, 1, 0}, {2, 2, 2}},
        {"B apart", 0, 10, {0, 1}, {4, 2}},
        {"B touches the third", 10, 20, {0, 1}, {4, 2}},
    };
    for (const Row& r : rows) {
        record::ClearDrawLog();
        Quad(-40, 0, -30, 10, m_a);
        Quad(r.bx0, 0, r.bx1, 10, m_b);
        Quad(20, 0, 30, 10, m_a);
        m_renderer->Flush();
        std::vector<const SolidTexture*> expected;
        for (int t : r.textures) expected.push_back(t ? m_b : m_a);
        EXPECT_EQ(DrawnTextures(), expected) << r.name;
        EXPECT_EQ(DrawnTriangles(), r.triangles) << r.name;
        // Flush empties the list's commands and corners as well as drawing them.
        EXPECT_EQ(List().commandCount, 0u) << r.name;
        EXPECT_EQ(List().cornerCount, 0u) << r.name;
    }
}

// The sixteen or seventeen one-unit B quads never overlap the A at 100..110, so only their number
// decides the result. With 16 of them the last A still merges with the first (4 triangles) and the
// Bs make 32. A seventeenth stops the scan, giving A 2, B 34, A 2.
TEST_F(GUIRendererTest, ASeventeenthBlockerEndsTheScan) {
    for (uint32_t blockers : {16u, 17u}) {
        record::ClearDrawLog();
        Quad(0, 0, 10, 10, m_a);
        for (uint32_t k = 0; k < blockers; ++k) Quad(float(20 + k), 0, float(21 + k), 10, m_b);
        Quad(100, 0, 110, 10, m_a);
        m_renderer->Flush();
        if (blockers == 16) {
            EXPECT_EQ(DrawnTextures(), (std::vector<const SolidTexture*>{m_a, m_b}));
            EXPECT_EQ(DrawnTriangles(), (std::vector<uint32_t>{4, 32}));
        } else {
            EXPECT_EQ(DrawnTextures(), (std::vector<const SolidTexture*>{m_a, m_b, m_a}));
            EXPECT_EQ(DrawnTriangles(), (std::vector<uint32_t>{2, 34, 2}));
        }
    }
}

// 256 same-texture commands wait without any draw. The 257th submission first flushes them as one
// draw of 512 triangles and then stores the B quad as command 0, with four corners.
TEST_F(GUIRendererTest, TheCommandLimitFlushesAndTheQuadLandsInTheEmptiedList) {
    for (uint32_t k = 0; k < 256; ++k) Quad(float(k), 0, float(k + 1), 1, m_a);
    EXPECT_TRUE(record::GetDrawLog().empty());
    EXPECT_EQ(List().commandCount, 256u);
    Quad(0, 0, 1, 1, m_b);
    EXPECT_EQ(DrawnTriangles(), (std::vector<uint32_t>{512}));
    ASSERT_EQ(List().commandCount, 1u);
    EXPECT_EQ(List().cornerCount, 4u);
    EXPECT_EQ(List().commands[0].quad.texture, m_b->header.texture);
}

// A quad with a NaN in x0, x1 or y1 is dropped, leaving the counts at one command and four
// corners. A zero-area quad is still kept and drawn.
TEST_F(GUIRendererTest, DefaultTextureNaNRectangleAndZeroArea) {
    Quad(0, 0, 10, 10, nullptr);
    EXPECT_EQ(List().commands[0].quad.texture, m_white->header.texture);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [p0, p1] : {std::pair{Vector4(nan, 0, 0), Vector4(1, 1, 0)},
                                 std::pair{Vector4(0, 0, 0), Vector4(nan, 1, 0)},
                                 std::pair{Vector4(0, 0, 0), Vector4(1, nan, 0)}}) {
        m_renderer->SubmitQuad(p0, p1, f3dColour{0xFFFFFFFFu}, nullptr);
        EXPECT_EQ(List().commandCount, 1u);
        EXPECT_EQ(List().cornerCount, 4u);
    }
    Quad(5, 5, 5, 5, m_a);
    EXPECT_EQ(List().commandCount, 2u);
    m_renderer->Flush();
    EXPECT_EQ(DrawnTextures(), (std::vector<const SolidTexture*>{m_white, m_a}));
}

// Vertices run top-left, top-right, bottom-left, bottom-right, with the top at y1 = 40. V is
// flipped: the top row gets 1 - uv0.y = 1 - 0.75 = 0.25, and the bottom row gets 1 - uv1.y = 1 -
// 0.125 = 0.875. U is uv0.x on the left and uv1.x on the right.
TEST_F(GUIRendererTest, QuadVerticesAndIndices) {
    GUIQuad q;
    q.uv0 = Vector4(0.25f, 0.75f, 0, 0);
    q.uv1 = Vector4(0.5f, 0.125f, 0, 0);
    q.texture = &m_a->header;
    const f3dColour tl{1}, tr{2}, bl{3}, br{4};
    m_renderer->SubmitQuad(Vector4(0, 0, 0), Vector4(1, 1, 0), tl, &q);  // fills the first four vertices
    m_renderer->SubmitColouredQuad(Vector4(10, 20, 0), Vector4(30, 40, 0), &q, &tl, &tr, &bl, &br);
    GUIVertexBatch& batch = List().batch;
    // Staging by hand with AppendQuad exposes the batch contents that Flush would otherwise hand
    // straight to the device.
    List().AppendQuad(List().commands[0], batch);
    List().AppendQuad(List().commands[1], batch);
    ASSERT_EQ(batch.GetVertexCount(), 8u);
    ASSERT_EQ(batch.GetIndexCount(), 12u);
    const GUIVertex expected[4] = {{10, 40, 0.5f, tl, 0.25f, 0.25f},
                                   {30, 40, 0.5f, tr, 0.5f, 0.25f},
                                   {10, 20, 0.5f, bl, 0.25f, 0.875f},
                                   {30, 20, 0.5f, br, 0.5f, 0.875f}};
    for (int k = 0; k < 4; ++k) {
        const GUIVertex& v = batch.GetVertices()[4 + k];
        EXPECT_EQ(v.x, expected[k].x) << k;
        EXPECT_EQ(v.y, expected[k].y) << k;
        EXPECT_EQ(v.z, 0.5f) << k;
        EXPECT_EQ(v.colour.value, expected[k].colour.value) << k;
        EXPECT_EQ(v.u, expected[k].u) << k;
        EXPECT_EQ(v.v, expected[k].v) << k;
    }
    // Two triangles (0,1,2) and (2,1,3), offset by the four vertices already staged.
    const uint16_t indices[6] = {4, 5, 6, 6, 5, 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(batch.GetIndices()[6 + k], indices[k]) << k;
    // Submit issues a single draw of everything staged and then empties the batch.
    batch.Submit();
    ASSERT_EQ(record::GetDrawLog().size(), 1u);
    EXPECT_EQ(record::GetDrawLog()[0].primitiveCount, 4u);
    EXPECT_EQ(record::GetDrawLog()[0].vertexCount, 8u);
    EXPECT_EQ(batch.GetVertexCount(), 0u);
}

// Glyph vertices run (x0,y0), (x1,y0), (x0,y1), (x1,y1), unlike quads. The four floats after the
// corners are u0, the v source at y0, u1 and the v source at y1, each v taken as 1 minus the
// value. For example, 0.125 becomes 0.875 and 1.0 becomes 0.
TEST_F(GUIRendererTest, GlyphCommands) {
    // Authored glyphs: four vertices and six indices each, in the command's colour.
    GUIGlyphQuad glyph{Vector4(1, 2, 0), Vector4(3, 4, 0), 0.0f, 1.0f, 0.5f, 0.5f};
    GUICommand authored{};
    authored.kind = kGUICommandGlyphs;
    authored.glyphs.colour = f3dColour{0xFF123456u};
    authored.glyphs.quads = &glyph;
    authored.glyphs.quadCount = 1;
    // Prebuilt vertices: copied with z forced to 0.5, indices base upwards.
    std::vector<GUIVertex> prebuilt(12, GUIVertex{7, 8, 3, f3dColour{5}, 0, 0});
    GUICommand built{};
    built.kind = kGUICommandGlyphs;
    built.glyphs.vertices = prebuilt.data();
    built.glyphs.vertexCount = 12;
    GUIVertexBatch& batch = List().batch;
    List().AppendGlyphs(authored, batch);
    List().AppendGlyphs(built, batch);
    ASSERT_EQ(batch.GetVertexCount(), 16u);
    ASSERT_EQ(batch.GetIndexCount(), 18u);
    const GUIVertex* v = batch.GetVertices();
    EXPECT_EQ(v[1].x, 3.0f);
    EXPECT_EQ(v[1].y, 2.0f);
    EXPECT_EQ(v[2].x, 1.0f);
    EXPECT_EQ(v[2].y, 4.0f);
    EXPECT_EQ(v[3].v, 0.5f);
    EXPECT_EQ(v[0].colour.value, 0xFF123456u);
    for (uint32_t k = 0; k < 12; ++k) {
        EXPECT_EQ(v[4 + k].z, 0.5f);
        // Prebuilt vertices get one index each in order, so twelve vertices add twelve indices,
        // bringing the total to 6 + 12 = 18.
        EXPECT_EQ(batch.GetIndices()[6 + k], 4 + k);
    }
    // Every field of the four corners and the six indices, after vertices
    // already in the batch.
    const GUIGlyphQuad second[2] = {glyph, {Vector4(-1, -2, 0), Vector4(5, 6, 0), 0.25f, 0.125f, 0.75f, 1.0f}};
    authored.glyphs.quads = second;
    authored.glyphs.quadCount = 2;
    List().AppendGlyphs(authored, batch);
    ASSERT_EQ(batch.GetVertexCount(), 24u);
    ASSERT_EQ(batch.GetIndexCount(), 30u);
    const GUIVertex corners[4] = {{-1, -2, 0.5f, f3dColour{0xFF123456u}, 0.25f, 0.875f},
                                  {5, -2, 0.5f, f3dColour{0xFF123456u}, 0.75f, 0.875f},
                                  {-1, 6, 0.5f, f3dColour{0xFF123456u}, 0.25f, 0.0f},
                                  {5, 6, 0.5f, f3dColour{0xFF123456u}, 0.75f, 0.0f}};
    for (uint32_t k = 0; k < 4; ++k) {
        const GUIVertex& got = v[20 + k];
        EXPECT_EQ(std::memcmp(&got, &corners[k], sizeof got), 0) << k;
    }
    const uint16_t indices[6] = {20, 21, 22, 22, 21, 23};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(batch.GetIndices()[24 + k], indices[k]) << k;
    batch.Submit();

    // A prebuilt list longer than the batch goes in pieces of whole glyphs.
    record::ClearDrawLog();
    std::vector<GUIVertex> many(4200, GUIVertex{0, 0, 0.5f, f3dColour{0xFFFFFFFFu}, 0, 0});
    // TakeCommand hands out a list slot that the test fills directly, bypassing SubmitQuad.
    GUICommand* c = List().TakeCommand();
    ASSERT_NE(c, nullptr);
    *c = built;
    c->glyphs.vertices = many.data();
    c->glyphs.vertexCount = 4200;
    c->glyphs.textureData = &m_b->header;
    List().Flush();
    // The 4200 vertices make 1400 triangles. The first piece is 4092 vertices, the largest
    // multiple of six not over 4096, so the cut falls between six-vertex glyphs. That gives 1364
    // triangles, and the remaining 108 vertices give 36.
    EXPECT_EQ(DrawnTriangles(), (std::vector<uint32_t>{1364, 36}));
    EXPECT_EQ(DrawnTextures(), (std::vector<const SolidTexture*>{m_b, m_b}));
    EXPECT_EQ(record::GetDrawLog()[0].vertexCount, 4092u);
    EXPECT_EQ(record::GetDrawLog()[1].vertexCount, 108u);
}

// 1000 glyphs of four vertices give 4000, and the quad adds 4, making 4004. That leaves 92
// vertices, or 23 glyphs, in a 4096 draw, so the second command splits 23 + 7. The second draw
// holds 7 x 4 = 28 vertices.
TEST_F(GUIRendererTest, FlushWritesTheRingsAsTheBatchWouldHoldThem) {
    // Glyphs, a quad and more glyphs of one texture: the first draw takes
    // 4096 vertices (the second glyph command split), the rest follows.
    std::vector<GUIGlyphQuad> quads(1030);
    for (uint32_t k = 0; k < quads.size(); ++k) {
        const float f = float(k);
        quads[k] = GUIGlyphQuad{Vector4(f, f + 0.5f, 0), Vector4(f + 1, f + 2, 0), f / 2048, 0.25f, f / 1024, 0.75f};
    }
    const auto glyphs = [&](uint32_t first, uint32_t count, uint32_t colour) {
        GUICommand c{};
        c.maxX = c.maxY = 1;
        c.kind = kGUICommandGlyphs;
        c.glyphs.colour = f3dColour{colour};
        c.glyphs.quads = quads.data() + first;
        c.glyphs.quadCount = count;
        c.glyphs.textureData = &m_b->header;
        return c;
    };
    const GUICommand first = glyphs(0, 1000, 0xFF102030u), second = glyphs(1000, 30, 0xFF405060u);
    *List().TakeCommand() = first;
    Quad(0.25f, 0.5f, 0.75f, 1.0f, m_b);
    // A copy of the quad command exactly as the list stored it, so it can be restaged later in the
    // same position.
    const GUICommand quad = List().commands[1];
    *List().TakeCommand() = second;
    List().Flush();
    ASSERT_EQ(record::GetDrawLog().size(), 2u);
    EXPECT_EQ(record::GetDrawLog()[0].vertexCount, 4096u);
    EXPECT_EQ(record::GetDrawLog()[1].vertexCount, 28u);
    // What the staged batch holds for the same commands, draw by draw.
    GUIVertexBatch& batch = List().batch;
    // These commands mirror the split Flush made, so restaging them should reproduce each draw's
    // contents byte for byte.
    const GUICommand firstPart = glyphs(1000, 23, 0xFF405060u), rest = glyphs(1023, 7, 0xFF405060u);
    const std::vector<std::vector<const GUICommand*>> draws = {{&first, &quad, &firstPart}, {&rest}};
    const std::vector<record::DrawRecord> log = record::GetDrawLog();
    for (size_t d = 0; d < draws.size(); ++d) {
        for (const GUICommand* c : draws[d]) {
            if (c->kind == kGUICommandQuad) List().AppendQuad(*c, batch);
            else List().AppendGlyphs(*c, batch);
        }
        const record::StreamPart& streams = *log[d].state.streams;
        const auto* vertices = static_cast<record::RecordVertexBuffer*>(streams.streams[0].buffer);
        const auto* indices = static_cast<record::RecordIndexBuffer*>(streams.indices);
        ASSERT_EQ(batch.GetVertexCount(), log[d].vertexCount) << d;
        ASSERT_EQ(batch.GetIndexCount(), log[d].primitiveCount * 3) << d;
        // The bytes Flush wrote into the recording device's vertex ring, starting at the draw's
        // stream offset, must equal the staged vertices.
        EXPECT_EQ(std::memcmp(vertices->GetBits() + streams.streams[0].offset, batch.GetVertices(),
                              batch.GetVertexCount() * sizeof(GUIVertex)),
                  0)
            << d;
        // Indices are 16-bit, so startIndex is scaled by two bytes to find where the draw's
        // indices begin in the ring.
        EXPECT_EQ(std::memcmp(indices->GetBits() + 2 * log[d].startIndex, batch.GetIndices(),
                              batch.GetIndexCount() * sizeof(uint16_t)),
                  0)
            << d;
        batch.Submit();
    }
}

// Frame 0 creates the rings and state objects, so it runs before tracking starts. Frames 1 to 3
// submit 300 overlapping two-unit quads of mixed textures each. They must allocate nothing, while
// the device call count still grows by more than twelve.
TEST_F(GUIRendererTest, DrawingAllocatesNothing) {
    // The first frame makes the device's rings and the effect's state objects.
    uint32_t track = 0;
    uint64_t calls = 0;
    for (int frame = 0; frame < 4; ++frame) {
        if (frame == 1) {
            // The draw log and the state it holds are the recording device's, not the renderer's.
            record::SetRecording(false);
            record::ClearDrawLog();
            calls = record::GetCallCount();
            track = MemTrackBegin();
        }
        m_renderer->DrawBegin();
        for (int k = 0; k < 300; ++k)
            Quad(float(k % 50), float(k / 50), float(k % 50 + 2), float(k / 50 + 2), k % 3 ? m_a : m_b);
        m_renderer->Flush();
        m_renderer->DrawEnd();
    }
    EXPECT_EQ(MemTrackEnd(track), 0u);
    EXPECT_GT(record::GetCallCount(), calls + 3 * 4) << "every frame drew";
    record::SetRecording(true);
}

TEST_F(GUIRendererWithoutEffectTest, NothingIsDrawnAndEveryCountEndsAtZero) {
    // With no effect, Flush draws nothing but must still empty every count, so the next frame
    // starts clean.
    EXPECT_EQ(List().batch.GetEffect(), nullptr);
    Quad(0, 0, 10, 10, m_a);
    Quad(0, 0, 10, 10, m_b);
    m_renderer->Flush();
    EXPECT_TRUE(record::GetDrawLog().empty());
    EXPECT_EQ(List().commandCount, 0u);
    EXPECT_EQ(List().cornerCount, 0u);
    EXPECT_EQ(List().glyphQuadCount, 0u);
    EXPECT_EQ(List().glyphVertexCount, 0u);
    EXPECT_EQ(List().batch.GetVertexCount(), 0u);
    EXPECT_EQ(List().batch.GetIndexCount(), 0u);
}

// On a 256 x 256 texture, u = x / w and v = 1 - y / h. For example, (64, 64) gives u 0.25 and v
// 0.75. Width and height stay 64 even when the corners are reversed.
TEST(GUIQuadTest, TexelRectangles) {
    TextureHeader t{};
    t.width = 256;
    t.height = 256;
    struct Row {
        int32_t x0, y0, x1, y1, wOverride, hOverride;
        float u0, v0, u1, v1;
    };
    const Row rows[] = {
        {0, 0, 64, 64, 0, 0, 0.0f, 1.0f, 0.25f, 0.75f},
        {64, 64, 0, 0, 0, 0, 0.25f, 0.75f, 0.0f, 1.0f},    // reversed corners
        {0, 0, 64, 64, 128, 512, 0.0f, 1.0f, 0.5f, 0.875f}, // overrides above 0 replace the size
        {0, 0, 64, 64, -5, 0, 0.0f, 1.0f, 0.25f, 0.75f},    // others do not
    };
    for (const Row& r : rows) {
        const GUIQuad q = GUIQuad::FromTextureRect(r.x0, r.y0, r.x1, r.y1, &t, r.wOverride, r.hOverride);
        EXPECT_EQ(q.uv0.x, r.u0);
        EXPECT_EQ(q.uv0.y, r.v0);
        EXPECT_EQ(q.uv1.x, r.u1);
        EXPECT_EQ(q.uv1.y, r.v1);
        EXPECT_EQ(q.width, 64);
        EXPECT_EQ(q.height, 64);
        EXPECT_EQ(q.texture, &t);
    }
    const GUIQuad whole = GUIQuad::FromTexture(&t);
    EXPECT_EQ(whole.width, 256);
    EXPECT_EQ(whole.uv0.y, 1.0f);
    EXPECT_EQ(whole.uv1.x, 1.0f);
    // Without a texture the size is 1 x 1, so uv1.x = 4 and uv0.y = 1 - 3 = -2.
    const GUIQuad none = GUIQuad::FromTextureRect(2, 3, 4, 5, nullptr);  // over a 1 x 1 texture
    EXPECT_EQ(none.uv1.x, 4.0f);
    EXPECT_EQ(none.uv0.y, -2.0f);
    EXPECT_EQ(GUIQuad::FromTexture(nullptr).width, 0);
    GUIQuad copy;
    copy = whole;
    EXPECT_EQ(copy.texture, &t);
}

TEST(GUIColourTest, TableHighlightAndConstants) {
    const uint32_t expected[kGUIColourCount] = {
        0xFFFDF000, 0xFF7A5901, 0xFF9E9E9C, 0xFF78B3FF, 0xFF0B2242, 0xFFFFFFFF, 0xFF415185, 0xFF4C5F9A,
        0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF, 0xFFFF00FF,
        0xFFFAD604, 0xFFFF8000, 0xFFFF0080, 0xFFFFC000, 0xFFC0C0C0, 0xFFFF80FF, 0xFF15747A, 0xFFF05A59,
        0xFF6EE160, 0xFFFEE878, 0x80FFFFFF, 0x80000000, 0xFFAACFD5, 0xFF000000, 0xFFFFB2BF, 0xFF7F7F7F,
        0xFF3EB5F9, 0xFF139900, 0xFFFFFFFF, 0xFF4C4C4C, 0xFFD466D4, 0xFF000000, 0xFF505050, 0xFFBABABA,
        0xFFFFFFFF, 0xFFFF0000};
    for (uint32_t i = 0; i < kGUIColourCount; ++i) EXPECT_EQ(GUIColourTable[i].value, expected[i]) << i;
    EXPECT_EQ(GUIHighlightColour.value, 0xFFCA9301u);
    // Entries 10 and 31 differ by one step in each colour channel.
    EXPECT_EQ(GUIColourTable[10].value - GUIColourTable[31].value, 0x010101u);
    for (const GUIQuad& q : GUIIconSources) {
        EXPECT_EQ(q.texture, nullptr);
        EXPECT_EQ(q.uv0.y, 1.0f);
    }
}

// Constructing one style makes the live count exactly one.
TEST(GUIColourTest, StyleColourIndices) {
    GUITextStyle style;
    EXPECT_EQ(GUITextStyle::GetLiveCount(), 1u);
    style.colours[3] = f3dColour{0x11223344u};
    struct Row {
        int32_t index;
        float alpha;
        uint32_t colour;
    };
    // The alpha argument replaces the colour's own alpha and is truncated: 0.5 x 255 gives 0x7F,
    // and 0.25 x 255 gives 0x3F. Index 3 comes from the style's own colours, and 11 comes from the
    // table. Indices 42, -1 and 1000 fall outside and give white, and index 1000 with alpha 0
    // gives 0x00FFFFFF.
    const Row rows[] = {
        {26, 1.0f, 0xFFFFFFFF},  // the index's own alpha is replaced
        {8, 1.0f, 0xFFFFFFFF},   {3, 0.5f, 0x7F223344},  {0, 1.0f, 0xFFFFFFFF},
        {11, 0.25f, 0x3FFF0000}, {42, 1.0f, 0xFFFFFFFF}, {-1, 1.0f, 0xFFFFFFFF},  // outside: white
        {1000, 0.0f, 0x00FFFFFF},
    };
    for (const Row& r : rows) EXPECT_EQ(style.ResolveColour(r.index, r.alpha).value, r.colour) << r.index;
}

TEST_F(GUIRendererTest, StyleQuadsDrawOnTheSystemRenderer) {
    GUITextStyle style;
    // This call happens before any system renderer is set, so it adds no command.
    style.DrawPlainQuad(Vector4(0, 0, 0), Vector4(1, 1, 0), 11, 1.0f);
    EXPECT_EQ(List().commandCount, 0u) << "no GUI system renderer";
    GUIRenderer::SetSystemRenderer(m_renderer);
    const GUIQuad q = GUIQuad::FromTexture(&m_a->header);
    style.DrawQuad(Vector4(0, 0, 0), Vector4(1, 1, 0), &q, 3, 1.0f);
    style.DrawPlainQuad(Vector4(0, 0, 0), Vector4(1, 1, 0), 11, 1.0f);
    const Vector4 corners[4] = {Vector4(0, 1, 0), Vector4(1, 1, 0), Vector4(0, 0, 0), Vector4(1, 0, 0)};
    // A corner quad with no GUIQuad takes the white texture, and colour 13 at alpha 0.5 gives
    // 0x7F0000FF.
    style.DrawCornerQuad(corners, nullptr, 13, 0.5f);
    GUIRenderer::SetSystemRenderer(nullptr);
    ASSERT_EQ(List().commandCount, 3u);
    EXPECT_EQ(List().commands[0].quad.texture, m_a->header.texture);
    EXPECT_EQ(List().commands[1].quad.texture, m_white->header.texture);
    EXPECT_EQ(List().commands[1].quad.u1, 0.0f);
    EXPECT_EQ(List().commands[1].quad.colours[3].value, 0xFFFF0000u);
    EXPECT_EQ(List().commands[2].quad.colours[0].value, 0x7F0000FFu);
    EXPECT_EQ(List().commands[2].quad.u1, 1.0f);
}

TEST(SpriteRendererTest, SubmitAndFlushDrawNothing) {
    SpriteQuadCorners corners;
    // With a null renderer, both SubmitQuad and Flush return without doing anything.
    SpriteRenderer::SubmitQuad(nullptr, corners, f3dColour{0}, nullptr, 0, 0, 1, 1);
    SpriteRenderer::Flush(nullptr, true);
    SpriteRenderer renderer;
    SpriteRenderer::SubmitQuad(&renderer, corners, f3dColour{0}, nullptr, 0, 0, 1, 1);
    // One submission leaves one pending entry, and Flush(false) then empties the queue.
    EXPECT_EQ(renderer.GetPendingCount(), 1u);
    SpriteRenderer::Flush(&renderer, false);
    EXPECT_EQ(renderer.GetPendingCount(), 0u);
}
