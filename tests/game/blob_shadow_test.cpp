// The blob-shadow renderer over a fake source and the recording device with
// the authored blob effect: when blobs are made, where the rays run, the
// anchor, the height fade and the quad, the reverse ray of the special
// mode, the one draw, and the renderer without a usable effect file.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/math/Matrix44.h"
#include "game/app/BlobShadowRenderer.h"
#include "game/app/BlobShadowSource.h"
#include "game/support/AppEffectFiles.h"
#include "gui/support/GUIRendererFixture.h"
#include "platform/gpu/record/RecordResources.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/support/EffectFixture.h"

namespace record = platform::gpu::record;

namespace {

// Stands in for the world the renderer queries: each override returns a field the test sets, and
// CastRay logs every ray so tests can check where the rays run.
class FakeBlobSource final : public BlobShadowSource {
public:
    struct Ray {
        Vector4 start, move;
        uint32_t mask;
    };
    bool PrepareCamera() override { return camera; }
    bool GetShadowDirection(Vector4* out) override {
        if (hasDirection) *out = direction;
        return hasDirection;
    }
    void ForEachCaster(const std::function<void(const BlobCaster&)>& visit) override {
        for (const BlobCaster& c : casters) visit(c);
    }
    // Answers by mask alone, whatever the start and move, so one entry in hits serves every caster
    // cast with that mask; a mask with no entry reports a miss.
    bool CastRay(const Vector4& start, const Vector4& move, uint32_t mask, BlobHit* hit) override {
        rays.push_back({start, move, mask});
        auto found = hits.find(mask);
        if (found == hits.end()) return false;
        *hit = found->second;
        return true;
    }
    int32_t GetHitcheckMode() override { return mode; }

    bool camera = true;
    bool hasDirection = true;
    Vector4 direction{0.0f, -1.0f, 0.0f, 0.0f};
    std::vector<BlobCaster> casters;
    std::map<uint32_t, BlobHit> hits;  // by mask
    std::vector<Ray> rays;
    int32_t mode = 0;
};

// The position goes both into the translation row of the render matrix and into position with w 0,
// so a caster using bone 255 anchors at (x, y, z).
BlobCaster Caster(float x, float y, float z, float radius = 1.0f, float extension = 0.5f) {
    BlobCaster c;
    c.renderMatrix.row[3] = Vector4(x, y, z, 1.0f);
    c.position = Vector4(x, y, z, 0.0f);
    c.shadowRadius = radius;
    c.shadowRadiusExtension = extension;
    return c;
}

// Only the first two normal components are set; the default normal (0, 1) faces straight up.
BlobHit Hit(float fraction, float nx = 0.0f, float ny = 1.0f) {
    BlobHit h;
    h.fraction = fraction;
    h.normal[0] = nx;
    h.normal[1] = ny;
    return h;
}

void ExpectPoint(const Vector4& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

// Each test runs inside a begun device frame with the authored blob effect written under the name
// the renderer loads.
class BlobShadows : public EffectFixture, public guitest::GUIRendererSupport {
protected:
    void SetUp() override {
        EffectFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_device->BeginFrame());
        Enter(false);
        if (HasFatalFailure()) return;
        m_effect = apptest::BuildDataEffect("blobshadow");
        apptest::WriteAppEffect("blobshadow", m_effect);
        // The renderer finds its source through this install, so it has to be set before Make;
        // TearDown deletes the renderer before uninstalling the source.
        BlobShadowSource::Install(&source);
        m_camera.position = Vector4(1.0f, 2.0f, -8.0f, 1.0f);
        // All dirty bits are set so the first Draw has to rebuild the view and projection, which
        // the single-draw test checks by seeing the bits cleared.
        m_camera.dirty = kCameraDirtyAll;
    }
    void TearDown() override {
        delete m_blobs;
        m_blobs = nullptr;
        BlobShadowSource::Install(nullptr);
        Leave();
        EffectFixture::TearDown();
    }
    // Builds a fresh renderer each call, deleting the old one, so a test can write a new effect
    // file and then see how construction handles it.
    BlobShadowRenderer& Make() {
        delete m_blobs;
        m_blobs = new BlobShadowRenderer(m_device, m_pool, nullptr, &m_camera, 0);
        return *m_blobs;
    }
    const BlobVertex* Vertices() { return m_blobs->GetVertices().Data(); }
    uint32_t VertexCount() { return m_blobs->GetVertices().Count(); }

    FakeBlobSource source;
    f3dxCamera m_camera;
    std::vector<uint8_t> m_effect;
    BlobShadowRenderer* m_blobs = nullptr;
};

TEST_F(BlobShadows, NoCameraOrNoShadowDirectionGivesNoBlob) {
    BlobShadowRenderer& blobs = Make();
    ASSERT_TRUE(blobs.HasEffect());
    source.casters = {Caster(0, 1, 0)};
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.5f);
    blobs.Update();
    EXPECT_EQ(VertexCount(), 6u);
    // Row 0 takes the camera away but keeps the direction, row 1 the reverse; the first Update
    // gave 6 vertices, so a count of 0 shows each refusal empties the blobs.
    for (int row = 0; row < 2; ++row) {
        source.camera = row != 0;
        source.hasDirection = row == 0;
        source.rays.clear();
        blobs.Update();
        EXPECT_EQ(VertexCount(), 0u) << row;
        EXPECT_TRUE(source.rays.empty()) << row;
        record::ClearDrawLog();
        blobs.Draw();
        EXPECT_TRUE(record::GetDrawLog().empty()) << row;
    }
}

