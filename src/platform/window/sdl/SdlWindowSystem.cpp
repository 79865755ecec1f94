/*
 * Implements the window service on SDL2 through one static SdlWindowSystem, which starts SDL's
 * video subsystem by a count so that nested Start and Stop calls pair up. Windows are SDL windows
 * cast to and from WindowHandle. PollEvent takes injected events first, then SDL's queue,
 * translates each into a WindowEvent, and splits a text-input event into one Text event per code
 * point, kept in the pending buffer across calls. ShowMessageBox cuts the text and labels to what
 * a box can show, then hands the box to the helper process when it is enabled, or else to SDL in
 * this process.
 */
#include "platform/window/sdl/SdlWindowSystem.h"

#include "platform/window/MessageBoxHelper.h"
#include "platform/window/MessageBoxText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::sdl {

namespace {

// WindowHandle is an SDL_Window pointer under another type; these two casts are the only
// conversions, and null stays null.
SDL_Window* Sdl(WindowHandle w) { return reinterpret_cast<SDL_Window*>(w); }
WindowHandle Handle(SDL_Window* w) { return reinterpret_cast<WindowHandle>(w); }

// KMOD_SHIFT, KMOD_CTRL and KMOD_ALT each cover the left and right keys, so either side sets the
// bit; other modifiers such as GUI or Caps Lock are dropped.
uint32_t Modifiers(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kModShift;
    if (mod & KMOD_CTRL) m |= kModControl;
    if (mod & KMOD_ALT) m |= kModAlt;
    return m;
}

// Only left, middle and right have bits here; SDL's extra buttons are left out of the mask.
uint32_t Buttons(uint32_t state) {
    uint32_t b = 0;
    if (state & SDL_BUTTON_LMASK) b |= kButtonLeft;
    if (state & SDL_BUTTON_MMASK) b |= kButtonMiddle;
    if (state & SDL_BUTTON_RMASK) b |= kButtonRight;
    return b;
}

// Decodes UTF-8 text into code points; returns how many were stored.
uint32_t DecodeUtf8(const char* s, uint32_t* out, uint32_t max) {
    uint32_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p && n < max) {
        uint32_t c = *p++;
        // The lead byte picks up to three continuation bytes, and its payload is masked by 0x3F >>
        // extra: "é" is C3 A9, so extra is 1, c is 0x03, and then (0x03 << 6) | 0x29 gives 0xE9.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= (0x3F >> extra);
        // A terminating zero fails the continuation test, so a cut-short sequence keeps what was
        // read and never runs past the string's end.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
        out[n++] = c;
    }
    return n;
}

// When the display the environment names cannot be opened, SDL goes on to a
// driver that shows no window, and the program runs on unseen: that is said
// on standard error, naming the display and the driver. A windowless driver
// asked for by name, or no display named at all (a headless run), is meant.
void ReportWindowlessFallback() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return;
    static const char* const kWindowless[] = {"offscreen", "dummy", "evdev"};
    bool windowless = false;
    for (const char* name : kWindowless) windowless = windowless || std::strcmp(driver, name) == 0;
    if (!windowless) return;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With both displays named, the X one is reported, as DISPLAY is looked at first.
    const char* kind = x11 && *x11 ? "X" : "Wayland";
    const char* display = x11 && *x11 ? x11 : wayland;
    if (!display || !*display) return;
    std::fprintf(stderr,
                 "No window can be shown: the %s display \"%s\" could not be opened; the video driver \"%s\" "
                 "runs instead.\n",
                 kind, display, driver);
}

}  // namespace

// A function-local static, made on the first call, so GetWindowSystem and every caller share this
// one object and its start count.
WindowSystem& GetSdlWindowSystem() {
    static SdlWindowSystem system;
    return system;
}

// Only the first successful Start sets the hints and initializes SDL's video; later ones only
// count. A failed init leaves m_starts at 0, so the next Start tries again, with SDL's reason in
// GetErrorText.
bool SdlWindowSystem::Start() {
    if (m_starts > 0) {
        ++m_starts;
        return true;
    }
    // The window layer switches the screen saver itself, for as long as its
    // window exists; SDL is not to do it on its own at start-up.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Presented pixels go through the driver's own window framebuffer: a
    // renderer behind the window surface would make SDL remake the native
    // window, which loses its placement.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    m_starts = 1;
    // Checked after the first init, once SDL has chosen its driver.
    ReportWindowlessFallback();
    return true;
}

