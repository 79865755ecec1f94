// A render test's device and effect pool, and an App whose render objects
// are set up on them and released again as the shutdown's render steps do.
// Header only.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "game/app/App.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/support/RenderDeviceFixture.h"

namespace game_test {

class AppEffectsFixture : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
    }
    void TearDown() override {
        if (m_pool) m_pool->Release();
        m_pool = nullptr;
        RenderDeviceFixture::TearDown();
    }
    // Sets the app's render objects up at `quality` on the fixture's device.
    void SetupEffects(App& app, int32_t quality) {
        app.device = m_device;
        app.effectSet = m_pool;
        app.aspectRatio = 2.0f;
        app.SetupEffects(quality);
    }
    // Releases what SetupEffects made; with `unregisterMaterials` the
    // fragment material type too.
    static void ReleaseEffects(App& app, bool unregisterMaterials = false) { app.ReleaseEffects(unregisterMaterials); }

    f3dxEffectPool* m_pool = nullptr;
};

}  // namespace game_test
