// The headless graphics backend: keeps the device's state and counts what it
// is asked to do; draws nothing. Presenting with vsync waits for the next
// refresh of the display's rate (60 Hz when unknown), as a real device
// would, so a frame loop over it does not spin.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/gpu/Device.h"

namespace platform::gpu::null {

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
    const DeviceStats& GetStats() const override { return m_stats; }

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