void SdlWindowSystem::Stop() {
    // Stops beyond the Starts are ignored; video is shut down only when the last Start is matched.
    if (m_starts <= 0) return;
    if (--m_starts == 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const char* SdlWindowSystem::GetDriverName() const {
    const char* name = SDL_GetCurrentVideoDriver();
    return name ? name : "";
}

const char* SdlWindowSystem::GetErrorText() const {
    const char* text = SDL_GetError();
    return text ? text : "";
}

int32_t SdlWindowSystem::GetMonitorCount() {
    // SDL answers a negative number on error, which reads as no monitors.
    int n = SDL_GetNumVideoDisplays();
    return n > 0 ? n : 0;
}

bool SdlWindowSystem::GetMonitorRect(int32_t index, Rect* out) {
    SDL_Rect r;
    if (index < 0 || SDL_GetDisplayBounds(index, &r) != 0) return false;
    *out = Rect{r.x, r.y, r.w, r.h};
    return true;
}

Rect SdlWindowSystem::GetVirtualScreen() {
    int32_t n = GetMonitorCount();
    if (n == 0) return Rect{};
    // Monitors SDL cannot report are skipped. For example, {0, 0, 1920, 1080} and {1920, -200,
    // 1280, 1024} give {0, -200, 3200, 1280}.
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        Rect r;
        if (!GetMonitorRect(i, &r)) continue;
        if (r.x < x0) x0 = r.x;
        if (r.y < y0) y0 = r.y;
        if (r.x + r.w > x1) x1 = r.x + r.w;
        if (r.y + r.h > y1) y1 = r.y + r.h;
    }
    // x0 still above x1 means that no monitor's bounds could be read.
    if (x0 > x1) return Rect{};
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

WindowHandle SdlWindowSystem::CreateWindow(const char* title, void* largeIcon, void* smallIcon) {
    // Created hidden at 1 by 1; the caller sizes and places it with SetPlacement and shows it with
    // Show.
    SDL_Window* w = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                     SDL_WINDOW_HIDDEN);
    if (!w) return nullptr;
    // SDL takes one icon per window, so the large icon wins and the small one is used only without
    // it.
    void* icon = largeIcon ? largeIcon : smallIcon;
    if (icon) SDL_SetWindowIcon(w, static_cast<SDL_Surface*>(icon));
    return Handle(w);
}

void SdlWindowSystem::DestroyWindow(WindowHandle window) {
    if (window) SDL_DestroyWindow(Sdl(window));
}

void SdlWindowSystem::SetBordered(WindowHandle window, bool bordered) {
    SDL_SetWindowBordered(Sdl(window), bordered ? SDL_TRUE : SDL_FALSE);
}

void SdlWindowSystem::GetFrameSize(WindowHandle window, int32_t* left, int32_t* top, int32_t* right,
                                   int32_t* bottom) {
    int t = 0, l = 0, b = 0, r = 0;
    // SDL fills top, left, bottom, right in that order, unlike this method's parameters; when SDL
    // cannot tell, every side reads 0.
    if (SDL_GetWindowBordersSize(Sdl(window), &t, &l, &b, &r) != 0) t = l = b = r = 0;
    *left = l;
    *top = t;
    *right = r;
    *bottom = b;
}

// SDL places and sizes the client area, so the frame's left and top are added to the outer
// position: outer (100, 50) with left 4 and top 30 puts the client at (104, 80). A size below 1
// becomes 1.
void SdlWindowSystem::SetPlacement(WindowHandle window, int32_t x, int32_t y, int32_t clientW, int32_t clientH) {
    int32_t l, t, r, b;
    GetFrameSize(window, &l, &t, &r, &b);
    SDL_SetWindowSize(Sdl(window), clientW > 0 ? clientW : 1, clientH > 0 ? clientH : 1);
    SDL_SetWindowPosition(Sdl(window), x + l, y + t);
}

void SdlWindowSystem::Show(WindowHandle window) { SDL_ShowWindow(Sdl(window)); }

void SdlWindowSystem::Activate(WindowHandle window) {
    SDL_RaiseWindow(Sdl(window));
    SDL_SetWindowInputFocus(Sdl(window));
}

bool SdlWindowSystem::GetWindowRect(WindowHandle window, Rect* outer) {
    if (!window) return false;
    int x, y, w, h;
    SDL_GetWindowPosition(Sdl(window), &x, &y);
    SDL_GetWindowSize(Sdl(window), &w, &h);
    int32_t l, t, r, b;
    // The client rectangle grown by the frame: a client at (104, 80) sized 640 by 480, with frame
    // 4, 30, 4, 4, gives {100, 50, 648, 514}.
    GetFrameSize(window, &l, &t, &r, &b);
    *outer = Rect{x - l, y - t, w + l + r, h + t + b};
    return true;
}

// SDL's window position is the client area's, so it is the client origin as it is.
bool SdlWindowSystem::GetClientOrigin(WindowHandle window, int32_t* x, int32_t* y) {
    if (!window) return false;
    int ix, iy;
    SDL_GetWindowPosition(Sdl(window), &ix, &iy);
    *x = ix;
    *y = iy;
    return true;
}

bool SdlWindowSystem::IsShown(WindowHandle window) {
    return window && (SDL_GetWindowFlags(Sdl(window)) & SDL_WINDOW_SHOWN) != 0;
}

bool SdlWindowSystem::IsBordered(WindowHandle window) {
    return window && (SDL_GetWindowFlags(Sdl(window)) & SDL_WINDOW_BORDERLESS) == 0;
}

bool SdlWindowSystem::PresentPixels(WindowHandle window, const void* pixels, uint32_t width, uint32_t height,
                                    uint32_t pitch) {
    // Sides up to 16384 keep width * 4 within 32 bits and every value within int for SDL, and a
    // row must fit its pitch: width 640 needs a pitch of at least 2560.
    constexpr uint32_t kMaxSide = 16384;
    if (!window || !pixels || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        pitch < width * 4 || pitch > INT32_MAX) {
        SDL_SetError("no window or no image to present");
        return false;
    }
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_SetError("the video service is not started");
        return false;
    }
    // The window surface is remade by SDL after a resize; it is asked for
    // on every call for that reason.
    SDL_Surface* target = SDL_GetWindowSurface(Sdl(window));
    if (!target) return false;
    // The image is read where it lies; its fourth byte is never shown.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), static_cast<int>(width),
                                                             static_cast<int>(height), 32, static_cast<int>(pitch),
                                                             SDL_PIXELFORMAT_RGB888);
    if (!source) return false;
    // Without blending, pixels are copied as they are, so the unused byte never mixes into the
    // window.
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    const bool sameSize = target->w == static_cast<int>(width) && target->h == static_cast<int>(height);
    const int copied = sameSize ? SDL_BlitSurface(source, nullptr, target, nullptr)
                                : SDL_BlitScaled(source, nullptr, target, nullptr);
    // The source only wraps the caller's pixels; freeing it leaves them in place.
    SDL_FreeSurface(source);
    // The window is updated only after a successful copy.
    return copied == 0 && SDL_UpdateWindowSurface(Sdl(window)) == 0;
}

