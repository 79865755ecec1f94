/*
 * Implements the recording backend's device: every call logs its name and result through LogCall
 * and returns that result, so the log holds exactly what callers were told. Resources are made
 * with nothrow new, released if their storage cannot be had, and handed out through Store. The
 * device owns its back buffer surface and image outright and keeps plain pointers in its
 * render-target slots, which Unbind clears. Test switches force loss, a failed Reset and the
 * failure of a chosen buffer creation. Initialise must follow construction before the back buffer
 * exists.
 */
#include "platform/gpu/record/RecordDevice.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/gpu/shader/ShaderBytecode.h"
#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::record {

// Counters of devices made and destroyed, bumped by the constructor and the destructor.
void CountDeviceCreated();
void CountDeviceDestroyed();

namespace {

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

// The back buffer is described as a default-pool render target of the parameters' format, size and
// multisampling.
SurfaceDesc BackBufferDesc(const PresentParameters& p) {
    SurfaceDesc d;
    d.format = p.backBufferFormat;
    d.usage = kUsageRenderTarget;
    d.pool = kPoolDefault;
    d.multisampleType = p.multisampleType;
    d.multisampleQuality = p.multisampleQuality;
    d.width = p.backBufferWidth;
    d.height = p.backBufferHeight;
    return d;
}

// The object goes to the caller as it stands, with no reference added here; a caller that keeps
// its own reference, as GetBackBuffer does, must add one before calling.
template <class T>
Result Store(const char* call, T* object, T** out) {
    *out = object;
    return LogCall(call, kOk);
}

}  // namespace

RecordDevice::RecordDevice(const PresentParameters& parameters) : m_parameters(parameters) { CountDeviceCreated(); }

// The back buffer is deleted outright rather than released, since its references count toward the
// device.
RecordDevice::~RecordDevice() {
    delete m_block;
    delete m_backBuffer;
    CountDeviceDestroyed();
}

// ResetState runs before the image is allocated, so if allocation fails the surface is still held
// and the destructor frees it.
bool RecordDevice::Initialise() {
    // The back buffer lives inside the device: its references are the device's.
    m_backBuffer = new (std::nothrow) RecordSurface(this, BackBufferDesc(m_parameters), &m_backBufferImage);
    if (!m_backBuffer) return false;
    m_targets[0] = m_backBuffer;
    ResetState();
    return m_backBuffer->GetImage().Allocate(m_parameters.backBufferFormat, m_parameters.backBufferWidth,
                                             m_parameters.backBufferHeight);
}

// Loss also ends an open scene, and the mark stays after the switch is cleared, so NotReset is
// returned until Reset succeeds.
Result RecordDevice::TestCooperativeLevel() {
    if (GetTestSwitches().deviceLost) {
        m_needsReset = true;
        m_inScene = false;
        return LogCall("TestCooperativeLevel", kErrDeviceLost);
    }
    return LogCall("TestCooperativeLevel", m_needsReset ? kErrDeviceNotReset : kOk);
}

// All checks come before any change: null parameters, loss, the failure switch, then live
// default-pool resources or a locked back buffer, then an empty size or unknown format. A refusal
// at any of these leaves the device untouched.
Result RecordDevice::Reset(PresentParameters* parameters) {
    if (!parameters) return LogCall("Reset", kErrInvalidCall);
    if (GetTestSwitches().deviceLost) return LogCall("Reset", kErrDeviceLost);
    // The switch fails the call alone: the device stays as it was.
    if (GetTestSwitches().failReset) return LogCall("Reset", kErrDriverInternal);
    // Every default-pool resource must be gone first; the back buffer is the device's.
    if (m_defaultPoolResources != 0 || m_backBuffer->GetImage().IsLocked()) return LogCall("Reset", kErrInvalidCall);
    // GetFormatLayout with a null output serves only as a test that the format is known.
    if (parameters->backBufferWidth == 0 || parameters->backBufferHeight == 0 ||
        !GetFormatLayout(parameters->backBufferFormat, nullptr))
        return LogCall("Reset", kErrInvalidCall);
    m_parameters = *parameters;
    m_backBuffer->SetDesc(BackBufferDesc(m_parameters));
    // The parameters and description are already replaced here, so a failed allocation marks the
    // device for reset and Present reports loss until a later Reset succeeds.
    if (!m_backBuffer->GetImage().Allocate(m_parameters.backBufferFormat, m_parameters.backBufferWidth,
                                           m_parameters.backBufferHeight)) {
        m_needsReset = true;
        return LogCall("Reset", kErrOutOfMemory);
    }
    // Every slot is emptied and slot 0 points back at the back buffer.
    for (RecordSurface*& target : m_targets) target = nullptr;
    m_targets[0] = m_backBuffer;
    ResetState();
    m_needsReset = false;
    m_inScene = false;
    ++m_stats.resets;
    return LogCall("Reset", kOk);
}

