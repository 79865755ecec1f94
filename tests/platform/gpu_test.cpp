// The graphics backend factory and the recording backend's device counters
// and frame statistics.
#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/soft/SoftDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace platform::gpu;
namespace rec = platform::gpu::record;

// Builds windowed parameters with an A8R8G8B8 back buffer; tests change the width or format of the
// result to reach the refusals.
PresentParameters Windowed(uint32_t w, uint32_t h) {
    PresentParameters p;
    p.backBufferWidth = w;
    p.backBufferHeight = h;
    p.backBufferFormat = kFmtA8R8G8B8;
    p.windowed = true;
    return p;
}

class GpuTest : public ::testing::Test {
protected:
    // Runs the recording backend's reset and removes FE_GPU_DRIVER, so neither the counters nor a
    // backend named by one test's setting carry into the next test.
    void TearDown() override {
        rec::ResetForTest();
        unsetenv("FE_GPU_DRIVER");
    }
};

// The software backend is the default; its devices are counted once each,
// as the recording backend's are.
TEST_F(GpuTest, FactoryPicksBackendsByName) {
    Driver* byDefault = CreateDriver();
    ASSERT_NE(byDefault, nullptr);
    EXPECT_NE(dynamic_cast<rec::RecordDriver*>(byDefault), nullptr);
    // The counters are read first and checked as differences, since they also count devices that
    // other tests made.
    const uint32_t created = rec::GetCreatedDeviceCount(), calls = rec::CountCalls("CreateDevice");
    PresentParameters p = Windowed(16, 16);
    Device* device = nullptr;
    ASSERT_EQ(byDefault->CreateDevice(0, nullptr, 0, &p, &device), kOk);
    // The default driver records the call and counts the device, but the device it hands out is
    // the software one.
    EXPECT_NE(dynamic_cast<soft::SoftDevice*>(device), nullptr);
    EXPECT_EQ(rec::GetCreatedDeviceCount(), created + 1);
    EXPECT_EQ(rec::CountCalls("CreateDevice"), calls + 1);
    device->Release();
    byDefault->Release();
    Driver* named = CreateDriver("record");
    EXPECT_NE(dynamic_cast<rec::RecordDriver*>(named), nullptr);
    named->Release();
    // An unknown name gives no driver rather than the default one.
    EXPECT_EQ(CreateDriver("no-such-backend"), nullptr);
    // The setting names the backend when the caller does not.
    setenv("FE_GPU_DRIVER", "no-such-backend", 1);
    EXPECT_EQ(CreateDriver(), nullptr);
    setenv("FE_GPU_DRIVER", "record", 1);
    // An empty name falls back to FE_GPU_DRIVER, just as no name does above.
    Driver* fromSetting = CreateDriver("");
    ASSERT_NE(fromSetting, nullptr);
    ASSERT_EQ(fromSetting->CreateDevice(0, nullptr, 0, &p, &device), kOk);
    // Here "record" comes from the setting, and its device is not a software device, unlike the
    // default's.
    EXPECT_EQ(dynamic_cast<soft::SoftDevice*>(device), nullptr);
    device->Release();
    fromSetting->Release();
}

TEST_F(GpuTest, RecordDeviceCountsDevicesAndFrames) {
    Driver* driver = CreateDriver("record");
    ASSERT_NE(driver, nullptr);
    const uint32_t created = rec::GetCreatedDeviceCount(), live = rec::GetLiveDeviceCount();
    PresentParameters p = Windowed(640, 480);
    Device* device = nullptr;
    ASSERT_EQ(driver->CreateDevice(0, nullptr, 0, &p, &device), kOk);
    EXPECT_EQ(rec::GetCreatedDeviceCount(), created + 1);
    EXPECT_EQ(rec::GetLiveDeviceCount(), live + 1);
    EXPECT_EQ(device->BeginScene(), kOk);
    // A second BeginScene before EndScene is refused and is not counted, so scenesBegun stays 1.
    EXPECT_EQ(device->BeginScene(), kErrInvalidCall);  // one scene at a time
    EXPECT_EQ(device->EndScene(), kOk);
    EXPECT_EQ(device->Present(), kOk);
    Surface* back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(&back), kOk);
    EXPECT_EQ(device->SetRenderTarget(1, back), kOk);
    // Slot 4 is refused, so only the change to slot 1 shows in renderTargetChanges.
    EXPECT_EQ(device->SetRenderTarget(4, nullptr), kErrInvalidCall);  // no such slot
    back->Release();
    Query* query = nullptr;
    ASSERT_EQ(device->CreateQuery(kQueryEvent, &query), kOk);
    EXPECT_EQ(query->Issue(kIssueEnd), kOk);
    query->Release();
    // The static_cast holds only because this driver was made by the name "record".
    const rec::DeviceStats& s = static_cast<rec::RecordDevice*>(device)->GetStats();
    EXPECT_EQ(s.scenesBegun, 1u);
    EXPECT_EQ(s.scenesEnded, 1u);
    EXPECT_EQ(s.presents, 1u);
    EXPECT_EQ(s.renderTargetChanges, 1u);
    EXPECT_EQ(s.queriesIssued, 1u);
    // A Release that answers 0 left no references, and the live count falls back to its earlier
    // value.
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(rec::GetLiveDeviceCount(), live);

    // Refusals make nothing.
    EXPECT_EQ(driver->CreateDevice(1, nullptr, 0, &p, &device), kErrInvalidCall);  // no such adapter
    PresentParameters empty = Windowed(0, 480);
    EXPECT_EQ(driver->CreateDevice(0, nullptr, 0, &empty, &device), kErrInvalidCall);
    PresentParameters compressed = Windowed(64, 64);
    compressed.backBufferFormat = kFmtDXT1;
    EXPECT_EQ(driver->CreateDevice(0, nullptr, 0, &compressed, &device), kErrInvalidCall);
    // None of the three refused calls (adapter 1, zero width, the DXT1 format) raised the created
    // count.
    EXPECT_EQ(rec::GetCreatedDeviceCount(), created + 1);
    driver->Release();
}

}  // namespace
