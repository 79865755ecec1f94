/*
 * Implements the recording driver over process-wide state: one configuration, one set of test
 * switches, a call log and a draw log, all plain globals shared by every driver and device, with
 * only the two device counters atomic. The adapter queries check the adapter index against the
 * configured count, answer from the configuration (falling back to the window service for the
 * desktop mode and monitor bounds), and pass their answer through LogCall, which counts it,
 * appends it while recording is on and returns it unchanged. CreateDevice checks the presentation
 * parameters against the configured format and multisample lists before NewDevice builds the
 * device and Initialise runs.
 */
#include "platform/gpu/record/RecordDriver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/gpu/record/RecordDevice.h"
#include "platform/gpu/shader/ShaderTokens.h"

namespace platform::gpu::record {

namespace {

// Everything from here to g_callCount is reset by ResetForTest; the two device counters below are
// not, so they span the whole process.
RecordConfig g_config;
TestSwitches g_switches;
std::vector<CallRecord> g_log;
std::vector<DrawRecord> g_draws;
bool g_recording = true;
uint64_t g_callCount = 0;
// At this size AddDrawRecord drops the oldest half before appending.
constexpr size_t kDrawLogLimit = 16384;
// Atomic, unlike the logs, since devices may be created and destroyed on other threads than the
// one reading the counts.
std::atomic<uint32_t> g_created{0};
std::atomic<uint32_t> g_live{0};

// At this size LogCall drops the oldest 32768 entries before appending.
constexpr size_t kLogLimit = 65536;

// Used when the window service is not running.
constexpr DisplayMode kFallbackMode = {1280, 720, 60, kFmtX8R8G8B8};

// The configured mode wins; otherwise display 0 from the window service, and the fixed fallback
// only when GetDesktopMode reports failure.
DisplayMode DesktopMode() {
    if (g_config.desktopMode) return *g_config.desktopMode;
    DisplayMode mode;
    return GetDesktopMode(0, &mode) ? mode : kFallbackMode;
}

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The mode list: configured, or the desktop mode under its own format.
std::vector<ModeListEntry> Modes() {
    // Returned by value, so the callers' loops run over a copy even when the configured list is
    // used.
    if (g_config.modes) return *g_config.modes;
    const DisplayMode desktop = DesktopMode();
    return {ModeListEntry{desktop.format, desktop}};
}

}  // namespace

// Each device counts once into both counters; only the live count goes down again.
void CountDeviceCreated() {
    ++g_created;
    ++g_live;
}
void CountDeviceDestroyed() { --g_live; }

Caps RecordConfig::DefaultCaps() {
    Caps c;
    c.caps2 = kCaps2FullScreenGamma;
    c.miscCaps = kMiscCapBlendOp | kMiscCapSeparateAlphaBlend | kMiscCapIndependentRenderTargetDepths;
    c.rasterCaps = kRasterCapScissorTest;
    c.srcBlendCaps = c.destBlendCaps = kBlendCapZero | kBlendCapOne | kBlendCapSrcColor | kBlendCapInvSrcColor |
                                       kBlendCapSrcAlpha | kBlendCapInvSrcAlpha | kBlendCapDestAlpha |
                                       kBlendCapInvDestAlpha | kBlendCapDestColor | kBlendCapInvDestColor |
                                       kBlendCapBlendFactor;
    c.stencilCaps = kStencilCapKeep | kStencilCapZero | kStencilCapReplace | kStencilCapIncrSat | kStencilCapDecrSat |
                    kStencilCapInvert | kStencilCapIncr | kStencilCapDecr | kStencilCapTwoSided;
    c.maxTextureWidth = c.maxTextureHeight = 8192;
    c.maxVolumeExtent = 2048;
    c.maxAnisotropy = 16;
    c.maxUserClipPlanes = 6;
    c.maxStreams = 16;
    c.maxVertexIndex = 0xFFFFFF;
    c.maxPrimitiveCount = 0xFFFFF;
    c.numSimultaneousRenderTargets = 4;
    c.vertexShaderVersion = shader::VertexVersion(3, 0);
    c.pixelShaderVersion = shader::PixelVersion(3, 0);
    return c;
}

RecordConfig& GetConfig() { return g_config; }
TestSwitches& GetTestSwitches() { return g_switches; }

void ResetForTest() {
    g_config = RecordConfig{};
    g_switches = TestSwitches{};
    g_log.clear();
    g_draws.clear();
    g_recording = true;
    g_callCount = 0;
}

void SetRecording(bool on) { g_recording = on; }
bool IsRecording() { return g_recording; }
uint64_t GetCallCount() { return g_callCount; }
const std::vector<DrawRecord>& GetDrawLog() { return g_draws; }
void ClearDrawLog() { g_draws.clear(); }
void AddDrawRecord(DrawRecord&& record) {
    if (!g_recording) return;
    // Trimming by half rather than by one keeps the erase rare: at 16384 entries the oldest 8192
    // go, so the log holds 8193 after this push.
    if (g_draws.size() >= kDrawLogLimit) g_draws.erase(g_draws.begin(), g_draws.begin() + kDrawLogLimit / 2);
    g_draws.push_back(std::move(record));
}

const std::vector<CallRecord>& GetCallLog() { return g_log; }
void ClearCallLog() { g_log.clear(); }

uint32_t CountCalls(const char* call) {
    uint32_t n = 0;
    // Names are compared as strings, so literals from different call sites still match.
    for (const CallRecord& r : g_log) n += std::strcmp(r.call, call) == 0;
    return n;
}

uint32_t CountFailedCalls(const char* call) {
    uint32_t n = 0;
    // A null call matches every entry, so CountFailedCalls() counts all failures in the log.
    for (const CallRecord& r : g_log) n += !Succeeded(r.result) && (!call || std::strcmp(r.call, call) == 0);
    return n;
}

Result LogCall(const char* call, Result result) {
    // Counted before the recording check, which is why GetCallCount keeps growing while both logs
    // are frozen.
    ++g_callCount;
    if (!g_recording) return result;
    if (g_log.size() >= kLogLimit) g_log.erase(g_log.begin(), g_log.begin() + kLogLimit / 2);
    g_log.push_back(CallRecord{call, result});
    return result;
}

uint32_t GetCreatedDeviceCount() { return g_created.load(); }
uint32_t GetLiveDeviceCount() { return g_live.load(); }

Driver* CreateRecordDriver() {
    // The switch makes creation fail without allocating, and the attempt is still logged.
    if (g_switches.failDriverCreation) {
        LogCall("CreateDriver", kErrNotAvailable);
        return nullptr;
    }
    // An allocation failure is logged as out of memory and returned as null, the same shape as the
    // switched failure.
    Driver* driver = new (std::nothrow) RecordDriver;
    LogCall("CreateDriver", driver ? kOk : kErrOutOfMemory);
    return driver;
}

// ---------------------------------------------------------------------------

bool RecordDriver::IsRenderTargetFormat(uint32_t format) { return Contains(g_config.renderTargetFormats, format); }
bool RecordDriver::IsDepthFormat(uint32_t format) { return Contains(g_config.depthFormats, format); }

bool RecordDriver::IsMultisampleAccepted(uint32_t format, uint32_t type, uint32_t quality) {
    // Without multisampling only quality 0 is valid; with it the quality must be below the rule's
    // level count, so the default rule of 4 levels for A8R8G8B8 non-maskable accepts 0 to 3.
    if (type == kMultisampleNone) return quality == 0;
    for (const MultisampleRule& rule : g_config.multisample)
        if (rule.format == format && rule.type == type) return quality < rule.qualityLevels;
    return false;
}

uint32_t RecordDriver::GetAdapterCount() {
    LogCall("GetAdapterCount", kOk);
    return g_config.adapterCount;
}

Result RecordDriver::GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* out) {
    // The identifier is zeroed first so the copied description stays terminated: strncpy writes at
    // most one byte less than the field.
    if (!out || adapter >= g_config.adapterCount) return LogCall("GetAdapterIdentifier", kErrInvalidCall);
    *out = AdapterIdentifier{};
    std::strncpy(out->description, "Recording graphics device", sizeof(out->description) - 1);
    out->vendorId = g_config.vendorId;
    out->deviceId = g_config.deviceId;
    return LogCall("GetAdapterIdentifier", kOk);
}

