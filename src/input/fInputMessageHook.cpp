// The input system's window-message hook: window mouse records, the
// keyboard's and mouse's events, focus and typed text.
#include "input/DISystem.h"

using namespace platform::input;

namespace {

constexpr uint32_t kWM_SETCURSOR = 0x0020;

// This is the hook set by fInputSetNextHook. Messages not consumed here go on to it, and with no
// hook set they count as unhandled.
fWin32MessageHook g_nextHook = nullptr;

// This is a range test, so every message numbered from mouse move to wheel counts, including the
// double-click ones.
bool IsMouseMessage(uint32_t message) { return message >= kWM_MOUSEMOVE && message <= kWM_MOUSEWHEEL; }

// Bits of the three buttons in a mouse message's key state.
constexpr uint32_t kButtonBits = kMK_LBUTTON | kMK_RBUTTON | kMK_MBUTTON;

// Both halves are sign-extended through int16_t. A coordinate left of or above the window, such as
// a low word of 0xFFFF, reads as -1 rather than 65535.
int32_t LowWord(intptr_t l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF); }
int32_t HighWord(intptr_t l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

// The typed code of a window key or character message; 0 for none.
uint32_t TextCode(InputBackend* backend, uint32_t message, uintptr_t wParam) {
    switch (message) {
    // A key press is mapped through the keyboard's text control codes. A key release yields only
    // the shift, control or alt release code, each from two scan codes, and any other release
    // gives 0.
    case kWM_KEYDOWN: return backend ? fDIKeyboard::TextControlCode(backend->ScanCodeOfKey(wParam)) : 0;
    case kWM_KEYUP:
        switch (backend ? backend->ScanCodeOfKey(wParam) : 0) {
        case 0x2A:
        case 0x36: return kTextShiftUp;
        case 0x1D:
        case 0x9D: return kTextControlUp;
        case 0x38:
        case 0xB8: return kTextAltUp;
        default: return 0;
        }
    case kWM_CHAR:
        switch (wParam) {
        case 8:
        case 9:
        case 10:
        case 13:
        case 27: return 0;  // typed as control codes by their key messages
        default: return static_cast<uint32_t>(wParam);
        }
    default: return 0;
    }
}

}  // namespace

void fInputSetNextHook(fWin32MessageHook hook) { g_nextHook = hook; }

// Returns true when the message was consumed and *result is set. The running DISystem sees the
// message first and passes on what it leaves. Any other kind of system, or none at all, passes
// every message straight to the next hook.
bool fInputMessageHook(intptr_t* result, fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (auto* system = dynamic_cast<DISystem*>(fInputSystem::Get()))
        if (system->OnMessage(result, message, wParam, lParam)) return true;
    return g_nextHook ? g_nextHook(result, window, message, wParam, lParam) : false;
}

uint32_t DISystem::EventTime() {
    uint32_t time = 0;
    // Prefers the time the backend reports for the message being dispatched. Without one, it uses
    // the backend's current ticks, and with no backend the time is 0.
    if (m_backend && m_backend->GetEventTime(fWin32Utils::GetCurrentNativeEvent(), &time)) return time;
    return m_backend ? m_backend->GetTicks() : 0;
}

void DISystem::RecordMouse(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time) {
    if (!m_mouse || !m_backend) return;
    const int32_t x = LowWord(lParam), y = HighWord(lParam);
    auto record = [&](uint32_t offset, int32_t data) {
        m_mouse->RecordEvent(offset, static_cast<uint32_t>(data), time, m_backend->NextSequence());
    };
    switch (message) {
    case kWM_MOUSEMOVE: {
        int32_t dx = 0, dy = 0;
        // The backend's raw motion is used when it has some for this message. Otherwise the move
        // is the difference from the last recorded position, and with no earlier position nothing
        // is recorded.
        if (!m_backend->GetMouseMotion(fWin32Utils::GetCurrentNativeEvent(), &dx, &dy) && m_havePosition) {
            dx = x - m_lastX;
            dy = y - m_lastY;
        }
        // An axis that did not move gets no event, so dx 3 with dy 0 records X only.
        if (dx) record(kMouseOffsetX, dx);
        if (dy) record(kMouseOffsetY, dy);
        break;
    }
    case kWM_LBUTTONDOWN:
    // A double click is recorded as another press of that button.
    case kWM_LBUTTONDBLCLK: record(kMouseOffsetButton0, kPressedData); break;
    case kWM_LBUTTONUP: record(kMouseOffsetButton0, 0); break;
    case kWM_RBUTTONDOWN:
    case kWM_RBUTTONDBLCLK: record(kMouseOffsetButton0 + 1, kPressedData); break;
    case kWM_RBUTTONUP: record(kMouseOffsetButton0 + 1, 0); break;
    case kWM_MBUTTONDOWN:
    case kWM_MBUTTONDBLCLK: record(kMouseOffsetButton0 + 2, kPressedData); break;
    case kWM_MBUTTONUP: record(kMouseOffsetButton0 + 2, 0); break;
    case kWM_MOUSEWHEEL: record(kMouseOffsetWheel, HighWord(static_cast<intptr_t>(wParam))); break;
    default: break;
    }
    if (message != kWM_MOUSEWHEEL) {  // the wheel's position is not the pointer's move
        m_lastX = x;
        m_lastY = y;
        m_havePosition = true;
    }
}

