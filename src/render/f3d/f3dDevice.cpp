/*
 * Builds and tears down the render device. The constructor reads the debug-runtime flag, probes
 * format and query support, and picks the vendor's alpha-to-coverage values. It then wraps the
 * platform back buffer, creates the fixed objects, binds slot 0 and sends the initial state. Each
 * frame runs BeginFrame, which calls TryReset to release default-pool objects and reset a platform
 * device that is not operational, then EndFrame, then Present, which waits on the frame event
 * query. Default-pool surfaces and textures handed to RecycleSurface and RecycleTexture are kept,
 * one per description, and reused on a matching request. Destruction detaches objects that are
 * still referenced, so they outlive the device without platform objects.
 */
#include "render/f3d/f3dDevice.h"

#include <cstring>
#include <vector>

#include "core/debug/fReport.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "platform/registry/Registry.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

namespace {

// A constructor sets this only while it is null, and only the destructor of the device it names
// clears it, so GetCurrent returns that device or null.
f3dDevice* g_current = nullptr;

// Render states and values that switch alpha-to-coverage on each vendor.
constexpr uint32_t kStateAdaptiveTessY = 181;
constexpr uint32_t kStatePointSize = 154;

// Pixel-shader assembly for versions 1.1 and 3.0 that writes the constant (1, 1, 1, 1) to the
// colour output.
constexpr const char* kWhiteShader11 = "ps_1_1\ndef c0, 1, 1, 1, 1\nmov r0, c0\n";
constexpr const char* kWhiteShader30 = "ps_3_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n";

}  // namespace

f3dDevice* f3dDevice::GetCurrent() { return g_current; }

f3dDevice::f3dDevice(f3dDirect3D* direct3D, gpu::Device* native, uint32_t adapter,
                     const f3dDisplayParameters& parameters, void*)
    : m_direct3D(direct3D), m_native(native), m_adapter(adapter), m_parameters(parameters) {
    // The device keeps a reference to its f3dDirect3D and drops it last in the destructor.
    m_direct3D->AddRef();
    gpu::Driver* driver = m_direct3D->GetDriver();

    uint32_t debugRuntime = 0;
    // A failed read counts as off. When the value is non-zero, the four-character depth-only
    // format is never probed, and GetDepthOnlyTarget skips it.
    if (!platform::registry::ReadDword("SOFTWARE\\Microsoft\\Direct3D", "LoadDebugRuntime", &debugRuntime))
        debugRuntime = 0;
    m_debugRuntime = debugRuntime != 0;
    if (!m_debugRuntime) {
        // m_depthOnlyFormat is true only when this format is accepted as a render-target surface
        // on an X8R8G8B8 adapter and also matches D24S8 depth.
        const uint32_t nullFormat = gpu::MakeFourCC('N', 'U', 'L', 'L');
        m_depthOnlyFormat = driver->CheckDeviceFormat(adapter, gpu::kFmtX8R8G8B8, gpu::kUsageRenderTarget,
                                                      gpu::kResourceSurface, nullFormat) == gpu::kOk &&
                            driver->CheckDepthStencilMatch(adapter, gpu::kFmtX8R8G8B8, nullFormat,
                                                           gpu::kFmtD24S8) == gpu::kOk;
    }

    // Only the first device becomes current; later devices leave g_current as it is.
    if (!g_current) g_current = this;
    InstallObjectKinds();
    // If the capabilities cannot be read, the adapter number is still recorded in m_caps.
    if (!m_direct3D->GetCapabilities(adapter, &m_caps)) m_caps.adapter = adapter;
    CreateDefaultStateObjects();
    m_mipBias = 0.0f;

    // A null out-pointer makes CreateQuery a support probe: each accepted kind sets its bit in
    // m_queryKinds, and no query is kept.
    if (m_native->CreateQuery(gpu::kQueryEvent, nullptr) == gpu::kOk) m_queryKinds |= kf3dQueryKindEvent;
    if (m_native->CreateQuery(gpu::kQueryOcclusion, nullptr) == gpu::kOk) m_queryKinds |= kf3dQueryKindOcclusion;

    m_vendor = m_direct3D->GetVendor(adapter);
    // Only these two vendors get alpha-to-coverage values; for any other vendor all three stay 0.
    if (m_vendor == kf3dVendorNvidia) {
        m_atocState = kStateAdaptiveTessY;
        m_atocOff = 0;
        m_atocOn = gpu::MakeFourCC('A', 'T', 'O', 'C');
    } else if (m_vendor == kf3dVendorAti) {
        m_atocState = kStatePointSize;
        m_atocOff = gpu::MakeFourCC('A', '2', 'M', '0');
        m_atocOn = gpu::MakeFourCC('A', '2', 'M', '1');
    }

    // The back buffer is an engine surface whose platform object comes from the platform device
    // rather than being created. It is flagged external and listed in m_surfaces, so resets and
    // detaching reach it like any other surface.
    m_backBuffer = f3dObjectPool<f3dSurface>::New(this, nullptr, m_parameters.format, m_parameters.width,
                                                  m_parameters.height, m_parameters.multisampleCount,
                                                  kf3dSurfaceRenderTarget);
    if (m_backBuffer) {
        m_backBuffer->m_external = true;
        m_surfaces.Add(m_backBuffer);
        gpu::Surface* surface = nullptr;
        // If GetBackBuffer fails, the surface stays without a platform object.
        if (m_native->GetBackBuffer(&surface) == gpu::kOk) m_backBuffer->m_native = surface;
    }

    // These run after the back buffer exists and before the first SetRenderTarget, so slot 0 takes
    // its size and viewport from the back buffer.
    CreateDefaultStreamBuffer();
    CreateDepthOnlyBlendState();
    CreateWhitePixelShaders();

    SetRenderTarget(0, m_backBuffer);
    // recreate is false because the pool objects were just made. Only the clear block, the cached
    // states, the frame query and the dirty bits are set up.
    RestoreState(false);
}

