// Volume and water bodies: the table rules, the geometry of both faces,
// the waves, the cursed colours and the buffers, drawn into a recording
// device and queued into a scene's geometry layer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/name/fName.h"
#include "lualib/world/VolumeBodies.h"
#include "lualib/world/WaterBodies.h"
#include "render/f3d/f3dColour.h"
#include "render/f3dx/f3dxCamera.h"
#include "render/fragment/fGeometryNode.h"
#include "render/fragment/fGeometryViewBinding.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/fragment/fRenderView.h"
#include "render/scene/SceneRenderContext.h"
#include "render/support/RenderDeviceFixture.h"
#include "render/support/RecordingScene.h"
#include "render/support/RenderLayerFixture.h"

namespace {

Vector4 P(float x, float y, float z) { return Vector4(x, y, z, 0.0f); }

class WorldBodies : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        // A fatal failure in the base SetUp leaves no usable device, so the name table and device
        // creation are skipped and the test body fails on its own checks.
        if (HasFatalFailure()) return;
        fName::Init();
        CreateDevice();
    }
    void TearDown() override {
        // Uninstalling any scene a test left installed comes before the device teardown, so a test
        // that returned early cannot leave the next test holding a pointer to its stack scene.
        SceneRenderContext::Install(nullptr);
        RenderDeviceFixture::TearDown();
        fName::Shutdown();
    }
    // Copies a node's vertices out through a read-only lock. A null node or a node without a
    // vertex buffer gives an empty vector, and a failed lock leaves vertexCount default elements.
    template <class V>
    static std::vector<V> Vertices(const WorldBodyNode* node) {
        std::vector<V> out;
        if (!node || !node->vertexBuffer) return out;
        out.resize(node->vertexCount);
        auto* bits = static_cast<const V*>(node->vertexBuffer->Lock(0, node->vertexCount, kf3dLockReadOnly));
        if (bits) std::copy(bits, bits + out.size(), out.begin());
        node->vertexBuffer->Unlock();
        return out;
    }
    // Unlike Vertices this reads the node and its index buffer without a null check, so it is only
    // used on bodies that were built.
    static std::vector<uint16_t> Indices(const WorldBodyNode* node) {
        std::vector<uint16_t> out(node->indexCount);
        auto* bits = static_cast<const uint16_t*>(node->indexBuffer->Lock(0, node->indexCount, kf3dLockReadOnly));
        if (bits) std::copy(bits, bits + out.size(), out.begin());
        node->indexBuffer->Unlock();
        return out;
    }
    // Channels of a packed colour as bytes r, g, b, a.
    static std::vector<int> Bytes(uint32_t c) {
        // The packed layout keeps alpha in the top byte and then r, g and b. For example,
        // 0xA4FFFFFF gives {255, 255, 255, 164}.
        return {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24)};
    }
    // Each channel may be off by one, which lets colours blended between two stored colours pass
    // despite rounding.
    static void ExpectColourNear(uint32_t got, std::vector<int> want) {
        const std::vector<int> g = Bytes(got);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(g[k], want[k], 1) << "channel " << k;
    }
};

// ---------------------------------------------------------------------------
// Volume bodies

