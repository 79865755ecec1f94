// The main window, its window procedure and the message pump.
#include "core/win/fWin32Utils.h"

#include "core/debug/fReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Rect;
using platform::WindowEvent;
using platform::WindowEventType;

namespace {

// Everything the window layer keeps between calls. There is one instance because createdCount lets
// only one main window exist at a time.
struct WindowState {
    fWindowHandle     window = nullptr;
    fWindowHandle     topLevel = nullptr;
    fWindowHandle     parent = nullptr;
    fWin32MessageHook hook = nullptr;
    bool              hasFocus = false;
    // The cursor visibility the program asked for, applied to the system only while the window has
    // focus.
    bool              cursorWanted = true;
    bool              pumpEnabled = false;
    bool              quitRequested = false;
    // The area of the monitor chosen at creation, with a non-negative size. Windows are centred on
    // it, and a fullscreen window clips to it on resize.
    Rect              monitor;
    uint32_t          createdCount = 0;
    // After FindMonitor, this is the matched index, or the number of readable monitors when the
    // index was not found.
    int32_t           monitorCounter = 0;
    bool              screenSaverSaved = false;
    bool              screenSaverWasEnabled = false;
    bool              clipped = false;
    bool              popup = false;
    Rect              clip;
    int               instanceLock = -1;
    // The backend's native event while PumpMessages dispatches it, otherwise null.
    const void*       currentNative = nullptr;
};

WindowState g_state;
// Holds the size and mode last applied by SetWindowMode; the message handlers read fullscreen from
// it.
fWin32WindowDesc g_desc;

platform::WindowSystem& System() { return platform::GetWindowSystem(); }

// The report dialog's message box: the window service's, with the dialog's
// buttons.
int32_t ShowReportMessageBox(const ReportDialogRequest& request) {
    platform::MessageBoxButton buttons[3];
    uint32_t count = 0;
    // A button is marked default when it gives the request's default answer, and the Cancel button
    // is marked as the cancel choice.
    auto add = [&](int32_t answer, const char* label) {
        buttons[count++] = platform::MessageBoxButton{answer, label, answer == request.defaultAnswer,
                                                      answer == kReportAnswerCancel};
    };
    switch (request.buttons) {
    case kReportButtonsOkCancel:
        add(kReportAnswerOk, "OK");
        add(kReportAnswerCancel, "Cancel");
        break;
    case kReportButtonsAbortRetryIgnore:
        add(kReportAnswerAbort, "Abort");
        add(kReportAnswerRetry, "Retry");
        add(kReportAnswerIgnore, "Ignore");
        break;
    default:
        add(kReportAnswerOk, "OK");
        break;
    }
    platform::MessageBoxRequest box;
    box.title = request.title;
    box.text = request.text;
    // Any icon other than error or exclamation is shown as information.
    box.icon = request.icon == kReportIconError         ? platform::MessageBoxIcon::Error
               : request.icon == kReportIconExclamation ? platform::MessageBoxIcon::Warning
                                                        : platform::MessageBoxIcon::Information;
    box.buttons = buttons;
    box.buttonCount = count;
    return platform::GetWindowSystem().ShowMessageBox(box);
}

// The report dialog sees the window through these from the program's start;
// a program that does not link the window utilities has no window.
const ReportDialogWindow kReportWindow{&fWin32Utils::IsFullscreen, &fWin32Utils::HasFocus,
                                       &fWin32Utils::GetCursorWish, &fWin32Utils::ShowMouseCursor,
                                       &ShowReportMessageBox};
// Its initialiser calls InstallReportDialogWindow during this file's dynamic initialisation, so no
// start-up call is needed.
[[maybe_unused]] const bool g_reportWindowSet = (fWin32Utils::InstallReportDialogWindow(), true);

// The rectangle is stored so GetCursorClip can report it and ReleaseClip knows there is something
// to release.
void ClipTo(const Rect& r) {
    g_state.clipped = true;
    g_state.clip = r;
    System().ClipCursor(g_state.window, &r);
}

void ReleaseClip() {
    if (!g_state.clipped) return;
    g_state.clipped = false;
    g_state.clip = Rect{};
    System().ClipCursor(g_state.window, nullptr);
}

void ClipToWindow() {
    Rect r;
    if (System().GetWindowRect(g_state.window, &r)) ClipTo(r);
}

// Takes the single-instance lock for a title; false when another holder has it.
bool TakeInstanceLock(const char* title) {
    char path[512];
    fWin32Utils::GetInstanceLockPath(title, path, sizeof path);
    // O_NOFOLLOW makes the open fail on a symbolic link at the lock path, and O_CLOEXEC keeps
    // child processes from inheriting the descriptor.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;  // nowhere to keep the lock: do not refuse to run
    // A non-blocking exclusive flock fails at once when another open file holds it. The lock lasts
    // as long as the descriptor stays open, so the descriptor is kept in g_state.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    g_state.instanceLock = fd;
    return true;
}

void ReleaseInstanceLock() {
    if (g_state.instanceLock < 0) return;
    flock(g_state.instanceLock, LOCK_UN);
    close(g_state.instanceLock);
    g_state.instanceLock = -1;
}

void FindMonitor(int32_t index) {
    // Only monitors whose rectangle can be read are counted, so index 1 means the second readable
    // monitor. When no match is found, the previous monitor rectangle stays.
    g_state.monitorCounter = 0;
    int32_t count = System().GetMonitorCount();
    for (int32_t i = 0; i < count; ++i) {
        Rect r;
        if (!System().GetMonitorRect(i, &r)) continue;
        if (g_state.monitorCounter == index) {
            g_state.monitor = Rect{r.x, r.y, std::abs(r.w), std::abs(r.h)};
            return;
        }
        ++g_state.monitorCounter;
    }
}

intptr_t PackPoint(int32_t x, int32_t y) {
    // x goes to the low 16 bits and y to the high 16, each truncated. For example, (640, 480)
    // gives 0x01E00280, and x = -1 gives 0xFFFF in the low half.
    return static_cast<intptr_t>((static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16));
}

uintptr_t MouseKeys(uint32_t buttons) {
    uintptr_t w = 0;
    if (buttons & platform::kButtonLeft) w |= kMK_LBUTTON;
    if (buttons & platform::kButtonRight) w |= kMK_RBUTTON;
    if (buttons & platform::kButtonMiddle) w |= kMK_MBUTTON;
    return w;
}

void Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    fWin32Utils::WindowProc(g_state.window, message, wParam, lParam);
}

