// The recording graphics backend: a device that keeps every resource in host
// memory in its format's layout, with real locks, keeps each shader's
// bytecode, and records what it is asked to do; it draws nothing. Tests
// configure the adapter it reports (capabilities, vendor, modes, accepted
// formats, query timing), switch individual calls to fail, and read the
// call log. Presenting with presentation interval one waits for the next
// refresh (60 Hz when unknown), as a real device would, so a frame loop
// over it does not spin.
//
// Unconfigured, adapter 0 reports the desktop mode and bounds of display 0
// from the window service (1280 x 720 at 60 Hz when it is not running).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordState.h"

namespace platform::gpu::record {

class RecordDevice;

struct ModeListEntry {
    uint32_t    format;  // the display format the mode is listed under
    DisplayMode mode;
};

struct MultisampleRule {
    uint32_t format;
    uint32_t type;           // sample count, or kMultisampleNonMaskable
    uint32_t qualityLevels;  // reported for the rule
};

// What the adapters report. Every adapter reports the same.
struct RecordConfig {
    uint32_t adapterCount = 1;
    uint32_t vendorId = 0;  // PCI vendor id of the identifier
    uint32_t deviceId = 0;
    Caps caps = DefaultCaps();
    std::optional<DisplayMode> desktopMode;  // unset: the window service's display 0
    std::optional<Rect> monitorRect;         // unset: the window service's display 0
    // Unset: the desktop mode, listed under its own format.
    std::optional<std::vector<ModeListEntry>> modes;
    std::vector<uint32_t> renderTargetFormats = {kFmtA8R8G8B8, kFmtX8R8G8B8,      kFmtR5G6B5, kFmtA2R10G10B10,
                                                 kFmtA8,       kFmtA16B16G16R16F, kFmtG16R16F, kFmtR16F,
                                                 kFmtA32B32G32R32F, kFmtG32R32F,  kFmtR32F,   kFmtA16B16G16R16,
                                                 kFmtG16R16};
    std::vector<uint32_t> depthFormats = {kFmtD24S8, kFmtD24X8, kFmtD16, kFmtD32};
    std::vector<MultisampleRule> multisample = {
        {kFmtA8R8G8B8, kMultisampleNonMaskable, 4}, {kFmtX8R8G8B8, kMultisampleNonMaskable, 4},
        {kFmtA8R8G8B8, 2, 1}, {kFmtX8R8G8B8, 2, 1}, {kFmtA8R8G8B8, 4, 1}, {kFmtX8R8G8B8, 4, 1},
        {kFmtD24S8, kMultisampleNonMaskable, 4}, {kFmtD24S8, 2, 1}, {kFmtD24S8, 4, 1},
    };
    bool acceptNullFormat = false;        // "NULL" as a render-target format
    bool acceptAlphaToCoverage = false;   // "ATOC" as a surface format
    bool supportsEventQueries = true;
    bool supportsOcclusionQueries = true;
    uint32_t eventPendingPolls = 0;       // polls an issued event query answers "not ready"
    uint32_t occlusionSamples = 0;        // what an occlusion query reports
    // Added to the row pitch of every texture and surface image made from
    // now on (the pitch stays at least 1), so lockers meet pitches wider or
    // narrower than the rows of their data.
    int32_t imagePitchDelta = 0;

    static Caps DefaultCaps();            // a shader model 3 adapter with every capability the renderer checks
};
RecordConfig& GetConfig();

// Switches that make exactly one kind of call fail.
struct TestSwitches {
    bool failDriverCreation = false;
    bool failCaps = false;            // GetDeviceCaps
    bool failDeviceCreation = false;  // CreateDevice
    bool failLock = false;            // every lock of a buffer, texture or surface
    uint32_t failNthLock = 0;         // n > 0: the n-th texture or surface lock from now fails
    uint32_t failNthBufferCreation = 0;  // n > 0: the n-th vertex or index buffer creation from now fails
    bool failReset = false;           // Reset
    bool deviceLost = false;          // the device reports itself lost and cannot be reset
    bool failBeginStateBlock = false; // BeginStateBlock
};
TestSwitches& GetTestSwitches();

// Back to the unconfigured adapter, no switches and an empty call log.
void ResetForTest();

// One call the backend was given and what it answered.
struct CallRecord {
    const char* call;  // "CreateTexture", "Texture::LockRect"...
    Result      result;
};
// The calls since the last clear, oldest first. The log keeps its newest
// 65536 entries.
const std::vector<CallRecord>& GetCallLog();
void ClearCallLog();
uint32_t CountCalls(const char* call);                 // entries of the call
uint32_t CountFailedCalls(const char* call = nullptr);  // failed entries (of the call, or of any)

// Recording on (the default): calls go to the call log and draws to the
// draw log. Off, neither log grows (benchmarks); the call count still does.
void SetRecording(bool on);
bool IsRecording();
// Every call made since the last ResetForTest, logged or not.
uint64_t GetCallCount();

// The draws since the last clear, oldest first, each with the state it
// read. The log keeps its newest 16384 entries.
const std::vector<DrawRecord>& GetDrawLog();
void ClearDrawLog();
void AddDrawRecord(DrawRecord&& record);

// Devices made and devices alive, over the process's life.
uint32_t GetCreatedDeviceCount();
uint32_t GetLiveDeviceCount();

// What a device was asked to do.
struct DeviceStats {
    uint32_t scenesBegun = 0;
    uint32_t scenesEnded = 0;
    uint32_t presents = 0;
    uint32_t resets = 0;
    uint32_t renderTargetChanges = 0;
    uint32_t queriesIssued = 0;
};

class RecordDriver : public Driver {
public:
    uint32_t GetAdapterCount() override;
    Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* out) override;
    Result GetDeviceCaps(uint32_t adapter, Caps* out) override;
    Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override;
    uint32_t GetAdapterModeCount(uint32_t adapter, uint32_t format) override;
    Result EnumAdapterModes(uint32_t adapter, uint32_t format, uint32_t mode, DisplayMode* out) override;
    Result GetAdapterMonitorRect(uint32_t adapter, Rect* out) override;
    Result CheckDeviceFormat(uint32_t adapter, uint32_t adapterFormat, uint32_t usage, uint32_t resourceType,
                             uint32_t format) override;
    Result CheckDepthStencilMatch(uint32_t adapter, uint32_t adapterFormat, uint32_t renderTargetFormat,
                                  uint32_t depthFormat) override;
    Result CheckDeviceMultiSampleType(uint32_t adapter, uint32_t surfaceFormat, bool windowed,
                                      uint32_t multisampleType, uint32_t* qualityLevels) override;
    Result CreateDevice(uint32_t adapter, void* window, uint32_t createFlags, PresentParameters* parameters,
                        Device** out) override;

    // Checks of the device's own creation calls.
    static bool IsRenderTargetFormat(uint32_t format);
    static bool IsDepthFormat(uint32_t format);
    static bool IsMultisampleAccepted(uint32_t format, uint32_t type, uint32_t quality);

protected:
    // The device CreateDevice makes once the parameters pass its checks
    // (backends derived from this one make their own kind); null when out
    // of memory.
    virtual RecordDevice* NewDevice(const PresentParameters& parameters, void* focusWindow);
};

// The backend's driver; null while the test switch fails driver creation.
Driver* CreateRecordDriver();

// Appends a call to the log and returns its result (for the backend's classes).
Result LogCall(const char* call, Result result);

}  // namespace platform::gpu::record
