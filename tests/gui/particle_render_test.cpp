// Drawing particles: the shared vertex pool and index buffer, the private
// buffers, the four quad orientations, culling and queueing into the
// scene's layer, and the registration of a new effect's binding.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/name/fName.h"
#include "core/str/fHash.h"
#include "gui/camera/CameraManager.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleManager.h"
#include "gui/particles/ParticleRenderBinding.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentPassStateSet.h"
#include "render/fragment/fFragmentRenderLayer.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderView.h"
#include "render/scene/SceneRenderContext.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/RecordingScene.h"
#include "render/support/RenderLayerFixture.h"

namespace {

namespace record = platform::gpu::record;

ParticleParam PInt(const char* name, int32_t v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.i = v;
    return p;
}
ParticleParam PFloat(const char* name, float v) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.f = v;
    return p;
}
ParticleParam PVec(const char* name, float x, float y, float z) {
    ParticleParam p{};
    p.hash = HashStringNoCase(name);
    p.value.v[0] = x, p.value.v[1] = y, p.value.v[2] = z, p.value.v[3] = 0.0f;
    return p;
}

using Params = std::vector<ParticleParam>;
using HandlePtr = std::unique_ptr<ParticleEffectHandle>;


class ParticleRender : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(InitParticleRenderer(m_device));
        BindDrawableState();
    }
    void TearDown() override {
        m_manager.reset();  // the manager lets go of the effects before their handles go
        m_handles.clear();
        if (m_camera) CameraManager::Destroy(m_camera);
        ShutdownParticleRenderer();
        RenderDeviceFixture::TearDown();
        fName::Shutdown();
    }

    // An effect of `live` particles at rest, each at (i, 0, 0) of size
    // (1, 1), registered with the manager.
    Quasi2DParticleEffect* Effect(int32_t live, Params params = {}, int32_t capacity = 0) {
        if (!m_manager) m_manager = std::make_unique<ParticleManager>();
        params.push_back(PInt("NumParticles", capacity ? capacity : live));
        params.push_back(PFloat("Lifetime", 100.0f));
        params.push_back(PInt("Trigger", live));
        m_handles.emplace_back(ParticleEffect::Create(0, (uint32_t)params.size(), params.data()));
        auto* e = static_cast<Quasi2DParticleEffect*>(m_handles.back()->effect);
        e->Update(0.0f);
        EXPECT_EQ(e->GetNumParticles(), uint32_t(live));
        ParticleRing& ring = e->emitter.ring;
        for (uint32_t k = 0; k < ring.count; ++k) {
            Particle& p = ring.particles[(ring.head + k) % ring.capacity];
            p.position = Vector4(float(k), 0.0f, 0.0f, 0.0f);
            p.size = Vector4(1.0f, 1.0f, 0.0f, 0.0f);
        }
        m_manager->AddEffect(e);
        return e;
    }
    // The first vertices of the pool, read back.
    static std::vector<ParticleVertex> Pool(uint32_t count = 4) {
        std::vector<ParticleVertex> out(count);
        f3dVertexBuffer* pool = ParticleVertexPool::Get().buffer;
        auto* bits = static_cast<const ParticleVertex*>(pool->Lock(0, count, kf3dLockReadOnly));
        if (bits) std::copy(bits, bits + count, out.begin());
        pool->Unlock();
        return out;
    }
    // The private buffer's vertices, read back.
    static std::vector<ParticleVertex> Private(ParticleRenderBinding& b) {
        std::vector<ParticleVertex> out(b.quadCount * 4);
        auto* bits = static_cast<const ParticleVertex*>(b.privateBuffer->Lock(0, b.quadCount * 4, kf3dLockReadOnly));
        if (bits) std::copy(bits, bits + out.size(), out.begin());
        b.privateBuffer->Unlock();
        return out;
    }

    std::vector<HandlePtr> m_handles;
    std::unique_ptr<ParticleManager> m_manager;
    CameraManager* m_camera = nullptr;
};