// Default-pool objects go first, so their platform objects are released before the fixed objects
// and the platform device.
f3dDevice::~f3dDevice() {
    ReleaseDefaultPoolObjects();
    if (m_frameQuery) m_frameQuery->Release();
    m_frameQuery = nullptr;
    // Target slots hold no reference, so they are only cleared, not released.
    for (f3dSurface*& target : m_targets) target = nullptr;
    if (m_backBuffer) {
        m_backBuffer->ReleaseNative();
        // The field is nulled before the release, so nothing can reach the surface through it
        // while it is destroyed.
        f3dSurface* backBuffer = m_backBuffer;
        m_backBuffer = nullptr;
        backBuffer->Release();
    }
    ReleaseQuadIndexBuffer();
    ReleaseClearStateBlock();
    if (m_white11) m_white11->Release();
    if (m_white30) m_white30->Release();
    m_white11 = m_white30 = nullptr;
    UnbindAll();
    if (m_defaultStream) m_defaultStream->Release();
    m_defaultStream = nullptr;
    // The list is swapped out first, so any erase from m_depthOnlyTargets during these releases
    // cannot disturb the loop.
    std::vector<DepthOnlyTarget> depthOnly;
    depthOnly.swap(m_depthOnlyTargets);
    for (DepthOnlyTarget& entry : depthOnly) entry.target->Release();

    // Objects still referenced outlive the device without their Direct3D objects.
    Detach(m_indexBuffers);
    Detach(m_vertexBuffers);
    Detach(m_surfaces);
    Detach(m_textures);
    Detach(m_shaders);
    Detach(m_queries);
    ReleaseStateObjectCaches();
    ReleaseRecycled();
    // The platform device and Direct3D are released last, after every object that uses them.
    m_native->Release();
    m_direct3D->Release();
    if (g_current == this) g_current = nullptr;
}

void f3dDevice::Release() {
    // The count starts at 1 for the creator; the call that brings it to zero runs the destructor.
    if (--m_refs == 0) delete this;
}

// For each object still in the list: a shader is cleared from the sent-shader records and its
// cache, the platform object is released, the handle is forgotten, and the object leaves the list
// with m_device null so it no longer points to this device.
void f3dDevice::Detach(f3dDeviceObjectList& list) {
    list.ForEach([&](f3dDeviceObject* object) {
        if (auto* shader = dynamic_cast<f3dShader*>(object)) OnShaderDestroyed(shader);
        object->ReleaseNative();
        m_objectTable.Forget(object);
        list.Remove(object);
        object->m_device = nullptr;
    });
}

// ---------------------------------------------------------------------------
// Fixed objects

