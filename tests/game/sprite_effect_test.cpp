// The sprite effect over the trail-strip queue, the recording device and
// the authored sprite effect: nothing for an empty queue, the strips in
// queue order, the view matrix of the current player's visible area, and
// the effect without a usable file.
#include <gtest/gtest.h>

#include <vector>

#include "core/res/fResHandle.h"
#include "game/app/SpriteEffect.h"
#include "game/support/AppEffectFiles.h"
#include "gui/camera/Camera2D.h"
#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "gui/subgame/SubgameView.h"
#include "gui/support/GUIRendererFixture.h"
#include "platform/gpu/record/RecordResources.h"
#include "render/support/EffectFixture.h"

namespace record = platform::gpu::record;

namespace {

// Stands in for the installed SubgameView with one player and context 1 always running. The
// current player index comes from the player field. GetPlayerIndexOfContext maps context c to c -
// 1, clamped to 0. GetSlaveRecord hands out one of four records, or null from index 4 up.
class SpriteTestView : public SubgameView {
public:
    int32_t GetRunningContext() const override { return 1; }
    int32_t GetPlayerIndexOfContext(int32_t c) const override { return c > 0 ? c - 1 : 0; }
    int32_t GetCurrentPlayerIndex() const override { return player; }
    int32_t GetSplitMode() const override { return 0; }
    int32_t GetPlayerCount() const override { return 1; }
    ControllerDeviceState* GetPlayerRecord(int32_t) const override { return nullptr; }
    bool IsCancelHeldOff() const override { return false; }
    CameraSlaveRecord* GetSlaveRecord(uint32_t p) override { return p < 4 ? &slaves[p] : nullptr; }
    SubgameWorldTransform* GetWorldTransform() override { return &world; }

    // Defaults to 1, the index of the only Camera2D made in SetUp. The strip test sets it to 2 so
    // that no camera belongs to the current player.
    int32_t player = 1;
    CameraSlaveRecord slaves[4];
    SubgameWorldTransform world;
};

class SpriteEffects : public EffectFixture, public guitest::GUIRendererSupport {
protected:
    // The valid sprite effect is written before any Make. Each test that swaps the file writes its
    // replacement first and only then builds a new SpriteEffect, whose HasEffect reflects that
    // file.
    void SetUp() override {
        EffectFixture::SetUp();
        // An ASSERT failure in the base SetUp only leaves that function, so this check keeps the
        // rest from running on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_device->BeginFrame());
        Enter(false);
        if (HasFatalFailure()) return;
        m_effect = apptest::BuildDataEffect("sprite");
        apptest::WriteAppEffect("sprite", m_effect);
        SubgameView::Install(&m_view);
        m_camera = Camera2D::Create(1);
        ASSERT_NE(m_camera, nullptr);
        // A position off the origin and a zoom of 4 give a visible area whose matrix cannot be
        // mistaken for one from an unmoved camera.
        m_camera->position = Vector4(3.0f, -1.0f, 0.0f, 0.0f);
        m_camera->zoom = 4.0f;
    }
    // Undoes SetUp in reverse. Strips live in TrailStripBatch's shared queue, not in the fixture,
    // so each is destroyed here or the next test would draw them too.
    void TearDown() override {
        delete m_sprites;
        m_sprites = nullptr;
        while (TrailStripBatch::GetStrips().Count()) TrailStripBatch::DestroyStrip(TrailStripBatch::GetStrips()[0]);
        Camera2D::Destroy(m_camera);
        SubgameView::Install(nullptr);
        Leave();
        EffectFixture::TearDown();
    }
    // Deletes any earlier effect first, so a loop can call this once per file without leaking. The
    // reference stays valid until the next Make or TearDown.
    SpriteEffect& Make() {
        delete m_sprites;
        m_sprites = new SpriteEffect(m_device, m_pool, nullptr);
        return *m_sprites;
    }
    // A strip of n quads.
    TrailStrip* Strip(uint32_t quads) {
        // Each new strip joins the batch queue behind those made before it, and DrawAll is
        // expected to follow that order.
        TrailStrip* s = TrailStripBatch::CreateStrip(fResHandle());
        EXPECT_NE(s, nullptr);
        // Each quad is a unit square in the plane z = 0 with full white colour. Each one shows up
        // as two triangles in the draw log.
        for (uint32_t q = 0; q < quads; ++q)
            s->AddQuad(Vector4(0, 1, 0), Vector4(1, 1, 0), Vector4(0, 0, 0), Vector4(1, 0, 0), 0xFFFFFFFFu, 0, 0, 1, 1);
        return s;
    }
    // Gives one entry per draw call in log order, so the vector shows both how many draws ran and
    // each one's size.
    std::vector<uint32_t> DrawnTriangles() {
        std::vector<uint32_t> out;
        for (const record::DrawRecord& d : record::GetDrawLog()) out.push_back(d.primitiveCount);
        return out;
    }