TEST_F(BlobShadows, AnchorRayAndQuad) {
    BlobShadowRenderer& blobs = Make();
    // Bone 255: the object's origin through the render matrix; another
    // bone: its model position the same way (here a quarter turn about y).
    BlobCaster origin = Caster(3, 2, 1);
    BlobCaster boned = Caster(3, 2, 1);
    boned.renderMatrix.row[0] = Vector4(0, 0, -1, 0);
    boned.renderMatrix.row[2] = Vector4(1, 0, 0, 0);
    boned.shadowBone = 4;
    boned.boneModelPosition = Vector4(2.0f, 0.25f, 0.0f, 1.0f);
    source.casters = {origin, boned};
    source.direction = Vector4(0.6f, -0.8f, 0.0f, 0.0f);
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.75f, 0.0f, 1.0f);
    blobs.Update();
    ASSERT_EQ(source.rays.size(), 2u);
    // The boned anchor is (2, 0.25, 0) through the quarter-turn matrix: 2 times row 0, which is
    // (0, 0, -1), plus 0.25 up, plus the translation (3, 2, 1), which gives (3, 2.25, -1).
    const Vector4 anchors[2] = {Vector4(3, 2, 1, 1), Vector4(3, 2.25f, -1, 1)};
    for (int i = 0; i < 2; ++i) {
        const FakeBlobSource::Ray& ray = source.rays[i];
        EXPECT_EQ(ray.mask, 0x80100000u);
        // With d = (0.6, -0.8, 0), the ray starts at anchor - 10 d and moves 20 d, so it reaches
        // 10 past the anchor on each side.
        ExpectPoint(ray.start, anchors[i].x - 6.0f, anchors[i].y + 8.0f, anchors[i].z);
        ExpectPoint(ray.move, 12.0f, -16.0f, 0.0f);
    }
    // The first blob: at the hit (anchor + 5 d), side 1.5 along the tangent
    // (-1, 0, 0) and z; the height 0 keeps alpha 255.
    ASSERT_EQ(VertexCount(), 12u);
    // Fraction 0.75 along that ray is start + 15 d, which is anchor + 5 d = (6, -2, 1) for the
    // first caster.
    const Vector4 hit(3.0f + 3.0f, 2.0f - 4.0f, 1.0f, 1.0f);
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (uint32_t v = 0; v < 6; ++v) {
        const BlobVertex& b = Vertices()[v];
        EXPECT_NEAR(b.y, hit.y, 1e-5f);
        EXPECT_EQ(b.colour, 0xFF000000u);
        minX = std::fmin(minX, b.x), maxX = std::fmax(maxX, b.x);
        minZ = std::fmin(minZ, b.z), maxZ = std::fmax(maxZ, b.z);
    }
    // The side is radius 1 plus extension 0.5, which is 1.5, so the quad spans 0.75 to each side
    // of the hit.
    EXPECT_NEAR(minX, hit.x - 0.75f, 1e-5f);
    EXPECT_NEAR(maxX, hit.x + 0.75f, 1e-5f);
    EXPECT_NEAR(minZ, hit.z - 0.75f, 1e-5f);
    EXPECT_NEAR(maxZ, hit.z + 0.75f, 1e-5f);
}

