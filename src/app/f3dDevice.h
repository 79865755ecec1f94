// The application's view of the renderer's device layer: the Direct3D
// object, the device with its back-buffer surface, and the frame calls the
// frame loop makes (begin frame, end of frame, present). A thin layer over
// the platform's graphics device service (platform/gpu); the renderer
// brings its full device layer behind these names.
#pragma once
#include <cstdint>

#include "core/win/fWin32Utils.h"
#include "render/f3d/f3dFormat.h"

namespace platform::gpu {
class Driver;
class Device;
class Surface;
class Query;
}  // namespace platform::gpu

// 32-bit ARGB back buffers.
constexpr uint32_t kf3dFormatA8R8G8B8 = f3dFormat_B8G8R8A8un_In32;
constexpr uint32_t kf3dRenderTargetSlots = 4;

struct f3dDisplayMode {
    uint32_t format = 0;  // f3dFormat
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;
};

struct f3dAdapterMode {
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float    aspectRatio = 0.0f;
    uint32_t refreshRate = 0;
};

// What the caller fills to create a device; everything else stays zero.
struct f3dPresentParameters {
    f3dDisplayMode backBuffer;
    f3dDisplayMode display;
    uint8_t        vsync = 0;     // presentation interval one, else immediate
    uint8_t        windowed = 0;
    fWindowHandle  window = nullptr;
};

class f3dDirect3D {
public:
    virtual ~f3dDirect3D();
    void AddRef() { ++m_refs; }
    // Drops one reference; deletes the object at zero.
    void Release();
    uint16_t GetRefCount() const { return m_refs; }
    platform::gpu::Driver* GetDriver() const { return m_driver; }

private:
    friend class f3dDevice;
    explicit f3dDirect3D(platform::gpu::Driver* driver) : m_driver(driver) {}
    uint16_t               m_refs = 1;
    platform::gpu::Driver* m_driver;
};

class f3dDevice;

// A surface of a device. The back buffer's surface is held by its device
// without a reference; whoever takes a reference releases it, and the last
// release frees the surface.
class f3dSurface {
public:
    void AddRef() { ++m_refs; }
    void Release();
    uint16_t GetRefCount() const { return m_refs; }
    platform::gpu::Surface* GetNative() const { return m_native; }

private:
    friend class f3dDevice;
    f3dSurface(f3dDevice* device, platform::gpu::Surface* native) : m_device(device), m_native(native) {}
    ~f3dSurface() = default;
    uint16_t                m_refs = 0;
    f3dDevice*              m_device;
    platform::gpu::Surface* m_native;
};

class f3dDevice {
public:
    // Null when the platform has no graphics device service.
    static f3dDirect3D* CreateDirect3D();
    // Creates the device on an adapter of the Direct3D object; reports the
    // reason and returns null on failure.
    static f3dDevice* CreateDevice(f3dDirect3D* direct3D, uint32_t adapter, fWindowHandle window,
                                   const f3dPresentParameters* parameters, uint32_t, uint32_t);
    // Mode -1: the adapter's current display mode, from the Direct3D object
    // made last. Other modes are not listed: false.
    static bool GetAdapterMode(uint32_t adapter, int32_t modeIndex, f3dAdapterMode* out);

    void AddRef() { ++m_refs; }
    void Release();
    uint32_t GetRefCount() const { return m_refs; }

    // Recovers a lost device (false while it cannot be reset), then begins
    // the scene: true when a scene is open.
    bool BeginFrame();
    // Drops bindings the engine no longer holds, then ends the scene.
    void ReleaseUnboundTextures();
    // Presents the back buffer and waits until the GPU has finished the
    // previous frame, so the CPU stays at most one frame ahead.
    void Present();

    f3dSurface* GetBackBufferSurface() const { return m_backBuffer; }
    f3dSurface* GetCurrentTarget() const { return m_currentTarget; }
    void ClearCurrentTarget() { m_currentTarget = nullptr; }
    void SetRenderTarget(uint32_t slot, f3dSurface* surface);
    f3dSurface* GetRenderTarget(uint32_t slot) const { return slot < kf3dRenderTargetSlots ? m_targets[slot] : nullptr; }
    bool IsSceneOpen() const { return m_sceneOpen; }
    platform::gpu::Device* GetNative() const { return m_native; }
    f3dDirect3D* GetDirect3D() const { return m_direct3D; }

private:
    friend class f3dSurface;
    f3dDevice(f3dDirect3D* direct3D, platform::gpu::Device* native);
    ~f3dDevice();
    void ForgetSurface(f3dSurface* surface);
    void CreateFrameQuery();
    void ReleaseFrameQuery();

    uint32_t               m_refs = 1;
    f3dDirect3D*           m_direct3D;
    platform::gpu::Device* m_native;
    f3dSurface*            m_backBuffer = nullptr;
    f3dSurface*            m_currentTarget = nullptr;
    f3dSurface*            m_targets[kf3dRenderTargetSlots] = {};
    platform::gpu::Query*  m_frameQuery = nullptr;
    bool                   m_sceneOpen = false;
};