TEST_F(WorldBodies, VolumeTopTilesAndFrontQuads) {
    VolumeBodies bodies(m_device);
    // Constructing a table makes it the current one.
    EXPECT_EQ(VolumeBodies::GetCurrent(), &bodies);
    EXPECT_EQ(bodies.GetStreamFormat()->GetStride(), 36u);
    // The box is 8 wide, 4 high and 10 deep, and the first Add on an empty table returns id 0.
    const int32_t id = bodies.Add(P(0, 0, 0), P(8, 4, 10), "front", "", "top");
    EXPECT_EQ(id, 0);
    // D is black and E is white, so the stepped colours below are 0, 85, 170 and 255.
    bodies.Find(id).SetTopColours(0xFF000000u, 0xFFFFFFFFu);
    // Rendering with no view builds the buffers without queuing anything.
    bodies.Render(nullptr);
    const VolumeBody& b = bodies.GetRecord(0);
    ASSERT_EQ(b.built, 1);
    // With 4-unit tiles the 10 of depth make three tiles (0–4, 4–8 and 8–10). Each tile is a quad
    // of 4 vertices and 6 indices, giving 12 and 18. The front face is two stacked quads, giving 8
    // vertices and 12 indices.
    EXPECT_EQ(b.topVertexCount, 12u);
    EXPECT_EQ(b.topIndexCount, 18u);
    EXPECT_EQ(b.frontVertexCount, 8u);
    EXPECT_EQ(b.frontIndexCount, 12u);

    const auto top = Vertices<VolumeBodyVertex>(b.top);
    ASSERT_EQ(top.size(), 12u);
    // The last tile runs from z 8 to 10, v from 0 to half a tile.
    EXPECT_FLOAT_EQ(top[8].z, 8.0f);
    EXPECT_FLOAT_EQ(top[10].z, 10.0f);
    EXPECT_FLOAT_EQ(top[8].v, 0.0f);
    // A whole tile spans 0.0625 in v, so the last tile's 2 units cover half of that.
    EXPECT_FLOAT_EQ(top[10].v, 0.03125f);
    EXPECT_FLOAT_EQ(top[0].u, -0.0625f);  // w = 8 / 2 / 4 = 1 tile each side
    EXPECT_FLOAT_EQ(top[1].u, 0.0625f);
    // Colours step by thirds from D to E.
    for (int i = 0; i < 3; ++i) {
        ExpectColourNear(top[4 * i].colour, {85 * i, 85 * i, 85 * i, 255});
        ExpectColourNear(top[4 * i + 2].colour, {85 * (i + 1), 85 * (i + 1), 85 * (i + 1), 255});
    }
    // Normals point from the box centre (4, 2, 5).
    const float len = std::sqrt(45.0f);
    EXPECT_FLOAT_EQ(top[0].nx, -4.0f / len);
    EXPECT_FLOAT_EQ(top[0].ny, 2.0f / len);
    EXPECT_FLOAT_EQ(top[0].nz, -5.0f / len);
    EXPECT_EQ(Indices(b.top)[0], 3u);
    // The front indices wind the two quads 0–3 and 4–7 the same way.
    EXPECT_EQ(Indices(b.front), (std::vector<uint16_t>{2, 1, 0, 1, 2, 3, 6, 5, 4, 5, 6, 7}));
}

// One SetFrontColours case. The front is a quad from the top down to yM and a second quad from yM
// down to 0.
struct BandRow {
    const char* name;
    float band;
    float yM;                                 // height of the band's bottom row
    std::vector<int> firstLower, secondLower;  // colours of vertices 2 and 6
};

// With no band the first quad has no height (yM equals the top at 4), so vertex 2 is still A. With
// band 1 the split falls at y 3 and vertex 2 takes B. With a band of 10 the split reaches the
// bottom, and both lower rows take A blended 4/10 of the way towards B: 255 × 0.6 = 153 red and
// 255 × 0.4 = 102 green.
TEST_F(WorldBodies, VolumeFrontBandColours) {
    // A red, B green, C blue; the body is 4 high.
    const std::vector<BandRow> rows = {
        {"no band: A down to C", 0.0f, 4.0f, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"band 1", 1.0f, 3.0f, {0, 255, 0, 255}, {0, 0, 255, 255}},
        {"band deeper than the body", 10.0f, 0.0f, {153, 102, 0, 255}, {153, 102, 0, 255}},
    };
    VolumeBodies bodies(m_device);
    const int32_t id = bodies.Add(P(0, 0, 0), P(8, 4, 10), "front", "", "top");
    for (const BandRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The same record is recoloured and rebuilt for each row, so each row checks a rebuild and
        // not a fresh Add.
        bodies.Find(id).SetFrontColours(0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, row.band);
        bodies.Render(nullptr);
        const auto front = Vertices<VolumeBodyVertex>(bodies.GetRecord(0).front);
        ASSERT_EQ(front.size(), 8u);
        EXPECT_EQ(front[0].colour, 0xFFFF0000u);  // the top row is A as stored
        EXPECT_EQ(front[1].colour, 0xFFFF0000u);
        EXPECT_FLOAT_EQ(front[2].y, row.yM);
        EXPECT_FLOAT_EQ(front[4].y, row.yM);
        ExpectColourNear(front[2].colour, row.firstLower);
        EXPECT_EQ(front[4].colour, front[2].colour);  // the second quad starts where the first ends
        ExpectColourNear(front[6].colour, row.secondLower);
        EXPECT_FLOAT_EQ(front[7].y, 0.0f);
        // Front vertex 0 sits at the larger x, and the face lies on the box's near z.
        EXPECT_FLOAT_EQ(front[0].x, 8.0f);
        EXPECT_FLOAT_EQ(front[1].x, 0.0f);
        EXPECT_FLOAT_EQ(front[0].z, 0.0f);
    }
}

