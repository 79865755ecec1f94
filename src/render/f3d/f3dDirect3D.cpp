/*
 * Wraps a GPU driver object to report display modes, vendor and capability figures for each
 * adapter, and to create rendering devices. Create builds the wrapper around a new driver, and
 * Release deletes it once its reference count falls to zero. GetCapabilities and CreateDevice both
 * read the driver's device caps: the first clamps them into an f3dCapabilities record, and the
 * second rejects adapters that lack required shader, blend or stencil support. Failure messages
 * build up in m_errorText, which CreateDevice clears on entry, before any native device is made.
 */
#include "render/f3d/f3dDirect3D.h"

#include "core/name/fName.h"
#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"

namespace gpu = platform::gpu;

namespace {

// The back-buffer formats whose modes are counted, in order.
constexpr uint32_t kModeFormats[] = {gpu::kFmtA1R5G5B5, gpu::kFmtA2R10G10B10, gpu::kFmtA8R8G8B8,
                                     gpu::kFmtR5G6B5,   gpu::kFmtX1R5G5B5,    gpu::kFmtX8R8G8B8};

// Every one of these bits must be set in both the source and destination blend caps, or
// CreateDevice refuses the adapter.
constexpr uint32_t kBlendNeeded = gpu::kBlendCapZero | gpu::kBlendCapOne | gpu::kBlendCapSrcAlpha |
                                  gpu::kBlendCapInvSrcAlpha | gpu::kBlendCapDestAlpha | gpu::kBlendCapInvDestAlpha |
                                  gpu::kBlendCapBlendFactor;
// Every one of these stencil operations, two-sided stencil included, must be present for
// CreateDevice to accept the adapter.
constexpr uint32_t kStencilNeeded = gpu::kStencilCapKeep | gpu::kStencilCapZero | gpu::kStencilCapReplace |
                                    gpu::kStencilCapIncrSat | gpu::kStencilCapDecrSat | gpu::kStencilCapInvert |
                                    gpu::kStencilCapIncr | gpu::kStencilCapDecr | gpu::kStencilCapTwoSided;

// A version token as major in the high byte, minor in the low byte.
uint32_t ShortVersion(uint32_t token) { return token & 0xFFFFu; }

}  // namespace

// Returns null, and allocates nothing, when the driver cannot be created.
f3dDirect3D* f3dDirect3D::Create() {
    gpu::Driver* driver = gpu::CreateDriver();
    if (!driver) return nullptr;
    return new f3dDirect3D(driver);
}

// The adapter count is read once here and is not refreshed later.
f3dDirect3D::f3dDirect3D(gpu::Driver* driver) : m_driver(driver) {
    fName::Init();  // vertex semantics are interned names
    m_adapterCount = m_driver->GetAdapterCount();
}

// The driver is released first, and the error text is emptied before the name table is shut down.
f3dDirect3D::~f3dDirect3D() {
    m_driver->Release();
    m_errorText = fString();
    fName::Shutdown();
}

void f3dDirect3D::Release() {
    if (--m_refs == 0) delete this;
}

