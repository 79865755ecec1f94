#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gpu/Device.h"
#include "platform/gpu/record/RecordDriver.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/support/PngImage.h"
#include "platform/window/Window.h"

using namespace platform::gpu;
namespace soft = platform::gpu::soft;
using platform::GetWindowSystem;
using platform::WindowHandle;
using testsupport::ImagesMatch;

namespace {

// A window of the dummy video driver, whose surface the test reads, and a
// software device presenting into it.
class SoftPresentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "dummy", 1); }
    void SetUp() override {
        record::ResetForTest();
        ASSERT_TRUE(GetWindowSystem().Start()) << GetWindowSystem().GetErrorText();
        m_driver = CreateDriver("soft");
        ASSERT_NE(m_driver, nullptr);
    }
    void TearDown() override {
        if (m_device) m_device->Release();
        if (m_driver) m_driver->Release();
        if (m_window) GetWindowSystem().DestroyWindow(m_window);
        GetWindowSystem().Stop();
        record::ResetForTest();
    }

    void MakeWindow(int32_t w, int32_t h) {
        m_window = GetWindowSystem().CreateWindow("present", nullptr, nullptr);
        ASSERT_NE(m_window, nullptr) << GetWindowSystem().GetErrorText();
        GetWindowSystem().SetPlacement(m_window, 0, 0, w, h);
        GetWindowSystem().Show(m_window);
    }
    // window goes into the parameters; focus is the focus window of the call.
    void MakeDevice(uint32_t w, uint32_t h, uint32_t format, void* window, void* focus = nullptr) {
        PresentParameters p;
        p.backBufferWidth = w;
        p.backBufferHeight = h;
        p.backBufferFormat = format;
        p.windowed = true;
        p.window = window;
        ASSERT_EQ(m_driver->CreateDevice(0, focus, kCreateHardwareVertexProcessing, &p, &m_device), kOk);
    }
    // Four coloured quarters over a grey background.
    void Paint() {
        ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF808080u, 1.0f, 0), kOk);
        const SurfaceDesc d = Desc();
        const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x00FFFFFFu};
        for (int32_t q = 0; q < 4; ++q) {
            const int32_t x = q % 2 * static_cast<int32_t>(d.width / 2), y = q / 2 * static_cast<int32_t>(d.height / 2);
            const Rect r{x + 1, y + 1, x + static_cast<int32_t>(d.width / 2) - 1, y + static_cast<int32_t>(d.height / 2) - 1};
            ASSERT_EQ(m_device->Clear(1, &r, kClearTarget, colours[q], 1.0f, 0), kOk);
        }
    }
    SurfaceDesc Desc() {
        Surface* bb = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(&bb), kOk);
        const SurfaceDesc d = bb->GetDesc();
        bb->Release();
        return d;
    }
    // The back buffer as 0xAARRGGBB with the alpha byte set: what a window shows.
    std::vector<uint32_t> BackBuffer() {
        Surface* bb = nullptr;
        EXPECT_EQ(m_device->GetBackBuffer(&bb), kOk);
        const SurfaceDesc d = bb->GetDesc();
        LockedRect r;
        EXPECT_EQ(bb->LockRect(&r, nullptr, kLockReadOnly), kOk);
        std::vector<uint32_t> pixels(d.width * d.height);
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x) {
                const uint8_t* p = static_cast<const uint8_t*>(r.bits) + y * r.pitch;
                if (d.format == kFmtR5G6B5) {
                    uint16_t v;
                    std::memcpy(&v, p + x * 2, 2);
                    const uint32_t red = (v >> 11) * 255 / 31, green = (v >> 5 & 63) * 255 / 63, blue = (v & 31) * 255 / 31;
                    pixels[y * d.width + x] = 0xFF000000u | red << 16 | green << 8 | blue;
                } else {
                    std::memcpy(&pixels[y * d.width + x], p + x * 4, 4);
                    pixels[y * d.width + x] |= 0xFF000000u;
                }
            }
        bb->UnlockRect();
        bb->Release();
        return pixels;
    }
    // The window surface's pixels as 0xFFRRGGBB.
    std::vector<uint32_t> WindowPixels(uint32_t* width, uint32_t* height) {
        SDL_Surface* s = SDL_GetWindowSurface(reinterpret_cast<SDL_Window*>(m_window));
        EXPECT_NE(s, nullptr) << SDL_GetError();
        if (!s) return {};
        *width = static_cast<uint32_t>(s->w);
        *height = static_cast<uint32_t>(s->h);
        std::vector<uint32_t> pixels(*width * *height);
        SDL_LockSurface(s);
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) {
                const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
                uint32_t v = 0;
                std::memcpy(&v, p, s->format->BytesPerPixel);
                uint8_t r, g, b;
                SDL_GetRGB(v, s->format, &r, &g, &b);
                pixels[y * s->w + x] = 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
            }
        SDL_UnlockSurface(s);
        return pixels;
    }

    Driver* m_driver = nullptr;
    Device* m_device = nullptr;
    WindowHandle m_window = nullptr;
};

}  // namespace

