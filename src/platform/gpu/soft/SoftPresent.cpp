// Presentation of the software device: the back buffer goes to the window
// service, which shows it in the device's window.
//
// With workers, one frame is in flight, as with a hardware driver: Present
// queues the back buffer's copy into the device's own presentation image
// behind the frame's draws and returns, so that the program goes on with
// its next frame while the workers finish this one. The copied frame is
// shown by the next call that finds its copy done (a draw, a clear or the
// next Present, which waits for it): always on the thread that uses the
// device, and never more than one frame behind.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/gpu/Format.h"
#include "platform/gpu/PixelConvert.h"
#include "platform/gpu/soft/SoftDevice.h"
#include "platform/gpu/soft/TileQueue.h"
#include "platform/window/Window.h"

namespace platform::gpu::soft {

namespace {

uint64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Rows of a back buffer of another format than the window's 32 bits,
// converted through their colours.
void ConvertRows(const uint8_t* pixels, uint32_t pitch, uint32_t format, uint32_t width, uint32_t firstRow, uint32_t endRow,
                 uint32_t bytesPerPixel, uint32_t* out) {
    auto* to = reinterpret_cast<uint8_t*>(out + static_cast<size_t>(firstRow) * width);
    for (uint32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x, to += 4) {
            float rgba[4] = {};
            DecodePixel(format, row + static_cast<size_t>(x) * bytesPerPixel, rgba);
            EncodePixel(kFmtA8R8G8B8, rgba, to);
        }
    }
}

// The copy of a finished frame into the presentation image, in bands of
// rows spread over the workers.
class PresentCopyJob : public TileQueue::Job {
public:
    static constexpr uint32_t kBands = 16;

    PresentCopyJob(const uint8_t* pixels, uint32_t pitch, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t bytesPerPixel, uint32_t* out, TileQueue* queue, std::atomic<bool>* copied)
        : m_pixels(pixels), m_pitch(pitch), m_format(format), m_width(width), m_height(height),
          m_bytesPerPixel(bytesPerPixel), m_out(out), m_queue(queue), m_copied(copied) {
        // Keys of their own, beside every screen tile's.
        for (uint32_t band = 0; band < kBands; ++band) m_tiles.push_back(TileQueue::TileKey(0xFFFF, static_cast<int32_t>(band)));
    }
    const std::vector<uint32_t>& GetTiles() const { return m_tiles; }

    void RunTile(uint32_t, uint32_t tile) override {
        const auto band = static_cast<uint32_t>(TileQueue::TileY(tile));
        const uint32_t first = m_height * band / kBands, end = m_height * (band + 1) / kBands;
        if (m_format == kFmtA8R8G8B8 || m_format == kFmtX8R8G8B8) {
            for (uint32_t y = first; y < end; ++y)
                std::copy_n(m_pixels + static_cast<size_t>(y) * m_pitch, size_t{m_width} * 4,
                            reinterpret_cast<uint8_t*>(m_out + static_cast<size_t>(y) * m_width));
        } else {
            ConvertRows(m_pixels, m_pitch, m_format, m_width, first, end, m_bytesPerPixel, m_out);
        }
        if (m_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_copied->store(true, std::memory_order_release);
            m_queue->NotifyWaiters();
        }
    }

private:
    const uint8_t* m_pixels;
    uint32_t m_pitch, m_format, m_width, m_height, m_bytesPerPixel;
    uint32_t* m_out;
    TileQueue* m_queue;
    std::atomic<bool>* m_copied;
    std::atomic<uint32_t> m_left{kBands};
    std::vector<uint32_t> m_tiles;
};

}  // namespace

Result SoftDevice::Present() {
    m_presentWaitNanoseconds = 0;
    void* window = GetParameters().window ? GetParameters().window : m_focusWindow;
    record::Image& image = GetBackBufferSurface()->GetImage();
    if (IsLost() || !window || !image.GetBits()) {
        const auto waitStart = std::chrono::steady_clock::now();
        FinishDraws();
        m_presentWaitNanoseconds = NanosecondsSince(waitStart);
        DropQueuedFrame();
        return RecordDevice::Present();
    }
    const uint32_t width = image.GetWidth(), height = image.GetHeight(), format = image.GetFormat();
    FormatLayout layout;
    const bool direct = format == kFmtA8R8G8B8 || format == kFmtX8R8G8B8;
    const bool ready = direct || (GetFormatLayout(format, &layout) && IsConvertibleColourFormat(format));
    if (!ready) {
        FinishDraws();
        ShowFrame(window, nullptr, width, height);
        return RecordDevice::Present();
    }
    MakeQueue();
    if (m_queue->GetWorkerCount() < 2) {
        // Without workers every draw has already run: shown at once.
        const uint8_t* pixels = image.GetBits();
        uint32_t pitch = image.GetPitch();
        if (!direct) {
            m_presentPixels.resize(static_cast<size_t>(width) * height);
            ConvertRows(pixels, pitch, format, width, 0, height, layout.bytesPerBlock, m_presentPixels.data());
            pixels = reinterpret_cast<const uint8_t*>(m_presentPixels.data());
            pitch = width * 4;
        }
        ShowFrame(window, pixels, width, height, pitch);
        return RecordDevice::Present();
    }
    // The frame before is shown first: at most one frame is in flight.
    ShowQueuedFrame(true);
    m_presentPixels.resize(static_cast<size_t>(width) * height);
    auto job = std::make_shared<PresentCopyJob>(image.GetBits(), image.GetPitch(), format, width, height,
                                                direct ? 4 : layout.bytesPerBlock, m_presentPixels.data(), m_queue.get(),
                                                &m_frameCopied);
    m_frameCopied.store(false, std::memory_order_relaxed);
    m_queuedFrame = {window, width, height};
    // Behind every queued draw that writes the back buffer.
    SubmitOrdered(job, job->GetTiles(), {}, {image.GetBits()}, {});
    return RecordDevice::Present();
}

void SoftDevice::ShowQueuedFrame(bool wait) {
    if (!m_queuedFrame.window) return;
    if (!m_frameCopied.load(std::memory_order_acquire)) {
        if (!wait) return;
        const auto waitStart = std::chrono::steady_clock::now();
        m_queue->WaitFor([this] { return m_frameCopied.load(std::memory_order_acquire); });
        m_presentWaitNanoseconds = NanosecondsSince(waitStart);
    }
    const QueuedFrame frame = std::exchange(m_queuedFrame, QueuedFrame{});
    ShowFrame(frame.window, reinterpret_cast<const uint8_t*>(m_presentPixels.data()), frame.width, frame.height,
              frame.width * 4);
}

void SoftDevice::DropQueuedFrame() { m_queuedFrame = QueuedFrame{}; }

void SoftDevice::WaitForRefresh(int64_t deadlineNs) {
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
    if (m_queue && m_queue->GetWorkerCount() >= 2) m_queue->HelpUntil(deadline);
    if (std::chrono::steady_clock::now() < deadline) RecordDevice::WaitForRefresh(deadlineNs);
}

void SoftDevice::ShowFrame(void* window, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) {
    WindowSystem& windows = GetWindowSystem();
    const bool shown = pixels && windows.PresentPixels(static_cast<WindowHandle>(window), pixels, width, height, pitch);
    // A window that cannot show frames would say so every frame: once is enough.
    if (!shown && !m_presentReported) {
        std::fprintf(stderr, "software device: the back buffer cannot be shown: %s\n",
                     pixels ? windows.GetErrorText() : "its format has no colours to show");
        m_presentReported = true;
    }
}

}  // namespace platform::gpu::soft