// A modeIndex of -1 reports the current desktop mode; any other negative index fails. Other
// indices count through the modes of each format in kModeFormats in turn. For example, with counts
// 3, 0 and 5 for the first three formats, index 4 skips 3 and then 0 modes and lands on mode 1 of
// the third format.
bool f3dDirect3D::GetAdapterMode(uint32_t adapter, int32_t modeIndex, f3dDisplayMode* out) {
    if (!out) return false;
    gpu::DisplayMode desktop;
    if (m_driver->GetAdapterDisplayMode(adapter, &desktop) != gpu::kOk) return false;
    gpu::DisplayMode mode = desktop;
    if (modeIndex != -1) {
        if (modeIndex < 0) return false;
        uint32_t index = static_cast<uint32_t>(modeIndex);
        uint32_t format = gpu::kFmtUnknown;  // past every list: the enumeration is asked with no format
        for (uint32_t listFormat : kModeFormats) {
            const uint32_t count = m_driver->GetAdapterModeCount(adapter, listFormat);
            if (index < count) {
                format = listFormat;
                break;
            }
            index -= count;
        }
        if (m_driver->EnumAdapterModes(adapter, format, index, &mode) != gpu::kOk) return false;
    }
    // Without a monitor rectangle, the desktop size stands in for it, so the aspect ratio reduces
    // to the mode's own width over height.
    gpu::Rect monitor;
    if (m_driver->GetAdapterMonitorRect(adapter, &monitor) != gpu::kOk) {
        monitor.right = static_cast<int32_t>(desktop.width);
        monitor.bottom = static_cast<int32_t>(desktop.height);
    }
    const float monitorWidth = static_cast<float>(monitor.right - monitor.left);
    const float monitorHeight = static_cast<float>(monitor.bottom - monitor.top);
    // The monitor's extent is scaled by the mode-to-desktop ratio. For example, a 1920x1080
    // monitor and desktop with a 1024x768 mode give 1024 across and 768 down, an aspect ratio of
    // about 1.333.
    const float across = monitorWidth / static_cast<float>(desktop.width) * static_cast<float>(mode.width);
    const float down = monitorHeight / static_cast<float>(desktop.height) * static_cast<float>(mode.height);
    out->format = f3dFormatFromD3D(mode.format);
    out->width = mode.width;
    out->height = mode.height;
    out->aspectRatio = down != 0.0f ? across / down : 1.0f;
    out->refreshRate = mode.refreshRate;
    out->reserved = 0;
    return true;
}

// Caches the result for the most recently queried adapter only, so alternating between two
// adapters asks the driver each time. A failed identifier query is cached as kf3dVendorOther.
f3dVendor f3dDirect3D::GetVendor(uint32_t adapter) {
    if (m_identifiedAdapter == static_cast<int32_t>(adapter)) return m_vendor;
    gpu::AdapterIdentifier id;
    m_vendor = kf3dVendorOther;
    if (m_driver->GetAdapterIdentifier(adapter, 0, &id) == gpu::kOk) {
        if (id.vendorId == 0x10DE) m_vendor = kf3dVendorNvidia;
        else if (id.vendorId == 0x1002) m_vendor = kf3dVendorAti;
    }
    m_identifiedAdapter = static_cast<int32_t>(adapter);
    return m_vendor;
}