// The body is 6 high, which is 1.5 tiles of 0.0625 in v, so the front spans 0.09375 in v. By
// default the bottom lands on a whole tile (-0.0625), leaving the top at 0.03125. Style 0 moves
// the top to 0, and the bottom to -0.09375.
TEST_F(WorldBodies, VolumeTilingStyleAlignsTheBottomEdge) {
    VolumeBodies bodies(m_device);
    const int32_t id = bodies.Add(P(0, 0, 0), P(8, 6, 4), "front", "", "top");
    bodies.Render(nullptr);
    auto front = Vertices<VolumeBodyVertex>(bodies.GetRecord(0).front);
    ASSERT_EQ(front.size(), 8u);
    EXPECT_FLOAT_EQ(front[0].v, 0.03125f);
    EXPECT_FLOAT_EQ(front[7].v, -0.0625f);
    bodies.SetTilingStyle(id, 0);  // the top edge on a whole tile
    bodies.Render(nullptr);
    front = Vertices<VolumeBodyVertex>(bodies.GetRecord(0).front);
    EXPECT_FLOAT_EQ(front[0].v, 0.0f);
    EXPECT_FLOAT_EQ(front[7].v, -0.09375f);
}

// Ids keep counting up and are not reused. Removing a record moves the last record into its slot:
// removing 0 from {0, 1, 2} leaves id 2 in slot 0. Unknown ids reach an inert record with id -1,
// and the table holds 16 records.
TEST_F(WorldBodies, VolumeTableRules) {
    VolumeBodies bodies(m_device);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bodies.Add(P(0, 0, 0), P(1, 1, 1), "f", "", "t"), i);
    bodies.Remove(0);
    ASSERT_EQ(bodies.GetCount(), 2u);
    EXPECT_EQ(bodies.GetRecord(0).id, 2);
    EXPECT_EQ(&bodies.Find(2), &bodies.GetRecord(0));
    EXPECT_EQ(bodies.Find(0).id, -1);  // the inert record
    bodies.SetTileSize(7, 2.0f);        // writes nothing visible
    bodies.Remove(7);
    EXPECT_EQ(bodies.GetCount(), 2u);
    // Ids 3 to 16 fill the 14 free slots, bringing the count to 16.
    for (int i = 3; i < 17; ++i) EXPECT_EQ(bodies.Add(P(0, 0, 0), P(1, 1, 1), "f", "", "t"), i);
    EXPECT_EQ(bodies.GetCount(), 16u);
    EXPECT_EQ(bodies.Add(P(0, 0, 0), P(1, 1, 1), "f", "", "t"), -1);  // a 17th is refused
    bodies.Remove(99);
    EXPECT_EQ(bodies.GetCount(), 16u);
    // Every record still owns its front node after the swaps and the refused Add.
    for (uint32_t i = 0; i < 16; ++i) EXPECT_NE(bodies.GetRecord(i).front, nullptr);

    // The newest table becomes current while the older one still exists.
    VolumeBodies empty(m_device);  // the newest table is current
    EXPECT_EQ(VolumeBodies::GetCurrent(), &empty);
    empty.Remove(0);
    EXPECT_EQ(empty.GetCount(), 0u);
}