// Turns one backend event into the window messages it stands for.
void DispatchEvent(const WindowEvent& e) {
    switch (e.type) {
    case WindowEventType::Close: Send(kWM_CLOSE, 0, 0); break;
    case WindowEventType::Quit: Send(kWM_QUIT, 0, 0); break;
    case WindowEventType::FocusGained:
        Send(kWM_ACTIVATEAPP, 1, 0);
        Send(kWM_SETFOCUS, 0, 0);
        break;
    case WindowEventType::FocusLost:
        Send(kWM_ACTIVATEAPP, 0, 0);
        Send(kWM_KILLFOCUS, 0, 0);
        break;
    case WindowEventType::Resized: Send(kWM_SIZE, 0, PackPoint(e.w, e.h)); break;
    case WindowEventType::MouseMove: Send(kWM_MOUSEMOVE, MouseKeys(e.buttons), PackPoint(e.x, e.y)); break;
    case WindowEventType::MouseButton: {
        // Backend button 1 is left, 2 is middle and 3 is right; other buttons produce no message.
        uint32_t base = e.button == 1 ? kWM_LBUTTONDOWN : e.button == 3 ? kWM_RBUTTONDOWN
                      : e.button == 2 ? kWM_MBUTTONDOWN : 0u;
        if (!base) break;
        // The release message is the down message plus 1 and the double-click message is the down
        // message plus 2. A press with a click count of 2 gives the double-click message.
        uint32_t message = !e.down ? base + 1 : (e.clicks == 2 ? base + 2 : base);
        Send(message, MouseKeys(e.buttons), PackPoint(e.x, e.y));
        break;
    }
    case WindowEventType::MouseWheel: {
        // The wheel amount times 120 goes to the high 16 bits as a 16-bit value, so -1 gives
        // 0xFF88. The button flags stay in the low bits.
        uintptr_t w = MouseKeys(e.buttons) | (static_cast<uintptr_t>(static_cast<uint16_t>(e.wheel * 120)) << 16);
        Send(kWM_MOUSEWHEEL, w, PackPoint(e.x, e.y));
        break;
    }
    case WindowEventType::Key: {
        bool alt = (e.modifiers & platform::kModAlt) != 0;
        // With Alt held, the system-key messages are sent instead of the plain key messages.
        uint32_t message = e.down ? (alt ? kWM_SYSKEYDOWN : kWM_KEYDOWN) : (alt ? kWM_SYSKEYUP : kWM_KEYUP);
        Send(message, e.scancode, MakeKeyLParam(e.scancode, e.down, e.repeat, alt));
        break;
    }
    case WindowEventType::Text: Send(kWM_CHAR, e.codepoint, 1); break;
    case WindowEventType::MouseLeave: Send(kWM_MOUSELEAVE, 0, 0); break;
    case WindowEventType::None: break;
    }
}

}  // namespace

