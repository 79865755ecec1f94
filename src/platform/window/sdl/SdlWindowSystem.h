// The SDL2 backend of the window service. Without a display SDL's dummy or
// offscreen video driver runs the same code.
#pragma once
#include <SDL2/SDL.h>

#include <deque>

#include "platform/window/Window.h"
#include "platform/window/sdl/SdlWindowBackend.h"

namespace platform::sdl {

// Implements WindowSystem over SDL2. It also keeps a queue of events handed in by tests and the
// decoded text of one text-input event.
class SdlWindowSystem final : public WindowSystem {
public:
    bool Start() override;
    void Stop() override;
    const char* GetDriverName() const override;
    const char* GetErrorText() const override;

    int32_t GetMonitorCount() override;
    bool GetMonitorRect(int32_t index, Rect* out) override;
    Rect GetVirtualScreen() override;

    WindowHandle CreateWindow(const char* title, void* largeIcon, void* smallIcon) override;
    void DestroyWindow(WindowHandle window) override;
    void SetBordered(WindowHandle window, bool bordered) override;
    void GetFrameSize(WindowHandle window, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) override;
    void SetPlacement(WindowHandle window, int32_t x, int32_t y, int32_t clientW, int32_t clientH) override;
    void Show(WindowHandle window) override;
    void Activate(WindowHandle window) override;
    bool GetWindowRect(WindowHandle window, Rect* outer) override;
    bool GetClientOrigin(WindowHandle window, int32_t* x, int32_t* y) override;
    bool IsShown(WindowHandle window) override;
    bool IsBordered(WindowHandle window) override;
    bool PresentPixels(WindowHandle window, const void* pixels, uint32_t width, uint32_t height,
                       uint32_t pitch) override;

    bool PollEvent(WindowEvent* out) override;
    bool IsQuitPending() override;

    void ShowCursor(bool show) override;
    bool IsCursorShown() override;
    void ClipCursor(WindowHandle window, const Rect* screenRect) override;
    bool GetCursorScreenPos(int32_t* x, int32_t* y) override;
    void SetCursorScreenPos(int32_t x, int32_t y) override;

    bool IsScreenSaverEnabled() override;
    void SetScreenSaverEnabled(bool enabled) override;

    int32_t ShowMessageBox(const MessageBoxRequest& request) override;

    // Tests: events handed in as they stand (timestamps included), which
    // PollEvent returns before SDL's queue.
    void InjectEvent(const SDL_Event& e) { m_injected.push_back(e); }

private:
    // Converts one SDL event into the engine's WindowEvent form.
    bool Translate(const SDL_Event& e, WindowEvent* out);

    int m_starts = 0;
    SDL_Event m_event{};
    // InjectEvent appends at the back, so injected events come out in the order they were handed
    // in.
    std::deque<SDL_Event> m_injected;
    // SDL_TEXTINPUTEVENT_TEXT_SIZE is a byte length of UTF-8 text, and every code point takes at
    // least one byte, so an event's decoded text always fits.
    uint32_t m_pendingCodepoints[SDL_TEXTINPUTEVENT_TEXT_SIZE] = {};  // one event's text, decoded
    // The number of filled entries in m_pendingCodepoints, with m_pendingIndex as the position
    // read next; both start at zero.
    uint32_t m_pendingCount = 0;
    uint32_t m_pendingIndex = 0;
    WindowHandle m_pendingWindow = nullptr;
};

}  // namespace platform::sdl
