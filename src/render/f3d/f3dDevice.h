// f3dDevice: the one render device. It owns the platform device, the
// capability record, the back-buffer surface and the device's fixed
// objects, makes the device objects (buffers, textures, surfaces, shaders,
// queries) from fixed-size pools, and runs the frame: begin (recovering a
// lost device), end, present.
#pragma once
#include <cstdint>
#include <vector>

#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDeviceObject.h"
#include "render/f3d/f3dDirect3D.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dQuery.h"
#include "render/f3d/f3dShader.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace platform::gpu {
class Device;
class Surface;
class Query;
}  // namespace platform::gpu

constexpr uint32_t kf3dRenderTargetSlots = 4;
constexpr uint32_t kf3dDefaultStreamBytes = 36;

// Supported query kinds.
constexpr uint32_t kf3dQueryKindEvent = 0x1;
constexpr uint32_t kf3dQueryKindOcclusion = 0x2;

// The device's memory statistics.
class f3dMemoryStatistics {
public:
    virtual ~f3dMemoryStatistics() = default;
    virtual uint32_t GetAllocatedBytes() const = 0;
    virtual uint32_t GetPeakAllocatedBytes() const = 0;
    virtual void ResetPeak() = 0;
    // A counting window: begin sets the flag and zeroes the counter, end
    // clears the flag and returns the counter.
    virtual void BeginCounting() = 0;
    virtual uint32_t EndCounting() = 0;
};

class f3dDevice : public f3dMemoryStatistics {
public:
    // The first device created; later devices do not replace it.
    static f3dDevice* GetCurrent();

    void AddRef() { ++m_refs; }
    // Drops one reference; the last destroys the device.
    void Release();
    uint16_t GetRefCount() const { return m_refs; }

    // Recovers a lost device when needed and opens the scene; false when
    // nothing is to be rendered this frame.
    bool BeginFrame();
    // Ends the scene; the result of the platform call.
    int32_t EndFrame();
    // Presents the back buffer, then waits until the GPU has finished the
    // previous frame.
    int32_t Present();

    // Factories: null when the object's pool cannot grow or the arguments
    // are out of range.
    f3dVertexBuffer* CreateVertexBuffer(f3dVertexStreamFormat* format, uint32_t count, uint16_t usage);
    f3dIndexBuffer* CreateIndexBuffer(uint32_t format, uint32_t count, uint16_t usage);
    f3dTexture* CreateTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t levels, uint16_t flags);
    f3dTexture* CreateCubeTexture(uint32_t format, uint32_t size, uint32_t levels, uint16_t flags);
    f3dSurface* CreateSurface(uint32_t format, uint32_t multisample, uint32_t width, uint32_t height, uint16_t kind);
    f3dQuery* CreateQuery(uint32_t kind);
    f3dVertexShader* CreateVertexShader(const void* chunk);
    f3dPixelShader* CreatePixelShader(const void* chunk);
    // One shader per consecutive chunk of the bytes (kind 2 vertex, any
    // other pixel) after an empty entry 0; null when a chunk is damaged.
    f3dShaderList* CreateShaderList(const void* chunks, uint32_t bytes);
    // The colour target slot 0 needs while a depth surface is bound alone.
    f3dSurface* GetDepthOnlyTarget(f3dSurface* depth);

    // Render-target slots; bindings hold no reference.
    void SetRenderTarget(uint32_t slot, f3dSurface* surface);
    f3dSurface* GetRenderTarget(uint32_t slot) const {
        return slot < kf3dRenderTargetSlots ? m_targets[slot] : nullptr;
    }
    f3dSurface* GetBackBufferSurface() const { return m_backBuffer; }

    // The memory statistics.
    uint32_t GetAllocatedBytes() const override { return m_allocatedBytes; }
    uint32_t GetPeakAllocatedBytes() const override { return m_peakBytes; }
    void ResetPeak() override { m_peakBytes = m_allocatedBytes; }
    void BeginCounting() override {
        m_counting = true;
        m_countingValue = 0;
    }
    uint32_t EndCounting() override {
        m_counting = false;
        return m_countingValue;
    }
    uint32_t GetOutstandingLocks() const { return m_locks; }

    const f3dCapabilities& GetCapabilities() const { return m_caps; }
    const f3dDisplayParameters& GetDisplayParameters() const { return m_parameters; }
    bool IsDebugRuntime() const { return m_debugRuntime; }
    bool HasDepthOnlyFormat() const { return m_depthOnlyFormat; }
    uint32_t GetQueryKinds() const { return m_queryKinds; }
    f3dVendor GetVendor() const { return m_vendor; }
    uint32_t GetAlphaToCoverageState() const { return m_atocState; }
    uint32_t GetAlphaToCoverageOff() const { return m_atocOff; }
    uint32_t GetAlphaToCoverageOn() const { return m_atocOn; }
    bool IsSceneOpen() const { return m_sceneOpen; }
    uint32_t GetAdapter() const { return m_adapter; }
    f3dDirect3D* GetDirect3D() const { return m_direct3D; }
    platform::gpu::Device* GetNative() const { return m_native; }
    f3dVertexBuffer* GetDefaultStreamBuffer() const { return m_defaultStream; }
    f3dPixelShader* GetWhitePixelShader11() const { return m_white11; }
    f3dPixelShader* GetWhitePixelShader30() const { return m_white30; }
    f3dVertexStreamFormatRegistry& GetStreamFormats() { return m_streamFormats; }
    // The handles that data blocks use for the device's objects.
    f3dObjectTable& GetObjectTable() { return m_objectTable; }
    const f3dShaderCache& GetVertexShaderCache() const { return m_vertexShaders; }
    const f3dShaderCache& GetPixelShaderCache() const { return m_pixelShaders; }
    uint32_t GetRecycledSurfaceCount() const { return static_cast<uint32_t>(m_recycledSurfaces.size()); }
    platform::gpu::Surface* GetRecycledSurface(uint32_t i) const { return m_recycledSurfaces[i]; }
    uint32_t GetRecycledTextureCount() const { return static_cast<uint32_t>(m_recycledTextures.size()); }

    // Called by the device objects.
    void CountAllocation(uint32_t bytes);
    void CountRelease(uint32_t bytes);
    void CountLock() { ++m_locks; }
    void CountUnlock() {
        if (m_locks) --m_locks;
    }
    // A default-pool surface or texture of the description, taken from the
    // recycled store (null when none).
    platform::gpu::Surface* TakeRecycledSurface(uint32_t format, uint32_t usage, uint32_t multisampleType,
                                                uint32_t multisampleQuality, uint32_t width, uint32_t height);
    void RecycleSurface(platform::gpu::Surface* surface);
    platform::gpu::Object* TakeRecycledTexture(uint32_t kind, uint32_t format, uint32_t usage, uint32_t width,
                                               uint32_t height, uint32_t levels);
    void RecycleTexture(platform::gpu::Object* texture, uint32_t kind);
    void OnSurfaceReleased(f3dSurface* surface);
    void OnObjectDestroyed(f3dDeviceObject* object);
    void OnShaderDestroyed(f3dShader* shader);