void f3dDevice::CreateDefaultStreamBuffer() {
    // Created with no stream format. Its 36 bytes hold a 4-byte colour followed by four two-float
    // corners: 4 + 8 x 4 = 36.
    m_defaultStream = CreateVertexBuffer(nullptr, kf3dDefaultStreamBytes, 0);
    if (!m_defaultStream) return;
    auto* bytes = static_cast<uint8_t*>(m_defaultStream->Lock(0, 0, 0xFFFFFFFFu));
    // A failed lock leaves the buffer unfilled but keeps it.
    if (!bytes) return;
    // Opaque black as a packed 32-bit colour, followed by the four corners of the -1..1 square.
    const uint32_t colour = 0xFF000000u;
    const float corners[8] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1.0f};
    std::memcpy(bytes, &colour, sizeof(colour));
    std::memcpy(bytes + sizeof(colour), corners, sizeof(corners));
    m_defaultStream->Unlock();
}

// Assembles the text into 32-bit tokens and wraps them in a pooled pixel shader listed in
// m_shaders. Returns null on assembly, pool or SetCode failure; after a SetCode failure, the
// shader's own Release undoes the creation.
f3dPixelShader* f3dDevice::AssembleWhiteShader(const char* text) {
    std::vector<uint32_t> tokens;
    if (!gpu::shader::AssembleShader(text, std::strlen(text), &tokens).ok) return nullptr;
    f3dPixelShader* shader = f3dObjectPool<f3dPixelShader>::New(this);
    if (!shader) return nullptr;
    m_shaders.Add(shader);
    if (!shader->SetCode(reinterpret_cast<const uint8_t*>(tokens.data()),
                         static_cast<uint32_t>(tokens.size() * sizeof(uint32_t)), false)) {
        shader->Release();
        return nullptr;
    }
    return shader;
}

void f3dDevice::CreateWhitePixelShaders() {
    // The version is compared as 0xMMmm, so 0x101 is 1.1 and 0x300 is 3.0. A 2.0 device gets only
    // m_white11, and a device reporting 0 gets neither.
    if (m_caps.pixelShaderVersion >= 0x101) m_white11 = AssembleWhiteShader(kWhiteShader11);
    if (m_caps.pixelShaderVersion >= 0x300) m_white30 = AssembleWhiteShader(kWhiteShader30);
}

void f3dDevice::CreateFrameQuery() {
    // The event query is created once. If creation fails it stays null, and Present then skips
    // waiting.
    if (!m_frameQuery && m_native->CreateQuery(gpu::kQueryEvent, &m_frameQuery) != gpu::kOk) m_frameQuery = nullptr;
}

// ---------------------------------------------------------------------------
// State restore, reset and the frame

void f3dDevice::RestoreState(bool recreate) {
    // The clear block is built and the cached states are sent first, then the records of what was
    // sent are forgotten so the next flush sends everything. After a reset, the state objects
    // re-record their blocks, and the rings and default-pool textures are made again. Finally the
    // frame query and every query's platform object are recreated, and all dirty bits are set.
    BuildClearStateBlock();
    SendCachedStates();
    ForgetBoundState();
    if (recreate) {
        RecordStateObjects();
        RecreateRings();
        m_textures.ForEach([](f3dDeviceObject* object) {
            auto* texture = static_cast<f3dTexture*>(object);
            if (texture->IsDefaultPool()) texture->EnsureCreated();
        });
    }
    CreateFrameQuery();
    m_queries.ForEach([](f3dDeviceObject* object) { static_cast<f3dQuery*>(object)->CreateNative(); });
    MarkAllStatesDirty();
}

void f3dDevice::ReleaseDefaultPoolObjects() {
    // Every listed object drops its reset-bound platform objects. Then the recycled stores, which
    // hold only default-pool objects, the rings and the frame query go.
    ++m_defaultPoolGeneration;
    m_surfaces.ForEach([](f3dDeviceObject* object) { object->ReleaseForReset(); });
    m_textures.ForEach([](f3dDeviceObject* object) { object->ReleaseForReset(); });
    m_vertexBuffers.ForEach([](f3dDeviceObject* object) { object->ReleaseForReset(); });
    m_indexBuffers.ForEach([](f3dDeviceObject* object) { object->ReleaseForReset(); });
    m_queries.ForEach([](f3dDeviceObject* object) { object->ReleaseForReset(); });
    ReleaseRecycled();
    ReleaseRingBuffers();
    if (m_frameQuery) m_frameQuery->Release();
    m_frameQuery = nullptr;
}

void f3dDevice::ReleaseRecycled() {
    for (gpu::Surface* surface : m_recycledSurfaces) surface->Release();
    m_recycledSurfaces.clear();
    for (RecycledTexture& entry : m_recycledTextures) entry.texture->Release();
    m_recycledTextures.clear();
}

