// The mouse pointer: button states, double clicks and the position.
#include "input/MousePointer.h"

#include "core/win/fWin32Utils.h"
#include "input/InputCodeNames.h"
#include "input/fInputSystem.h"

MousePointer::MousePointer(MousePointerHandler* handler) : m_handler(handler) {}

MousePointer::~MousePointer() {
    for (fInputListener& listener : m_buttons) listener.RemoveAllBindings();
    for (fInputCodeListener& listener : m_codeListeners) listener.ClearCodes();
}

float MousePointer::GetDoubleClickTime() {
    // The local static reads the system setting on the first call only. It converts milliseconds
    // to seconds by multiplying by 0.001, so 500 gives 0.5.
    static const float seconds = static_cast<float>(fWin32Utils::GetDoubleClickTime()) * 0.001f;
    return seconds;
}

void MousePointer::Update(float frameTime) {
    m_updated = 0;
    UpdateButtons(frameTime);
}

void MousePointer::UpdateButtons(float frameTime) {
    UpdateButton(kLeft, frameTime);
    UpdateButton(kRight, frameTime);
}

void MousePointer::UpdateButton(Button button, float frameTime) {
    // Counts down every frame and may go below zero; OnButton sees a double click only while it is
    // above zero.
    m_timers[button] -= frameTime;
    const fInputListener& listener = m_buttons[button];
    // Each press of the frame alternates the state. A press while up reports a down, and a press
    // while down is taken as a release, so presses and releases inside one frame are not lost.
    for (uint32_t press = listener.GetPressesThisFrame(); press > 0; --press) {
        if (!m_down[button])
            OnButton(button, true);
        else
            Release(button);  // its release fell inside the frame
    }
    if (!listener.IsDown() && m_down[button]) Release(button);
}

void MousePointer::Release(Button button) {
    m_down[button] = 0;
    // Without a handler the state still changes, but the event position is not remembered.
    if (!m_handler) return;
    if (button == kLeft)
        m_handler->OnLeftButtonChanged(false, this);
    else
        m_handler->OnRightButtonChanged(false, this);
    RememberPosition();
}

void MousePointer::OnButton(Button button, bool down) {
    m_down[button] = down ? 1 : 0;
    if (!m_handler) return;
    const float dx = m_position[0] - m_lastEventPosition[0];
    const float dy = m_position[1] - m_lastEventPosition[1];
    const float dz = m_position[2] - m_lastEventPosition[2];
    const float dw = m_position[3] - m_lastEventPosition[3];
    const float distanceSquared = dx * dx + dy * dy + dz * dz + dw * dw;
    // Example: a first press sets the timer to 0.5. A second press 0.3 s later, moved by 0.01 in
    // x, gives 0.0001 < 0.0004, so it is a double click. The timer then drops to 0, so a third
    // quick press is a plain down.
    if (down && m_timers[button] > 0.0f && distanceSquared < kDoubleClickRadiusSquared) {
        if (button == kLeft)
            m_handler->OnLeftDoubleClick(this);
        else
            m_handler->OnRightDoubleClick(this);
        m_timers[button] = 0.0f;
    } else {
        if (button == kLeft)
            m_handler->OnLeftButtonChanged(down, this);
        else
            m_handler->OnRightButtonChanged(down, this);
        // Only a down that is not a double click starts the timer; releases leave it running.
        if (down) m_timers[button] = GetDoubleClickTime();
    }
    RememberPosition();
}

void MousePointer::RememberPosition() {
    for (int i = 0; i < 4; ++i) m_lastEventPosition[i] = m_position[i];
}

WindowMousePointer::WindowMousePointer(MousePointerHandler* handler, uint32_t width, uint32_t height)
    : MousePointer(handler), m_width(width), m_height(height) {}

void WindowMousePointer::BindButtons() {
    GetListener(kLeft).AddBinding(fInputKeyCombo(kMouseButton1Code));
    GetListener(kRight).AddBinding(fInputKeyCombo(kMouseButton2Code));
}

void WindowMousePointer::Update(float frameTime) {
    MousePointer::Update(frameTime);
    const fInputSystem* system = fInputSystem::Get();
    if (!system) return;
    const fInputMouseRecord& record = system->GetLatestMouseRecord();
    // A zero size (no client area) leaves that coordinate as it was rather
    // than dividing by zero.
    const float x = m_width ? static_cast<float>(record.x) / static_cast<float>(m_width) : GetX();
    const float y = m_height ? -(static_cast<float>(record.y) / static_cast<float>(m_height)) : GetY();
    SetPosition(x, y);
}
