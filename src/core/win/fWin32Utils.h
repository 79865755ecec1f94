// The kit's window layer: one main window, its window procedure and modes
// (windowed, or a borderless full-screen popup centred on a monitor), the
// message pump, the mouse cursor's visibility and clipping, and the message
// hook through which the input system sees every window message first.
// All state is process-global and belongs to the main thread.
//
// Window messages keep the numbers of the messages they stand for on the
// desktop platform the kit was first written for; the backend's events are
// translated into them before the window procedure runs.
#pragma once
#include <cstdint>

#include "platform/window/Window.h"

using fWindowHandle = platform::WindowHandle;
using fIconHandle = void*;  // a backend image (an SDL surface), or null

// Window messages.
enum : uint32_t {
    kWM_SIZE = 0x0005,           // lParam: client width | height << 16
    kWM_SETFOCUS = 0x0007,
    kWM_KILLFOCUS = 0x0008,
    kWM_CLOSE = 0x0010,
    kWM_QUIT = 0x0012,
    kWM_ACTIVATEAPP = 0x001C,    // wParam: 1 activated, 0 deactivated
    kWM_KEYDOWN = 0x0100,        // wParam: scancode; lParam: see MakeKeyLParam
    kWM_KEYUP = 0x0101,
    kWM_CHAR = 0x0102,           // wParam: Unicode code point
    kWM_SYSKEYDOWN = 0x0104,     // a key pressed with Alt held (or Alt itself)
    kWM_SYSKEYUP = 0x0105,
    kWM_SYSCOMMAND = 0x0112,     // wParam: command (kSC_KEYMENU ...)
    kWM_MOUSEMOVE = 0x0200,      // wParam: kMK_ button bits; lParam: x | y << 16 (client, signed 16-bit)
    kWM_LBUTTONDOWN = 0x0201,
    kWM_LBUTTONUP = 0x0202,
    kWM_LBUTTONDBLCLK = 0x0203,
    kWM_RBUTTONDOWN = 0x0204,
    kWM_RBUTTONUP = 0x0205,
    kWM_RBUTTONDBLCLK = 0x0206,
    kWM_MBUTTONDOWN = 0x0207,
    kWM_MBUTTONUP = 0x0208,
    kWM_MBUTTONDBLCLK = 0x0209,
    kWM_MOUSEWHEEL = 0x020A,     // wParam: kMK_ bits | (wheel steps x 120) << 16; lParam: client x | y << 16
    kWM_ENTERMENULOOP = 0x0211,
    kWM_MOUSELEAVE = 0x02A3,     // the pointer left the client area
    kWM_EXITMENULOOP = 0x0212,
};
enum : uint32_t { kSC_KEYMENU = 0xF100 };
enum : uint32_t { kMK_LBUTTON = 0x01, kMK_RBUTTON = 0x02, kMK_SHIFT = 0x04, kMK_CONTROL = 0x08, kMK_MBUTTON = 0x10 };

// Key message lParam: repeat count 1 in bits 0-15, bit 29 Alt held, bit 30
// key was down before, bit 31 key is being released. Bits 16-23 hold the low
// byte of the scancode.
intptr_t MakeKeyLParam(uint32_t scancode, bool down, bool repeat, bool alt);

// Sees every window message before the window procedure. Returning true
// makes the window procedure return *result (which holds lParam on entry)
// and do nothing else.
using fWin32MessageHook = bool (*)(intptr_t* result, fWindowHandle window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

// The window description: the kit's default window set-up.
struct fWin32WindowDesc {
    const char*   title = "CorvaneDevelopmentsApp";
    fIconHandle   largeIcon = nullptr;
    fIconHandle   smallIcon = nullptr;
    uint32_t      width = 800;
    uint32_t      height = 600;
    bool          fullscreen = false;
    bool          singleInstance = false;
    bool          redraw = true;
    bool          created = false;
    int32_t       monitorIndex = 0;
    fWindowHandle parent = nullptr;
};

namespace fWin32Utils {

bool CreateMainWindow(const char* title, fIconHandle largeIcon, fIconHandle smallIcon, bool singleInstance,
                      int32_t monitorIndex, fWindowHandle parent, bool pumpMessages);
void DestroyMainWindow();
void RecreateWindow(fWin32WindowDesc* desc);
void SetWindowMode(uint32_t width, uint32_t height, bool fullscreen, bool redraw);
void PumpMessages();

// The window procedure; the pump sends every translated event through it,
// and callers may send messages of their own.
intptr_t WindowProc(fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The backend's own event record of the message being dispatched by the
// pump (an SDL_Event), null for messages sent directly.
const void* GetCurrentNativeEvent();

void SetMessageHook(fWin32MessageHook hook);
fWin32MessageHook GetMessageHook();

// Gives the report dialog this window's side (full screen, cursor, message
// box). Done when the program starts; a program that does not link these
// utilities reports without a window.
void InstallReportDialogWindow();

void ShowMouseCursor(bool show);
bool GetCursorWish();
void SetCursorClientPos(int32_t x, int32_t y);
void GetCursorClientPos(int32_t* x, int32_t* y);
// The system's double-click time in milliseconds. The window backends
// offer none, so this answers the usual desktop default.
uint32_t GetDoubleClickTime();
// Whether the cursor is clipped by the window layer, and to what (screen).
bool GetCursorClip(platform::Rect* out);

fWindowHandle GetMainWindow();
fWindowHandle GetTopLevelWindow();
fWindowHandle GetParentWindow();
bool HasFocus();
bool IsQuitRequested();
bool IsPumpEnabled();
uint32_t GetCreatedCount();
bool IsFullscreen();
// Whether the main window has the borderless popup style.
bool IsPopupStyle();
// The chosen monitor's rectangle (zero until a monitor was found).
platform::Rect GetMonitorRect();
fWin32WindowDesc& GetWindowDesc();

// Path of the lock file that the single-instance check holds for a title.
void GetInstanceLockPath(const char* title, char* out, uint32_t outSize);

}  // namespace fWin32Utils

// DWORD values of the kit's settings key, kept in a per-user file under the
// XDG config folder.
bool RegistryReadDword(const char* valueName, uint32_t* outValue);
// 0 on success, else an error code (the system's error number).
int32_t RegistryWriteDword(const char* valueName, uint32_t value);

// 3 SSE3, 2 SSE2, 1 SSE, 0 none.
int32_t GetCpuSimdLevel();

// Opens an http or https address, or an existing file, with the desktop's
// opener. Nothing runs a shell. Does nothing without a desktop.
void ShellStartCommand(const char* argument);
// Replaces the launcher (tests record instead of starting anything); null
// restores the desktop opener. Returns the previous launcher.
using ShellLauncher = void (*)(const char* argument);
ShellLauncher SetShellLauncher(ShellLauncher launcher);
// Whether ShellStartCommand accepts the argument.
bool IsShellStartArgumentAllowed(const char* argument);