TEST_F(ParticleRender, PoolTakesTheFirstEffectAndLaterOnesUseTheirOwnBuffers) {
    Quasi2DParticleEffect* a = Effect(300);
    Quasi2DParticleEffect* b = Effect(300);
    Quasi2DParticleEffect* c = Effect(10);
    record::ClearCallLog();
    m_manager->Render(nullptr);

    const ParticleVertexPool& pool = ParticleVertexPool::Get();
    EXPECT_EQ(a->binding.firstVertex, 0);
    EXPECT_EQ(a->binding.quadCount, 300u);
    EXPECT_EQ(a->binding.privateBuffer, nullptr);
    EXPECT_EQ(b->binding.firstVertex, -1);
    ASSERT_NE(b->binding.privateBuffer, nullptr);
    EXPECT_EQ(c->binding.firstVertex, -1);  // the pool stays full for the frame
    EXPECT_NE(c->binding.privateBuffer, nullptr);
    EXPECT_EQ(pool.full, 1);
    EXPECT_FALSE(pool.buffer->IsLocked());
    EXPECT_FALSE(b->binding.privateBuffer->IsLocked());
    EXPECT_EQ(GetParticleIndexBuffer()->GetElementCount(), 3000u);  // 300 quads fit the first buffer
    EXPECT_EQ(GetParticleStreamFormat()->GetStride(), 24u);
    // One lock of the pool for the frame, one of each private buffer.
    EXPECT_EQ(record::CountCalls("VertexBuffer::Lock"), 3u);

    // Draws: 2n triangles over 4n vertices, from the pool at its first
    // vertex or from the private buffer at 0.
    record::ClearDrawLog();
    for (Quasi2DParticleEffect* e : {a, b}) {
        e->binding.BeginDraw(m_device);
        EXPECT_EQ(m_device->GetIndices(), GetParticleIndexBuffer());
        EXPECT_EQ(m_device->GetStreamBuffer(0), e == a ? pool.buffer : e->binding.privateBuffer);
        e->binding.Draw(m_device);
    }
    const auto& draws = record::GetDrawLog();
    ASSERT_EQ(draws.size(), 2u);
    for (const auto& d : draws) {
        EXPECT_TRUE(d.indexed);
        EXPECT_EQ(d.primitive, uint32_t(kf3dPrimitiveTriangleList));
        EXPECT_EQ(d.primitiveCount, 600u);
        EXPECT_EQ(d.vertexCount, 1200u);
        EXPECT_EQ(d.baseVertex, 0);
    }

    // The quad pattern of the shared index buffer.
    const auto* idx = static_cast<const uint16_t*>(GetParticleIndexBuffer()->Lock(0, 12, kf3dLockReadOnly));
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(idx, idx + 12), (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
    GetParticleIndexBuffer()->Unlock();
}

TEST_F(ParticleRender, LargeEffectGrowsTheIndexBufferForGood) {
    Quasi2DParticleEffect* big = Effect(1000);
    m_manager->Render(nullptr);
    EXPECT_EQ(big->binding.firstVertex, -1);
    EXPECT_EQ(GetParticleIndexBuffer()->GetElementCount(), 6000u);
    EXPECT_EQ(big->binding.privateBuffer->GetElementCount(), 4000u);
    m_manager->RemoveEffect(big);
    Effect(20);
    m_manager->Render(nullptr);  // small effects later in the run keep the grown buffer
    EXPECT_EQ(GetParticleIndexBuffer()->GetElementCount(), 6000u);
}

TEST_F(ParticleRender, EffectsDrawAtMostTheirOldestIndexableQuads) {
    Quasi2DParticleEffect* e = Effect(17000);
    EXPECT_EQ(e->binding.capacity, kParticleMaxQuads);
    m_manager->Render(nullptr);
    EXPECT_EQ(e->binding.quadCount, kParticleMaxQuads);
    EXPECT_EQ(e->binding.privateBuffer->GetElementCount(), kParticleMaxQuads * 4);
    EXPECT_EQ(GetParticleIndexBuffer()->GetElementCount(), kParticleMaxQuads * 6);
    const std::vector<ParticleVertex> v = Private(e->binding);
    EXPECT_FLOAT_EQ(v.back().x, float(kParticleMaxQuads - 1) + 0.5f);  // the oldest ones
}

TEST_F(ParticleRender, DefaultQuadsLieInTheWorldPlane) {
    Quasi2DParticleEffect* e = Effect(1);
    Particle& p = e->emitter.ring.particles[e->emitter.ring.head];
    p.position = Vector4(1.0f, 2.0f, 3.0f, 0.0f);
    p.size = Vector4(2.0f, 4.0f, 0.0f, 0.0f);
    p.colour.value = 0x11223344u;
    m_manager->Render(nullptr);
    const std::vector<ParticleVertex> v = Pool();
    const float xs[4] = {0, 0, 2, 2}, ys[4] = {0, 4, 0, 4};
    const float us[4] = {0, 0, 0.0625f, 0.0625f}, vs[4] = {0.0625f, 0, 0.0625f, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(v[k].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[k].y, ys[k]) << k;
        EXPECT_FLOAT_EQ(v[k].z, 3.0f) << k;
        EXPECT_EQ(v[k].colour, 0x11223344u);
        EXPECT_FLOAT_EQ(v[k].u, us[k]) << k;
        EXPECT_FLOAT_EQ(v[k].v, vs[k]) << k;
    }
}

// Vertex 3 (p + R + U) tells the axes; its texture corner tells the frame.
struct QuadRow {
    const char* name;
    Params params;
    bool camera;
    float x, y, z;  // vertex 3 of a particle at the origin of size (2, 2)
    float u;        // its u: (frame + 1) x 0.25 x 0.0625 with 4 frames
    bool drawn;
};

TEST_F(ParticleRender, QuadOrientationsFirstMatchWins) {
    // The camera looks along -x: right = (0, 0, 1), up = (0, 1, 0).
    SharedRotation tumble;
    tumble.row0 = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    tumble.row1 = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
    const float f2 = 0.75f * 0.0625f, f0 = 0.25f * 0.0625f, whole = 0.0625f;
    const std::vector<QuadRow> rows = {
        {"animated, not turned", {PInt("AnimationFrames", 4), PFloat("SpinMax", 2.0f)}, true, 0, 1, 1, f2, true},
        {"tumbling with frame 0", {PFloat("RotSpeed3D", 1.0f), PInt("AnimationFrames", 4)}, true, 0, 1, 1, f0, true},
        {"spinning", {PFloat("SpinMax", 2.0f)}, true, 0, 1, -1, whole, true},
        {"animated without a camera", {PInt("AnimationFrames", 4)}, false, 0, 0, 0, 0, false},
        {"spinning without a camera", {PFloat("SpinMax", 2.0f)}, false, 0, 0, 0, 0, false},
    };
    for (const QuadRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.camera && !m_camera) {
            m_camera = CameraManager::Create(0);
            ASSERT_NE(m_camera, nullptr);
            m_camera->orientation.row[0] = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
            m_camera->orientation.row[1] = Vector4(0.0f, 1.0f, 0.0f, 0.0f);
        } else if (!row.camera && m_camera) {
            CameraManager::Destroy(m_camera);
            m_camera = nullptr;
        }
        Quasi2DParticleEffect* e = Effect(1, row.params);
        Particle& p = e->emitter.ring.particles[e->emitter.ring.head];
        p.position = Vector4(0.0f, 0.0f, 0.0f, 0.0f);
        p.size = Vector4(2.0f, 2.0f, 0.0f, 0.0f);
        p.frame = 2;
        p.angle = 1.5707964f;  // a quarter turn: R' = U, U' = -R
        p.rotation = &tumble;
        m_manager->Render(nullptr);
        EXPECT_EQ(e->binding.quadCount, row.drawn ? 1u : 0u);
        if (row.drawn) {
            const ParticleVertex v = Pool()[3];
            EXPECT_NEAR(v.x, row.x, 1e-3f);
            EXPECT_NEAR(v.y, row.y, 1e-3f);
            EXPECT_NEAR(v.z, row.z, 1e-3f);
            EXPECT_FLOAT_EQ(v.u, row.u);
        }
        m_manager->RemoveEffect(e);
        m_handles.clear();
    }
}

