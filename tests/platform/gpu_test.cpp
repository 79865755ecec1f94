// The graphics backend factory and the null backend's counters and switches.
#include "platform/gpu/Device.h"
#include "platform/gpu/null/NullDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using platform::gpu::CreateDriver;
using platform::gpu::Device;
using platform::gpu::Driver;
using platform::gpu::PresentParameters;
namespace null = platform::gpu::null;

PresentParameters Windowed(uint32_t w, uint32_t h) {
    PresentParameters p;
    p.backBuffer = {platform::gpu::kFormatA8R8G8B8, w, h, 0};
    p.display = p.backBuffer;
    p.windowed = true;
    return p;
}

class GpuTest : public ::testing::Test {
protected:
    void TearDown() override {
        null::GetTestSwitches() = null::TestSwitches{};
        unsetenv("FE_GPU_DRIVER");
    }
};

TEST_F(GpuTest, FactoryPicksBackendsByName) {
    std::unique_ptr<Driver> byDefault(CreateDriver());
    ASSERT_NE(byDefault, nullptr);
    EXPECT_NE(dynamic_cast<null::NullDriver*>(byDefault.get()), nullptr);
    std::unique_ptr<Driver> named(CreateDriver("null"));
    EXPECT_NE(dynamic_cast<null::NullDriver*>(named.get()), nullptr);
    EXPECT_EQ(CreateDriver("no-such-backend"), nullptr);
    // The setting names the backend when the caller does not.
    setenv("FE_GPU_DRIVER", "no-such-backend", 1);
    EXPECT_EQ(CreateDriver(), nullptr);
    setenv("FE_GPU_DRIVER", "null", 1);
    std::unique_ptr<Driver> fromSetting(CreateDriver(""));
    EXPECT_NE(fromSetting, nullptr);
}

TEST_F(GpuTest, NullDeviceCountsDevicesAndFrames) {
    std::unique_ptr<Driver> driver(CreateDriver("null"));
    ASSERT_NE(driver, nullptr);
    const uint32_t created = null::GetCreatedDeviceCount(), live = null::GetLiveDeviceCount();
    const char* error = nullptr;
    {
        std::unique_ptr<Device> device(driver->CreateDevice(0, Windowed(640, 480), &error));
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(null::GetCreatedDeviceCount(), created + 1);
        EXPECT_EQ(null::GetLiveDeviceCount(), live + 1);
        auto* native = static_cast<null::NullDevice*>(device.get());
        EXPECT_TRUE(device->BeginScene());
        EXPECT_FALSE(device->BeginScene());  // one scene at a time
        device->EndScene();
        device->Present();
        device->SetRenderTarget(1, device->GetBackBuffer());
        device->SetRenderTarget(4, nullptr);  // no such slot: ignored
        device->IssueFrameQuery();
        const null::DeviceStats& s = native->GetStats();
        EXPECT_EQ(s.scenesBegun, 1u);
        EXPECT_EQ(s.scenesEnded, 1u);
        EXPECT_EQ(s.presents, 1u);
        EXPECT_EQ(s.renderTargetChanges, 1u);
        EXPECT_EQ(s.frameQueriesIssued, 1u);
    }
    EXPECT_EQ(null::GetLiveDeviceCount(), live);
    // Refusals give a reason and make nothing.
    EXPECT_EQ(driver->CreateDevice(1, Windowed(640, 480), &error), nullptr);
    EXPECT_STREQ(error, "no such adapter");
    EXPECT_EQ(driver->CreateDevice(0, Windowed(0, 480), &error), nullptr);
    EXPECT_STREQ(error, "empty back buffer");
    EXPECT_EQ(null::GetCreatedDeviceCount(), created + 1);
}

TEST_F(GpuTest, SwitchesFailCreationAndLoseTheDevice) {
    null::GetTestSwitches().failDriverCreation = true;
    EXPECT_EQ(CreateDriver("null"), nullptr);
    null::GetTestSwitches().failDriverCreation = false;
    std::unique_ptr<Driver> driver(CreateDriver("null"));
    ASSERT_NE(driver, nullptr);
    const char* error = nullptr;
    null::GetTestSwitches().failDeviceCreation = true;
    EXPECT_EQ(driver->CreateDevice(0, Windowed(64, 64), &error), nullptr);
    EXPECT_NE(error, nullptr);
    null::GetTestSwitches().failDeviceCreation = false;

    std::unique_ptr<Device> device(driver->CreateDevice(0, Windowed(64, 64), &error));
    ASSERT_NE(device, nullptr);
    null::GetTestSwitches().deviceLost = true;
    EXPECT_EQ(device->TestCooperativeLevel(), platform::gpu::CooperativeLevel::Lost);
    EXPECT_FALSE(device->Reset(Windowed(64, 64)));
    EXPECT_FALSE(device->BeginScene());
    null::GetTestSwitches().deviceLost = false;
    EXPECT_EQ(device->TestCooperativeLevel(), platform::gpu::CooperativeLevel::NotReset);
    EXPECT_TRUE(device->Reset(Windowed(64, 64)));
    EXPECT_EQ(device->TestCooperativeLevel(), platform::gpu::CooperativeLevel::Ok);
    EXPECT_EQ(static_cast<null::NullDevice*>(device.get())->GetStats().resets, 1u);
}

}  // namespace