Result RecordDriver::GetDeviceCaps(uint32_t adapter, Caps* out) {
    if (!out || adapter >= g_config.adapterCount) return LogCall("GetDeviceCaps", kErrInvalidCall);
    // The switch is checked only after the arguments pass, so invalid calls still report invalid
    // call.
    if (g_switches.failCaps) return LogCall("GetDeviceCaps", kErrNotAvailable);
    *out = g_config.caps;
    return LogCall("GetDeviceCaps", kOk);
}

Result RecordDriver::GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) {
    if (!out || adapter >= g_config.adapterCount) return LogCall("GetAdapterDisplayMode", kErrInvalidCall);
    *out = DesktopMode();
    return LogCall("GetAdapterDisplayMode", kOk);
}

uint32_t RecordDriver::GetAdapterModeCount(uint32_t adapter, uint32_t format) {
    uint32_t n = 0;
    // An out-of-range adapter gives a count of 0 yet is still logged as success.
    if (adapter < g_config.adapterCount)
        for (const ModeListEntry& e : Modes()) n += e.format == format;
    LogCall("GetAdapterModeCount", kOk);
    return n;
}

Result RecordDriver::EnumAdapterModes(uint32_t adapter, uint32_t format, uint32_t mode, DisplayMode* out) {
    if (!out || adapter >= g_config.adapterCount) return LogCall("EnumAdapterModes", kErrInvalidCall);
    uint32_t index = 0;
    // The mode index counts only entries of the asked format: with entries listed under X, Y, X,
    // mode 1 of X is the third entry, and mode 2 of X fails.
    for (const ModeListEntry& e : Modes()) {
        if (e.format != format) continue;
        if (index++ == mode) {
            *out = e.mode;
            return LogCall("EnumAdapterModes", kOk);
        }
    }
    return LogCall("EnumAdapterModes", kErrInvalidCall);
}