// Fails, and leaves *out untouched, if out is null or the caps query fails. Counts are clamped to
// fixed ceilings, so a driver reporting 8192-texel textures is recorded as 4096.
bool f3dDirect3D::GetCapabilities(uint32_t adapter, f3dCapabilities* out) {
    if (!out) return false;
    const f3dVendor vendor = GetVendor(adapter);
    gpu::Caps caps;
    if (m_driver->GetDeviceCaps(adapter, &caps) != gpu::kOk) return false;
    auto atMost = [](uint32_t v, uint32_t limit) { return v < limit ? v : limit; };
    f3dCapabilities c = {};
    c.adapter = adapter;
    c.constants[0] = 0x7e;
    c.constants[1] = 0x3e;
    c.constants[2] = 6;
    c.constants[3] = 3;
    c.maxAnisotropy = atMost(caps.maxAnisotropy, 16);
    c.maxTextureWidth = atMost(caps.maxTextureWidth, 4096);
    c.maxTextureHeight = atMost(caps.maxTextureHeight, 4096);
    c.maxVolumeExtent = caps.maxVolumeExtent;
    c.maxClipPlanes = atMost(caps.maxUserClipPlanes, 6);
    c.scissorTest = (caps.rasterCaps & gpu::kRasterCapScissorTest) ? 1 : 0;
    c.maxRenderTargets = atMost(caps.numSimultaneousRenderTargets, 4);
    c.maxStreams = atMost(caps.maxStreams, 16);
    c.minusOne = -1;
    c.pixelShaderVersion = ShortVersion(caps.pixelShaderVersion);
    // The version is the low 16 bits of the token, so a pixel shader token ending in 0x0200 or
    // higher gets 16 samplers.
    c.pixelSamplers = c.pixelShaderVersion >= 0x200 ? 16 : 4;
    c.pixelValues[0] = c.pixelValues[1] = 16;
    c.vertexShaderConstants = 256;
    c.vertexShaderVersion = ShortVersion(caps.vertexShaderVersion);
    c.vertexSamplers = c.vertexShaderVersion >= 0x300 ? 4 : 0;
    c.vertexValues[0] = c.vertexValues[1] = 16;
    c.pixelShaderConstants = 224;
    // When the primitive count is exactly 0xFFFF, the vertex index limit is taken as 0xFFFF as
    // well.
    c.maxVertexIndex = caps.maxPrimitiveCount == 0xFFFF ? 0xFFFF : caps.maxVertexIndex;
    c.maxPrimitiveCount = caps.maxPrimitiveCount;
    c.fullScreenGamma = (caps.caps2 & gpu::kCaps2FullScreenGamma) ? 1 : 0;
    c.multisampledFloatTargets =
        m_driver->CheckDeviceMultiSampleType(adapter, gpu::kFmtR32F, true, gpu::kMultisampleNonMaskable, nullptr) ==
        gpu::kOk;
    // The probe depends on the vendor. For any other vendor, alphaToCoverage keeps the zero from
    // the zero-initialised record.
    if (vendor == kf3dVendorNvidia)
        c.alphaToCoverage = m_driver->CheckDeviceFormat(adapter, gpu::kFmtX8R8G8B8, 0, gpu::kResourceSurface,
                                                        gpu::MakeFourCC('A', 'T', 'O', 'C')) == gpu::kOk;
    else if (vendor == kf3dVendorAti)
        c.alphaToCoverage =
            m_driver->CheckDeviceMultiSampleType(adapter, gpu::kFmtX8R8G8B8, true, 2, nullptr) == gpu::kOk;
    c.alwaysOne = 1;
    c.alwaysZero = 0;
    c.independentTargetDepths = (caps.miscCaps & gpu::kMiscCapIndependentRenderTargetDepths) ? 1 : 0;
    c.separateAlphaBlend = (caps.miscCaps & gpu::kMiscCapSeparateAlphaBlend) ? 1 : 0;
    // Instancing and vertex samplers are both tied to a vertex shader version of 0x300 or higher.
    c.hardwareInstancing = c.vertexShaderVersion >= 0x300 ? 1 : 0;
    *out = c;
    return true;
}

// No space is added before reason, so each reason string starts with its own space and ends with
// its own newline.
void f3dDirect3D::AppendError(const char* prefix, uint32_t adapter, const char* reason) {
    m_errorText.AppendCStr(prefix);
    m_errorText.AppendChar(' ');
    m_errorText.AppendUInt(adapter);
    m_errorText.AppendCStr(reason);
}

namespace {

// Presentation parameters of the display parameters.
gpu::PresentParameters MakePresentParameters(const f3dDisplayParameters& p) {
    // Multisampling is set only when a count is given, with quality one less than the count, so a
    // count of 4 becomes quality 3. One discard-swapped back buffer is used, with no automatic
    // depth-stencil.
    gpu::PresentParameters out;
    out.backBufferWidth = p.width;
    out.backBufferHeight = p.height;
    out.backBufferFormat = f3dFormatToD3D(p.format);
    out.backBufferCount = 1;
    if (p.multisampleCount != 0) {
        out.multisampleType = gpu::kMultisampleNonMaskable;
        out.multisampleQuality = p.multisampleCount - 1;
    }
    out.swapEffect = gpu::kSwapEffectDiscard;
    out.window = p.window;
    out.windowed = p.windowed != 0;
    out.autoDepthStencil = false;
    out.flags = 0;
    out.fullScreenRefreshRate = p.refreshRate;
    out.presentationInterval = p.vsync ? gpu::kPresentIntervalOne : gpu::kPresentIntervalImmediate;
    return out;
}

// Restoring the display settings from the registry before a device is
// made is a desktop service that this platform has no counterpart of.
void ResetDisplaySettings() {}

}  // namespace