bool f3dDevice::TryReset() {
    // An operational device needs nothing.
    if (m_native->TestCooperativeLevel() == gpu::kOk) return true;
    // Locked objects cannot be released: the reset waits for their unlock.
    if (m_locks != 0) return false;
    // Objects are released before the second test, so a device that is ready to reset can be reset
    // at once. A device still lost returns false, and the next frame tries again.
    ReleaseDefaultPoolObjects();
    ReleaseStateBlocks();
    if (m_native->TestCooperativeLevel() == gpu::kErrDeviceLost) return false;
    // The present parameters are rebuilt from the stored display parameters.
    gpu::PresentParameters present = f3dMakePresentParameters(m_parameters);
    if (m_native->Reset(&present) != gpu::kOk) return false;
    // recreate is true: the state blocks and rings released above are made again.
    RestoreState(true);
    return true;
}

bool f3dDevice::BeginFrame() {
    if (!TryReset()) {
        // A failed recovery leaves the scene closed, so callers skip rendering.
        m_sceneOpen = false;
        return false;
    }
    m_sceneOpen = m_native->BeginScene() == gpu::kOk;
    return m_sceneOpen;
}

int32_t f3dDevice::EndFrame() {
    ReleaseRings();  // the immediate-mode buffer bindings
    const gpu::Result r = m_native->EndScene();
    m_sceneOpen = false;
    return r;
}