TEST_F(ParticleRender, SettingsChangedByNameAfterBirthsStayInBounds) {
    m_camera = CameraManager::Create(0);
    ASSERT_NE(m_camera, nullptr);
    Quasi2DParticleEffect* e = Effect(2, {PInt("AnimationFrames", 4)});
    ParticleRing& ring = e->emitter.ring;
    ring.particles[ring.head].frame = 150;  // beyond the frames made at creation
    e->emitter.settings->animationFrames = 200;
    m_manager->Render(nullptr);
    // Frame 150 of 4 made: frame 2.
    EXPECT_FLOAT_EQ(Pool()[3].u, 0.75f * 0.0625f);

    // Born without a shared rotation, then made tumbling: the facing axes.
    Quasi2DParticleEffect* t = Effect(1);
    t->emitter.settings->rotSpeed3D = 1.0f;
    ring.particles[ring.head].frame = 0;
    m_manager->RemoveEffect(e);
    m_manager->Render(nullptr);
    EXPECT_EQ(t->binding.quadCount, 1u);
    EXPECT_FLOAT_EQ(Pool()[3].x, 0.5f);
    EXPECT_FLOAT_EQ(Pool()[3].y, 0.5f);
    t->emitter.settings->rotSpeed3D = 0.0f;  // as at creation: no rotation user to give back
}