TEST_F(BlobShadows, HeightFadesTheAlpha) {
    BlobShadowRenderer& blobs = Make();
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.5f);
    struct Row {
        float rise;
        uint32_t alpha;
    };
    // The fade uses 255 times (1 - 0.01 rise): 50 gives 127.5, truncated to 127; 100 and 250 both
    // give 0; a rise of 0.5 or less, negative rises included, keeps 255.
    const Row rows[] = {{0.0f, 255}, {0.5f, 255}, {-3.0f, 255}, {50.0f, 127}, {100.0f, 0}, {250.0f, 0}};
    for (const Row& r : rows) {
        BlobCaster c = Caster(0, 1, 0);
        c.shadowBone = 1;
        c.boneModelPosition = Vector4(0.0f, r.rise, 0.0f, 1.0f);
        source.casters = {c};
        blobs.Update();
        ASSERT_EQ(VertexCount(), 6u) << r.rise;
        EXPECT_EQ(Vertices()[0].colour, r.alpha << 24) << r.rise;
    }
    // Just above 0.5 counts in full.
    BlobCaster c = Caster(0, 1, 0);
    c.shadowBone = 1;
    c.boneModelPosition = Vector4(0.0f, 0.75f, 0.0f, 1.0f);
    source.casters = {c};
    blobs.Update();
    // 255 × (1 - 0.0075) = 253.09, truncated to 253: the whole 0.75 counts, not just the part
    // above 0.5.
    EXPECT_EQ(Vertices()[0].colour, uint32_t(255.0f * (1.0f - 0.01f * 0.75f)) << 24);
}

TEST_F(BlobShadows, SpecialModeAddsANearerReverseHit) {
    BlobShadowRenderer& blobs = Make();
    source.casters = {Caster(0, 0, 0)};
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.75f);  // 5 below the anchor
    struct Row {
        int32_t mode;
        float reverse;  // the reverse ray runs from 10 below to 10 above
        uint32_t rays, vertices;
    };
    // The caster sits at the origin, so the main hit at 0.75 of the ray from y 10 to y -10 is at y
    // -5; a reverse fraction f lands at y -10 + 20 f.
    const Row rows[] = {
        {0, 0.4f, 1, 6},                 // normal mode: no reverse ray
        {BlobShadowSource::kSpecialHitcheckMode, 0.4f, 2, 12},  // 2 from the anchor
        {BlobShadowSource::kSpecialHitcheckMode, 0.2f, 2, 6},   // 6 from it: farther
        {BlobShadowSource::kSpecialHitcheckMode, -1.0f, 2, 6},  // no reverse hit
    };
    for (const Row& r : rows) {
        source.mode = r.mode;
        source.rays.clear();
        if (r.reverse >= 0.0f) source.hits[BlobShadowRenderer::kReverseRayMask] = Hit(r.reverse);
        else source.hits.erase(BlobShadowRenderer::kReverseRayMask);
        blobs.Update();
        ASSERT_EQ(source.rays.size(), r.rays) << r.reverse;
        EXPECT_EQ(VertexCount(), r.vertices) << r.reverse;
        if (r.rays == 2) {
            // The reverse ray runs along the shadow direction turned back, from 10 below the
            // anchor to 10 above it.
            EXPECT_EQ(source.rays[1].mask, 64u);
            ExpectPoint(source.rays[1].start, 0.0f, -10.0f, 0.0f);
            ExpectPoint(source.rays[1].move, 0.0f, 20.0f, 0.0f);
        }
        if (r.vertices == 12) {
            // The second blob sits at the reverse hit, -10 + 20 × 0.4 = -2, which is nearer than
            // the main hit's 5.
            EXPECT_NEAR(Vertices()[6].y, -2.0f, 1e-5f);
        }
    }
}