// Returns false for kinds the service does not carry, which PollEvent then skips. native points at
// m_event, the record PollEvent filled.
bool SdlWindowSystem::Translate(const SDL_Event& e, WindowEvent* out) {
    *out = WindowEvent{};
    out->native = &m_event;
    switch (e.type) {
    case SDL_QUIT:
        out->type = WindowEventType::Quit;
        return true;
    case SDL_WINDOWEVENT:
        // A window that no longer exists comes through as a null window.
        out->window = Handle(SDL_GetWindowFromID(e.window.windowID));
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: out->type = WindowEventType::Close; return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out->type = WindowEventType::FocusGained; return true;
        case SDL_WINDOWEVENT_FOCUS_LOST: out->type = WindowEventType::FocusLost; return true;
        case SDL_WINDOWEVENT_LEAVE: out->type = WindowEventType::MouseLeave; return true;
        // SIZE_CHANGED, not RESIZED, as it also follows the program's own resizing.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out->type = WindowEventType::Resized;
            out->w = e.window.data1;
            out->h = e.window.data2;
            return true;
        default: return false;
        }
    case SDL_MOUSEMOTION:
        out->type = WindowEventType::MouseMove;
        out->window = Handle(SDL_GetWindowFromID(e.motion.windowID));
        out->x = e.motion.x;
        out->y = e.motion.y;
        out->buttons = Buttons(e.motion.state);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = WindowEventType::MouseButton;
        out->window = Handle(SDL_GetWindowFromID(e.button.windowID));
        // Left, middle and right become 1, 2 and 3; any other button keeps SDL's number.
        out->button = e.button.button == SDL_BUTTON_LEFT     ? 1
                      : e.button.button == SDL_BUTTON_MIDDLE ? 2
                      : e.button.button == SDL_BUTTON_RIGHT  ? 3
                                                             : e.button.button;
        out->down = e.type == SDL_MOUSEBUTTONDOWN;
        out->clicks = e.button.clicks;
        out->x = e.button.x;
        out->y = e.button.y;
        // The mouse state is read while polling, not at the event's time.
        out->buttons = Buttons(SDL_GetMouseState(nullptr, nullptr));
        return true;
    case SDL_MOUSEWHEEL: {
        out->type = WindowEventType::MouseWheel;
        out->window = Handle(SDL_GetWindowFromID(e.wheel.windowID));
        int32_t steps = e.wheel.y;
        // Flipped scrolling is turned back, so a positive value always means away from the user;
        // the position comes from the current mouse state.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        out->wheel = steps;
        int x = 0, y = 0;
        out->buttons = Buttons(SDL_GetMouseState(&x, &y));
        out->x = x;
        out->y = y;
        return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->type = WindowEventType::Key;
        out->window = Handle(SDL_GetWindowFromID(e.key.windowID));
        out->scancode = e.key.keysym.scancode;
        out->keycode = e.key.keysym.sym;
        out->modifiers = Modifiers(e.key.keysym.mod);
        out->down = e.type == SDL_KEYDOWN;
        out->repeat = e.key.repeat != 0;
        return true;
    default:
        return false;
    }
}