Result RecordDevice::BeginScene() {
    if (m_inScene || m_needsReset) return LogCall("BeginScene", kErrInvalidCall);
    m_inScene = true;
    ++m_stats.scenesBegun;
    return LogCall("BeginScene", kOk);
}

Result RecordDevice::EndScene() {
    if (!m_inScene) return LogCall("EndScene", kErrInvalidCall);
    m_inScene = false;
    ++m_stats.scenesEnded;
    return LogCall("EndScene", kOk);
}

// A device awaiting reset refuses to present and the present is not counted. Only an interval of
// one paces frames, at the full-screen rate or 60 Hz when it is 0, with the same grid as described
// below: on time keeps the grid, late restarts it from now.
Result RecordDevice::Present() {
    if (m_needsReset) return LogCall("Present", kErrDeviceLost);
    ++m_stats.presents;
    if (m_parameters.presentationInterval == kPresentIntervalOne) {
        const uint32_t rate = m_parameters.fullScreenRefreshRate ? m_parameters.fullScreenRefreshRate : 60;
        const int64_t period = 1000000000 / rate;
        const int64_t now = NowNs();
        const int64_t deadline = m_lastPresentNs + period;
        // A frame on time is shown at its refresh, however long the wait
        // takes to return; a late one starts the count again.
        if (deadline > now) WaitForRefresh(deadline);
        m_lastPresentNs = deadline > now ? deadline : now;
    }
    return LogCall("Present", kOk);
}

void RecordDevice::WaitForRefresh(int64_t deadlineNs) { SleepUntilNs(deadlineNs); }

// A reference is added before handing the surface out, so the caller's later release balances it.
Result RecordDevice::GetBackBuffer(Surface** out) {
    if (!out) return LogCall("GetBackBuffer", kErrInvalidCall);
    m_backBuffer->AddRef();
    return Store<Surface>("GetBackBuffer", m_backBuffer, out);
}

Result RecordDevice::SetRenderTarget(uint32_t slot, Surface* surface) {
    // Slot 0 can never be emptied, and any surface given must carry render-target usage; the cast
    // takes every surface as this backend's own.
    if (slot >= kRenderTargetSlots || (slot == 0 && !surface)) return LogCall("SetRenderTarget", kErrInvalidCall);
    auto* target = static_cast<RecordSurface*>(surface);
    if (target && !(target->GetDesc().usage & kUsageRenderTarget)) return LogCall("SetRenderTarget", kErrInvalidCall);
    m_targets[slot] = target;
    // The target part is shared: it is copied before writing whenever the slot changes, so other
    // holders of the old part keep their values.
    if (m_targetPart->colour[slot] != target) m_targetPart = std::make_shared<TargetPart>(*m_targetPart);
    m_targetPart->colour[slot] = target;
    // Binding target 0 resets the viewport to the whole target.
    if (slot == 0) {
        const SurfaceDesc desc = target->GetDesc();
        // The part may still be shared when the target did not change above, so it is copied again
        // only if someone else holds it.
        if (m_targetPart.use_count() > 1) m_targetPart = std::make_shared<TargetPart>(*m_targetPart);
        // Binding an 800 by 600 target gives the viewport {0, 0, 800, 600} with depth from 0 to 1.
        m_targetPart->viewport = Viewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
    }
    ++m_stats.renderTargetChanges;
    return LogCall("SetRenderTarget", kOk);
}