TEST_F(BlobShadows, TwoObjectsDrawInOneCallThroughTheMainCamera) {
    BlobShadowRenderer& blobs = Make();
    source.casters = {Caster(0, 1, 0), Caster(4, 1, 2)};
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.5f);
    blobs.Update();
    ASSERT_EQ(VertexCount(), 12u);
    record::ClearDrawLog();
    blobs.Draw();
    const auto& log = record::GetDrawLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].indexed);
    // Two quads of six unindexed vertices make twelve vertices, which is four triangles in the
    // single call.
    EXPECT_EQ(log[0].primitiveCount, 4u);
    EXPECT_EQ(m_camera.dirty & (kCameraDirtyView | kCameraDirtyProjection), 0u);
    const Matrix44 expected = Matrix44Multiply(m_camera.view, m_camera.projection);
    // Vertex constant register r holds column r of view times projection, so the matrix is
    // uploaded transposed.
    for (uint32_t r = 0; r < 4; ++r) {
        const float* c = log[0].state.FloatConstant(record::kConstVertexF, r);
        for (uint32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(c[k], (&expected.row[k].x)[r]) << r << "," << k;
    }
    // Nothing queued: nothing drawn.
    source.casters.clear();
    blobs.Update();
    record::ClearDrawLog();
    blobs.Draw();
    EXPECT_TRUE(record::GetDrawLog().empty());
}

TEST_F(BlobShadows, WithoutAUsableEffectNothingIsDrawn) {
    source.casters = {Caster(0, 1, 0)};
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.5f);
    // Missing, garbage, and an effect without the blob parameters.
    std::filesystem::remove("effects/binaries/win32/bv2_blobshadow.fxb");
    // Index 0 is no file at all, index 1 is 64 bytes of garbage, and index 2 is a valid effect
    // that has none of the blob parameters.
    const std::vector<std::vector<uint8_t>> files = {{}, std::vector<uint8_t>(64, 0x5A),
                                                     apptest::BuildDataEffect("sprite")};
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) apptest::WriteAppEffect("blobshadow", files[i]);
        BlobShadowRenderer& blobs = Make();
        EXPECT_FALSE(blobs.HasEffect()) << i;
        blobs.Update();
        record::ClearDrawLog();
        blobs.Draw();
        EXPECT_TRUE(record::GetDrawLog().empty()) << i;
    }
}

TEST_F(BlobShadows, MutatedEffectFilesNeverCrash) {
    source.casters = {Caster(0, 1, 0), Caster(2, 1, 0)};
    source.hits[BlobShadowRenderer::kMainRayMask] = Hit(0.5f);
    // Each seed writes a different mutation of the authored effect before construction; Update and
    // Draw must survive whether or not it loads.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        apptest::WriteAppEffect("blobshadow", apptest::Mutate(m_effect, seed));
        BlobShadowRenderer& blobs = Make();
        blobs.Update();
        blobs.Draw();
        // Only a renderer that rejected the file is checked for drawing nothing, and its log is
        // cleared just before so the unconditional Draw above doesn't count.
        if (!blobs.HasEffect()) {
            record::ClearDrawLog();
            blobs.Draw();
            EXPECT_TRUE(record::GetDrawLog().empty()) << seed;
        }
    }
}

}  // namespace
