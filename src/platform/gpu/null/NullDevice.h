// The headless graphics backend: keeps the device's state and counts what it
// is asked to do; draws nothing. Presenting with vsync waits for the next
// refresh of the display's rate (60 Hz when unknown), as a real device
// would, so a frame loop over it does not spin.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/gpu/Device.h"

namespace platform::gpu::null {

// What a device was asked to do.
struct DeviceStats {
    uint32_t scenesBegun = 0;
    uint32_t scenesEnded = 0;
    uint32_t presents = 0;
    uint32_t resets = 0;
    uint32_t renderTargetChanges = 0;
    uint32_t frameQueriesIssued = 0;
};

// Switches for tests of the callers' failure paths.
struct TestSwitches {
    bool failDriverCreation = false;
    bool failDeviceCreation = false;
    bool deviceLost = false;  // the device reports itself lost and cannot be reset
};
TestSwitches& GetTestSwitches();

// Devices made and devices alive, over the process's life.
uint32_t GetCreatedDeviceCount();
uint32_t GetLiveDeviceCount();

// The backend's driver; null while the test switch fails driver creation.
Driver* CreateNullDriver();

class NullDevice final : public Device {
public:
    explicit NullDevice(const PresentParameters& parameters);
    ~NullDevice() override;

    CooperativeLevel TestCooperativeLevel() override;
    bool Reset(const PresentParameters& parameters) override;
    bool BeginScene() override;
    void EndScene() override;
    void Present() override;
    Surface* GetBackBuffer() override { return m_backBuffer.get(); }
    void SetRenderTarget(uint32_t slot, Surface* surface) override;
    Surface* GetRenderTarget(uint32_t slot) override;
    void IssueFrameQuery() override;
    bool IsFrameQueryDone(bool flush) override;
    const PresentParameters& GetParameters() const override { return m_parameters; }
    const DeviceStats& GetStats() const { return m_stats; }

private:
    PresentParameters        m_parameters;
    std::unique_ptr<Surface> m_backBuffer;
    Surface*                 m_targets[kRenderTargetSlots] = {};
    DeviceStats              m_stats;
    bool                     m_inScene = false;
    bool                     m_needsReset = false;
    int64_t                  m_lastPresentNs = 0;
};

class NullDriver final : public Driver {
public:
    uint32_t GetAdapterCount() override { return 1; }
    bool GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override;
    Device* CreateDevice(uint32_t adapter, const PresentParameters& parameters, const char** error) override;
};

}  // namespace platform::gpu::null
