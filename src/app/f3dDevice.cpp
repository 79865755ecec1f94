/*
 * Wraps the platform graphics driver and device in reference-counted objects for the application's
 * frame loop. CreateDirect3D starts a driver and records the new object as the one GetAdapterMode
 * queries. CreateDevice turns the caller's present parameters into the platform's and makes the
 * device. The device holds a reference on its Direct3D object, wraps its back buffer in an
 * unreferenced surface and keeps an event query. Each frame calls BeginFrame (recover a lost
 * device, begin the scene), then ReleaseUnboundTextures (end the scene), then Present (show the
 * frame, wait on the query).
 */
#include "app/f3dDevice.h"

#include "core/debug/fReport.h"
#include "platform/gpu/Device.h"

namespace gpu = platform::gpu;

namespace {
// Set by every CreateDirect3D and cleared only when that same object is destroyed, so once the
// latest object is gone GetAdapterMode fails even while older ones live.
f3dDirect3D* g_lastDirect3D = nullptr;  // the object GetAdapterMode asks
}  // namespace

// ---------------------------------------------------------------------------

f3dDirect3D::~f3dDirect3D() {
    // Only the latest object unregisters itself, so destroying an older one leaves a newer one
    // queryable.
    if (g_lastDirect3D == this) g_lastDirect3D = nullptr;
    m_driver->Release();
}

void f3dDirect3D::Release() {
    if (--m_refs == 0) delete this;
}

void f3dSurface::Release() {
    // A surface starts with zero references, so a Release with none held is ignored rather than
    // wrapping the count.
    if (m_refs == 0 || --m_refs != 0) return;
    // A surface orphaned by its device's destructor has a null device and is freed without calling
    // back.
    if (m_device) m_device->ForgetSurface(this);
    delete this;
}

// ---------------------------------------------------------------------------

f3dDirect3D* f3dDevice::CreateDirect3D() {
    gpu::Driver* driver = gpu::CreateDriver();
    if (!driver) return nullptr;
    auto* direct3D = new f3dDirect3D(driver);
    g_lastDirect3D = direct3D;
    return direct3D;
}

f3dDevice* f3dDevice::CreateDevice(f3dDirect3D* direct3D, uint32_t adapter, fWindowHandle window,
                                   const f3dPresentParameters* parameters, uint32_t, uint32_t) {
    // Used only when direct3D or parameters is null; a driver failure replaces it with the
    // driver's own text.
    const char* error = "no Direct3D object or parameters";
    gpu::Device* native = nullptr;
    if (direct3D && parameters) {
        gpu::PresentParameters p;
        p.backBufferWidth = parameters->backBuffer.width;
        p.backBufferHeight = parameters->backBuffer.height;
        p.backBufferFormat = f3dFormatToD3D(parameters->backBuffer.format);
        p.window = window;
        p.windowed = parameters->windowed != 0;
        // A refresh rate is passed only for full screen; windowed always gets 0.
        p.fullScreenRefreshRate = p.windowed ? 0 : parameters->display.refreshRate;
        p.presentationInterval = parameters->vsync ? gpu::kPresentIntervalOne : gpu::kPresentIntervalImmediate;
        const gpu::Result r = direct3D->GetDriver()->CreateDevice(
            adapter, window, gpu::kCreateHardwareVertexProcessing | gpu::kCreatePureDevice | gpu::kCreateFpuPreserve,
            &p, &native);
        if (r != gpu::kOk) {
            // Discards anything the driver wrote, so the failure path below is taken.
            native = nullptr;
            error = gpu::ResultText(r);
        }
    }
    if (!native) {
        ReportMessage(kReportFatalError2, nullptr, TempFormat("Could not create the graphics device: %s", error),
                      "f3dDevice", 0, __FILE__, __LINE__, "f3dDevice::CreateDevice");
        return nullptr;
    }
    // The constructor adds its own reference to direct3D; the caller's reference is unchanged.
    return new f3dDevice(direct3D, native);
}

bool f3dDevice::GetAdapterMode(uint32_t adapter, int32_t modeIndex, f3dAdapterMode* out) {
    // Only index -1 (the current mode) is answered, and only while an object from CreateDirect3D
    // is still alive.
    if (!out || modeIndex != -1 || !g_lastDirect3D) return false;
    gpu::DisplayMode mode;
    if (g_lastDirect3D->GetDriver()->GetAdapterDisplayMode(adapter, &mode) != gpu::kOk) return false;
    out->format = f3dFormatFromD3D(mode.format);
    out->width = mode.width;
    out->height = mode.height;
    // 1920 x 1080 gives 1.777...; a zero height gives 1 instead of dividing by zero.
    out->aspectRatio = mode.height ? static_cast<float>(mode.width) / static_cast<float>(mode.height) : 1.0f;
    out->refreshRate = mode.refreshRate;
    return true;
}

