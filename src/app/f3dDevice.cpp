#include "app/f3dDevice.h"

#include "core/debug/fReport.h"
#include "platform/gpu/Device.h"

namespace {
f3dDirect3D* g_lastDirect3D = nullptr;  // the object GetAdapterMode asks

platform::gpu::DisplayMode ToNative(const f3dDisplayMode& m) {
    return platform::gpu::DisplayMode{m.format, m.width, m.height, m.refreshRate};
}
}  // namespace

// ---------------------------------------------------------------------------

f3dDirect3D::~f3dDirect3D() {
    if (g_lastDirect3D == this) g_lastDirect3D = nullptr;
    delete m_driver;
}

void f3dDirect3D::Release() {
    if (--m_refs == 0) delete this;
}

void f3dSurface::Release() {
    if (m_refs == 0 || --m_refs != 0) return;
    if (m_device) m_device->ForgetSurface(this);
    delete this;
}

// ---------------------------------------------------------------------------

f3dDirect3D* f3dDevice::CreateDirect3D() {
    platform::gpu::Driver* driver = platform::gpu::CreateDriver();
    if (!driver) return nullptr;
    auto* direct3D = new f3dDirect3D(driver);
    g_lastDirect3D = direct3D;
    return direct3D;
}

f3dDevice* f3dDevice::CreateDevice(f3dDirect3D* direct3D, uint32_t adapter, fWindowHandle window,
                                   const f3dPresentParameters* parameters, uint32_t, uint32_t) {
    const char* error = "no Direct3D object or parameters";
    platform::gpu::Device* native = nullptr;
    if (direct3D && parameters) {
        platform::gpu::PresentParameters p;
        p.backBuffer = ToNative(parameters->backBuffer);
        p.display = ToNative(parameters->display);
        p.vsync = parameters->vsync != 0;
        p.windowed = parameters->windowed != 0;
        p.window = window;
        native = direct3D->GetDriver()->CreateDevice(adapter, p, &error);
    }
    if (!native) {
        ReportMessage(kReportFatalError2, nullptr, TempFormat("Could not create the graphics device: %s", error),
                      "f3dDevice", 0, __FILE__, __LINE__, "f3dDevice::CreateDevice");
        return nullptr;
    }
    return new f3dDevice(direct3D, native);
}

bool f3dDevice::GetAdapterMode(uint32_t adapter, int32_t modeIndex, f3dAdapterMode* out) {
    if (!out || modeIndex != -1 || !g_lastDirect3D) return false;
    platform::gpu::DisplayMode mode;
    if (!g_lastDirect3D->GetDriver()->GetAdapterDisplayMode(adapter, &mode)) return false;
    out->format = mode.format;
    out->width = mode.width;
    out->height = mode.height;
    out->aspectRatio = mode.height ? static_cast<float>(mode.width) / static_cast<float>(mode.height) : 1.0f;
    out->refreshRate = mode.refreshRate;
    return true;
}

f3dDevice::f3dDevice(f3dDirect3D* direct3D, platform::gpu::Device* native) : m_direct3D(direct3D), m_native(native) {
    m_direct3D->AddRef();
    m_backBuffer = new f3dSurface(this, native->GetBackBuffer());
    m_currentTarget = m_backBuffer;
    m_targets[0] = m_backBuffer;
    // The frame query keeps the CPU at most one frame ahead of the GPU.
    m_native->IssueFrameQuery();
    m_hasFrameQuery = true;
}

f3dDevice::~f3dDevice() {
    if (m_backBuffer) {
        if (m_backBuffer->GetRefCount() == 0) {
            delete m_backBuffer;
        } else {
            // Someone still holds it: it outlives the device without a native surface.
            m_backBuffer->m_device = nullptr;
            m_backBuffer->m_native = nullptr;
        }
    }
    delete m_native;
    m_direct3D->Release();
}

void f3dDevice::Release() {
    if (--m_refs == 0) delete this;
}

void f3dDevice::ForgetSurface(f3dSurface* surface) {
    if (m_backBuffer == surface) m_backBuffer = nullptr;
    if (m_currentTarget == surface) m_currentTarget = nullptr;
    for (uint32_t i = 0; i < kf3dRenderTargetSlots; ++i)
        if (m_targets[i] == surface) SetRenderTarget(i, nullptr);
}

void f3dDevice::SetRenderTarget(uint32_t slot, f3dSurface* surface) {
    if (slot >= kf3dRenderTargetSlots) return;
    m_targets[slot] = surface;
    m_native->SetRenderTarget(slot, surface ? surface->GetNative() : nullptr);
}

bool f3dDevice::BeginFrame() {
    if (m_native->TestCooperativeLevel() != platform::gpu::CooperativeLevel::Ok &&
        !m_native->Reset(m_native->GetParameters())) {
        m_sceneOpen = false;
        return false;
    }
    m_sceneOpen = m_native->BeginScene();
    return m_sceneOpen;
}

void f3dDevice::ReleaseUnboundTextures() {
    // This device layer binds no textures or index buffers, so nothing is
    // stale; what is left is ending the scene.
    if (m_sceneOpen) m_native->EndScene();
    m_sceneOpen = false;
}

void f3dDevice::Present() {
    m_native->Present();
    if (!m_hasFrameQuery) return;
    while (!m_native->IsFrameQueryDone(true)) {}
    m_native->IssueFrameQuery();
}
