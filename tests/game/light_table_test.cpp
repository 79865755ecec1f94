// The scene light table: handles and slots, the per-frame fade and flicker,
// the attach limit with the fire light, the callers' switches, the ambient
// scale; and over the recording device the table the effect set-up makes,
// with its receivers, sun lights and shadow sets.
#include <gtest/gtest.h>

#include <vector>

#include "core/math/fRandom.h"
#include "game/app/App.h"
#include "game/app/AppFrameHooks.h"
#include "game/app/AppRender.h"
#include "game/app/GameServices.h"
#include "game/app/ScreenCapture.h"
#include "game/light/LightTable.h"
#include "game/support/AppEffectsFixture.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentSceneNode.h"
#include "render/fragment/fRenderMaterial.h"
#include "render/support/RenderDeviceFixture.h"

namespace {

// A table without a pipeline that records the ambient-scale writes.
class RecordingLightTable : public LightTable {
public:
    RecordingLightTable() : LightTable(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) {}
    void WriteAmbientScale(float scale) override { writes.push_back(scale); }
    std::vector<float> writes;
};

// The slot index sits in bits 16 to 30 of a handle, with the top bit masked off; for example,
// handle (1 << 16) | 2 names slot 1.
const LightTable::Slot& SlotOf(const LightTable& t, uint32_t handle) { return *t.GetSlot((handle >> 16) & 0x7FFF); }

// One step; returns the bit the flicker would flip in it (from the same
// generator state the step uses).
uint32_t StepWithKnownFlicker(LightTable& t) {
    // Restoring the saved generator state makes the draw inside Update start from the same state,
    // so it picks the same bit in the range 1 to 5.
    const fKissState before = gKissState;
    const uint32_t bit = KissRandomRange(1, 5);
    gKissState = before;
    t.Update(0.016f, 1.0f, false);
    return bit;
}

// A handle is (slot << 16) | counter, with the counter rising once per creation. The second
// argument of Create picks the mode: 1 gives mode 3 and 0 gives mode 0. A new light starts with
// range 1 and falloff start 0.5.
TEST(LightTableTest, HandlesSlotsAndTheLiveFlag) {
    RecordingLightTable t;
    const uint32_t a = t.Create("a", 0);
    const uint32_t b = t.Create("b", 1);
    EXPECT_EQ(a, 1u);  // slot 0, first creation
    EXPECT_EQ(b, (1u << 16) | 2u);
    EXPECT_EQ(SlotOf(t, b).mode, 3u);
    EXPECT_EQ(SlotOf(t, a).mode, 0u);
    ASSERT_NE(t.Get(a), nullptr);
    EXPECT_EQ(t.Get(a)->range, 1.0f);
    EXPECT_EQ(t.Get(a)->falloffStart, 0.5f);

    // Destroy empties the slot and sets its handle to all ones, so the slot can be reused.
    t.Destroy(a);
    EXPECT_EQ(t.GetSlot(0)->light, nullptr);
    EXPECT_EQ(t.GetSlot(0)->handle, 0xFFFFFFFFu);
    // The counter has moved on to 3, so the old handle 1 no longer matches slot 0, and every call
    // made through it fails.
    const uint32_t c = t.Create("c", 0);  // reuses slot 0 with a new handle
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(t.Get(a), nullptr);
    EXPECT_FALSE(t.SetActive(a, true, 2));
    EXPECT_FALSE(t.SetUserValue(a, 2));
    t.Destroy(a);  // stale: the reused slot keeps its light
    EXPECT_NE(t.Get(c), nullptr);
    // Handle 0 and the all-ones handle never resolve.
    EXPECT_EQ(t.Get(0), nullptr);
    EXPECT_EQ(t.Get(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(t.Get((7u << 16) | 3u), nullptr);  // slot beyond the count

    // The counter's low 16 bits, skipping 0, keep the slot bits intact.
    t.creationCounter = 0xFFFE;
    // A counter of 0xFFFF still fits in the low bits, giving slot 2. The next value wraps to 0, is
    // skipped, and becomes 1 in slot 3, so no bit spills into the slot field.
    const uint32_t d = t.Create("d", 0);
    const uint32_t e = t.Create("e", 0);
    EXPECT_EQ(d, (2u << 16) | 0xFFFFu);
    EXPECT_EQ(e, (3u << 16) | 1u);
    EXPECT_NE(t.Get(e), nullptr);
    EXPECT_EQ(t.GetSlotCount(), 4u);

    // With kLive cleared, Create returns 0 and Get finds nothing, even for the live handle c. The
    // flag is set again so the table behaves normally afterwards.
    t.flags = 0;
    EXPECT_EQ(t.Create("x", 0), 0u);
    EXPECT_EQ(t.Get(c), nullptr);
    t.flags = LightTable::kLive;
}

TEST(LightTableTest, TheFirstUpdateMakesAndRequestsTheFireLightAtTheOrigin) {
    RecordingLightTable t;
    // The first Update creates the "Fire" light with mode 3, range 6, falloff start 3 and green
    // 0.75 at the origin. It requests and attaches the light and adds the step to elapsed.
    t.Update(0.5f, 1.0f, false);
    ASSERT_NE(t.fireHandle, 0u);
    const LightTable::Slot& fire = SlotOf(t, t.fireHandle);
    EXPECT_STREQ(fire.name.CStr(), "Fire");
    EXPECT_EQ(fire.mode, 3u);
    EXPECT_EQ(fire.requested, 1);
    EXPECT_EQ(fire.attached, 1);
    EXPECT_EQ(fire.light->range, 6.0f);
    EXPECT_EQ(fire.light->falloffStart, 3.0f);
    EXPECT_EQ(fire.light->colour.y, 0.75f);
    EXPECT_EQ(fire.light->position.x, 0.0f);
    EXPECT_EQ(t.elapsed, 0.5f);

    // Only x and y of the given position are kept; z and w stay 0.
    t.UpdateFireLight(true, Vector4(2.0f, 3.0f, 4.0f, 5.0f));
    EXPECT_EQ(fire.light->position.x, 2.0f);
    EXPECT_EQ(fire.light->position.y, 3.0f);
    EXPECT_EQ(fire.light->position.z, 0.0f);
    EXPECT_EQ(fire.light->position.w, 0.0f);
    t.UpdateFireLight(false, Vector4());
    EXPECT_EQ(fire.requested, 0);
    // Clearing the fire light also resets the attached count to 0.
    t.ClearFireLight();
    EXPECT_EQ(t.fireHandle, 0u);
    EXPECT_EQ(t.attachedCount, 0u);
}

TEST(LightTableTest, ALightRisesFlickersAndFadesOut) {
    const fKissState saved = gKissState;
    // A fixed seed keeps the flicker draws repeatable. The saved state is put back at the end so
    // other tests are not affected.
    gKissState = {1, 2, 3, 4};
    // The two modes differ only at the end of the fade: mode 3 stays attached at brightness 0,
    // while mode 0 detaches.
    for (uint32_t mode : {3u, 0u}) {
        SCOPED_TRACE(mode);
        RecordingLightTable t;
        const uint32_t h = t.Create("lamp", 0);
        ASSERT_TRUE(t.SetActive(h, true, 2));
        // An activated light attaches at brightness 0 and then rises by 8 each step, so 26 steps
        // reach 208.
        t.Update(0.016f, 1.0f, false);  // attached at 0
        const LightTable::Slot& s = SlotOf(t, h);
        EXPECT_EQ(s.attached, 1);
        EXPECT_EQ(s.brightness, 0u);
        for (int i = 1; i <= 26; ++i) {
            t.Update(0.016f, 1.0f, false);
            ASSERT_EQ(s.brightness, uint32_t(8 * i));
        }
        // Red is 0.75 times brightness / 255, which is about 0.612 at 208. Green is 0.75 of red
        // and blue is 0.25 of red.
        float x = 0.75f * 208.0f / 255.0f;
        EXPECT_FLOAT_EQ(s.light->colour.x, x);
        EXPECT_FLOAT_EQ(s.light->colour.y, 0.75f * x);
        EXPECT_FLOAT_EQ(s.light->colour.z, 0.25f * x);
        EXPECT_EQ(s.light->colour.w, 0.0f);
        // At 208 the light stops rising, and each step instead flips one bit in the range 1 to 5.
        const uint32_t bit = StepWithKnownFlicker(t);
        EXPECT_EQ(s.brightness, 208u ^ (1u << bit));
        const uint32_t flickered = s.brightness;

        // A switched-off light fades by 4 each step. The loop below stops at 4 or less, and one
        // more step reaches 0.
        ASSERT_TRUE(t.SetActive(h, false, mode));
        t.Update(0.016f, 1.0f, false);
        EXPECT_EQ(s.brightness, flickered - 4);
        while (s.brightness > 4) t.Update(0.016f, 1.0f, false);
        t.Update(0.016f, 1.0f, false);
        if (mode == 3) {
            EXPECT_EQ(s.attached, 1);
            EXPECT_EQ(s.brightness, 0u);
            EXPECT_EQ(s.light->colour.x, 0.0f);
        } else {
            EXPECT_EQ(s.attached, 0);
        }
    }
    gKissState = saved;
}

TEST(LightTableTest, ThreeAttachedWithoutTheFireLightAndFourWithIt) {
    RecordingLightTable t;
    uint32_t h[4];
    for (uint32_t& handle : h) {
        handle = t.Create("lamp", 1);
        t.SetActive(handle, true, 3);
    }
    // Requesting and then releasing the fire light before any Update leaves the limit at three
    // attached lights.
    t.UpdateFireLight(true, Vector4());
    t.UpdateFireLight(false, Vector4());
    t.Update(0.016f, 1.0f, false);
    EXPECT_EQ(t.attachedCount, 3u);
    EXPECT_EQ(SlotOf(t, h[3]).attached, 0);
    // With the fire light requested, the limit becomes four. The four lamps fill it, so the fire
    // light itself stays detached.
    t.UpdateFireLight(true, Vector4());
    t.Update(0.016f, 1.0f, false);
    EXPECT_EQ(t.attachedCount, 4u);
    EXPECT_EQ(SlotOf(t, h[3]).attached, 1);
    EXPECT_EQ(SlotOf(t, t.fireHandle).attached, 0);

    // Callers' switches: value 1 never attaches; a destroyed light leaves room.
    const uint32_t weak = t.Create("weak", 0);
    t.SetActive(weak, true, 1);
    t.Destroy(h[0]);
    // A few steps let the freed place go to the fire light. The lamp switched with value 1 stays
    // detached throughout.
    for (int i = 0; i < 4; ++i) t.Update(0.016f, 1.0f, false);
    EXPECT_EQ(SlotOf(t, weak).attached, 0);
    EXPECT_EQ(SlotOf(t, t.fireHandle).attached, 1);
    EXPECT_EQ(t.attachedCount, 4u);
}

TEST(LightTableTest, AmbientScaleWritesOnlyChanges) {
    RecordingLightTable t;
    // Nothing is written until a scale is set. Setting the same value twice writes it once, and a
    // negative scale writes the default.
    t.PrepareRender();
    EXPECT_TRUE(t.writes.empty());
    t.SetAmbientScale(2.0f);
    t.PrepareRender();
    t.SetAmbientScale(2.0f);
    t.PrepareRender();
    EXPECT_EQ(t.writes, std::vector<float>{2.0f});
    t.SetAmbientScale(-1.0f);
    t.PrepareRender();
    EXPECT_EQ(t.writes, (std::vector<float>{2.0f, t.GetDefaultAmbientScale()}));

    // The installed frame hooks step the current table.
    GameServices::Install();
    // The hooks step the current table, so elapsed shows 0.25 and the fire light exists.
    AppFrameHooks::Get().UpdateLights(0.25f, 1.0f, false);
    GameServices::Uninstall();
    EXPECT_EQ(t.elapsed, 0.25f);
    EXPECT_NE(t.fireHandle, 0u);

    // An App without a light table ignores SetSHLightingData.
    App app;  // no light table: nothing happens
    app.SetSHLightingData(3.0f);
    EXPECT_EQ(app.lightTable, nullptr);
}

TEST(LightTableTest, NoShadowDirectionWithoutDirectionalLights) {
    RecordingLightTable t;
    Vector4 d(9.0f, 9.0f, 9.0f);
    // With no directional lights the output is left untouched. An index equal to
    // kDirectionalSlots, one past the last slot, is rejected.
    EXPECT_FALSE(t.GetShadowDirection(&d));
    EXPECT_EQ(d.x, 9.0f);
    EXPECT_FALSE(t.AddDirectionalLight("far", Vector4(), f3dColour{0}, false, LightTable::kDirectionalSlots));
}

class AppLightsTest : public game_test::AppEffectsFixture {
protected:
    void SetupLights(App& app, int32_t quality) {
        SetupEffects(app, quality);
        // The effect set-up must have built a light table, or the rest of the test has nothing to
        // check.
        ASSERT_NE(app.lightTable, nullptr);
    }
    static void Release(App& app) { ReleaseEffects(app); }
};

TEST_F(AppLightsTest, SunLightsAmbientsAndShadowSets) {
    // Quality 4 gives the main sun a shadow set and quality 3 gives none. Running quality 4 again
    // after a release checks that the release left no shadow sets behind.
    for (int32_t quality : {4, 3, 4}) {  // two cycles at 4 leave nothing behind
        SCOPED_TRACE(quality);
        App app;
        SetupLights(app, quality);
        LightTable& t = *app.lightTable;
        // The table made by the set-up becomes the current table, and its model render node is the
        // render mesh node.
        EXPECT_EQ(LightTable::Get(), &t);
        EXPECT_EQ(t.GetModelRenderNode(), app.render->meshNode);
        // Creating the sun lights fills both ambients and two directional lights. Only the first
        // light, "Sun", can own a shadow set.
        app.CreateSunLights();

        EXPECT_FLOAT_EQ(t.GetAmbient(0)[0], 0.34f);
        EXPECT_FLOAT_EQ(t.GetAmbient(0)[2], 0.34f);
        EXPECT_FLOAT_EQ(t.GetAmbient(1)[1], 0.4f);
        EXPECT_STREQ(t.GetDirectional(0).name.CStr(), "Sun");
        EXPECT_STREQ(t.GetDirectional(1).name.CStr(), "Sun02");
        EXPECT_EQ(t.GetDirectional(0).angle, 45.0f);
        EXPECT_FLOAT_EQ(t.GetDirectional(1).light->direction.z, 0.7309f);
        EXPECT_EQ(t.GetDirectional(1).shadow, nullptr);
        const uint32_t sets = app.render->mainScene->shadowSets.Count();
        EXPECT_EQ(sets, quality >= 4 ? 1u : 0u);
        EXPECT_EQ(t.GetDirectional(0).shadow != nullptr, quality >= 4);
        Vector4 d;
        // The shadow direction comes from the directional lights, so it exists now at both
        // qualities.
        ASSERT_TRUE(t.GetShadowDirection(&d));
        EXPECT_FLOAT_EQ(d.y, -0.883104f);

        // Every receiver's material sees both suns, ambient 0 and the
        // lights attached to it.
        const uint32_t h = t.Create("lamp", 0);
        t.SetActive(h, true, 2);
        t.Update(0.016f, 1.0f, false);
        // Each receiver's lighting context holds two directionals, ambient 0 and the attached
        // point lights, with the lamp first.
        for (uint32_t r = 0; r < LightTable::kReceiverCount; ++r) {
            const fRenderMaterial* m = t.GetReceiver(r).material;
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->context.directionalCount, 2);
            EXPECT_EQ(m->context.ambientColour, t.GetAmbient(0));
            EXPECT_EQ(m->context.pointCount, 2);  // the lamp and the fire light
            EXPECT_EQ(m->context.pointLights[0], t.Get(h));
        }
        // Value 0 on this mode-0 lamp fades it from brightness 0 and detaches it within three
        // steps. After that, receiver 2 holds only the fire light.
        t.SetActive(h, false, 0);
        for (int i = 0; i < 3; ++i) t.Update(0.016f, 1.0f, false);
        EXPECT_EQ(t.GetReceiver(2).material->context.pointCount, 1);
        EXPECT_NE(t.GetReceiver(2).material->context.pointLights[0], t.Get(h));

        // A negative scale passes through the App to the table before the release.
        app.SetSHLightingData(-1.0f);  // reaches the table
        // Release detaches the table from the App and clears the current table.
        Release(app);
        EXPECT_EQ(app.lightTable, nullptr);
        EXPECT_EQ(LightTable::Get(), nullptr);
    }
}

}  // namespace