// An empty slot yields NotAvailable with the output set to null; a filled one gets a reference
// added for the caller.
Result RecordDevice::GetRenderTarget(uint32_t slot, Surface** out) {
    if (!out || slot >= kRenderTargetSlots) return LogCall("GetRenderTarget", kErrInvalidCall);
    *out = m_targets[slot];
    if (!*out) return LogCall("GetRenderTarget", kErrNotAvailable);
    (*out)->AddRef();
    return LogCall("GetRenderTarget", kOk);
}

// Every slot holding the surface is emptied, then the surface goes through the Object overload as
// well.
void RecordDevice::Unbind(const Surface* surface) {
    for (RecordSurface*& target : m_targets)
        if (target == surface) target = nullptr;
    Unbind(static_cast<const Object*>(surface));
}

// ---------------------------------------------------------------------------
// Resource creation

namespace {

// The buffer-creation switch: true when this creation is the one to fail.
bool BufferCreationFails() {
    TestSwitches& switches = GetTestSwitches();
    // The switch counts down: set to 3, the first two creations take it to 2 and 1 and succeed,
    // the third takes it to 0 and fails, and 0 leaves it off. Vertex and index buffers share the
    // count.
    return switches.failNthBufferCreation && --switches.failNthBufferCreation == 0;
}

}  // namespace

Result RecordDevice::CreateVertexBuffer(uint32_t size, uint32_t usage, uint32_t pool, VertexBuffer** out) {
    if (!out || size == 0 || pool > kPoolSystemMem) return LogCall("CreateVertexBuffer", kErrInvalidCall);
    // The switch is tested after the argument checks, so refused calls do not use up the count.
    if (BufferCreationFails()) return LogCall("CreateVertexBuffer", kErrOutOfMemory);
    auto* b = new (std::nothrow) RecordVertexBuffer(this, BufferDesc{kFmtVertexData, kResourceVertexBuffer, usage, pool, size});
    // A made object whose storage fails is released, not deleted, and the caller gets OutOfMemory.
    if (!b || !b->Allocate()) {
        if (b) b->Release();
        return LogCall("CreateVertexBuffer", kErrOutOfMemory);
    }
    return Store<VertexBuffer>("CreateVertexBuffer", b, out);
}

Result RecordDevice::CreateIndexBuffer(uint32_t size, uint32_t usage, uint32_t format, uint32_t pool,
                                       IndexBuffer** out) {
    // Only 16-bit and 32-bit index formats are accepted; size 0 or a pool past system memory is
    // refused.
    if (!out || size == 0 || pool > kPoolSystemMem || (format != kFmtIndex16 && format != kFmtIndex32))
        return LogCall("CreateIndexBuffer", kErrInvalidCall);
    if (BufferCreationFails()) return LogCall("CreateIndexBuffer", kErrOutOfMemory);
    auto* b = new (std::nothrow) RecordIndexBuffer(this, BufferDesc{format, kResourceIndexBuffer, usage, pool, size});
    if (!b || !b->Allocate()) {
        if (b) b->Release();
        return LogCall("CreateIndexBuffer", kErrOutOfMemory);
    }
    return Store<IndexBuffer>("CreateIndexBuffer", b, out);
}

// Returns kOk without logging; each failure is logged under the caller's name, so callers return
// the result as it is. Size and pool errors are InvalidCall, unsupported formats NotAvailable.
Result RecordDevice::CheckTexture(const char* call, uint32_t width, uint32_t height, uint32_t usage, uint32_t format,
                                  uint32_t pool) {
    const Caps& caps = GetConfig().caps;
    if (width == 0 || height == 0 || width > caps.maxTextureWidth || height > caps.maxTextureHeight ||
        pool > kPoolSystemMem)
        return LogCall(call, kErrInvalidCall);
    // Render targets and depth textures live in the default pool.
    if ((usage & (kUsageRenderTarget | kUsageDepthStencil)) && pool != kPoolDefault) return LogCall(call, kErrInvalidCall);
    if ((usage & kUsageRenderTarget) && !RecordDriver::IsRenderTargetFormat(format)) return LogCall(call, kErrNotAvailable);
    if ((usage & kUsageDepthStencil) && !RecordDriver::IsDepthFormat(format)) return LogCall(call, kErrNotAvailable);
    if (!GetFormatLayout(format, nullptr)) return LogCall(call, kErrNotAvailable);
    return kOk;
}