intptr_t MakeKeyLParam(uint32_t scancode, bool down, bool repeat, bool alt) {
    // Bits 0-15 hold a count of 1 and bits 16-23 the scan code. Bit 29 marks Alt, bit 30 is set on
    // a repeat or a release, and bit 31 only on a release. Scan code 0x1E gives 0x001E0001 when
    // pressed and 0xC01E0001 when released.
    uint32_t l = 1 | ((scancode & 0xFF) << 16);
    if (alt) l |= 1u << 29;
    if (repeat || !down) l |= 1u << 30;
    if (!down) l |= 1u << 31;
    return static_cast<intptr_t>(l);
}

namespace fWin32Utils {

void GetInstanceLockPath(const char* title, char* out, uint32_t outSize) {
    if (!out || outSize == 0) return;
    // XDG_RUNTIME_DIR is used only when it is an absolute path. Otherwise a per-user directory
    // under /tmp is made, and its mkdir result is ignored so an existing directory is reused.
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    char fallback[64];
    if (!dir || dir[0] != '/') {
        std::snprintf(fallback, sizeof fallback, "/tmp/fWin32Utils-%u", static_cast<unsigned>(getuid()));
        mkdir(fallback, 0700);
        dir = fallback;
    }
    // The title in a form that is safe as a file name, plus a hash of it all.
    char safe[48];
    uint32_t n = 0, hash = 5381;
    for (const char* p = title ? title : ""; *p; ++p) {
        // The hash runs over every character, including those past the 47 kept in safe, each one
        // sign-extended first. Titles with the same safe form, such as "a b" and "a.b", still
        // differ by hash.
        hash = hash * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        if (n + 1 < sizeof safe)
            safe[n++] = ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) ? *p : '_';
    }
    safe[n] = '\0';
    // For the title "My Game" the name is fWin32Utils-My_Game- followed by eight hex digits of the
    // hash and .lock. snprintf truncates the path to outSize.
    std::snprintf(out, outSize, "%s/fWin32Utils-%s-%08x.lock", dir, safe, hash);
}

bool CreateMainWindow(const char* title, fIconHandle largeIcon, fIconHandle smallIcon, bool singleInstance,
                      int32_t monitorIndex, fWindowHandle parent, bool pumpMessages) {
    // Only one main window may exist at a time, so a second call before DestroyMainWindow fails.
    if (g_state.createdCount != 0) return false;
    // The lock is taken first and released on every later failure path, so a failed creation does
    // not keep other instances out.
    if (singleInstance && !TakeInstanceLock(title)) return false;

    g_state.window = nullptr;
    g_state.topLevel = nullptr;
    g_state.parent = parent;
    g_state.hook = nullptr;
    g_state.cursorWanted = true;
    g_state.quitRequested = false;
    g_state.hasFocus = false;
    g_state.pumpEnabled = pumpMessages;
    g_state.clipped = false;
    g_state.popup = false;

    if (!System().Start()) {
        ReleaseInstanceLock();
        return false;
    }
    // The monitor is chosen before the window exists; SetWindowMode centres the window on it
    // later.
    FindMonitor(monitorIndex);
    fWindowHandle window = System().CreateWindow(title, largeIcon, smallIcon);
    if (!window) {
        System().Stop();
        ReleaseInstanceLock();
        return false;
    }
    g_state.window = window;
    g_state.topLevel = parent ? parent : window;

    // Keep the screen saver and display power saving off while the window
    // exists; only this process's inhibition is touched.
    g_state.screenSaverWasEnabled = System().IsScreenSaverEnabled();
    g_state.screenSaverSaved = true;
    System().SetScreenSaverEnabled(false);

    g_state.createdCount = 1;
    return true;
}

