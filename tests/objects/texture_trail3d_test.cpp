// The 3D texture trail and its pool: the node ring in both modes, the
// vertices a trail builds, its render item in a scene, the shared index
// buffer, handing records out and taking them back, the material table,
// the script classes and freeing the pool. The pool is made on the
// recording device with a scene that has no layer unless a test gives it
// one.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lualib/support/SubgameScript.h"
#include "objects/core/LuaGameObjectManager.h"
#include "objects/trails/LuaTextureTrail3DClass.h"
#include "objects/trails/TrailPool3D.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderView.h"
#include "render/res/FragmentMaterial.h"
#include "render/support/RecordingScene.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/RenderLayerFixture.h"

namespace {

Vector4 P(float x, float y, float z) { return Vector4(x, y, z, 0.0f); }

class TextureTrail3D : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        if (HasFatalFailure()) return;
        liveBefore = m_device->GetObjectTable().GetLiveCount();
        bytesBefore = m_device->GetAllocatedBytes();
        scene.device = m_device;
        SceneRenderContext::Install(&scene);
        manager = std::make_unique<LuaGameObjectManager>();
        LuaTextureTrail3D::CreatePool(m_device, nullptr);
    }
    void TearDown() override {
        LuaTextureTrail3D::DestroyPool();
        manager.reset();
        SceneRenderContext::Install(nullptr);
        if (m_device) {
            EXPECT_EQ(m_device->GetObjectTable().GetLiveCount(), liveBefore);
            EXPECT_EQ(m_device->GetAllocatedBytes(), bytesBefore);
        }
        RenderDeviceFixture::TearDown();
    }

    // What BindDrawableState made, released before the tear-down counts.
    void ReleaseDrawableState() {
        ReleaseBuffer();
        for (f3dShader* shader : m_shaders) shader->Release();
        m_shaders.clear();
        for (f3dVertexStreamFormat* format : m_formats) format->Release();
        m_formats.clear();
    }
    static TrailPool3D& Pool() { return TrailPool3D::Get(); }
    LuaTextureTrail3D* Take() {
        LuaTextureTrail3D* t = LuaTextureTrail3D::Create(manager.get());
        EXPECT_NE(t, nullptr);
        return t;
    }
    // A handed-out trail with a render item (no layer).
    LuaTextureTrail3D* Drawable() {
        LuaTextureTrail3D* t = Take();
        t->SetTexture("WindTrail");
        EXPECT_NE(t->renderItem, nullptr);
        return t;
    }
    static std::vector<TrailVertex3D> Vertices(const LuaTextureTrail3D* t) {
        std::vector<TrailVertex3D> out;
        const TrailRenderItem* item = t->renderItem;
        if (!item || !item->vertexBuffer) return out;
        auto* bits = static_cast<const TrailVertex3D*>(
            item->vertexBuffer->buffer->Lock(0, item->vertexCount, kf3dLockReadOnly));
        if (!bits) return out;
        out.assign(bits, bits + item->vertexCount);
        item->vertexBuffer->buffer->Unlock();
        return out;
    }

    render_test::RecordingScene scene;
    std::unique_ptr<LuaGameObjectManager> manager;
    uint32_t liveBefore = 0;
    uint32_t bytesBefore = 0;
};

// ---------------------------------------------------------------------------
// The node ring

TEST_F(TextureTrail3D, RingGrowsOnceInOrderAndDropsTheOldest) {
    LuaTextureTrail3D* t = Take();
    EXPECT_EQ(t->Capacity(), 64u);
    for (int i = 0; i < 65; ++i) t->AddNode(P(float(i), 0, 0), P(float(i), 2, 0));
    EXPECT_EQ(t->Capacity(), 128u);
    ASSERT_EQ(t->count, 65u);
    for (uint32_t k = 0; k < 65; ++k) EXPECT_EQ(t->Node(k).a.x, float(64 - k)) << k;
    EXPECT_EQ(t->Node(64).length, 0.0f);  // written into an empty trail
    EXPECT_EQ(t->Node(0).length, 1.0f);   // midpoints one apart
    EXPECT_EQ(t->Node(0).measure, 0.0f);  // time-like: its age

    for (int i = 65; i < 129; ++i) t->AddNode(P(float(i), 0, 0), P(float(i), 2, 0));
    EXPECT_EQ(t->Capacity(), 128u);
    ASSERT_EQ(t->count, 128u);
    EXPECT_EQ(t->Node(0).a.x, 128.0f);
    EXPECT_EQ(t->Node(127).a.x, 1.0f);  // node 0 dropped
}