// Code points left from an earlier text event come out first, one per call, then injected events
// in order, then SDL's queue. Events Translate refuses are dropped and the loop goes on, so false
// means that nothing is left.
bool SdlWindowSystem::PollEvent(WindowEvent* out) {
    for (;;) {
        if (m_pendingIndex < m_pendingCount) {  // rest of a text input event
            *out = WindowEvent{};
            out->type = WindowEventType::Text;
            out->window = m_pendingWindow;
            out->codepoint = m_pendingCodepoints[m_pendingIndex++];
            out->native = &m_event;
            return true;
        }
        if (!m_injected.empty()) {
            m_event = m_injected.front();
            m_injected.pop_front();
        } else if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_PollEvent(&m_event)) {
            return false;
        }
        if (m_event.type == SDL_TEXTINPUT) {
            m_pendingWindow = Handle(SDL_GetWindowFromID(m_event.text.windowID));
            // A text event holds at most SDL_TEXTINPUTEVENT_TEXT_SIZE bytes and each code point
            // takes at least one, so that count bounds the decoding; an empty text gives a count
            // of 0, and the loop moves on.
            m_pendingCount = DecodeUtf8(m_event.text.text, m_pendingCodepoints, SDL_TEXTINPUTEVENT_TEXT_SIZE);
            m_pendingIndex = 0;
            continue;
        }
        if (Translate(m_event, out)) return true;
    }
}

