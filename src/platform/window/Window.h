// The platform's window service: one backend (sdl/) drives the real window,
// monitors, events, the mouse cursor, the screen saver and message boxes. The kit's window
// layer (fWin32Utils) is written against this interface only.
#pragma once
#include <cstdint>

namespace platform {

struct WindowOpaque;
using WindowHandle = WindowOpaque*;

struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

enum class WindowEventType : uint8_t {
    None,
    Close,        // the user asked to close the window
    Quit,         // the application was asked to quit
    FocusGained,  // keyboard focus (and with it the application) became active
    FocusLost,
    Resized,      // client size changed: w, h
    MouseMove,    // x, y in client coordinates; buttons held
    MouseButton,  // button (1 left, 2 middle, 3 right), down, clicks, x, y
    MouseWheel,   // wheel steps (positive away from the user), x, y
    Key,          // scancode, keycode, down, repeat, modifiers
    Text,         // one Unicode code point
    MouseLeave,   // the pointer left the window
};

// Modifier bits of WindowEvent::modifiers.
enum : uint32_t {
    kModShift = 1,
    kModControl = 2,
    kModAlt = 4,
};

// Mouse-button bits of WindowEvent::buttons.
enum : uint32_t {
    kButtonLeft = 1,
    kButtonMiddle = 2,
    kButtonRight = 4,
};

struct WindowEvent {
    WindowEventType type = WindowEventType::None;
    WindowHandle window = nullptr;
    int32_t x = 0, y = 0;
    int32_t w = 0, h = 0;
    int32_t wheel = 0;
    uint32_t buttons = 0;
    uint32_t button = 0;
    uint32_t clicks = 0;
    uint32_t scancode = 0;
    int32_t keycode = 0;
    uint32_t modifiers = 0;
    uint32_t codepoint = 0;
    bool down = false;
    bool repeat = false;
    const void* native = nullptr;  // the backend's own event record, valid during dispatch
};

enum class MessageBoxIcon : uint8_t {
    Error,
    Warning,
    Information,
};

struct MessageBoxButton {
    int32_t     answer;  // what ShowMessageBox returns when this button is pressed
    const char* label;
    bool        returnDefault = false;  // chosen by the Return key
    bool        escapeDefault = false;  // chosen by the Escape key
};

struct MessageBoxRequest {
    const char*             title = "";
    const char*             text = "";
    MessageBoxIcon          icon = MessageBoxIcon::Information;
    const MessageBoxButton* buttons = nullptr;
    uint32_t                buttonCount = 0;
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Reference-counted start and stop of the backend's video service.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Name of the backend's driver in use (for example "x11", "dummy").
    virtual const char* GetDriverName() const = 0;
    // Why the backend's last call failed (for example that a driver is not
    // available); empty when it gives no reason.
    virtual const char* GetErrorText() const = 0;

    virtual int32_t GetMonitorCount() = 0;
    virtual bool GetMonitorRect(int32_t index, Rect* out) = 0;
    // Bounding rectangle of every monitor.
    virtual Rect GetVirtualScreen() = 0;

    // A hidden, bordered window of 1 by 1 pixels; icons are backend images or null.
    virtual WindowHandle CreateWindow(const char* title, void* largeIcon, void* smallIcon) = 0;
    virtual void DestroyWindow(WindowHandle window) = 0;
    virtual void SetBordered(WindowHandle window, bool bordered) = 0;
    // Frame sizes around the client area (left, top, right, bottom) for a
    // bordered window; zero when the backend cannot tell.
    virtual void GetFrameSize(WindowHandle window, int32_t* left, int32_t* top, int32_t* right,
                              int32_t* bottom) = 0;
    // Places the outer window rectangle; size is the client size.
    virtual void SetPlacement(WindowHandle window, int32_t x, int32_t y, int32_t clientW, int32_t clientH) = 0;
    virtual void Show(WindowHandle window) = 0;
    virtual void Activate(WindowHandle window) = 0;
    virtual bool GetWindowRect(WindowHandle window, Rect* outer) = 0;
    virtual bool GetClientOrigin(WindowHandle window, int32_t* x, int32_t* y) = 0;
    virtual bool IsShown(WindowHandle window) = 0;
    virtual bool IsBordered(WindowHandle window) = 0;
    // Shows an image in the window's client area, stretched to it when the
    // sizes differ: width x height pixels of 32 bits (bytes blue, green,
    // red, then alpha or unused, which is not shown), rows pitch bytes
    // apart. False, with the reason in GetErrorText, when the window cannot
    // show it (no window, the video service not started, a bad image).
    virtual bool PresentPixels(WindowHandle window, const void* pixels, uint32_t width, uint32_t height,
                               uint32_t pitch) = 0;

    // Next pending event; false when the queue is empty.
    virtual bool PollEvent(WindowEvent* out) = 0;
    // Whether a quit or window-close event waits in the queue (left there
    // for PollEvent). Called on the thread that polls events.
    virtual bool IsQuitPending() { return false; }

    virtual void ShowCursor(bool show) = 0;
    virtual bool IsCursorShown() = 0;
    // Confines the cursor to a rectangle in screen coordinates, or frees it (null).
    virtual void ClipCursor(WindowHandle window, const Rect* screenRect) = 0;
    virtual bool GetCursorScreenPos(int32_t* x, int32_t* y) = 0;
    virtual void SetCursorScreenPos(int32_t x, int32_t y) = 0;

    // Screen saver and display power saving, for this process only.
    virtual bool IsScreenSaverEnabled() = 0;
    virtual void SetScreenSaverEnabled(bool enabled) = 0;

    // A modal message box that waits for an answer; it needs no started
    // video service. The pressed button's answer, kMessageBoxClosed when the
    // box was closed without one, kMessageBoxAbandoned when the abandon
    // check said to stop waiting (the box is gone then), or -1 when it
    // cannot be shown.
    virtual int32_t ShowMessageBox(const MessageBoxRequest& request) = 0;
};

// The backend chosen at start-up (the SDL one).
WindowSystem& GetWindowSystem();

// Results of ShowMessageBox besides the buttons' answers (which are >= 0).
constexpr int32_t kMessageBoxNotShown = -1;
constexpr int32_t kMessageBoxClosed = -2;
constexpr int32_t kMessageBoxAbandoned = -3;

// While a message box waits for its answer, this check is asked a few dozen
// times a second; when it answers true the box is taken down and
// ShowMessageBox answers kMessageBoxAbandoned (a quit signal came). Null:
// wait for the answer.
using MessageBoxAbandonCheck = bool (*)();
void SetMessageBoxAbandonCheck(MessageBoxAbandonCheck check);
MessageBoxAbandonCheck GetMessageBoxAbandonCheck();

// A program whose entry can act as the message-box helper (see
// MessageBoxHelper.h) says so at its start: its message boxes are then
// shown by a copy of the program started for each box, in a process group
// of its own that ends with the program, even when the program is killed.
// Without it a box is shown in the program's own process.
void EnableMessageBoxHelper();
bool IsMessageBoxHelperEnabled();

// Whether someone can answer on a desktop: a display is named (DISPLAY or
// WAYLAND_DISPLAY), the video driver is not a headless one (dummy,
// offscreen) and the process does not run under CI.
bool HasInteractiveDesktop();

// Whether the game pads deliver input (switched by the window layer when the
// application gains or loses activation).
void SetPadInputEnabled(bool enabled);
bool IsPadInputEnabled();

}  // namespace platform