TEST_F(TextureTrail3D, DistanceModeSkipsRepeatsAndTrimsByLength) {
    LuaTextureTrail3D* t = Take();
    t->SetTimelike(false);
    t->duration = 100.0f;
    t->AddNode(P(0, 0, 0), P(0, 2, 0));
    // Either end repeated exactly adds nothing.
    t->AddNode(P(0, 0, 0), P(5, 5, 5));
    t->AddNode(P(5, 5, 5), P(0, 2, 0));
    EXPECT_EQ(t->count, 1u);
    // Both ends moved: the length is the distance between the midpoints.
    t->AddNode(P(3, 0, 4), P(3, 2, 4));
    ASSERT_EQ(t->count, 2u);
    EXPECT_FLOAT_EQ(t->Node(0).length, 5.0f);
    EXPECT_FLOAT_EQ(t->Node(0).measure, 5.0f);
    t->Advance(1000.0f);  // distance mode: no ageing
    EXPECT_EQ(t->count, 2u);

    // Segments of 2 with duration 5: the walk reaches 6 at k = 2, which is
    // the last node kept.
    t->Reset();
    t->duration = 5.0f;
    for (int i = 0; i < 6; ++i) t->AddNode(P(2.0f * i, 0, 0), P(2.0f * i, 2, 0));
    EXPECT_EQ(t->count, 3u);
    EXPECT_EQ(t->Node(0).a.x, 10.0f);

    // Duration 0: only the newest node stays.
    t->duration = 0.0f;
    t->AddNode(P(50, 0, 0), P(50, 2, 0));
    EXPECT_EQ(t->count, 1u);
    t->AddNode(P(51, 0, 0), P(51, 2, 0));
    EXPECT_EQ(t->count, 1u);
}

TEST_F(TextureTrail3D, TimelikeNodesAgeOutAndSetTimelikeEmpties) {
    LuaTextureTrail3D* t = Take();
    ASSERT_EQ(t->timelike, 1u);
    // Duration 0 (a fresh record): the first Advance keeps the newest node.
    for (int i = 0; i < 3; ++i) t->AddNode(P(float(i), 0, 0), P(float(i), 1, 0));
    t->Advance(0.0f);
    EXPECT_EQ(t->count, 1u);

    t->duration = 1.0f;
    t->AddNode(P(10, 0, 0), P(10, 1, 0));
    t->Advance(0.5f);
    t->AddNode(P(11, 0, 0), P(11, 1, 0));
    t->Advance(0.25f);
    EXPECT_EQ(t->count, 3u);  // ages 0.25, 0.75, 0.75
    t->Advance(0.25f);        // ages 0.5, 1.0: the second is the last kept
    EXPECT_EQ(t->count, 2u);
    EXPECT_FLOAT_EQ(t->Node(1).measure, 1.0f);
    // Repeats are added in time-like mode.
    t->AddNode(P(11, 0, 0), P(11, 1, 0));
    EXPECT_EQ(t->count, 3u);

    t->SetTimelike(true);  // same mode: still emptied
    EXPECT_EQ(t->count, 0u);
    EXPECT_EQ(t->start, 0u);
}

// ---------------------------------------------------------------------------
// Vertices and drawing

