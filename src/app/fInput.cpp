#include "app/fInput.h"

using platform::input::Keyboard;

namespace {

fKeyboardInputSystem* g_keyboardSystem = nullptr;
fWin32MessageHook g_savedHook = nullptr;
bool g_hookInstalled = false;

bool InputMessageHook(intptr_t* result, fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (g_keyboardSystem) g_keyboardSystem->OnWindowMessage(message, wParam, lParam);
    return g_savedHook ? g_savedHook(result, window, message, wParam, lParam) : false;
}

bool IsMouseMessage(uint32_t message) {
    return (message >= kWM_MOUSEMOVE && message <= kWM_MBUTTONDBLCLK) || message == kWM_MOUSEWHEEL;
}

// The key a code names on this keyboard, or kInputKeyCount.
uint32_t KeyOf(fInputCode code) {
    const uint32_t instance = fInputCodeInstance(code);
    if ((code & kInputClassMask) != kInputClassKeyboard || fInputCodeSubIndex(code) != 0 ||
        (instance != kInputInstanceAny && instance != kInputInstanceKeyboard))
        return kInputKeyCount;
    const uint32_t key = fInputCodeIndex(code);
    return key < kInputKeyCount ? key : kInputKeyCount;
}

}  // namespace

fKeyboardInputSystem::fKeyboardInputSystem() = default;

fKeyboardInputSystem::~fKeyboardInputSystem() {
    RemoveAllListeners();
    if (g_keyboardSystem == this) g_keyboardSystem = nullptr;
}

bool fKeyboardInputSystem::Initialise() { return ReserveMouseRecords(64); }

float fKeyboardInputSystem::GetValue(fInputCode code) {
    const uint32_t key = KeyOf(code);
    return key < kInputKeyCount && m_keys[key] ? 1.0f : 0.0f;
}

uint32_t fKeyboardInputSystem::GetActiveCodes(fInputCode* codes, float* values, uint32_t max) {
    uint32_t count = 0;
    for (uint32_t key = 0; key < kInputKeyCount && count < max; ++key) {
        if (!m_keys[key]) continue;
        codes[count] = kInputClassKeyboard | (kInputInstanceKeyboard << 20) | key;
        values[count++] = 1.0f;
    }
    return count;
}

void fKeyboardInputSystem::Dispatch(uint32_t key, bool down) {
    if (key < kInputKeyCount) m_keys[key] = down ? 1 : 0;
}

// The key events carry no time: each is evaluated with step 0 and the whole
// frame is left for the held bindings.
float fKeyboardInputSystem::Poll(float frameTime) {
    const uint32_t events = m_keyboard.GetEventCount();
    for (uint32_t i = 0; i < events; ++i) {
        const platform::input::KeyEvent& e = m_keyboard.GetEvent(i);
        Dispatch(fInputCodeIndex(e.code), e.down);
        EvaluateBindings(0.0f);
    }
    // Events beyond the keyboard's list still changed its keys.
    bool changed = false;
    for (uint32_t key = 0; key < kInputKeyCount; ++key) {
        const uint8_t down = m_keyboard.IsDown(kInputClassKeyboard | key) ? 1 : 0;
        changed = changed || down != m_keys[key];
        m_keys[key] = down;
    }
    if (changed || events == 0) EvaluateBindings(0.0f);
    m_keyboard.EndFrame();
    return frameTime;
}

void fKeyboardInputSystem::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case kWM_KEYDOWN:
    case kWM_SYSKEYDOWN:
    case kWM_KEYUP:
    case kWM_SYSKEYUP: {
        const uint32_t code = platform::input::KeyCodeFromScancode(static_cast<uint32_t>(wParam));
        if (code) m_keyboard.Record(code, message == kWM_KEYDOWN || message == kWM_SYSKEYDOWN);
        return;
    }
    case kWM_KILLFOCUS:
        m_keyboard.ReleaseAll();  // key releases will not reach this window
        return;
    case kWM_ACTIVATEAPP:
        if (wParam == 0) m_keyboard.ReleaseAll();
        return;
    default: break;
    }
    if (!IsMouseMessage(message) || !IsAcceptingMessages()) return;
    const auto l = static_cast<uint32_t>(lParam);
    const int32_t x = static_cast<int16_t>(l & 0xFFFF);
    const int32_t y = static_cast<int16_t>(l >> 16);
    const float wheel =
        message == kWM_MOUSEWHEEL ? static_cast<float>(static_cast<int16_t>((wParam >> 16) & 0xFFFF)) / 120.0f : 0.0f;
    QueueMouseRecord(message, static_cast<uint32_t>(wParam), x, y, wheel);
}

// ---------------------------------------------------------------------------

bool fInput::Initialise() {
    if (fInputSystem::Get()) return true;
    if (!g_hookInstalled) {
        g_savedHook = fWin32Utils::GetMessageHook();
        fWin32Utils::SetMessageHook(&InputMessageHook);
        g_hookInstalled = true;
    }
    auto* system = new fKeyboardInputSystem;
    g_keyboardSystem = system;
    fInputSystem::SetInstance(system);
    if (!system->Initialise()) {
        delete system;
        return false;
    }
    return true;
}

void fInput::Shutdown() {
    delete g_keyboardSystem;
    g_keyboardSystem = nullptr;
    if (!g_hookInstalled) return;
    fWin32Utils::SetMessageHook(g_savedHook);
    g_savedHook = nullptr;
    g_hookInstalled = false;
}