Result RecordDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                                   uint32_t pool, Texture** out) {
    if (!out) return LogCall("CreateTexture", kErrInvalidCall);
    if (Result r = CheckTexture("CreateTexture", width, height, usage, format, pool); r != kOk) return r;
    SurfaceDesc desc{format, kResourceTexture, usage, pool, kMultisampleNone, 0, width, height};
    auto* t = new (std::nothrow) RecordTexture(this, desc);
    if (!t || !t->Allocate(levels)) {
        if (t) t->Release();
        return LogCall("CreateTexture", kErrOutOfMemory);
    }
    return Store<Texture>("CreateTexture", t, out);
}

Result RecordDevice::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, uint32_t format, uint32_t pool,
                                       CubeTexture** out) {
    if (!out) return LogCall("CreateCubeTexture", kErrInvalidCall);
    // A cube texture is checked and described with its edge as both width and height.
    if (Result r = CheckTexture("CreateCubeTexture", edge, edge, usage, format, pool); r != kOk) return r;
    SurfaceDesc desc{format, kResourceCubeTexture, usage, pool, kMultisampleNone, 0, edge, edge};
    auto* t = new (std::nothrow) RecordCubeTexture(this, desc);
    if (!t || !t->Allocate(levels)) {
        if (t) t->Release();
        return LogCall("CreateCubeTexture", kErrOutOfMemory);
    }
    return Store<CubeTexture>("CreateCubeTexture", t, out);
}

Result RecordDevice::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multisampleType,
                                        uint32_t multisampleQuality, bool, Surface** out) {
    const char* call = "CreateRenderTarget";
    const Caps& caps = GetConfig().caps;
    if (!out || width == 0 || height == 0 || width > caps.maxTextureWidth || height > caps.maxTextureHeight)
        return LogCall(call, kErrInvalidCall);
    // The null format passes only when the configuration accepts it; the multisample check still
    // applies to it.
    const bool null = format == kFmtNull && GetConfig().acceptNullFormat;
    if (!null && !RecordDriver::IsRenderTargetFormat(format)) return LogCall(call, kErrNotAvailable);
    if (!RecordDriver::IsMultisampleAccepted(format, multisampleType, multisampleQuality))
        return LogCall(call, kErrInvalidCall);
    auto* s = new (std::nothrow) RecordSurface(
        this, SurfaceDesc{format, kResourceSurface, kUsageRenderTarget, kPoolDefault, multisampleType, multisampleQuality, width, height});
    if (!s || !s->Allocate()) {
        if (s) s->Release();
        return LogCall(call, kErrOutOfMemory);
    }
    return Store<Surface>(call, s, out);
}

Result RecordDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                               uint32_t multisampleType, uint32_t multisampleQuality, bool,
                                               Surface** out) {
    const char* call = "CreateDepthStencilSurface";
    const Caps& caps = GetConfig().caps;
    if (!out || width == 0 || height == 0 || width > caps.maxTextureWidth || height > caps.maxTextureHeight)
        return LogCall(call, kErrInvalidCall);
    if (!RecordDriver::IsDepthFormat(format)) return LogCall(call, kErrNotAvailable);
    if (!RecordDriver::IsMultisampleAccepted(format, multisampleType, multisampleQuality))
        return LogCall(call, kErrInvalidCall);
    auto* s = new (std::nothrow) RecordSurface(
        this, SurfaceDesc{format, kResourceSurface, kUsageDepthStencil, kPoolDefault, multisampleType, multisampleQuality, width, height});
    if (!s || !s->Allocate()) {
        if (s) s->Release();
        return LogCall(call, kErrOutOfMemory);
    }
    return Store<Surface>(call, s, out);
}