bool DISystem::OnMessage(intptr_t* result, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // The keyboard's events: key changes, repeats dropped.
    if (message == kWM_KEYDOWN || message == kWM_KEYUP || message == kWM_SYSKEYDOWN || message == kWM_SYSKEYUP) {
        const bool down = message == kWM_KEYDOWN || message == kWM_SYSKEYDOWN;
        // Bit 30 marks a key that was already down, so auto-repeat adds no press. A release is
        // never treated as a repeat.
        const bool repeat = down && (static_cast<uint32_t>(lParam) & (1u << 30)) != 0;
        const uint32_t scan = m_backend ? m_backend->ScanCodeOfKey(static_cast<uint32_t>(wParam)) : 0;
        // Keys the backend maps to scan code 0 are not recorded.
        if (m_keyboard && scan && !repeat) m_keyboard->RecordKey(scan, down, EventTime(), m_backend->NextSequence());
    }

    if (IsMouseMessage(message)) {
        // Device events are recorded whether or not window records are being accepted.
        RecordMouse(message, wParam, lParam, EventTime());
        if (IsAcceptingMessages()) {
            const uint32_t keys = static_cast<uint32_t>(wParam) & kButtonBits;
            const int32_t x = LowWord(lParam), y = HighWord(lParam);
            if (m_mouseLeft) {
                // Buttons let go of outside the window end before the move.
                m_mouseLeft = false;
                // These are the buttons that were held at the leave but are not held now. Each is
                // queued as a release with the current key state and position, in left, middle,
                // right order.
                const uint32_t released = m_buttonsAtLeave & ~keys;
                if (released & kMK_LBUTTON) QueueMouseRecord(kWM_LBUTTONUP, keys, x, y, 0.0f);
                if (released & kMK_MBUTTON) QueueMouseRecord(kWM_MBUTTONUP, keys, x, y, 0.0f);
                if (released & kMK_RBUTTON) QueueMouseRecord(kWM_RBUTTONUP, keys, x, y, 0.0f);
            }
            // The wheel message's position is already in client terms.
            const float wheel =
                message == kWM_MOUSEWHEEL ? HighWord(static_cast<intptr_t>(wParam)) * 0.008333334f : 0.0f;
            QueueMouseRecord(message, static_cast<uint32_t>(wParam), x, y, wheel);
        }
        // This is updated even while not accepting, so a later leave captures the buttons held at
        // that moment.
        m_mouseKeys = static_cast<uint32_t>(wParam) & kButtonBits;
        if (m_windowMouse) m_windowMouse->OnMessage(message, wParam, lParam);
    } else if (message == kWM_MOUSELEAVE && IsAcceptingMessages()) {
        // The leave arms the release records above for the next mouse message.
        m_mouseLeft = true;
        m_buttonsAtLeave = m_mouseKeys;
    }

    // Focus.
    if (message == kWM_SETFOCUS || message == kWM_SETCURSOR) {
        if (message == kWM_SETFOCUS) m_foreground = true;
        // When focus tracking is off, a set-cursor message requests acquisition just as focus
        // does. Only focus sets m_foreground.
        if (!m_settings.focusTracking) SetAcquireWanted(true);
    } else if (message == kWM_KILLFOCUS) {
        m_foreground = false;
        // Losing focus always withdraws the request, whatever the settings.
        SetAcquireWanted(false);
    }

    // Typed text.
    uint32_t code = TextCode(m_backend, message, wParam);
    // Text is consumed only when it comes from messages and a keyboard exists. Otherwise the
    // message goes to the next hook with *result untouched.
    if (code && m_settings.textFromMessages && m_keyboard) {
        if (message != kWM_CHAR) {
            m_keyboard->AddChar(code);  // a text control code
        } else if (code > 0xFFFF) {
            // Returning false here hands the message to the next hook.
            if (code > 0x10FFFF) return false;  // no character
            code -= 0x10000;
            m_keyboard->AddChar(0xD800 + (code >> 10));
            m_keyboard->AddChar(0xDC00 + (code & 0x3FF));
        } else {
            m_keyboard->AddChar(code);
        }
        *result = 0;
        return true;
    }
    return false;
}
