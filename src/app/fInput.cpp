#include "app/fInput.h"

#include <initializer_list>

#include "core/mem/fMemory.h"

using platform::input::Keyboard;

namespace {

fInputSystem* g_input = nullptr;
fWin32MessageHook g_savedHook = nullptr;
bool g_hookInstalled = false;

bool InputMessageHook(intptr_t* result, fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (g_input) g_input->OnWindowMessage(message, wParam, lParam);
    return g_savedHook ? g_savedHook(result, window, message, wParam, lParam) : false;
}

bool IsMouseMessage(uint32_t message) {
    return (message >= kWM_MOUSEMOVE && message <= kWM_MBUTTONDBLCLK) || message == kWM_MOUSEWHEEL;
}

// True when the combination has keys and isDown(code) holds for each.
template <typename IsDown>
bool ComboHeld(const fInputKeyCombo& combo, IsDown isDown) {
    if (combo.count == 0) return false;
    for (uint32_t i = 0; i < combo.count; ++i)
        if (!isDown(combo.codes[i])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

fInputKeyCombo::fInputKeyCombo(uint32_t code1, uint32_t code2, uint32_t code3, uint32_t code4) : codes{}, count(0) {
    for (uint32_t code : {code1, code2, code3, code4})
        if (code) codes[count++] = code;
}

bool fInputKeyCombo::operator==(const fInputKeyCombo& other) const {
    if (count != other.count) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (codes[i] != other.codes[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------

fInputListener::fInputListener() = default;

fInputListener::~fInputListener() { RemoveAllBindings(); }

bool fInputListener::HasBinding(const fInputKeyCombo& combo) const {
    for (const Binding* b = m_bindings; b; b = b->next)
        if (b->combo == combo) return true;
    return false;
}

void fInputListener::AddBinding(const fInputKeyCombo& combo) {
    if (HasBinding(combo)) return;
    if (m_registered && g_input) g_input->UnregisterListener(this);
    Binding** tail = &m_bindings;
    while (*tail) tail = &(*tail)->next;
    *tail = new Binding{combo, nullptr, false, 0};
    if (m_enabled && g_input) g_input->RegisterListener(this);
}

void fInputListener::RemoveAllBindings() {
    if (m_registered && g_input) g_input->UnregisterListener(this);
    while (Binding* b = m_bindings) {
        m_bindings = b->next;
        delete b;
    }
}

// ---------------------------------------------------------------------------

fInputSystem* fInputSystem::Get() { return g_input; }

fInputSystem::fInputSystem() = default;

fInputSystem::~fInputSystem() {
    RemoveAllListeners();
    if (g_input == this) g_input = nullptr;
    MemFree(m_messages);
}

bool fInputSystem::Initialise() {
    m_messageCapacity = 64;
    m_messages = static_cast<fInputWindowMessage*>(MemAlloc(m_messageCapacity * sizeof(fInputWindowMessage)));
    if (!m_messages) m_messageCapacity = 0;
    return m_messages != nullptr;
}

void fInputSystem::QueueMessage(uint32_t message, uint32_t wParam, int32_t x, int32_t y, float wheel) {
    if (m_messageCount > 0 && message == kWM_MOUSEMOVE && m_messages[m_messageCount - 1].message == kWM_MOUSEMOVE) {
        m_messages[m_messageCount - 1] = fInputWindowMessage{message, wParam, x, y, wheel};
        return;
    }
    if (m_messageCount == m_messageCapacity) {
        const uint32_t capacity = m_messageCapacity ? m_messageCapacity + m_messageCapacity / 2 : 64;
        void* grown = m_messages ? MemRealloc(m_messages, 16, capacity * sizeof(fInputWindowMessage), 0)
                                 : MemAlloc(capacity * sizeof(fInputWindowMessage));
        if (!grown) return;  // out of memory: the message is dropped
        m_messages = static_cast<fInputWindowMessage*>(grown);
        m_messageCapacity = capacity;
    }
    m_messages[m_messageCount++] = fInputWindowMessage{message, wParam, x, y, wheel};
}

void fInputSystem::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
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
    if (!IsMouseMessage(message) || !m_accepting) return;
    const auto l = static_cast<uint32_t>(lParam);
    const int32_t x = static_cast<int16_t>(l & 0xFFFF);
    const int32_t y = static_cast<int16_t>(l >> 16);
    const float wheel =
        message == kWM_MOUSEWHEEL ? static_cast<float>(static_cast<int16_t>((wParam >> 16) & 0xFFFF)) / 120.0f : 0.0f;
    QueueMessage(message, static_cast<uint32_t>(wParam), x, y, wheel);
}

// Settles every registered binding against a key state: a binding that
// goes down counts a press when asked to.
void fInputSystem::EvaluateBindings(const bool* keys, bool countPresses) {
    for (fInputListener* l = m_listeners; l; l = l->m_next) {
        for (fInputListener::Binding* b = l->m_bindings; b; b = b->next) {
            const bool held = ComboHeld(
                b->combo, [keys](uint32_t code) { return Keyboard::IsKeyboardCode(code) && keys[code & 0xFF]; });
            if (held && !b->down && countPresses) ++b->presses;
            b->down = held;
        }
    }
}

void fInputSystem::Update(float) {
    for (fInputListener* l = m_listeners; l; l = l->m_next)
        for (fInputListener::Binding* b = l->m_bindings; b; b = b->next) b->presses = 0;

    bool keys[Keyboard::kKeyCount];
    for (uint32_t k = 0; k < Keyboard::kKeyCount; ++k)
        keys[k] = m_keyboard.WasDown(platform::input::kKeyboardClass | k);
    for (uint32_t i = 0; i < m_keyboard.GetEventCount(); ++i) {
        const platform::input::KeyEvent& e = m_keyboard.GetEvent(i);
        keys[e.code & 0xFF] = e.down;
        EvaluateBindings(keys, true);
    }
    // Events beyond the frame's list still changed the keys.
    for (uint32_t k = 0; k < Keyboard::kKeyCount; ++k) keys[k] = m_keyboard.IsDown(platform::input::kKeyboardClass | k);
    EvaluateBindings(keys, true);
    m_keyboard.EndFrame();

    for (fInputListener* l = m_listeners; l; l = l->m_next) {
        l->m_pressesThisFrame = 0;
        l->m_down = false;
        for (fInputListener::Binding* b = l->m_bindings; b; b = b->next) {
            l->m_pressesThisFrame += b->presses;
            l->m_down = l->m_down || b->down;
        }
        l->m_totalPresses += l->m_pressesThisFrame;
    }
}

void fInputSystem::RegisterListener(fInputListener* listener) {
    if (!listener || listener->m_registered || !listener->m_bindings) return;
    fInputListener** tail = &m_listeners;
    fInputListener* prev = nullptr;
    while (*tail) {
        prev = *tail;
        tail = &(*tail)->m_next;
    }
    *tail = listener;
    listener->m_prev = prev;
    listener->m_next = nullptr;
    listener->m_registered = true;
    // A combination held already is down at once, without a press.
    listener->m_down = false;
    for (fInputListener::Binding* b = listener->m_bindings; b; b = b->next) {
        const bool held = ComboHeld(b->combo, [this](uint32_t code) { return m_keyboard.IsDown(code); });
        b->down = held;
        listener->m_down = listener->m_down || held;
    }
}

void fInputSystem::UnregisterListener(fInputListener* listener) {
    if (!listener || !listener->m_registered) return;
    if (listener->m_prev) listener->m_prev->m_next = listener->m_next;
    else m_listeners = listener->m_next;
    if (listener->m_next) listener->m_next->m_prev = listener->m_prev;
    listener->m_next = listener->m_prev = nullptr;
    listener->m_registered = false;
    listener->m_pressesThisFrame = 0;
    listener->m_down = false;
}

void fInputSystem::RemoveAllListeners() {
    while (m_listeners) UnregisterListener(m_listeners);
}

// ---------------------------------------------------------------------------

bool fInput::Initialise() {
    if (g_input) return true;
    if (!g_hookInstalled) {
        g_savedHook = fWin32Utils::GetMessageHook();
        fWin32Utils::SetMessageHook(&InputMessageHook);
        g_hookInstalled = true;
    }
    auto* system = new fInputSystem;
    g_input = system;
    if (!system->Initialise()) {
        delete system;
        return false;
    }
    return true;
}

void fInput::Shutdown() {
    delete g_input;
    g_input = nullptr;
    if (!g_hookInstalled) return;
    fWin32Utils::SetMessageHook(g_savedHook);
    g_savedHook = nullptr;
    g_hookInstalled = false;
}
