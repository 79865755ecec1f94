// Presentation of the software device: the back buffer goes to the window
// service, which shows it in the device's window.
#include <chrono>
#include <cstdio>

#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/window/Window.h"

namespace platform::gpu::soft {

Result SoftDevice::Present() {
    const auto waitStart = std::chrono::steady_clock::now();
    FinishDraws();
    m_presentWaitNanoseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - waitStart).count());
    if (IsLost()) return RecordDevice::Present();
    void* window = GetParameters().window ? GetParameters().window : m_focusWindow;
    record::Image& image = GetBackBufferSurface()->GetImage();
    if (window && image.GetBits()) {
        const uint32_t width = image.GetWidth(), height = image.GetHeight();
        const uint8_t* pixels = image.GetBits();
        uint32_t pitch = image.GetPitch();
        const uint32_t format = image.GetFormat();
        bool ready = true;
        if (format != kFmtA8R8G8B8 && format != kFmtX8R8G8B8) {
            // Other formats are shown through 32-bit pixels of their colours.
            FormatLayout layout;
            ready = GetFormatLayout(format, &layout) && IsConvertibleColourFormat(format);
            if (ready) {
                m_presentPixels.resize(static_cast<size_t>(width) * height);
                auto* out = reinterpret_cast<uint8_t*>(m_presentPixels.data());
                for (uint32_t y = 0; y < height; ++y) {
                    const uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
                    for (uint32_t x = 0; x < width; ++x, out += 4) {
                        float rgba[4] = {};
                        DecodePixel(format, row + static_cast<size_t>(x) * layout.bytesPerBlock, rgba);
                        EncodePixel(kFmtA8R8G8B8, rgba, out);
                    }
                }
                pixels = reinterpret_cast<const uint8_t*>(m_presentPixels.data());
                pitch = width * 4;
            }
        }
        WindowSystem& windows = GetWindowSystem();
        const bool shown =
            ready && windows.PresentPixels(static_cast<WindowHandle>(window), pixels, width, height, pitch);
        // A window that cannot show frames would say so every frame: once is enough.
        if (!shown && !m_presentReported) {
            std::fprintf(stderr, "software device: the back buffer cannot be shown: %s\n",
                         ready ? windows.GetErrorText() : "its format has no colours to show");
            m_presentReported = true;
        }
    }
    return RecordDevice::Present();
}

}  // namespace platform::gpu::soft