private:
    friend class f3dDirect3D;
    friend class f3dTexture;
    f3dDevice(f3dDirect3D* direct3D, platform::gpu::Device* native, uint32_t adapter,
              const f3dDisplayParameters& parameters, void* options);
    ~f3dDevice() override;

    void RestoreState(bool recreate);
    bool TryReset();
    void ReleaseDefaultPoolObjects();
    void CreateFrameQuery();
    void CreateDefaultStreamBuffer();
    void CreateWhitePixelShaders();
    f3dPixelShader* AssembleWhiteShader(const char* text);
    f3dDeviceObjectList* ListOf(const f3dDeviceObject* object);
    void ReleaseRecycled();
    void Detach(f3dDeviceObjectList& list);

    // State of the render-state cache, the draw rings and the clear state
    // block; the render-state module fills these steps.
    void CreateDefaultStateObjects() {}
    void CreateDepthOnlyBlendState() {}
    void BuildClearStateBlock() {}
    void SendCachedStates() {}
    void ForgetBoundState();
    void RecordStateObjects() {}
    void RecreateRings() {}
    void ReleaseStateBlocks() {}
    void ReleaseRings() {}
    void MarkAllStatesDirty() {}
    void ReleaseClearStateBlock() {}
    void ReleaseQuadIndexBuffer() {}
    void UnbindAll();
    void ReleaseStateObjectCaches() {}

    uint16_t               m_refs = 1;
    f3dDirect3D*           m_direct3D;
    platform::gpu::Device* m_native;
    uint32_t               m_adapter;
    f3dDisplayParameters   m_parameters;
    f3dCapabilities        m_caps = {};
    bool                   m_debugRuntime = false;
    bool                   m_depthOnlyFormat = false;
    bool                   m_sceneOpen = false;
    bool                   m_counting = false;
    uint32_t               m_countingValue = 0;
    f3dVendor              m_vendor = kf3dVendorOther;
    uint32_t               m_atocState = 0;
    uint32_t               m_atocOff = 0;
    uint32_t               m_atocOn = 0;
    uint32_t               m_queryKinds = 0;
    float                  m_mipBias = 0.0f;

    f3dSurface*       m_backBuffer = nullptr;
    f3dSurface*       m_targets[kf3dRenderTargetSlots] = {};
    f3dVertexBuffer*  m_defaultStream = nullptr;
    f3dPixelShader*   m_white11 = nullptr;
    f3dPixelShader*   m_white30 = nullptr;
    platform::gpu::Query* m_frameQuery = nullptr;

    f3dDeviceObjectList m_indexBuffers;
    f3dDeviceObjectList m_vertexBuffers;
    f3dDeviceObjectList m_surfaces;
    f3dDeviceObjectList m_textures;
    f3dDeviceObjectList m_shaders;
    f3dDeviceObjectList m_queries;
    f3dVertexStreamFormatRegistry m_streamFormats;
    f3dObjectTable m_objectTable;
    f3dShaderCache m_vertexShaders;
    f3dShaderCache m_pixelShaders;

    struct RecycledTexture {
        platform::gpu::Object* texture;
        uint32_t kind;
    };
    std::vector<platform::gpu::Surface*> m_recycledSurfaces;
    std::vector<RecycledTexture>        m_recycledTextures;
    struct DepthOnlyTarget {
        f3dSurface* depth;
        f3dSurface* target;
    };
    std::vector<DepthOnlyTarget> m_depthOnlyTargets;

    uint32_t m_allocatedBytes = 0;
    uint32_t m_peakBytes = 0;
    uint32_t m_locks = 0;
};