void DestroyMainWindow() {
    // In fullscreen mode the clip is released even when no window exists.
    if (g_desc.fullscreen) ReleaseClip();
    if (!g_state.window) return;
    ReleaseClip();
    System().DestroyWindow(g_state.window);
    g_state.window = nullptr;
    g_state.topLevel = nullptr;
    g_state.hasFocus = false;
    if (g_state.screenSaverSaved) {
        System().SetScreenSaverEnabled(g_state.screenSaverWasEnabled);
        g_state.screenSaverSaved = false;
    }
    // Teardown runs in the reverse order of CreateMainWindow: window, screen saver, window system,
    // instance lock.
    System().Stop();
    ReleaseInstanceLock();
    g_state.createdCount = 0;
}

void RecreateWindow(fWin32WindowDesc* desc) {
    if (!desc) return;
    // Pumping is always turned on here, and desc->created records whether the window came back.
    bool ok = CreateMainWindow(desc->title, desc->largeIcon, desc->smallIcon, desc->singleInstance,
                               desc->monitorIndex, desc->parent, true);
    if (ok) SetWindowMode(desc->width, desc->height, desc->fullscreen, desc->redraw);
    desc->created = ok;
}

void SetWindowMode(uint32_t width, uint32_t height, bool fullscreen, bool redraw) {
    if (!g_state.window) return;
    // A fullscreen window is borderless. A windowed size larger than the virtual screen also
    // becomes borderless fullscreen at the screen size, so 2560x1440 on a 1920x1080 screen gives
    // 1920x1080.
    bool popup = fullscreen;
    if (!fullscreen) {
        // A screen of unknown size (no monitor reported) limits nothing.
        Rect screen = System().GetVirtualScreen();
        if (screen.w > 0 && screen.h > 0 &&
            (width > static_cast<uint32_t>(screen.w) || height > static_cast<uint32_t>(screen.h))) {
            popup = true;
            fullscreen = true;
            width = static_cast<uint32_t>(screen.w);
            height = static_cast<uint32_t>(screen.h);
        }
    }
    g_desc.width = width;
    g_desc.height = height;
    g_desc.fullscreen = fullscreen;
    g_desc.redraw = redraw;

    g_state.popup = popup;
    System().SetBordered(g_state.window, !popup);
    // Computed in 64 bits, so that a large unsigned width gives a negative offset instead of
    // wrapping.
    int64_t outerW = width, outerH = height;
    if (!popup) {
        int32_t l, t, r, b;
        System().GetFrameSize(g_state.window, &l, &t, &r, &b);
        outerW += l + r;
        outerH += t + b;
    }
    const Rect& m = g_state.monitor;
    // The outer size, frame included, is centred on the monitor. A 1280x720 client with frame 1,
    // 30, 1, 1 on a 1920x1080 monitor at 0,0 gives an outer size of 1282x751 and a position of
    // 319, 164.
    int32_t x = static_cast<int32_t>(m.x + (m.w - outerW) / 2);
    int32_t y = static_cast<int32_t>(m.y + (m.h - outerH) / 2);
    System().SetPlacement(g_state.window, x, y, static_cast<int32_t>(width), static_cast<int32_t>(height));
    // Without redraw the placement is applied but the window is not shown.
    if (redraw) System().Show(g_state.window);
}

void PumpMessages() {
    if (!g_state.pumpEnabled) return;
    WindowEvent e;
    // Every pending event is drained before returning, so one call per frame handles the whole
    // queue.
    while (System().PollEvent(&e)) {
        g_state.currentNative = e.native;
        DispatchEvent(e);
        g_state.currentNative = nullptr;
    }
    sched_yield();
}

const void* GetCurrentNativeEvent() { return g_state.currentNative; }

