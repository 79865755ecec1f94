// f3dDirect3D: the owner of the platform's Direct3D object. It enumerates
// display modes, fills the device capability record and creates the one
// f3dDevice, collecting the reasons of a failed creation in an error text.
#pragma once
#include <cstdint>

#include "core/str/fString.h"

namespace platform::gpu {
class Driver;
struct PresentParameters;
}  // namespace platform::gpu

class f3dDevice;

// What the caller passes to CreateDevice; the device keeps a copy for resets.
struct f3dDisplayParameters {
    uint32_t format = 0;  // f3dFormat of the back buffer
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t multisampleCount = 0;  // 0: none
    uint32_t reserved[3] = {};
    uint32_t refreshRate = 0;  // hertz, 0: the default
    uint8_t  vsync = 0;
    uint8_t  windowed = 0;
    void*    window = nullptr;
};

struct f3dDisplayMode {
    uint32_t format = 0;  // f3dFormat
    uint32_t width = 0;
    uint32_t height = 0;
    float    aspectRatio = 0.0f;
    uint32_t refreshRate = 0;
    uint8_t  reserved = 0;
};

// The capability record of a device, filled once at its creation. Shader
// versions hold the major version in the high byte, the minor in the low.
struct f3dCapabilities {
    uint32_t adapter;
    uint32_t constants[4];  // 0x7e, 0x3e, 6, 3
    uint32_t reserved0;
    uint32_t maxAnisotropy;
    uint32_t maxTextureWidth;
    uint32_t maxTextureHeight;
    uint32_t maxVolumeExtent;
    uint32_t maxClipPlanes;
    uint32_t scissorTest;
    uint32_t maxRenderTargets;
    uint32_t maxStreams;
    int32_t  minusOne;
    uint32_t reserved1;
    uint32_t pixelShaderVersion;
    uint32_t pixelSamplers;
    uint32_t pixelValues[2];  // 16, 16
    uint32_t vertexShaderConstants;
    uint32_t vertexShaderVersion;
    uint32_t vertexSamplers;
    uint32_t vertexValues[2];  // 16, 16
    uint32_t pixelShaderConstants;
    uint32_t zero;
    uint32_t maxVertexIndex;
    uint32_t maxPrimitiveCount;
    uint8_t  fullScreenGamma;
    uint8_t  multisampledFloatTargets;
    uint8_t  alphaToCoverage;
    uint8_t  alwaysOne;
    uint8_t  alwaysZero;
    uint8_t  independentTargetDepths;
    uint8_t  separateAlphaBlend;
    uint8_t  hardwareInstancing;
};
static_assert(sizeof(f3dCapabilities) == 29 * 4 + 8, "29 words and 8 flag bytes");

// GPU vendor kinds.
enum f3dVendor : uint32_t { kf3dVendorOther = 0, kf3dVendorNvidia = 1, kf3dVendorAti = 2 };

// The platform's presentation parameters of display parameters: one back
// buffer, discard swap, no automatic depth buffer, non-maskable multisampling
// of quality count - 1, interval one with vsync, else immediate.
platform::gpu::PresentParameters f3dMakePresentParameters(const f3dDisplayParameters& parameters);

class f3dDirect3D {
public:
    // A new object (one reference), or null when the platform has no
    // Direct3D object. Holds a reference on the name table while it lives.
    static f3dDirect3D* Create();

    void AddRef() { ++m_refs; }
    void Release();
    uint16_t GetRefCount() const { return m_refs; }

    uint32_t GetAdapterCount() const { return m_adapterCount; }
    // Mode -1: the desktop mode; otherwise the mode at that position counted
    // over the back-buffer formats A1R5G5B5, A2R10G10B10, A8R8G8B8, R5G6B5,
    // X1R5G5B5, X8R8G8B8 in turn. False when a mode cannot be read.
    bool GetAdapterMode(uint32_t adapter, int32_t modeIndex, f3dDisplayMode* out);
    // Identifies the adapter's vendor and fills the record; false when the
    // adapter's capabilities cannot be read.
    bool GetCapabilities(uint32_t adapter, f3dCapabilities* out);
    // The vendor kind of the adapter (cached for the last adapter asked).
    f3dVendor GetVendor(uint32_t adapter);
    // The device, or null with the reasons in GetErrorText.
    f3dDevice* CreateDevice(uint32_t adapter, void* window, const f3dDisplayParameters* parameters, void* options,
                            bool resetDisplayFirst);
    const fString& GetErrorText() const { return m_errorText; }

    platform::gpu::Driver* GetDriver() const { return m_driver; }

private:
    explicit f3dDirect3D(platform::gpu::Driver* driver);
    virtual ~f3dDirect3D();
    void AppendError(const char* prefix, uint32_t adapter, const char* reason);

    uint16_t               m_refs = 1;
    platform::gpu::Driver* m_driver;
    uint32_t               m_adapterCount = 0;
    int32_t                m_identifiedAdapter = -1;
    f3dVendor              m_vendor = kf3dVendorOther;
    fString                m_errorText;
};