int32_t f3dDevice::Present() {
    const gpu::Result r = m_native->Present();
    if (m_frameQuery) {
        // Only kNotReady keeps the loop spinning; any other result, including an error, ends the
        // wait. The end marker is then issued for the frame just presented.
        while (m_frameQuery->GetData(nullptr, 0, gpu::kGetDataFlush) == gpu::kNotReady) {
        }
        m_frameQuery->Issue(gpu::kIssueEnd);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Render targets

f3dSurface* f3dDevice::GetDepthOnlyTarget(f3dSurface* depth) {
    // Targets are cached per depth surface. A repeat call returns the same target without adding a
    // reference, and OnObjectDestroyed releases the entry when its depth surface goes.
    if (!depth) return nullptr;
    for (DepthOnlyTarget& entry : m_depthOnlyTargets)
        if (entry.depth == depth) return entry.target;
    gpu::Driver* driver = m_direct3D->GetDriver();
    const uint32_t depthFormat = f3dFormatToD3D(depth->GetFormat());
    const uint32_t adapterFormat = f3dFormatToD3D(m_parameters.format);
    struct Candidate {
        uint32_t d3d;
        uint32_t format;
    };
    // Tried in order: the four-character format (only when m_depthOnlyFormat is set and there is
    // no debug runtime), then R5G6B5, then A8R8G8B8. For example, on a debug runtime that accepts
    // R5G6B5, a depth surface gets an R5G6B5 target with its own size and multisample count.
    const Candidate candidates[] = {
        {gpu::MakeFourCC('N', 'U', 'L', 'L'), f3dFormat_Unknown},
        {gpu::kFmtR5G6B5, f3dFormat_B5G6R5un_In16},
        {gpu::kFmtA8R8G8B8, f3dFormat_B8G8R8A8un_In32},
    };
    for (const Candidate& c : candidates) {
        if (c.format == f3dFormat_Unknown && (!m_depthOnlyFormat || m_debugRuntime)) continue;
        if (driver->CheckDeviceFormat(m_adapter, adapterFormat, gpu::kUsageRenderTarget, gpu::kResourceSurface,
                                      c.d3d) != gpu::kOk ||
            driver->CheckDepthStencilMatch(m_adapter, adapterFormat, c.d3d, depthFormat) != gpu::kOk)
            continue;
        // The four-character format has no f3dFormat: its target is made as
        // the smallest accepted one.
        const uint32_t format = c.format == f3dFormat_Unknown ? f3dFormat_B5G6R5un_In16 : c.format;
        f3dSurface* target = CreateSurface(format, depth->GetMultisampleCount(), depth->GetWidth(), depth->GetHeight(),
                                           kf3dSurfaceRenderTarget);
        // A creation failure returns null without trying the next candidate.
        if (!target) return nullptr;
        m_depthOnlyTargets.push_back({depth, target});
        return target;
    }
    // When no candidate is accepted, nothing is cached, so the next call probes again.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Counters and stores

void f3dDevice::CountAllocation(uint32_t bytes) {
    // The peak follows the running total upward; ResetPeak brings it back down to the current
    // total.
    m_allocatedBytes += bytes;
    if (m_allocatedBytes > m_peakBytes) m_peakBytes = m_allocatedBytes;
}

// Clamps at zero: releasing 100 bytes with 60 counted leaves 0 rather than wrapping around.
void f3dDevice::CountRelease(uint32_t bytes) { m_allocatedBytes = bytes > m_allocatedBytes ? 0 : m_allocatedBytes - bytes; }

namespace {
// Two descriptions match when format, usage, pool, multisample type and quality, width and height
// are all equal.
bool SameSurface(const gpu::SurfaceDesc& a, const gpu::SurfaceDesc& b) {
    return a.format == b.format && a.usage == b.usage && a.pool == b.pool && a.multisampleType == b.multisampleType &&
           a.multisampleQuality == b.multisampleQuality && a.width == b.width && a.height == b.height;
}

// Reads the level count and level 0's description, casting cube textures as CubeTexture and every
// other kind as Texture. Returns false when the description cannot be read.
bool TextureDesc(gpu::Object* texture, uint32_t kind, gpu::SurfaceDesc* desc, uint32_t* levels) {
    if (kind == kf3dTextureCube) {
        auto* cube = static_cast<gpu::CubeTexture*>(texture);
        *levels = cube->GetLevelCount();
        return cube->GetLevelDesc(0, desc) == gpu::kOk;
    }
    auto* flat = static_cast<gpu::Texture*>(texture);
    *levels = flat->GetLevelCount();
    return flat->GetLevelDesc(0, desc) == gpu::kOk;
}
}  // namespace

// The first default-pool entry that matches on every compared field is removed from the store and
// returned, and its reference passes to the caller.
gpu::Surface* f3dDevice::TakeRecycledSurface(uint32_t format, uint32_t usage, uint32_t multisampleType,
                                             uint32_t multisampleQuality, uint32_t width, uint32_t height) {
    gpu::SurfaceDesc wanted;
    wanted.format = format;
    wanted.usage = usage;
    wanted.pool = gpu::kPoolDefault;
    wanted.multisampleType = multisampleType;
    wanted.multisampleQuality = multisampleQuality;
    wanted.width = width;
    wanted.height = height;
    for (size_t i = 0; i < m_recycledSurfaces.size(); ++i) {
        if (!SameSurface(m_recycledSurfaces[i]->GetDesc(), wanted)) continue;
        gpu::Surface* surface = m_recycledSurfaces[i];
        m_recycledSurfaces.erase(m_recycledSurfaces.begin() + static_cast<ptrdiff_t>(i));
        return surface;
    }
    return nullptr;
}

// Takes over the caller's reference. An existing spare with the same description is released
// first, so this store keeps at most one surface per description.
void f3dDevice::RecycleSurface(gpu::Surface* surface) {
    const gpu::SurfaceDesc desc = surface->GetDesc();
    for (size_t i = 0; i < m_recycledSurfaces.size(); ++i) {
        if (!SameSurface(m_recycledSurfaces[i]->GetDesc(), desc)) continue;
        m_recycledSurfaces[i]->Release();  // one spare per description
        m_recycledSurfaces.erase(m_recycledSurfaces.begin() + static_cast<ptrdiff_t>(i));
        break;
    }
    m_recycledSurfaces.push_back(surface);
}

gpu::Object* f3dDevice::TakeRecycledTexture(uint32_t kind, uint32_t format, uint32_t usage, uint32_t width,
                                            uint32_t height, uint32_t levels) {
    // Cube textures match on format, usage, pool and size; 2D textures must also match the level
    // count. Entries whose description cannot be read are skipped, not removed.
    for (size_t i = 0; i < m_recycledTextures.size(); ++i) {
        const RecycledTexture& entry = m_recycledTextures[i];
        gpu::SurfaceDesc desc;
        uint32_t entryLevels = 0;
        if (entry.kind != kind || !TextureDesc(entry.texture, entry.kind, &desc, &entryLevels)) continue;
        if (desc.format != format || desc.usage != usage || desc.pool != gpu::kPoolDefault || desc.width != width ||
            desc.height != height || (kind == kf3dTexture2D && entryLevels != levels))
            continue;
        gpu::Object* texture = entry.texture;
        m_recycledTextures.erase(m_recycledTextures.begin() + static_cast<ptrdiff_t>(i));
        return texture;
    }
    return nullptr;
}

void f3dDevice::RecycleTexture(gpu::Object* texture, uint32_t kind) {
    gpu::SurfaceDesc desc;
    uint32_t levels = 0;
    // A texture whose description cannot be read is released instead of being stored.
    if (!TextureDesc(texture, kind, &desc, &levels)) {
        texture->Release();
        return;
    }
    for (size_t i = 0; i < m_recycledTextures.size(); ++i) {
        RecycledTexture& entry = m_recycledTextures[i];
        gpu::SurfaceDesc other;
        uint32_t otherLevels = 0;
        if (entry.kind != kind || !TextureDesc(entry.texture, entry.kind, &other, &otherLevels)) continue;
        // An entry is replaced only on a full SameSurface match with the same level count, which
        // is stricter than the match TakeRecycledTexture uses.
        if (!SameSurface(desc, other) || levels != otherLevels) continue;
        entry.texture->Release();
        m_recycledTextures.erase(m_recycledTextures.begin() + static_cast<ptrdiff_t>(i));
        break;
    }
    m_recycledTextures.push_back({texture, kind});
}

void f3dDevice::OnSurfaceReleased(f3dSurface* surface) {
    // Slots keep the engine surface; the platform binding and the record of
    // what was sent go, so the next flush binds the surface's new object.
    gpu::Surface* native = surface->GetNative();
    // Without a platform object, nothing was ever sent for the surface, so there is nothing to
    // forget.
    if (!native) return;
    for (uint32_t slot = 0; slot < kf3dRenderTargetSlots; ++slot) {
        if (m_sentTargets[slot] != native) continue;
        // Slot 0 is never unbound on the platform; it is only forgotten and marked. For example,
        // slot 2 marks 0x4, while slot 0 marks 0x1 plus kf3dDirtyViewport (0x20).
        if (slot != 0) m_native->SetRenderTarget(slot, nullptr);
        m_sentTargets[slot] = nullptr;
        // Binding target 0 again resets the platform viewport: send ours after it.
        m_targetDirty |= 1u << slot | (slot == 0 ? kf3dDirtyViewport : 0u);
    }
    if (m_sentDepth == native) {
        m_native->SetDepthStencilSurface(nullptr);
        m_sentDepth = nullptr;
        m_targetDirty |= kf3dDirtyDepth;
    }
}

// The first matching type wins; an object of none of these kinds gives null and is left unlisted.
f3dDeviceObjectList* f3dDevice::ListOf(const f3dDeviceObject* object) {
    if (dynamic_cast<const f3dVertexBuffer*>(object)) return &m_vertexBuffers;
    if (dynamic_cast<const f3dIndexBuffer*>(object)) return &m_indexBuffers;
    if (dynamic_cast<const f3dSurface*>(object)) return &m_surfaces;
    if (dynamic_cast<const f3dTexture*>(object)) return &m_textures;
    if (dynamic_cast<const f3dShader*>(object)) return &m_shaders;
    if (dynamic_cast<const f3dQuery*>(object)) return &m_queries;
    return nullptr;
}

void f3dDevice::OnObjectDestroyed(f3dDeviceObject* object) {
    m_objectTable.Forget(object);
    if (f3dDeviceObjectList* list = ListOf(object)) list->Remove(object);
    // Target and depth slots hold no reference, so they are simply cleared. The depth-only target
    // cached for this surface is released.
    if (auto* surface = dynamic_cast<f3dSurface*>(object)) {
        for (f3dSurface*& target : m_targets)
            if (target == surface) target = nullptr;
        if (m_depth == surface) m_depth = nullptr;
        for (size_t i = 0; i < m_depthOnlyTargets.size(); ++i) {
            if (m_depthOnlyTargets[i].depth != surface) continue;
            f3dSurface* target = m_depthOnlyTargets[i].target;
            m_depthOnlyTargets.erase(m_depthOnlyTargets.begin() + static_cast<ptrdiff_t>(i));
            target->Release();
            break;
        }
    }
}

// Forgets the sent-shader records that name this shader's platform object, so the next flush binds
// again. Then the shader is removed from the cache of its kind.
void f3dDevice::OnShaderDestroyed(f3dShader* shader) {
    if (shader->m_nativeObject && shader->m_nativeObject == m_sentVertexShader) m_sentVertexShader = nullptr;
    if (shader->m_nativeObject && shader->m_nativeObject == m_sentPixelShader) m_sentPixelShader = nullptr;
    (shader->GetKind() == kf3dShaderVertex ? m_vertexShaders : m_pixelShaders).Remove(shader);
}
