// The platform's graphics device service: a stand-in for the Direct3D 9
// object and device that the renderer drives. One backend is chosen at
// start-up by CreateDriver: null/ keeps the device's state, counts what it
// is asked to do and draws nothing, so everything above it runs headless.
#pragma once
#include <cstdint>

namespace platform::gpu {

// Surface format codes, as the renderer numbers them.
enum : uint32_t {
    kFormatUnknown = 0,
    kFormatA8R8G8B8 = 77,  // 32-bit ARGB
};

struct DisplayMode {
    uint32_t format = kFormatUnknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t refreshRate = 0;  // hertz, 0 when unknown
};

struct PresentParameters {
    DisplayMode backBuffer;
    DisplayMode display;
    bool        vsync = false;     // present waits for the display's refresh
    bool        windowed = false;
    void*       window = nullptr;  // the platform window it presents into
};

enum class CooperativeLevel : uint8_t {
    Ok,
    Lost,      // the device cannot be used or reset now
    NotReset,  // the device can be reset now
};

class Surface {
public:
    Surface(uint32_t width, uint32_t height, uint32_t format) : m_width(width), m_height(height), m_format(format) {}
    virtual ~Surface() = default;
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetFormat() const { return m_format; }

private:
    uint32_t m_width, m_height, m_format;
};

constexpr uint32_t kRenderTargetSlots = 4;

class Device {
public:
    virtual ~Device() = default;

    virtual CooperativeLevel TestCooperativeLevel() = 0;
    virtual bool Reset(const PresentParameters& parameters) = 0;
    virtual bool BeginScene() = 0;
    virtual void EndScene() = 0;
    // Presents the whole back buffer; with vsync, returns at the next refresh.
    virtual void Present() = 0;
    // The device keeps the back buffer; it is render target 0 at creation.
    virtual Surface* GetBackBuffer() = 0;
    virtual void SetRenderTarget(uint32_t slot, Surface* surface) = 0;
    virtual Surface* GetRenderTarget(uint32_t slot) = 0;
    // A frame query completes once the GPU has finished the frame before it.
    virtual void IssueFrameQuery() = 0;
    virtual bool IsFrameQueryDone(bool flush) = 0;
    virtual const PresentParameters& GetParameters() const = 0;
};

// The Direct3D object: adapters and device creation.
class Driver {
public:
    virtual ~Driver() = default;
    virtual uint32_t GetAdapterCount() = 0;
    // The adapter's current display mode (the desktop's).
    virtual bool GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) = 0;
    // Null on failure, with a reason in *error.
    virtual Device* CreateDevice(uint32_t adapter, const PresentParameters& parameters, const char** error) = 0;
};

// The backend named (null or empty: the FE_GPU_DRIVER environment setting,
// else the default, "null"); null when there is no backend of that name or
// it cannot be made. Each backend is a folder beside this header.
Driver* CreateDriver(const char* name = nullptr);

// The desktop's current mode on a display (format, size, refresh rate);
// false when the window service is not running or has no such display.
bool GetDesktopMode(uint32_t display, DisplayMode* out);

}  // namespace platform::gpu