// Injected events are searched first; then SDL's queue is pumped and only peeked, so every event
// stays for PollEvent.
bool SdlWindowSystem::IsQuitPending() {
    for (const SDL_Event& e : m_injected)
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_PumpEvents();
    SDL_Event events[32];
    if (SDL_PeepEvents(events, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) return true;
    // Only the first 32 window events are looked at; a close further back is seen once earlier
    // ones are polled.
    const int n = SDL_PeepEvents(events, 32, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
        if (events[i].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    return false;
}

void SdlWindowSystem::ShowCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

bool SdlWindowSystem::IsCursorShown() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// SDL confines the cursor relative to the window, so the screen rectangle is shifted by the
// window's position: (200, 150) with the window at (100, 50) becomes (100, 100). A null window
// changes nothing, not even a clip already set.
void SdlWindowSystem::ClipCursor(WindowHandle window, const Rect* screenRect) {
    if (!window) return;
    if (!screenRect) {
        SDL_SetWindowMouseRect(Sdl(window), nullptr);
        return;
    }
    int x, y;
    SDL_GetWindowPosition(Sdl(window), &x, &y);
    SDL_Rect r{screenRect->x - x, screenRect->y - y, screenRect->w, screenRect->h};
    SDL_SetWindowMouseRect(Sdl(window), &r);
}

bool SdlWindowSystem::GetCursorScreenPos(int32_t* x, int32_t* y) {
    int ix = 0, iy = 0;
    // The global state gives desktop coordinates, even outside the window, so the answer is always
    // true.
    SDL_GetGlobalMouseState(&ix, &iy);
    *x = ix;
    *y = iy;
    return true;
}

void SdlWindowSystem::SetCursorScreenPos(int32_t x, int32_t y) { SDL_WarpMouseGlobal(x, y); }

bool SdlWindowSystem::IsScreenSaverEnabled() { return SDL_IsScreenSaverEnabled() == SDL_TRUE; }

void SdlWindowSystem::SetScreenSaverEnabled(bool enabled) {
    if (enabled) SDL_EnableScreenSaver();
    else SDL_DisableScreenSaver();
}

int32_t SdlWindowSystem::ShowMessageBox(const MessageBoxRequest& asked) {
    // A text or labels too long for the display would show no box at all.
    const std::string text = FitMessageBoxText(asked.text ? asked.text : "");
    MessageBoxRequest request = asked;
    request.text = text.c_str();
    constexpr uint32_t kMaxButtons = kMessageBoxButtons;
    const uint32_t count = request.buttonCount < kMaxButtons ? request.buttonCount : kMaxButtons;
    // The fitted text and labels live in this frame, and request points into them; both paths
    // below finish with the box before returning.
    std::string labels[kMaxButtons];
    MessageBoxButton fitted[kMaxButtons] = {};
    for (uint32_t i = 0; i < count; ++i) {
        fitted[i] = asked.buttons[i];
        // The width depends on the clamped count: with 3 buttons each label keeps (150 - 7 * 2) /
        // 3 = 45 columns.
        labels[i] = FitMessageBoxLabel(fitted[i].label ? fitted[i].label : "", count);
        fitted[i].label = labels[i].c_str();
    }
    // The count stays as asked: the helper refuses more buttons than it can
    // pass on, and reads none then.
    if (count > 0) request.buttons = fitted;
    // SDL shows an X11 box from a process of its own, forked from the
    // caller; in the helper that process belongs to the helper's group.
    if (IsMessageBoxHelperEnabled()) return ShowMessageBoxInHelper(request);
    SDL_MessageBoxButtonData buttons[kMaxButtons];
    for (uint32_t i = 0; i < count; ++i) {
        const MessageBoxButton& b = request.buttons[i];
        uint32_t flags = 0;
        if (b.returnDefault) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (b.escapeDefault) flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        buttons[i] = SDL_MessageBoxButtonData{flags, b.answer, b.label ? b.label : ""};
    }
    const uint32_t flags = request.icon == MessageBoxIcon::Error     ? SDL_MESSAGEBOX_ERROR
                           : request.icon == MessageBoxIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                                                     : SDL_MESSAGEBOX_INFORMATION;
    // No parent window and no color scheme are passed.
    SDL_MessageBoxData data{flags,   nullptr, request.title ? request.title : "", request.text ? request.text : "",
                            static_cast<int>(count), buttons, nullptr};
    // answer starts at -1, so a box that ends without a chosen button reads as closed, while a box
    // SDL cannot show gives kMessageBoxNotShown.
    int answer = -1;
    if (SDL_ShowMessageBox(&data, &answer) != 0) return kMessageBoxNotShown;
    return answer < 0 ? kMessageBoxClosed : answer;
}

}  // namespace platform::sdl