Result RecordDriver::GetAdapterMonitorRect(uint32_t adapter, Rect* out) {
    if (!out || adapter >= g_config.adapterCount) return LogCall("GetAdapterMonitorRect", kErrInvalidCall);
    // Configured bounds win; otherwise display 0's bounds, and only when those cannot be read a
    // rectangle at the origin sized to the desktop mode.
    if (g_config.monitorRect) {
        *out = *g_config.monitorRect;
    } else if (!GetDisplayBounds(0, out)) {
        const DisplayMode mode = DesktopMode();
        *out = Rect{0, 0, int32_t(mode.width), int32_t(mode.height)};
    }
    return LogCall("GetAdapterMonitorRect", kOk);
}

Result RecordDriver::CheckDeviceFormat(uint32_t adapter, uint32_t, uint32_t usage, uint32_t, uint32_t format) {
    const char* call = "CheckDeviceFormat";
    if (adapter >= g_config.adapterCount) return LogCall(call, kErrInvalidCall);
    bool ok;
    // The order decides overlaps: the two special formats first, then render-target usage, then
    // depth usage, and any other usage accepts each format with a known layout.
    if (format == kFmtAlphaToCoverage) ok = g_config.acceptAlphaToCoverage;
    else if (format == kFmtNull) ok = g_config.acceptNullFormat && (usage & kUsageRenderTarget);
    else if (usage & kUsageRenderTarget) ok = IsRenderTargetFormat(format);
    else if (usage & kUsageDepthStencil) ok = IsDepthFormat(format);
    else ok = GetFormatLayout(format, nullptr);
    return LogCall(call, ok ? kOk : kErrNotAvailable);
}

Result RecordDriver::CheckDepthStencilMatch(uint32_t adapter, uint32_t, uint32_t renderTargetFormat,
                                            uint32_t depthFormat) {
    const char* call = "CheckDepthStencilMatch";
    if (adapter >= g_config.adapterCount) return LogCall(call, kErrInvalidCall);
    // The null render-target format pairs with any listed depth format only while the
    // configuration accepts it.
    const bool target = IsRenderTargetFormat(renderTargetFormat) ||
                        (renderTargetFormat == kFmtNull && g_config.acceptNullFormat);
    return LogCall(call, target && IsDepthFormat(depthFormat) ? kOk : kErrNotAvailable);
}

Result RecordDriver::CheckDeviceMultiSampleType(uint32_t adapter, uint32_t surfaceFormat, bool, uint32_t type,
                                                uint32_t* qualityLevels) {
    const char* call = "CheckDeviceMultiSampleType";
    if (adapter >= g_config.adapterCount) return LogCall(call, kErrInvalidCall);
    // No multisampling is always available and reports a single quality level.
    if (type == kMultisampleNone) {
        if (qualityLevels) *qualityLevels = 1;
        return LogCall(call, kOk);
    }
    for (const MultisampleRule& rule : g_config.multisample) {
        // The first rule matching both format and type decides; a later duplicate rule is never
        // reached.
        if (rule.format != surfaceFormat || rule.type != type) continue;
        if (qualityLevels) *qualityLevels = rule.qualityLevels;
        return LogCall(call, kOk);
    }
    return LogCall(call, kErrNotAvailable);
}

RecordDevice* RecordDriver::NewDevice(const PresentParameters& parameters, void*) {
    auto* device = new (std::nothrow) RecordDevice(parameters);
    // Devices from this driver start with deferred clears on; a device that failed to allocate is
    // returned as null for CreateDevice to report.
    if (device) device->SetDeferredClears(true);
    return device;
}

Result RecordDriver::CreateDevice(uint32_t adapter, void* window, uint32_t, PresentParameters* parameters,
                                  Device** out) {
    const char* call = "CreateDevice";
    // The switch is checked before the arguments, so it fails even calls that would be rejected as
    // invalid.
    if (g_switches.failDeviceCreation) return LogCall(call, kErrNotAvailable);
    if (!out || !parameters || adapter >= g_config.adapterCount) return LogCall(call, kErrInvalidCall);
    const PresentParameters& p = *parameters;
    // The back buffer must be non-empty, in a listed render-target format and sampled as the
    // multisample rules allow; automatic depth-stencil is refused outright.
    if (p.backBufferWidth == 0 || p.backBufferHeight == 0 || !IsRenderTargetFormat(p.backBufferFormat) ||
        p.autoDepthStencil || !IsMultisampleAccepted(p.backBufferFormat, p.multisampleType, p.multisampleQuality))
        return LogCall(call, kErrInvalidCall);
    RecordDevice* device = NewDevice(p, window);
    // A device that was made but failed Initialise is released, not deleted, and both failures
    // report out of memory.
    if (!device || !device->Initialise()) {
        if (device) device->Release();
        return LogCall(call, kErrOutOfMemory);
    }
    *out = device;
    return LogCall(call, kOk);
}

}  // namespace platform::gpu::record