TEST_F(TextureTrail3D, VerticesFollowTheNodes) {
    LuaTextureTrail3D* bare = Take();
    bare->AddNode(P(0, 0, 0), P(0, 2, 0));
    bare->AddNode(P(1, 0, 0), P(1, 2, 0));
    EXPECT_FALSE(bare->BuildVertices());  // no render item

    LuaTextureTrail3D* t = Drawable();
    t->duration = 2.0f;
    t->AddNode(P(0, 0, 0), P(0, 2, 0));
    EXPECT_FALSE(t->BuildVertices());  // one node
    EXPECT_EQ(t->renderItem->vertexBuffer, nullptr);
    t->Advance(1.0f);
    t->AddNode(P(4, 0, 0), P(4, 2, 2));
    t->Advance(0.5f);
    t->AddNode(P(8, 0, 0), P(8, 2, 0));
    ASSERT_TRUE(t->BuildVertices());
    EXPECT_EQ(t->renderItem->vertexCount, 9u);
    EXPECT_EQ(t->renderItem->indexCount, 18u);
    const std::vector<TrailVertex3D> v = Vertices(t);
    ASSERT_EQ(v.size(), 9u);
    struct Row {
        uint32_t i;
        float x, y, z, u, vv;
    };
    // Ages 0, 0.5, 1.5 with duration 2: u = age / 2 / 16.
    const Row rows[] = {
        {0, 8, 0, 0, 0.0f, 0.0f},         {1, 8, 1, 0, 0.0f, 0.03125f},     {2, 8, 2, 0, 0.0f, 0.0625f},
        {3, 4, 0, 0, 0.015625f, 0.0f},    {4, 4, 1, 1, 0.015625f, 0.03125f}, {5, 4, 2, 2, 0.015625f, 0.0625f},
        {6, 0, 1, 0, 0.046875f, 0.0f},    {7, 0, 1, 0, 0.046875f, 0.03125f}, {8, 0, 1, 0, 0.046875f, 0.0625f},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(v[r.i].x, r.x) << r.i;
        EXPECT_FLOAT_EQ(v[r.i].y, r.y) << r.i;
        EXPECT_FLOAT_EQ(v[r.i].z, r.z) << r.i;
        EXPECT_FLOAT_EQ(v[r.i].u, r.u) << r.i;
        EXPECT_FLOAT_EQ(v[r.i].v, r.vv) << r.i;
    }

    // Distance mode: u grows with the length from the newest node.
    t->SetTimelike(false);
    t->duration = 8.0f;
    t->AddNode(P(0, 0, 0), P(0, 2, 0));
    t->AddNode(P(2, 0, 0), P(2, 2, 0));
    t->AddNode(P(6, 0, 0), P(6, 2, 0));
    ASSERT_TRUE(t->BuildVertices());
    const std::vector<TrailVertex3D> d = Vertices(t);
    ASSERT_EQ(d.size(), 9u);
    EXPECT_FLOAT_EQ(d[0].u, 0.0f);
    EXPECT_FLOAT_EQ(d[3].u, 4.0f / 8.0f / 16.0f);
    EXPECT_FLOAT_EQ(d[6].u, 6.0f / 8.0f / 16.0f);

    // Duration 0: u is 0 everywhere.
    t->duration = 0.0f;
    t->SetTimelike(true);
    t->AddNode(P(0, 0, 0), P(0, 2, 0));
    t->AddNode(P(1, 0, 0), P(1, 2, 0));
    ASSERT_TRUE(t->BuildVertices());
    for (const TrailVertex3D& x : Vertices(t)) EXPECT_EQ(x.u, 0.0f);
}

