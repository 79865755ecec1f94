// A render device over the software backend, so draws make pixels: the
// back buffer is the target, with an effect pool and a read-back helper.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/support/RecordDirect3DFixture.h"

class SoftRenderFixture : public RecordDirect3DFixture {
protected:
    void SetUp() override {
        setenv("FE_GPU_DRIVER", "soft", 1);
        RecordDirect3DFixture::SetUp();
        unsetenv("FE_GPU_DRIVER");
    }
    void TearDown() override {
        if (m_pool) m_pool->Release();
        m_pool = nullptr;
        RecordDirect3DFixture::TearDown();
    }

    // A B8G8R8A8 back buffer of the size, an open frame and an effect pool.
    void CreateDevice(uint32_t width, uint32_t height) {
        f3dDisplayParameters p;
        p.format = f3dFormat_B8G8R8A8un_In8;
        p.width = width;
        p.height = height;
        p.windowed = 1;
        m_device = m_direct3D->CreateDevice(0, nullptr, &p, nullptr, false);
        ASSERT_NE(m_device, nullptr) << m_direct3D->GetErrorText().CStr();
        ASSERT_TRUE(m_device->BeginFrame());
        m_pool = f3dxEffectPool::Create(m_device, 65536);
        ASSERT_NE(m_pool, nullptr);
    }

    // The back buffer's pixels, 0xAARRGGBB, row by row.
    std::vector<uint32_t> ReadBackBuffer() {
        f3dSurface* surface = m_device->GetBackBufferSurface();
        std::vector<uint32_t> pixels;
        platform::gpu::LockedRect r;
        EXPECT_TRUE(surface && surface->Lock(&r, true));
        if (!surface || !r.bits) return pixels;
        pixels.resize(size_t(surface->GetWidth()) * surface->GetHeight());
        for (uint32_t y = 0; y < surface->GetHeight(); ++y)
            std::memcpy(&pixels[y * surface->GetWidth()], static_cast<const uint8_t*>(r.bits) + y * r.pitch,
                        surface->GetWidth() * 4u);
        surface->Unlock();
        return pixels;
    }

    f3dxEffectPool* m_pool = nullptr;
};