f3dDevice::f3dDevice(f3dDirect3D* direct3D, gpu::Device* native) : m_direct3D(direct3D), m_native(native) {
    m_direct3D->AddRef();
    gpu::Surface* backBuffer = nullptr;
    // If the back buffer cannot be fetched, m_backBuffer stays null, and so do the current target
    // and slot 0.
    if (m_native->GetBackBuffer(&backBuffer) == gpu::kOk) m_backBuffer = new f3dSurface(this, backBuffer);
    m_currentTarget = m_backBuffer;
    m_targets[0] = m_backBuffer;
    CreateFrameQuery();
}

f3dDevice::~f3dDevice() {
    ReleaseFrameQuery();
    if (m_backBuffer) {
        // The device drops its native back-buffer reference; the wrapper is freed only if nobody
        // took a reference on it.
        m_backBuffer->m_native->Release();
        if (m_backBuffer->GetRefCount() == 0) {
            delete m_backBuffer;
        } else {
            // Someone still holds it: it outlives the device without a native surface.
            m_backBuffer->m_device = nullptr;
            m_backBuffer->m_native = nullptr;
        }
    }
    // The native device goes before the Direct3D object, whose destructor releases the driver.
    m_native->Release();
    m_direct3D->Release();
}

void f3dDevice::Release() {
    if (--m_refs == 0) delete this;
}

// The frame query keeps the CPU at most one frame ahead of the GPU. It is a
// default-pool object: released before a reset and made again after.
void f3dDevice::CreateFrameQuery() {
    // Does nothing if a query exists or creation fails; with no query, Present does not wait.
    if (m_frameQuery || m_native->CreateQuery(gpu::kQueryEvent, &m_frameQuery) != gpu::kOk) return;
    // Issued at once, so the first Present has an event to wait for.
    m_frameQuery->Issue(gpu::kIssueEnd);
}

void f3dDevice::ReleaseFrameQuery() {
    if (m_frameQuery) m_frameQuery->Release();
    m_frameQuery = nullptr;
}

void f3dDevice::ForgetSurface(f3dSurface* surface) {
    // Every pointer to the surface is cleared so nothing dangles once Release deletes it.
    if (m_currentTarget == surface) m_currentTarget = nullptr;
    for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i)
        if (m_targets[i] == surface) SetRenderTarget(i, nullptr);
    if (m_backBuffer == surface) {
        // Only the back buffer's native surface is released here.
        m_backBuffer->m_native->Release();
        m_backBuffer = nullptr;
    }
}

void f3dDevice::SetRenderTarget(uint32_t slot, f3dSurface* surface) {
    // An out-of-range slot is ignored.
    if (slot >= kf3dRenderTargetSlots) return;
    m_targets[slot] = surface;
    m_native->SetRenderTarget(slot, surface ? surface->GetNative() : nullptr);
}

bool f3dDevice::BeginFrame() {
    // Any non-OK result counts as lost. The query is dropped before Reset, and Reset reuses the
    // device's own parameters, so size and mode are kept.
    if (m_native->TestCooperativeLevel() != gpu::kOk) {
        ReleaseFrameQuery();
        gpu::PresentParameters parameters = m_native->GetParameters();
        if (m_native->Reset(&parameters) != gpu::kOk) {
            // No scene is open; the caller's next frame tries the reset again.
            m_sceneOpen = false;
            return false;
        }
        CreateFrameQuery();
    }
    m_sceneOpen = m_native->BeginScene() == gpu::kOk;
    return m_sceneOpen;
}

void f3dDevice::ReleaseUnboundTextures() {
    // This device layer binds no textures or index buffers, so nothing is
    // stale; what is left is ending the scene.
    if (m_sceneOpen) m_native->EndScene();
    // Cleared even when no scene was open, so repeated calls do nothing more.
    m_sceneOpen = false;
}

void f3dDevice::Present() {
    m_native->Present();
    if (!m_frameQuery) return;
    // Spins, flushing, until the event issued after the previous Present completes, then issues
    // the next one.
    while (m_frameQuery->GetData(nullptr, 0, gpu::kGetDataFlush) == gpu::kNotReady) {}
    m_frameQuery->Issue(gpu::kIssueEnd);
}