// A fragment render layer with one geometry node and one view: the scene
// the game installs, with its registrations recorded.
class ParticleScene : public ParticleRender {
protected:
    void SetUp() override {
        ParticleRender::SetUp();
        if (HasFatalFailure()) return;
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
        m_layer = std::make_unique<fFragmentRenderLayer>(nullptr, m_device, m_pool, nullptr, nullptr);
        m_node = std::make_unique<rendertest::DrawingNode>(m_layer.get());
        m_view = std::make_unique<fRenderView>(&m_viewCamera);
        ASSERT_TRUE(m_layer->AddView(m_view.get()));
        m_viewCamera.UpdateFrustum();  // at the origin, looking along +z
        m_scene.device = m_device;
        m_scene.first = m_node.get();
        SceneRenderContext::Install(&m_scene);
    }
    void TearDown() override {
        SceneRenderContext::Install(nullptr);
        m_manager.reset();  // the manager lets go of the effects before their handles go
        m_handles.clear();
        if (m_view && m_layer) m_layer->RemoveView(m_view.get());
        m_view.reset();
        m_node.reset();
        m_layer.reset();
        if (m_pool) m_pool->Release();
        ParticleRender::TearDown();
    }
    uint32_t Queued() { return m_node->GetViewBinding(m_view.get())->submissions.Count(); }

    f3dxEffectPool* m_pool = nullptr;
    std::unique_ptr<fFragmentRenderLayer> m_layer;
    std::unique_ptr<rendertest::DrawingNode> m_node;
    f3dxCamera m_viewCamera;
    std::unique_ptr<fRenderView> m_view;
    render_test::RecordingScene m_scene;
};

// The binding takes its material's pass states of the blended pass: the
// quads, which write no depth, draw after the opaque scene.
TEST_F(ParticleScene, NewEffectRegistersItsBindingWithTheMaterialPassStates) {
    Quasi2DParticleEffect* e = Effect(1);
    ASSERT_EQ(m_scene.registered.size(), 1u);
    EXPECT_EQ(m_scene.registered[0], &e->binding);
    EXPECT_EQ(e->binding.node, m_node.get());
    fFragmentPassStateSet* set = m_layer->GetPassStateSet(e->emitter.material.Get(), nullptr, kFragmentBlendedPass, 0);
    EXPECT_EQ(static_cast<fRenderPassStateSet*>(set), e->binding.passStates);
    set->Release();
}

TEST_F(ParticleScene, OnlyEffectsWithParticlesInsideTheViewAreQueued) {
    Quasi2DParticleEffect* inside = Effect(3, {PVec("EmitterPos", 0.0f, 0.0f, 10.0f)});
    for (uint32_t k = 0; k < 3; ++k) inside->emitter.ring.particles[k].position = Vector4(0.0f, 0.0f, 10.0f, 0.0f);
    Quasi2DParticleEffect* behind = Effect(3);
    for (uint32_t k = 0; k < 3; ++k) behind->emitter.ring.particles[k].position = Vector4(0.0f, 0.0f, -50.0f, 0.0f);
    Quasi2DParticleEffect* empty = Effect(0, {}, 5);
    m_manager->Render(m_view.get());
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(m_node->GetViewBinding(m_view.get())->submissions.Data()[0].item, &inside->binding);
    EXPECT_EQ(inside->binding.quadCount, 3u);
    EXPECT_EQ(behind->binding.quadCount, 0u);
    EXPECT_EQ(empty->binding.quadCount, 0u);
}

// A queued effect's item carries its particles' box as its sphere (centre
// and half diagonal), which is what the depth-sorted alpha pass orders
// blended items by: the farther effect gets the smaller key and draws first.
TEST_F(ParticleScene, QueuedEffectsCarryTheirBoxAsTheSphereOfTheDepthSort) {
    Quasi2DParticleEffect* nearer = Effect(3, {PVec("EmitterPos", 0.0f, 0.0f, 10.0f)});
    Quasi2DParticleEffect* farther = Effect(3, {PVec("EmitterPos", 0.0f, 0.0f, 40.0f)});
    for (uint32_t k = 0; k < 3; ++k) {
        nearer->emitter.ring.particles[k].position = Vector4(float(k), 0.0f, 10.0f, 0.0f);
        farther->emitter.ring.particles[k].position = Vector4(float(k), 0.0f, 40.0f, 0.0f);
    }
    m_manager->Render(m_view.get());
    ASSERT_EQ(Queued(), 2u);
    const float* s = nearer->binding.sphere;
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[1], 0.0f);
    EXPECT_FLOAT_EQ(s[2], 10.0f);
    EXPECT_FLOAT_EQ(s[3], std::sqrt(1.5f * 1.5f + 0.5f * 0.5f + 0.5f * 0.5f));
    EXPECT_FLOAT_EQ(farther->binding.sphere[2], 40.0f);
    const uint32_t nearKey = fRenderLayerBase::DepthSortKey(&m_viewCamera, 0, s, s[3]);
    const uint32_t farKey =
        fRenderLayerBase::DepthSortKey(&m_viewCamera, 0, farther->binding.sphere, farther->binding.sphere[3]);
    EXPECT_LT(farKey, nearKey);
}

}  // namespace