// Each row fails one of Render's checks. The body stays unbuilt and gets no buffers, although its
// front and top nodes exist (they are dereferenced below).
TEST_F(WorldBodies, VolumeBodiesThatCannotBeDrawnMakeNoBuffers) {
    struct Row {
        const char* name;
        Vector4 a, b;
        float tile;
    };
    const std::vector<Row> rows = {
        {"lower than 0.05", P(0, 0, 0), P(8, 0.04f, 10), 4.0f},
        {"reversed depth", P(0, 0, 10), P(8, 4, 0), 4.0f},
        {"no depth", P(0, 0, 5), P(8, 4, 5), 4.0f},
        {"tile size 0", P(0, 0, 0), P(8, 4, 10), 0.0f},
        {"negative tile size", P(0, 0, 0), P(8, 4, 10), -1.0f},
        {"too many tiles", P(0, 0, 0), P(8, 4, 1e6f), 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VolumeBodies bodies(m_device);
        const int32_t id = bodies.Add(row.a, row.b, "f", "", "t");
        // The rows that pass 4 keep the default tile size. The others force 0, a negative size, or
        // a million tiles over a depth of 1e6.
        bodies.SetTileSize(id, row.tile);
        bodies.Render(nullptr);
        EXPECT_EQ(bodies.GetRecord(0).built, 0);
        EXPECT_EQ(bodies.GetRecord(0).front->vertexBuffer, nullptr);
        EXPECT_EQ(bodies.GetRecord(0).top->indexBuffer, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Water bodies

TEST_F(WorldBodies, WaterFacesAndRows) {
    WaterBodies water(m_device);
    // Water vertices are 28 bytes, against 36 for volume vertices.
    EXPECT_EQ(water.GetStreamFormat()->GetStride(), 28u);
    EXPECT_EQ(water.Add(P(0, 0, 0), P(5, 2, 10), false), 0);
    water.Render(nullptr);
    const WaterBodyRecord& r = water.GetRecord(0);
    EXPECT_EQ(r.built, 1);
    EXPECT_EQ(r.changed, 0);
    // The body has three quads of 4 vertices and 6 indices each, and the tile face has five.
    EXPECT_EQ(r.bodyIndexCount, 18u);
    EXPECT_EQ(r.tileIndexCount, 30u);
    EXPECT_EQ(r.body->vertexCount, 12u);
    EXPECT_EQ(r.tile->vertexCount, 20u);

    const auto tile = Vertices<WaterBodyVertex>(r.tile);
    ASSERT_EQ(tile.size(), 20u);
    // Vertex 16 starts the last tile quad, which runs from z 8 to 10. Its v grows by 1/512 for
    // each unit of depth, hence 2/512.
    EXPECT_FLOAT_EQ(tile[16].z, 8.0f);
    EXPECT_FLOAT_EQ(tile[18].z, 10.0f);
    EXPECT_FLOAT_EQ(tile[16].v, 0.0f);
    EXPECT_FLOAT_EQ(tile[18].v, 2.0f / 512.0f);
    EXPECT_FLOAT_EQ(tile[16].u, -2.5f / 32.0f);
    EXPECT_EQ(tile[0].colour, 0xA4FFFFFFu);
    EXPECT_EQ(tile[0].normal, 0x7F7F007Fu);  // (0, -1, 0, 0)
    const auto front = Vertices<WaterBodyVertex>(r.body);
    ASSERT_EQ(front.size(), 12u);
    EXPECT_FLOAT_EQ(front[2].y, 2.0f);  // the top-left corner stays at the still level
    EXPECT_FLOAT_EQ(front[0].u, 1.0f / 48.0f);
    EXPECT_FLOAT_EQ(front[1].u, 1.0f / 3.0f);
    EXPECT_EQ(front[0].colour, 0x80FFFFFFu);
    EXPECT_EQ(front[2].colour, 0xFF808080u);
    EXPECT_EQ(front[0].normal, 0x7F7F7F00u);  // (0, 0, -1, 0)
    // Each of the three body quads is wound (0, 2, 1) then (2, 3, 1), relative to its first
    // vertex.
    EXPECT_EQ(Indices(r.body), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5, 8, 10, 9, 10, 11, 9}));
    const auto ti = Indices(r.tile);
    // Tile quads wind the other way: (0, 1, 2) then (2, 1, 3), relative to the quad's first
    // vertex.
    EXPECT_EQ(std::vector<uint16_t>(ti.begin() + 18, ti.begin() + 24), (std::vector<uint16_t>{12, 13, 14, 14, 13, 15}));

    // Under 4 deep: one 4-deep row whose back takes the far colour, not a
    // blend past it (2 deep once gave alpha 0x5A).
    for (const float depth : {2.0f, 1.0f, 0.5f, 3.99f}) {
        SCOPED_TRACE(depth);
        // A fresh table for each depth builds the shallow body from scratch.
        WaterBodies shallowWater(m_device);
        ASSERT_EQ(shallowWater.Add(P(0, 0, 0), P(5, 2, depth), false), 0);
        shallowWater.Render(nullptr);
        const auto shallow = Vertices<WaterBodyVertex>(shallowWater.GetRecord(0).tile);
        ASSERT_EQ(shallow.size(), 12u);
        // Vertex 2 sits at z 4 even when the body is shallower, because the row is always 4 deep.
        EXPECT_FLOAT_EQ(shallow[2].z, 4.0f);
        EXPECT_EQ(shallow[0].colour, 0xA4FFFFFFu);
        EXPECT_EQ(shallow[2].colour, 0xFF808080u);
        EXPECT_EQ(shallow[3].colour, 0xFF808080u);
    }
}

TEST_F(WorldBodies, WaterWavesPhaseAndCursedColours) {
    WaterBodies water(m_device);
    water.Add(P(0, 0, 0), P(5, 2, 10), false);
    // The phase is set before the first Render, so the waves show on the body built by Add.
    water.SetPhase(0.3f);
    water.Render(nullptr);
    auto front = Vertices<WaterBodyVertex>(water.GetRecord(0).body);
    EXPECT_NE(front[3].y, 2.0f);  // waves on after Add

    // Modify with the same corners still marks the record changed. After the rebuild, the body's
    // upper vertices sit at the still level 2, while the tile's vertex 2 carries a wave of
    // amplitude 0.04.
    water.Modify(0, P(0, 0, 0), P(5, 2, 10), false);
    EXPECT_EQ(water.GetRecord(0).changed, 1);
    water.Render(nullptr);
    front = Vertices<WaterBodyVertex>(water.GetRecord(0).body);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(front[4 * c + 2].y, 2.0f);
        EXPECT_FLOAT_EQ(front[4 * c + 3].y, 2.0f);
    }
    const auto tile = Vertices<WaterBodyVertex>(water.GetRecord(0).tile);
    EXPECT_FLOAT_EQ(tile[0].y, 2.0f);
    EXPECT_NEAR(tile[2].y, 2.0f + 0.04f * std::sin(0.8f + 1.8f), 1e-6f);

    // 30 seconds at 30 or 60 frames a second.
    for (int rate : {30, 60}) {
        WaterBodies w(m_device);
        for (int i = 0; i < 30 * rate; ++i) w.AdvancePhase(1.0f / float(rate));
        EXPECT_NEAR(w.GetPhase(), 10.0f - 6.2831855f, 2e-3f) << rate;
    }

    WaterBodies cursedWater(m_device);
    cursedWater.Add(P(0, 0, 0), P(5, 2, 10), false);
    // Cursing swaps in a blue tint but keeps the front's alpha split of 0.5 and 1.0, and clearing
    // the curse restores the plain colour.
    cursedWater.SetCursed(true);
    cursedWater.Render(nullptr);
    front = Vertices<WaterBodyVertex>(cursedWater.GetRecord(0).body);
    EXPECT_EQ(front[0].colour, f3dColour::FromRGBA(0.205f, 0.205f, 0.9375f, 0.5f).value);
    EXPECT_EQ(front[2].colour, f3dColour::FromRGBA(0.205f, 0.205f, 0.9375f, 1.0f).value);
    cursedWater.SetCursed(false);
    cursedWater.Render(nullptr);
    front = Vertices<WaterBodyVertex>(cursedWater.GetRecord(0).body);
    EXPECT_EQ(front[0].colour, 0x80FFFFFFu);
}

// Shrinking keeps the same 20-element buffer and only lowers the counts, to 8 vertices and 12
// indices. Growing past 20 needs a buffer of 36.
TEST_F(WorldBodies, WaterBuffersGrowOnlyWhenAChangeNeedsMore) {
    WaterBodies water(m_device);
    water.Add(P(0, 0, 0), P(5, 2, 10), false);
    water.Render(nullptr);
    const WaterBodyRecord& r = water.GetRecord(0);
    // The pointer is kept to show that the shrink reuses the buffer.
    f3dVertexBuffer* tileBuffer = r.tile->vertexBuffer;
    water.Modify(0, P(0, 0, 0), P(3, 2, 4), true);  // smaller
    water.Render(nullptr);
    EXPECT_EQ(r.tile->vertexBuffer, tileBuffer);
    EXPECT_EQ(r.tile->vertexBuffer->GetElementCount(), 20u);
    EXPECT_EQ(r.tile->vertexCount, 8u);
    EXPECT_EQ(r.tileIndexCount, 12u);
    water.Modify(0, P(0, 0, 0), P(9, 2, 20), true);  // larger
    water.Render(nullptr);
    EXPECT_EQ(r.tile->vertexBuffer->GetElementCount(), 36u);  // 5 columns, 5 rows
}

// On an empty table, Remove and Modify do nothing. At 16 records a further Add returns -1, and the
// unknown id 40 changes no record, so every second corner keeps x 5.
TEST_F(WorldBodies, WaterTableRulesAndBodiesThatCannotBeDrawn) {
    WaterBodies water(m_device);
    water.Remove(0);  // empty table
    water.Modify(0, P(0, 0, 0), P(1, 1, 1), true);
    EXPECT_EQ(water.GetCount(), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(water.Add(P(0, 0, 0), P(5, 2, 10), false), i);
    EXPECT_EQ(water.Add(P(0, 0, 0), P(5, 2, 10), false), -1);
    water.Remove(40);
    water.Modify(40, P(0, 0, 0), P(9, 9, 9), true);
    EXPECT_EQ(water.GetCount(), 16u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(water.GetRecord(i).second.x, 5.0f);
    // Removing id 0 moves the last record, id 15, into slot 0.
    water.Remove(0);
    EXPECT_EQ(water.GetRecord(0).id, 15);
    EXPECT_EQ(water.GetCount(), 15u);

    // Each of the three bodies fails one check, so none is built and none gets a tile buffer.
    WaterBodies odd(m_device);
    odd.Add(P(5, 0, 0), P(0, 2, 10), false);  // reversed width
    odd.Add(P(0, 0, 5), P(5, 2, 5), false);   // no depth
    odd.Add(P(0, 0, 0), P(5, 0.01f, 10), false);  // too low
    odd.Render(nullptr);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(odd.GetRecord(i).built, 0);
        EXPECT_EQ(odd.GetRecord(i).tile->vertexBuffer, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Both tables in a scene

TEST_F(WorldBodies, BodiesAreRegisteredAndQueuedInTheirLayers) {
    fRenderLayerBase layer(4, 5, 0);
    auto first = std::make_unique<rendertest::DrawingNode>(&layer);
    auto second = std::make_unique<rendertest::DrawingNode>(&layer);
    f3dxCamera camera;
    camera.position = Vector4(0.0f, 0.0f, -20.0f, 1.0f);
    camera.dirty = kCameraDirtyAll;
    camera.UpdateFrustum();
    fRenderView view(&camera);
    ASSERT_TRUE(layer.AddView(&view));
    render_test::RecordingScene scene;
    scene.first = first.get();
    scene.second = second.get();
    SceneRenderContext::Install(&scene);
    {
        VolumeBodies volumes(m_device);
        WaterBodies water(m_device);
        volumes.Add(P(0, 0, 0), P(8, 4, 10), "f", "", "t");
        volumes.Add(P(0, 0, -100), P(8, 4, -90), "f", "", "t");  // behind the camera
        water.Add(P(0, 0, 0), P(5, 2, 10), false);
        ASSERT_EQ(scene.registered.size(), 6u);
        EXPECT_EQ(scene.registered[4], water.GetRecord(0).tile);
        EXPECT_EQ(water.GetRecord(0).tile->node, second.get());
        volumes.Render(&view);
        water.Render(&view);
        const auto& a = first->GetViewBinding(&view)->submissions;
        const auto& b = second->GetViewBinding(&view)->submissions;
        ASSERT_EQ(a.Count(), 3u);
        EXPECT_EQ(a.Data()[0].item, volumes.GetRecord(0).front);
        EXPECT_EQ(a.Data()[1].item, volumes.GetRecord(0).top);
        EXPECT_EQ(a.Data()[2].item, water.GetRecord(0).body);
        ASSERT_EQ(b.Count(), 1u);
        EXPECT_EQ(b.Data()[0].item, water.GetRecord(0).tile);
        // The second volume lies at z -100 to -90, behind the camera at z -20. It is not built,
        // and it is not among the three queued items.
        EXPECT_EQ(volumes.GetRecord(1).built, 0);

        // The layer draws an item with its buffers bound.
        BindDrawableState();
        platform::gpu::record::ClearDrawLog();
        WorldBodyNode* top = volumes.GetRecord(0).top;
        top->BeginDraw(m_device);
        top->Draw(m_device);
        ASSERT_EQ(platform::gpu::record::GetDrawLog().size(), 1u);
        // The top face has three tiles of two triangles over 12 vertices.
        EXPECT_EQ(platform::gpu::record::GetDrawLog()[0].primitiveCount, 6u);
        EXPECT_EQ(platform::gpu::record::GetDrawLog()[0].vertexCount, 12u);
        // Unbinding keeps the device from holding buffers that the tables free at the end of the
        // block.
        m_device->SetStreamSource(0, nullptr, 0);
        m_device->SetIndices(nullptr);
    }
    // The scene is uninstalled and the view removed from the layer before the drawing nodes are
    // freed.
    SceneRenderContext::Install(nullptr);
    layer.RemoveView(&view);
    first.reset();
    second.reset();
}

}  // namespace