    SpriteTestView m_view;
    Camera2D* m_camera = nullptr;
    std::vector<uint8_t> m_effect;
    SpriteEffect* m_sprites = nullptr;
};

// ViewMatrixForArea must map the area's min corner to clip (-1, -1) and its max corner to (1, 1),
// with w = 1. Here x runs -2..6 and y runs 1..3, so the centre (2, 2) lands on (0, 0).
TEST(SpriteViewMatrix, MapsTheVisibleAreaOntoClipSpace) {
    ScreenRect area;
    area.min = Vector4(-2.0f, 1.0f, 0.0f, 0.0f);
    area.max = Vector4(6.0f, 3.0f, 0.0f, 0.0f);
    const Matrix44 m = SpriteEffect::ViewMatrixForArea(area);
    struct Row {
        float x, y, cx, cy;
    };
    // (-2, 3) going to (-1, 1) shows that a larger y stays higher in clip space, with no flip.
    const Row rows[] = {{-2, 1, -1, -1}, {6, 3, 1, 1}, {-2, 3, -1, 1}, {2, 2, 0, 0}};
    for (const Row& r : rows) {
        // Points are multiplied as row vectors (x, y, 0, 1). Because z is 0, row 2 drops out and
        // row 3 supplies the translation.
        const float cx = r.x * m.row[0].x + r.y * m.row[1].x + m.row[3].x;
        const float cy = r.x * m.row[0].y + r.y * m.row[1].y + m.row[3].y;
        const float w = r.x * m.row[0].w + r.y * m.row[1].w + m.row[3].w;
        EXPECT_FLOAT_EQ(cx, r.cx) << r.x << "," << r.y;
        EXPECT_FLOAT_EQ(cy, r.cy) << r.x << "," << r.y;
        EXPECT_FLOAT_EQ(w, 1.0f);
    }
}

// An empty queue must not bind the effect. currentEffect is cleared first so that any binding
// would show, and the pool's update depth must end at zero.
TEST_F(SpriteEffects, AnEmptyQueueDrawsAndCommitsNothing) {
    SpriteEffect& sprites = Make();
    ASSERT_TRUE(sprites.HasEffect());
    record::ClearDrawLog();
    m_pool->currentEffect = nullptr;
    sprites.DrawAll();
    EXPECT_TRUE(record::GetDrawLog().empty());
    EXPECT_EQ(m_pool->currentEffect, nullptr);
    EXPECT_EQ(m_pool->GetUpdateDepth(), 0u);
}

// Strips with no quads are skipped, so three strips give two draws of 2 and 6 triangles, in
// creation order.
TEST_F(SpriteEffects, StripsDrawInQueueOrderThroughTheCameraArea) {
    SpriteEffect& sprites = Make();
    Strip(1);
    Strip(0);  // no vertices: skipped
    Strip(3);
    record::ClearDrawLog();
    sprites.DrawAll();
    EXPECT_EQ(DrawnTriangles(), (std::vector<uint32_t>{2, 6}));
    ScreenRect area;
    // The expected matrix is built the same way from camera 1's visible area, so a match means
    // DrawAll used the current player's camera.
    m_camera->GetVisibleArea(&area, 0, 1, 1, false);
    const Matrix44 expected = SpriteEffect::ViewMatrixForArea(area);
    for (const record::DrawRecord& d : record::GetDrawLog()) {
        EXPECT_FALSE(d.indexed);
        for (uint32_t r = 0; r < 4; ++r) {
            // Vertex float constant r holds column r of the matrix: component k of register r
            // equals component r of row k, so the matrix is uploaded transposed.
            const float* c = d.state.FloatConstant(record::kConstVertexF, r);
            for (uint32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c[k], (&expected.row[k].x)[r]) << r << "," << k;
        }
    }
    // Without the current player's camera nothing is drawn.
    m_view.player = 2;
    // There is no camera 2, so DrawAll must give up before drawing anything.
    record::ClearDrawLog();
    sprites.DrawAll();
    EXPECT_TRUE(record::GetDrawLog().empty());
}

// Three bad cases are tried in turn: no file at all, 64 filler bytes, and a well-formed effect
// built for blobshadow rather than sprite.
TEST_F(SpriteEffects, WithoutAUsableEffectNothingIsDrawn) {
    Strip(1);
    std::filesystem::remove("effects/binaries/win32/bv2_sprite.fxb");
    const std::vector<std::vector<uint8_t>> files = {{}, std::vector<uint8_t>(64, 0x5A),
                                                     apptest::BuildDataEffect("blobshadow")};
    for (size_t i = 0; i < files.size(); ++i) {
        // Case 0 writes nothing, so only the removal above makes the file absent.
        if (i > 0) apptest::WriteAppEffect("sprite", files[i]);
        SpriteEffect& sprites = Make();
        EXPECT_FALSE(sprites.HasEffect()) << i;
        record::ClearDrawLog();
        sprites.DrawAll();
        EXPECT_TRUE(record::GetDrawLog().empty()) << i;
    }
}

// Mutate gives 300 different damaged copies of the valid effect. Each must either load or be
// rejected without crashing.
TEST_F(SpriteEffects, MutatedEffectFilesNeverCrash) {
    Strip(2);
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        apptest::WriteAppEffect("sprite", apptest::Mutate(m_effect, seed));
        SpriteEffect& sprites = Make();
        record::ClearDrawLog();
        sprites.DrawAll();
        // A mutated file that still loads may draw, so only the rejected ones are checked for an
        // empty log.
        if (!sprites.HasEffect()) {
            EXPECT_TRUE(record::GetDrawLog().empty()) << seed;
        }
    }
}

}  // namespace