// A presented frame is in the window surface by the next Present, pixel
// for pixel, for the 32-bit formats and for one that is converted on the
// way; the call is logged as the recording device logs it.
TEST_F(SoftPresentTest, WindowSurfaceHoldsTheBackBuffer) {
    for (uint32_t format : {kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtR5G6B5}) {
        SCOPED_TRACE(format);
        MakeWindow(24, 16);
        MakeDevice(24, 16, format, m_window);
        Paint();
        record::ClearCallLog();
        ASSERT_EQ(m_device->Present(), kOk);
        EXPECT_EQ(record::CountCalls("Present"), 1u);
        ASSERT_EQ(m_device->Present(), kOk);
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> shown = WindowPixels(&w, &h);
        ASSERT_EQ(w, 24u);
        ASSERT_EQ(h, 16u);
        EXPECT_TRUE(ImagesMatch("window", shown, BackBuffer(), w, h, format == kFmtR5G6B5 ? 1 : 0));
        m_device->Release();
        m_device = nullptr;
        GetWindowSystem().DestroyWindow(m_window);
        m_window = nullptr;
    }
}

// With no window in the parameters the device presents into the focus
// window it was made with.
TEST_F(SoftPresentTest, FocusWindowServesWhenTheParametersNameNone) {
    MakeWindow(8, 6);
    MakeDevice(8, 6, kFmtX8R8G8B8, nullptr, m_window);
    Paint();
    ASSERT_EQ(m_device->Present(), kOk);
    ASSERT_EQ(m_device->Present(), kOk);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> shown = WindowPixels(&w, &h);
    EXPECT_TRUE(ImagesMatch("window", shown, BackBuffer(), w, h));
}

// A window of another size shows the back buffer stretched over its client
// area: each quarter stays in its quarter.
TEST_F(SoftPresentTest, BackBufferIsStretchedToTheClientArea) {
    MakeWindow(40, 20);
    MakeDevice(20, 10, kFmtX8R8G8B8, m_window);
    ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, 0xFF0000FFu, 1.0f, 0), kOk);
    const Rect left{0, 0, 10, 10};
    ASSERT_EQ(m_device->Clear(1, &left, kClearTarget, 0xFFFF0000u, 1.0f, 0), kOk);
    ASSERT_EQ(m_device->Present(), kOk);
    ASSERT_EQ(m_device->Present(), kOk);
    uint32_t w = 0, h = 0;
    const std::vector<uint32_t> shown = WindowPixels(&w, &h);
    ASSERT_EQ(w, 40u);
    ASSERT_EQ(h, 20u);
    std::vector<uint32_t> expected(w * h);
    for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i % w < 20 ? 0xFFFF0000u : 0xFF0000FFu;
    EXPECT_TRUE(ImagesMatch("stretched", shown, expected, w, h));
}

// With workers one frame is in flight: Present returns before its frame
// is shown, the next draw or Present shows it once copied, and the window
// is never more than one frame behind; without workers it is shown at once.
TEST_F(SoftPresentTest, OneFrameIsInFlightWithWorkers) {
    for (uint32_t workers : {1u, 4u}) {
        SCOPED_TRACE(workers);
        soft::SoftDevice::SetWorkerCount(workers);
        MakeWindow(16, 8);
        MakeDevice(16, 8, kFmtX8R8G8B8, m_window);
        uint32_t w = 0, h = 0;
        auto shown = [&] { return WindowPixels(&w, &h)[5 * 16 + 7]; };
        const uint32_t colours[3] = {0xFF203040u, 0xFF506070u, 0xFF8090A0u};
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_EQ(m_device->Clear(0, nullptr, kClearTarget, colours[frame], 1.0f, 0), kOk);
            ASSERT_EQ(m_device->Present(), kOk);
            if (workers == 1) {
                EXPECT_EQ(shown(), colours[frame]);
            } else if (frame > 0) {
                EXPECT_EQ(shown(), colours[frame - 1]);
            }
        }
        ASSERT_EQ(m_device->Present(), kOk);
        EXPECT_EQ(shown(), colours[2]);
        m_device->Release();
        m_device = nullptr;
        GetWindowSystem().DestroyWindow(m_window);
        m_window = nullptr;
    }
    soft::SoftDevice::SetWorkerCount(0);
}

// Windowless, presenting only records; a lost device presents nothing and
// says so.
TEST_F(SoftPresentTest, WithoutAWindowPresentOnlyRecords) {
    MakeDevice(8, 8, kFmtA8R8G8B8, nullptr);
    Paint();
    const std::vector<uint32_t> before = BackBuffer();
    record::ClearCallLog();
    EXPECT_EQ(m_device->Present(), kOk);
    EXPECT_EQ(m_device->Present(), kOk);
    EXPECT_EQ(record::CountCalls("Present"), 2u);
    EXPECT_EQ(record::CountFailedCalls(), 0u);
    EXPECT_TRUE(ImagesMatch("unchanged", BackBuffer(), before, 8, 8));

    record::GetTestSwitches().deviceLost = true;
    EXPECT_EQ(m_device->TestCooperativeLevel(), kErrDeviceLost);
    EXPECT_EQ(m_device->Present(), kErrDeviceLost);
}

// The window service refuses what it cannot show, with a reason.
TEST_F(SoftPresentTest, WindowServiceRefusesBadImages) {
    MakeWindow(4, 4);
    const uint32_t pixels[16] = {};
    platform::WindowSystem& windows = GetWindowSystem();
    EXPECT_TRUE(windows.PresentPixels(m_window, pixels, 4, 4, 16));
    EXPECT_FALSE(windows.PresentPixels(nullptr, pixels, 4, 4, 16));
    EXPECT_FALSE(windows.PresentPixels(m_window, nullptr, 4, 4, 16));
    EXPECT_FALSE(windows.PresentPixels(m_window, pixels, 0, 4, 16));
    EXPECT_FALSE(windows.PresentPixels(m_window, pixels, 4, 4, 12));  // rows overlap
    EXPECT_STRNE(windows.GetErrorText(), "");
}
