// The recording device (see RecordDriver.h). Its resources hold a reference
// on it; the back buffer lives inside it. Render-target bindings hold no
// reference: a surface that goes unbinds itself.
#pragma once
#include <cstdint>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/record/RecordResources.h"

namespace platform::gpu::record {

class RecordDevice : public Device {
public:
    explicit RecordDevice(const PresentParameters& parameters);
    ~RecordDevice() override;
    bool Initialise();  // the back buffer's memory; false when out of memory

    Result TestCooperativeLevel() override;
    Result Reset(PresentParameters* parameters) override;
    Result BeginScene() override;
    Result EndScene() override;
    Result Present() override;
    Result GetBackBuffer(Surface** out) override;
    Result SetRenderTarget(uint32_t slot, Surface* surface) override;
    Result GetRenderTarget(uint32_t slot, Surface** out) override;

    Result CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool, VertexBuffer** out) override;
    Result CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool, IndexBuffer** out) override;
    Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                         uint32_t pool, Texture** out) override;
    Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                             CubeTexture** out) override;
    Result CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                              uint32_t multisampleQuality, bool lockable, Surface** out) override;
    Result CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                                     uint32_t multisampleQuality, bool discard, Surface** out) override;
    Result CreateVertexShader(const void* code, size_t bytes, VertexShader** out) override;
    Result CreatePixelShader(const void* code, size_t bytes, PixelShader** out) override;
    Result CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) override;
    Result CreateQuery(uint32_t type, Query** out) override;

    const PresentParameters& GetParameters() const override { return m_parameters; }
    const DeviceStats& GetStats() const { return m_stats; }
    RecordSurface* GetBackBufferSurface() { return m_backBuffer; }
    RecordSurface* GetBoundTarget(uint32_t slot) const { return slot < kRenderTargetSlots ? m_targets[slot] : nullptr; }
    uint32_t GetDefaultPoolCount() const { return m_defaultPoolResources; }
    bool IsLost() const { return m_needsReset; }

    // Called by the resources.
    void OnResourceCreated(uint32_t pool) {
        if (pool == kPoolDefault) ++m_defaultPoolResources;
    }
    void OnResourceDestroyed(uint32_t pool) {
        if (pool == kPoolDefault) --m_defaultPoolResources;
    }
    void Unbind(const Surface* surface);
    void CountQueryIssued() { ++m_stats.queriesIssued; }

private:
    Result CheckTexture(const char* call, uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                        uint32_t pool);

    PresentParameters m_parameters;
    Image m_backBufferImage;
    RecordSurface* m_backBuffer = nullptr;
    RecordSurface* m_targets[kRenderTargetSlots] = {};
    DeviceStats m_stats;
    uint32_t m_defaultPoolResources = 0;
    bool m_inScene = false;
    bool m_needsReset = false;
    int64_t m_lastPresentNs = 0;
};

}  // namespace platform::gpu::record
