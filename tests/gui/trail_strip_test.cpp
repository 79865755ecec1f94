// Trail strips and their queue: the texture reference a strip holds, its
// quads, Clear, and removal from the queue.
#include <gtest/gtest.h>

#include "core/res/fGameResourceScope.h"
#include "core/res/fResRef.h"
#include "gui/render/TrailStrip.h"
#include "gui/render/TrailStripBatch.h"
#include "render/support/TextureOverlayFixture.h"

namespace {

class TrailStrips : public render_test::TextureOverlayFixture {
protected:
    // DestroyStrip takes a strip off the queue, so the loop keeps taking entry 0 until none are
    // left. The strips are destroyed before the fixture's own teardown runs.
    void TearDown() override {
        while (TrailStripBatch::GetStrips().Count()) TrailStripBatch::DestroyStrip(TrailStripBatch::GetStrips()[0]);
        TextureOverlayFixture::TearDown();
    }
    // Builds a reference to a texture by name in the game resource scope.
    static fResRef<Texture> Ref(const char* name) { return fResRef<Texture>(name, GetGameResourceScope(), true); }
};

TEST_F(TrailStrips, CountedTextureAndQueueOrder) {
    LoadTextures({{"ribbon", 8}});
    const uint32_t device = DeviceTexture("ribbon");
    ASSERT_NE(device, 0u);
    // The count before any strip exists, so the checks below measure only what strips add and
    // release.
    const uint32_t start = RefCount(device);

    TrailStrip* a = TrailStripBatch::CreateStrip(Ref("ribbon"));
    // A name with no loaded texture still gives a strip, whose texture is 0.
    TrailStrip* none = TrailStripBatch::CreateStrip(Ref("missing"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(a->texture, device);
    EXPECT_EQ(none->texture, 0u);
    // Only the strip with a real texture adds a reference.
    EXPECT_EQ(RefCount(device), start + 1);
    EXPECT_TRUE(a->vertices.IsEmpty());

    // Queued twice: both entries go, the other strip stays, the count returns.
    ASSERT_TRUE(TrailStripBatch::GetStrips().PushBack(a));
    fArray<TrailStrip*>& queue = TrailStripBatch::GetStrips();
    // CreateStrip queued a and none in creation order, and the extra push makes a appear twice.
    ASSERT_EQ(queue.Count(), 3u);
    EXPECT_EQ(queue[0], a);
    EXPECT_EQ(queue[1], none);
    // Removes every entry for a, frees it and drops its texture reference.
    TrailStripBatch::DestroyStrip(a);
    ASSERT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue[0], none);
    EXPECT_EQ(RefCount(device), start);

    // A null strip removes nothing that is there and frees nothing.
    TrailStripBatch::DestroyStrip(nullptr);
    EXPECT_EQ(queue.Count(), 1u);
    TrailStripBatch::DestroyStrip(none);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST_F(TrailStrips, QuadsInOrderAndClearReleasesStorage) {
    // A default handle is enough to create a strip with no texture.
    TrailStrip* s = TrailStripBatch::CreateStrip(fResHandle());
    ASSERT_NE(s, nullptr);
    const Vector4 p1(1, 2, 9, 9), p2(3, 4, 9, 9), p3(5, 6, 9, 9), p4(7, 8, 9, 9);
    // Colour 0x80402010 is stored on every vertex. The four floats are u0 0.25, v0 0.5, u1 0.75
    // and v1 1.0.
    s->AddQuad(p1, p2, p3, p4, 0x80402010u, 0.25f, 0.5f, 0.75f, 1.0f);
    struct Want {
        float x, y, u, v;
    };
    // Two triangles, p1 p4 p3 then p1 p2 p4. p1 takes (u0, v0), p2 (u1, v0), p3 (u0, v1) and p4
    // (u1, v1). Only x and y of each point are copied; the 9s are not checked.
    const Want want[6] = {{1, 2, 0.25f, 0.5f}, {7, 8, 0.75f, 1.0f}, {5, 6, 0.25f, 1.0f},
                          {1, 2, 0.25f, 0.5f}, {3, 4, 0.75f, 0.5f}, {7, 8, 0.75f, 1.0f}};
    ASSERT_EQ(s->vertices.Count(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        const TrailVertex2D& v = s->vertices[i];
        EXPECT_EQ(v.x, want[i].x) << i;
        EXPECT_EQ(v.y, want[i].y) << i;
        EXPECT_EQ(v.u, want[i].u) << i;
        EXPECT_EQ(v.v, want[i].v) << i;
        EXPECT_EQ(v.colour, 0x80402010u) << i;
    }
    // Forces a reserved capacity of 24 and three more quads, so Clear has real storage to release.
    s->vertices.SetMinCapacity(24);
    for (int i = 0; i < 3; ++i) s->AddQuad(p1, p2, p3, p4, 0, 0, 0, 1, 1);
    s->Clear();
    EXPECT_EQ(s->vertices.Count(), 0u);
    // Clear drops count, capacity, minimum capacity and the data pointer, not just the count.
    EXPECT_EQ(s->vertices.Capacity(), 0u);
    EXPECT_EQ(s->vertices.MinCapacity(), 0u);
    EXPECT_EQ(s->vertices.Data(), nullptr);
    TrailStripBatch::DestroyStrip(s);
}

}  // namespace