TEST_F(TextureTrail3D, RenderQueuesTheItemOnItsLayerAndDrawsItsTriangles) {
    fRenderLayerBase layer(4, 5, 0);
    auto node = std::make_unique<rendertest::DrawingNode>(&layer);
    f3dxCamera camera;
    camera.position = Vector4(0.0f, 0.0f, -20.0f, 1.0f);
    camera.dirty = kCameraDirtyAll;
    camera.UpdateFrustum();
    fRenderView view(&camera);
    ASSERT_TRUE(layer.AddView(&view));
    scene.first = node.get();
    const auto& queued = node->GetViewBinding(&view)->submissions;

    LuaTextureTrail3D* unlit = Take();  // no render item: never queued
    unlit->AddNode(P(0, 0, 0), P(0, 1, 0));
    unlit->AddNode(P(1, 0, 0), P(1, 1, 0));
    LuaTextureTrail3D* t = Drawable();
    ASSERT_EQ(scene.registered.size(), 1u);
    EXPECT_EQ(scene.registered[0], t->renderItem);
    EXPECT_EQ(t->renderItem->node, node.get());
    t->AddNode(P(0, 0, 0), P(0, 1, 0));
    manager->Render3D(&view, true);
    EXPECT_EQ(queued.Count(), 0u);  // one node
    t->AddNode(P(1, 0, 0), P(1, 1, 0));
    t->AddNode(P(2, 0, 0), P(2, 1, 0));
    manager->Render3D(&view, false);
    EXPECT_EQ(queued.Count(), 0u);  // flag clear
    manager->Render3D(&view, true);
    ASSERT_EQ(queued.Count(), 1u);
    EXPECT_EQ(queued.Data()[0].item, t->renderItem);
    EXPECT_EQ(queued.Data()[0].groupMask, 0xFFFFFFFFu);

    // The item binds the shared indices and its buffer and draws 9 (n - 1)
    // indices over 3n vertices.
    BindDrawableState();
    platform::gpu::record::ClearDrawLog();
    t->renderItem->BeginDraw(m_device);
    EXPECT_EQ(m_device->GetIndices(), Pool().indices);
    EXPECT_EQ(m_device->GetStreamBuffer(0), t->renderItem->vertexBuffer->buffer);
    t->renderItem->Draw(m_device);
    ASSERT_EQ(platform::gpu::record::GetDrawLog().size(), 1u);
    EXPECT_EQ(platform::gpu::record::GetDrawLog()[0].primitiveCount, 6u);
    EXPECT_EQ(platform::gpu::record::GetDrawLog()[0].vertexCount, 9u);
    m_device->SetIndices(nullptr);
    ReleaseDrawableState();

    LuaTextureTrail3D::DestroyPool();  // the items die while the layer lives
    layer.RemoveView(&view);
    node.reset();
}

// ---------------------------------------------------------------------------
// The pool

TEST_F(TextureTrail3D, PoolResources) {
    ASSERT_NE(Pool().declaration, nullptr);
    EXPECT_EQ(Pool().declaration->GetStride(), 20u);
    EXPECT_EQ(Pool().buffers.Count(), 25u);
    EXPECT_EQ(Pool().FreeCount(), 25u);
    ASSERT_EQ(Pool().materials.count, 2u);
    EXPECT_STREQ(Pool().materials.data[0].name, "WindTrail");
    EXPECT_STREQ(Pool().materials.data[1].name, "SpeedTrail");

    f3dIndexBuffer* indices = Pool().indices;
    ASSERT_NE(indices, nullptr);
    ASSERT_EQ(indices->GetElementCount(), 1143u);
    const auto* bits = static_cast<const uint16_t*>(indices->Lock(0, 0, kf3dLockReadOnly));
    ASSERT_NE(bits, nullptr);
    const std::vector<uint16_t> first(bits, bits + 9), last(bits + 1134, bits + 1143);
    indices->Unlock();
    EXPECT_EQ(first, (std::vector<uint16_t>{0, 3, 1, 3, 5, 1, 1, 5, 2}));
    EXPECT_EQ(last, (std::vector<uint16_t>{378, 381, 379, 381, 383, 379, 379, 383, 380}));
}