namespace {

// The bytecode's size when it is a good shader of the stage the version
// check accepts; 0 otherwise.
uint32_t ShaderSize(const void* code, size_t bytes, bool pixel) {
    const uint32_t version = shader::GetShaderVersion(code, bytes);
    if (version == 0 || shader::IsPixelVersion(version) != pixel) return 0;
    return shader::GetShaderSize(code, bytes);
}

}  // namespace

Result RecordDevice::CreateVertexShader(const void* code, size_t bytes, VertexShader** out) {
    const uint32_t size = ShaderSize(code, bytes, false);
    // ShaderSize gives 0 for bad bytecode or the wrong stage; a version above the device's caps is
    // also refused.
    if (!out || size == 0 || shader::GetShaderVersion(code, bytes) > GetConfig().caps.vertexShaderVersion)
        return LogCall("CreateVertexShader", kErrInvalidCall);
    auto* s = new (std::nothrow) RecordVertexShader(this);
    // The code is stored at the size the bytecode reports, which can be smaller than the bytes
    // passed.
    if (!s || !s->SetCode(code, size)) {
        if (s) s->Release();
        return LogCall("CreateVertexShader", kErrOutOfMemory);
    }
    return Store<VertexShader>("CreateVertexShader", s, out);
}

Result RecordDevice::CreatePixelShader(const void* code, size_t bytes, PixelShader** out) {
    const uint32_t size = ShaderSize(code, bytes, true);
    if (!out || size == 0 || shader::GetShaderVersion(code, bytes) > GetConfig().caps.pixelShaderVersion)
        return LogCall("CreatePixelShader", kErrInvalidCall);
    auto* s = new (std::nothrow) RecordPixelShader(this);
    if (!s || !s->SetCode(code, size)) {
        if (s) s->Release();
        return LogCall("CreatePixelShader", kErrOutOfMemory);
    }
    return Store<PixelShader>("CreatePixelShader", s, out);
}

Result RecordDevice::CreateVertexDeclaration(const VertexElement* elements, VertexDeclaration** out) {
    const char* call = "CreateVertexDeclaration";
    if (!out || !elements) return LogCall(call, kErrInvalidCall);
    uint32_t count = 0;
    // The scan reads at most one element past kMaxVertexElements: a list with no end marker by
    // then leaves count above the limit and is refused. The marker itself is not counted, so a
    // list that starts with it gives an empty declaration, which is accepted.
    while (count <= kMaxVertexElements && !IsVertexElementEnd(elements[count])) {
        const VertexElement& e = elements[count];
        // An element of the unused type, an unknown type or usage, or a
        // stream the device does not have, is refused.
        if (e.type >= kDeclUnused || e.usage >= shader::kUsageCount || e.stream >= GetConfig().caps.maxStreams ||
            e.method != kDeclMethodDefault)
            return LogCall(call, kErrInvalidCall);
        ++count;
    }
    if (count > kMaxVertexElements) return LogCall(call, kErrInvalidCall);
    // The declaration is made from the first count elements, the marker excluded.
    auto* d = new (std::nothrow) RecordVertexDeclaration(this, elements, count);
    if (!d) return LogCall(call, kErrOutOfMemory);
    return Store<VertexDeclaration>(call, d, out);
}

Result RecordDevice::CreateQuery(uint32_t type, Query** out) {
    const RecordConfig& config = GetConfig();
    const bool supported = (type == kQueryEvent && config.supportsEventQueries) ||
                           (type == kQueryOcclusion && config.supportsOcclusionQueries);
    if (!supported) return LogCall("CreateQuery", kErrNotAvailable);
    // With a null output, a supported type returns kOk and nothing is made, so the call serves as
    // a support probe.
    if (!out) return LogCall("CreateQuery", kOk);
    auto* q = new (std::nothrow) RecordQuery(this, type);
    if (!q) return LogCall("CreateQuery", kErrOutOfMemory);
    return Store<Query>("CreateQuery", q, out);
}

}  // namespace platform::gpu::record