intptr_t WindowProc(fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (g_state.hook) {
        // A hook that handles the message returns true, and its result is returned as is. result
        // starts as lParam, which is what the caller gets if the hook leaves it unchanged.
        intptr_t result = lParam;
        if (g_state.hook(&result, window, message, wParam, lParam)) return result;
    }
    switch (message) {
    case kWM_SIZE:
        if (g_desc.fullscreen) ClipTo(g_state.monitor);
        return 0;
    case kWM_SETFOCUS:
        g_state.hasFocus = true;
        // Re-applies the stored cursor wish, which ShowMouseCursor could not apply while the
        // window lacked focus.
        ShowMouseCursor(g_state.cursorWanted);
        return 0;
    case kWM_KILLFOCUS:
        g_state.hasFocus = false;
        if (g_desc.fullscreen) ReleaseClip();
        return 0;
    case kWM_CLOSE:
    case kWM_QUIT:
        // The window stays; the frame loop ends and the application's
        // Shutdown destroys it.
        g_state.quitRequested = true;
        if (g_desc.fullscreen) ReleaseClip();
        return 0;
    case kWM_ACTIVATEAPP:
        // wParam 1 means the application became active and 0 that it lost activation; pad input
        // follows it.
        if (wParam == 1) {
            platform::SetPadInputEnabled(true);
            if (g_desc.fullscreen) ClipToWindow();
        } else {
            platform::SetPadInputEnabled(false);
            g_state.hasFocus = false;
            if (g_desc.fullscreen) ReleaseClip();
        }
        return 0;
    case kWM_SYSCOMMAND:
        return 0;  // no system menu: Alt never opens one, other commands have nothing to do
    case kWM_MOUSEMOVE:
        // An embedded window that the pointer crosses without focus activates itself and turns pad
        // input back on.
        if (g_state.parent && !g_state.hasFocus && g_state.window) {
            System().Activate(g_state.window);
            platform::SetPadInputEnabled(true);
        }
        return 0;
    case kWM_ENTERMENULOOP:
        if (g_desc.fullscreen) ReleaseClip();
        return 0;
    case kWM_EXITMENULOOP:
        if (g_desc.fullscreen) ClipToWindow();
        return 0;
    default:
        return 0;
    }
}

void InstallReportDialogWindow() { SetReportDialogWindow(&kReportWindow); }

void SetMessageHook(fWin32MessageHook hook) { g_state.hook = hook; }
fWin32MessageHook GetMessageHook() { return g_state.hook; }

void ShowMouseCursor(bool show) {
    g_state.cursorWanted = show;
    // Without focus only the wish is stored, and kWM_SETFOCUS applies it later.
    if (g_state.hasFocus) System().ShowCursor(show);
}

bool GetCursorWish() { return g_state.cursorWanted; }

// A fixed 500 ms, not read from the system.
uint32_t GetDoubleClickTime() { return 500; }

void SetCursorClientPos(int32_t x, int32_t y) {
    int32_t ox, oy;
    // Without a known client origin, the cursor is not moved.
    if (!System().GetClientOrigin(g_state.window, &ox, &oy)) return;
    System().SetCursorScreenPos(ox + x, oy + y);
}

void GetCursorClientPos(int32_t* x, int32_t* y) {
    int32_t sx = 0, sy = 0, ox = 0, oy = 0;
    System().GetCursorScreenPos(&sx, &sy);
    System().GetClientOrigin(g_state.window, &ox, &oy);
    if (x) *x = sx - ox;
    if (y) *y = sy - oy;
}

bool GetCursorClip(platform::Rect* out) {
    if (out) *out = g_state.clip;
    return g_state.clipped;
}

fWindowHandle GetMainWindow() { return g_state.window; }
fWindowHandle GetTopLevelWindow() { return g_state.topLevel; }
fWindowHandle GetParentWindow() { return g_state.parent; }
bool HasFocus() { return g_state.hasFocus; }
bool IsQuitRequested() { return g_state.quitRequested; }
bool IsPumpEnabled() { return g_state.pumpEnabled; }
uint32_t GetCreatedCount() { return g_state.createdCount; }
bool IsFullscreen() { return g_desc.fullscreen; }
// Returns false when there is no window, even if the last mode was borderless.
bool IsPopupStyle() { return g_state.window && g_state.popup; }
platform::Rect GetMonitorRect() { return g_state.monitor; }
fWin32WindowDesc& GetWindowDesc() { return g_desc; }

}  // namespace fWin32Utils