TEST_F(TextureTrail3D, RecordsComeBackFirstInFirstOutKeepingTheirSettings) {
    std::vector<LuaTextureTrail3D*> taken;
    for (int i = 0; i < 25; ++i) taken.push_back(Take());
    EXPECT_EQ(manager->trails3D.Count(), 25u);
    EXPECT_EQ(LuaTextureTrail3D::Create(manager.get()), nullptr);
    EXPECT_EQ(LuaTextureTrail3D::Create(nullptr), nullptr);

    taken[3]->SetTimelike(false);
    taken[3]->duration = 7.0f;
    taken[3]->SetTexture("SpeedTrail");
    taken[3]->AddNode(P(0, 0, 0), P(0, 1, 0));
    TrailRenderItem* item = taken[3]->renderItem;
    LuaTextureTrail3D::Release(taken[3]);
    LuaTextureTrail3D::Release(taken[1]);
    EXPECT_EQ(manager->trails3D.Count(), 23u);
    EXPECT_EQ(LuaTextureTrail3D::Create(manager.get()), taken[3]);
    EXPECT_EQ(LuaTextureTrail3D::Create(manager.get()), taken[1]);
    EXPECT_EQ(taken[3]->count, 0u);
    EXPECT_EQ(taken[3]->timelike, 0u);
    EXPECT_EQ(taken[3]->duration, 7.0f);
    EXPECT_EQ(taken[3]->renderItem, item);

    // Giving a record back twice moves it to the end again.
    LuaTextureTrail3D::Release(taken[5]);
    LuaTextureTrail3D::Release(taken[6]);
    LuaTextureTrail3D::Release(taken[5]);
    EXPECT_EQ(Pool().FreeCount(), 2u);
    EXPECT_EQ(LuaTextureTrail3D::Create(manager.get()), taken[6]);

    // A record whose manager is gone is linked nowhere; giving it back
    // touches nothing else.
    manager.reset();
    EXPECT_FALSE(taken[0]->listNode.IsLinked());
    LuaTextureTrail3D::Release(taken[0]);
    EXPECT_EQ(Pool().FreeCount(), 2u);
}

TEST_F(TextureTrail3D, TextureNamesFindTheTableInAnyCase) {
    // The table's "WindTrail" as if its material were loaded.
    fResEntry loaded{nullptr, 0x40u, nullptr, nullptr, nullptr};
    fResRef<FragmentMaterial>& wind = Pool().materials.data[0].material;
    wind.SetEntry(&loaded);

    LuaTextureTrail3D* t = Take();
    t->SetTexture("windtrail");
    EXPECT_EQ(t->material.GetEntry(), &loaded);
    ASSERT_NE(t->renderItem, nullptr);
    TrailRenderItem* item = t->renderItem;
    t->SetTexture("WINDTRAIL");  // the same material: nothing changes
    EXPECT_EQ(t->renderItem, item);
    t->SetTexture(nullptr);
    EXPECT_EQ(t->material.GetEntry(), &loaded);
    // Neither in the table nor loadable: the record takes what resulted,
    // and keeps its item.
    t->SetTexture("Nowhere");
    EXPECT_NE(t->material.GetEntry(), &loaded);
    EXPECT_EQ(t->renderItem, item);
    // Nothing loaded on either side: the first SetTexture makes the item
    // and the record keeps its empty material.
    LuaTextureTrail3D* plain = Take();
    plain->SetTexture("SpeedTrail");
    EXPECT_NE(plain->renderItem, nullptr);
    EXPECT_EQ(plain->material.GetName(), "");

    wind.SetEntry(nullptr);
}

TEST_F(TextureTrail3D, DestroyPoolFreesHandedOutRecords) {
    std::vector<LuaTextureTrail3D*> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(Drawable());
        taken.back()->AddNode(P(0, 0, 0), P(0, 1, 0));
        taken.back()->AddNode(P(1, 0, 0), P(1, 1, 0));
        ASSERT_TRUE(taken.back()->BuildVertices());
    }
    EXPECT_EQ(Pool().buffers.Count(), 21u);
    LuaTextureTrail3D::DestroyPool();
    EXPECT_TRUE(manager->trails3D.IsEmpty());
    EXPECT_EQ(Pool().FreeCount(), 0u);
    EXPECT_EQ(Pool().buffers.Count(), 0u);
    EXPECT_EQ(Pool().materials.count, 0u);
    EXPECT_EQ(LuaTextureTrail3D::Create(manager.get()), nullptr);
    // The fixture's tear-down checks the device objects and memory.
}

