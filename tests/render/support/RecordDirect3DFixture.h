// The Direct3D object over the recording backend with a scratch settings
// home, the base of the render device fixtures: each test starts and ends
// with the backend reset, and no device may outlive it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/support/TempDir.h"
#include "platform/gpu/record/RecordDriver.h"
#include "render/f3d/f3dDevice.h"

class RecordDirect3DFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::gpu::record::ResetForTest();
        ASSERT_FALSE(m_dir.name.empty());
        m_home = m_dir.Abs();
        setenv("XDG_CONFIG_HOME", m_home.c_str(), 1);
        setenv("FE_GPU_DRIVER", "record", 0);  // derived fixtures may have named another
        m_direct3D = f3dDirect3D::Create();
        ASSERT_NE(m_direct3D, nullptr);
    }
    // Derived fixtures release their own objects first, then call this.
    void TearDown() override {
        if (m_device) m_device->Release();
        m_device = nullptr;
        if (m_direct3D) m_direct3D->Release();
        m_direct3D = nullptr;
        EXPECT_EQ(platform::gpu::record::GetLiveDeviceCount(), 0u);
        platform::gpu::record::ResetForTest();
        unsetenv("FE_GPU_DRIVER");
    }

    testsupport::TempDir m_dir;
    std::string m_home;
    f3dDirect3D* m_direct3D = nullptr;
    f3dDevice* m_device = nullptr;
};