// Gives code outside this file the same conversion. Here the window comes from the parameters,
// whereas CreateDevice overrides it with its own argument.
gpu::PresentParameters f3dMakePresentParameters(const f3dDisplayParameters& parameters) {
    return MakePresentParameters(parameters);
}


// Checks run in a fixed order. A failed caps query stops at once; the shader, blend and stencil
// checks each add a message, so all of an adapter's shortfalls are reported together before null
// is returned.
f3dDevice* f3dDirect3D::CreateDevice(uint32_t adapter, void* window, const f3dDisplayParameters* parameters,
                                     void* options, bool resetDisplayFirst) {
    m_errorText = fString();
    gpu::Caps caps;
    if (m_driver->GetDeviceCaps(adapter, &caps) != gpu::kOk) {
        m_errorText.AppendCStr("Unable to get Direct3D caps for adapter");
        m_errorText.AppendChar(' ');
        m_errorText.AppendUInt(adapter);
        m_errorText.AppendCStr(".\n");
        return nullptr;
    }
    if (caps.vertexShaderVersion == 0 || caps.pixelShaderVersion == 0)
        AppendError("Adapter", adapter,
                    caps.vertexShaderVersion != 0 ? " does not support pixel shaders.\n"
                                                  : " does not support vertex or pixel shaders.\n");
    if ((caps.srcBlendCaps & kBlendNeeded) != kBlendNeeded || (caps.destBlendCaps & kBlendNeeded) != kBlendNeeded ||
        !(caps.miscCaps & gpu::kMiscCapBlendOp))
        AppendError("Adapter", adapter, " does not support required blend caps.\n");
    if ((caps.stencilCaps & kStencilNeeded) != kStencilNeeded)
        AppendError("Adapter", adapter, " does not support required stencil caps.\n");
    if (!m_errorText.IsEmpty()) return nullptr;
    // A null parameters pointer also returns null, but leaves no error message.
    if (!parameters) return nullptr;

    gpu::PresentParameters present = MakePresentParameters(*parameters);
    present.window = window;
    const uint32_t flags = gpu::kCreateHardwareVertexProcessing | gpu::kCreatePureDevice | gpu::kCreateFpuPreserve;
    gpu::Device* native = nullptr;
    gpu::Result r;
    // With resetDisplayFirst, only one attempt is made after the reset. Otherwise a failed first
    // attempt is followed by a reset and one retry. The present parameters are rebuilt for the
    // retry because the failed call was handed a pointer to them.
    if (resetDisplayFirst) {
        ResetDisplaySettings();
        r = m_driver->CreateDevice(adapter, window, flags, &present, &native);
    } else {
        r = m_driver->CreateDevice(adapter, window, flags, &present, &native);
        if (r != gpu::kOk) {
            ResetDisplaySettings();
            present = MakePresentParameters(*parameters);
            present.window = window;
            r = m_driver->CreateDevice(adapter, window, flags, &present, &native);
        }
    }
    if (r != gpu::kOk || !native) {
        m_errorText.AppendCStr("Failed to create Direct3D device for adapter");
        m_errorText.AppendChar(' ');
        m_errorText.AppendUInt(adapter);
        m_errorText.AppendChar('\n');
        return nullptr;
    }
    // The device gets its own copy of the parameters, with the window replaced by the one actually
    // used to create it.
    f3dDisplayParameters kept = *parameters;
    kept.window = window;
    return new f3dDevice(this, native, adapter, kept, options);
}
