// The mouse as a pointer: the left and right button states (presses inside
// one frame honoured), double-click detection, and the position normalised
// to the window's client area: x from 0 (left) to 1 (right), y from 0 (top)
// to -1 (bottom).
//
// WindowMousePointer is the pointer the game makes: its buttons are mouse
// buttons 1 and 2 and its position comes from the input system's latest
// window mouse record over the client size it was made with.
#pragma once
#include <cstdint>

#include "input/fInputCodeListener.h"
#include "input/fInputListener.h"

class MousePointer;

// Told of button changes and double clicks.
class MousePointerHandler {
public:
    virtual void OnLeftButtonChanged(bool down, MousePointer* pointer) = 0;
    virtual void OnRightButtonChanged(bool down, MousePointer* pointer) = 0;
    virtual void OnLeftDoubleClick(MousePointer* pointer) = 0;
    virtual void OnRightDoubleClick(MousePointer* pointer) = 0;

protected:
    ~MousePointerHandler() = default;
};

class MousePointer {
public:
    enum Button : uint32_t { kLeft = 0, kRight = 1 };
    // Squared distance below which a second press counts as a double click
    // (the pointer moved less than 0.02).
    static constexpr float kDoubleClickRadiusSquared = 0.0004f;

    explicit MousePointer(MousePointerHandler* handler);
    // Removes the listeners' bindings and empties the code listeners.
    virtual ~MousePointer();
    MousePointer(const MousePointer&) = delete;
    MousePointer& operator=(const MousePointer&) = delete;

    virtual void BindButtons() = 0;
    // The buttons, then the position.
    virtual void Update(float frameTime);

    // Runs the buttons' timers down and applies the frame's presses and
    // releases, left then right.
    void UpdateButtons(float frameTime);
    // A button went down or up: stores it and, with a handler, reports a
    // double click or a change.
    void OnButton(Button button, bool down);

    // The process's double-click time in seconds, read from the system
    // once.
    static float GetDoubleClickTime();

    float GetX() const { return m_position[0]; }
    float GetY() const { return m_position[1]; }
    const float* GetPosition() const { return m_position; }
    float GetWheel() const { return m_wheel; }
    bool IsDown(Button button) const { return m_down[button] != 0; }
    float GetDoubleClickTimer(Button button) const { return m_timers[button]; }
    MousePointerHandler* GetHandler() const { return m_handler; }

protected:
    fInputListener& GetListener(Button button) { return m_buttons[button]; }
    void SetPosition(float x, float y) {
        m_position[0] = x;
        m_position[1] = y;
    }

private:
    void UpdateButton(Button button, float frameTime);
    void Release(Button button);
    void RememberPosition();

    float m_position[4] = {};
    float m_wheel = 0.0f;
    [[maybe_unused]] float m_unused[3] = {};
    [[maybe_unused]] uint8_t m_updated = 0;  // cleared at every update
    // The pointer's range, (0, -1) and (1, 0); never read.
    [[maybe_unused]] float m_bounds[2][2] = {{0.0f, -1.0f}, {1.0f, 0.0f}};
    MousePointerHandler* m_handler;
    uint8_t m_down[2] = {};
    float m_timers[2] = {};
    [[maybe_unused]] float m_boundsCopy[2][2] = {{0.0f, -1.0f}, {1.0f, 0.0f}};
    float m_lastEventPosition[4] = {};
    fInputCodeListener m_codeListeners[3];  // never given codes
    fInputListener m_buttons[2];
};

class WindowMousePointer : public MousePointer {
public:
    // width and height: the client size in pixels.
    WindowMousePointer(MousePointerHandler* handler, uint32_t width, uint32_t height);

    // Mouse button 1 to the left button, 2 to the right.
    void BindButtons() override;
    // The buttons, then x = record x / width and y = -(record y / height)
    // from the input system's latest window mouse record.
    void Update(float frameTime) override;

private:
    uint32_t m_width;
    uint32_t m_height;
};