TEST_F(TextureTrail3D, AnEmptyPoolMakesNewBuffersOnTheScenesDevice) {
    TrailVertexBufferPool& buffers = Pool().buffers;
    std::vector<TrailVertexBufferNode*> held;
    for (int i = 0; i < 25; ++i) held.push_back(buffers.Take(384));
    EXPECT_EQ(buffers.Count(), 0u);
    TrailVertexBufferNode* extra = buffers.Take(384);
    ASSERT_NE(extra, nullptr);
    ASSERT_NE(extra->buffer, nullptr);
    EXPECT_EQ(extra->buffer->GetElementCount(), 384u);
    held.push_back(extra);
    for (TrailVertexBufferNode* n : held) buffers.GiveBack(n);
    EXPECT_EQ(buffers.Count(), 26u);
    EXPECT_EQ(buffers.First(), held[0]);
}

// ---------------------------------------------------------------------------
// Script classes

class TextureTrail3DScript : public TextureTrail3D {
protected:
    void SetUp() override {
        TextureTrail3D::SetUp();
        if (HasFatalFailure()) return;
        s.Require("LuaTextureTrail3D", &LuaTextureTrail3D::luaopen);
    }
    void SetVector3(const char* name, float x, float y, float z) {
        lua_pushvector3(s.L(), x, y, z);
        lua_setglobal(s.L(), name);
    }
    subgametest::ScriptSubgame s;
};

TEST_F(TextureTrail3DScript, MethodsDriveTheRecord) {
    LuaTextureTrail3D* t = Take();
    LuaClass<LuaTextureTrail3D>::PushObject(s.L(), t);
    lua_setglobal(s.L(), "t");
    SetVector3("a", 0, 0, 0);
    SetVector3("b", 0, 2, 0);
    SetVector3("c", 3, 0, 4);
    SetVector3("d", 3, 2, 4);
    ASSERT_EQ(s.Run("t:SetTimelike(false) t:SetDuration(100) t:SetPosition(a, b) t:SetPosition(c, d)\n"
                    "t:SetPosition('x', a) t:SetTexture('SpeedTrail') t:SetTexture({})"),
              "");
    EXPECT_EQ(t->timelike, 0u);
    EXPECT_EQ(t->duration, 100.0f);
    ASSERT_EQ(t->count, 3u);  // the last pair with (0, 0, 0) for the non-vector
    EXPECT_FLOAT_EQ(t->Node(1).length, 5.0f);
    EXPECT_EQ(t->Node(0).a.x, 0.0f);
    EXPECT_EQ(t->Node(0).a.z, 0.0f);
    EXPECT_NE(t->renderItem, nullptr);
    EXPECT_EQ(s.Eval("select('#', t:Render())"), "0");
    EXPECT_EQ(t->renderItem->vertexBuffer, nullptr);  // the script's Render never draws
    ASSERT_EQ(s.Run("t:SetTimelike(true) t:SetDuration('x') t:SetPosition(a, b) t:SetPosition(a, b) t:Advance(0)"),
              "");
    EXPECT_EQ(t->duration, 0.0f);
    EXPECT_EQ(t->count, 1u);
    ASSERT_EQ(s.Run("t:Reset()"), "");
    EXPECT_EQ(t->count, 0u);
}

TEST_F(TextureTrail3DScript, FakeMethodsAcceptAnythingAndReturnNothing) {
    LuaClass<LuaFakeTextureTrail3D>::PushObject(s.L(), LuaFakeTextureTrail3D::Get());
    lua_setglobal(s.L(), "f");
    // Its class was required on first need.
    EXPECT_EQ(s.Eval("getmetatable(f) == package.loaded.LuaFakeTextureTrail3D"), "true");
    for (const char* call : {"f:Advance('x')", "f:Render(1, 2)", "f:SetDuration()", "f:SetPosition(1)",
                             "f:SetTexture(nil)", "f:SetTimelike({})", "f:Reset(f)"}) {
        EXPECT_EQ(s.Eval(std::string("select('#', ") + call + ")"), "0") << call;
    }
    EXPECT_EQ(Pool().FreeCount(), 25u);
}

}  // namespace
