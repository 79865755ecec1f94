// The input system over the platform's input service: it owns the
// keyboard, the mouse, up to four generic pads, up to four standard pads
// and, when configured, the mouse read from window messages. Each poll
// dispatches the devices' buffered events in the order they happened and
// evaluates the bindings at each one with its time inside the frame. The
// message hook (fInputMessageHook) feeds the window mouse records, the
// keyboard's and mouse's events, focus changes and typed text.
#pragma once
#include <cstdint>

#include "core/win/fWin32Utils.h"
#include "input/fDIKeyboard.h"
#include "input/fDIMouse.h"
#include "input/fDIPad.h"
#include "input/fInputSystem.h"
#include "input/fXInputPad.h"
#include "platform/input/InputBackend.h"

// Compiled-in settings.
struct DISettings {
    bool  mouseWanted = true;             // the buffered system mouse
    bool  textFromMessages = true;        // typed text from the window's messages
    bool  mergeEvents = true;             // dispatch in order of occurrence
    bool  focusTracking = true;
    bool  windowMouseWanted = false;      // the mouse read from window messages
    float wheelScale = 1.0f;
    float deadZone = fXInputPad::kDefaultDeadZone;
};

class DISystem : public fInputSystem {
public:
    static constexpr uint32_t kMaxPads = 4;
    static constexpr uint32_t kMaxPolled = 7;

    // Takes the backend (deleted with the system). Becomes the singleton.
    explicit DISystem(platform::input::InputBackend* backend, const DISettings& settings = DISettings{});
    ~DISystem() override;

    // Starts the backend and makes a device of each one it lists. False,
    // after a fatal report, when the backend cannot start or list them.
    bool Initialise();
    void ReleaseDevices();

    fInputTextInput* GetTextInput() override { return m_keyboard; }
    float Poll(float frameTime) override;
    float GetValue(fInputCode code) override;
    uint32_t GetActiveCodes(fInputCode* codes, float* values, uint32_t max) override;
    const uint32_t* TakeTypedText() override;

    // The n-th standard pad while n is below their count, else generic pad n
    // minus that count.
    fInputDevice* GetPad(uint32_t n);
    // By instance: 6 keyboard, 7 mouse, 8 window mouse (sub-index 0); 1-4
    // (sub-index 0 or 1) GetPad(instance - 1).
    fInputDevice* FindDevice(uint32_t instance, uint32_t subIndex) override;

    // The hook's work on one window message; true when it consumed it.
    bool OnMessage(intptr_t* result, uint32_t message, uintptr_t wParam, intptr_t lParam);

    fDIKeyboard* GetKeyboard() const { return m_keyboard; }
    fDIMouse* GetMouse() const { return m_mouse; }
    fMouseFromWM* GetWindowMouse() const { return m_windowMouse; }
    uint32_t GetXInputPadCount() const { return m_xpadCount; }
    uint32_t GetDIPadCount() const { return m_padCount; }
    fXInputPad* GetXInputPad(uint32_t i) const { return i < m_xpadCount ? m_xpads[i] : nullptr; }
    fDIPad* GetDIPad(uint32_t i) const { return i < m_padCount ? m_pads[i] : nullptr; }
    uint32_t GetPolledCount() const { return m_polledCount; }
    platform::input::InputBackend* GetBackend() const { return m_backend; }
    const DISettings& GetSettings() const { return m_settings; }
    // Whether the main window counts as the foreground window.
    bool IsForeground() const { return m_foreground; }

private:
    static void AddDeviceThunk(const platform::input::DeviceDesc& desc, void* self);
    void AddDevice(const platform::input::DeviceDesc& desc);
    void SetAcquireWanted(bool wanted);
    void RecordMouse(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time);
    uint32_t EventTime();

    platform::input::InputBackend* m_backend;
    DISettings    m_settings;
    bool          m_backendStarted = false;
    fDIKeyboard*  m_keyboard = nullptr;
    fDIMouse*     m_mouse = nullptr;
    fMouseFromWM* m_windowMouse = nullptr;
    fDIPad*       m_pads[kMaxPads] = {};
    uint32_t      m_padCount = 0;
    fXInputPad*   m_xpads[kMaxPads] = {};
    uint32_t      m_xpadCount = 0;
    fDIDevice*    m_polled[kMaxPolled] = {};
    uint32_t      m_polledCount = 0;
    uint32_t      m_previousTick = 0;

    // Each polled device's events of the frame.
    fDIDevice::Event m_events[kMaxPolled][fDIDevice::kMaxEvents] = {};
    uint32_t         m_eventCount[kMaxPolled] = {};

    // Window state the hook follows.
    bool     m_foreground = true;   // until the window layer reports the focus lost
    bool     m_mouseLeft = false;   // a leave message came and no mouse message since
    uint32_t m_buttonsAtLeave = 0;  // button bits of the window's mouse keys
    uint32_t m_mouseKeys = 0;       // button bits of the last mouse message
    int32_t  m_lastX = 0, m_lastY = 0;
    bool     m_havePosition = false;
};

// The input system's message hook; passes what it does not consume to the
// hook set by fInputSetNextHook.
bool fInputMessageHook(intptr_t* result, fWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void fInputSetNextHook(fWin32MessageHook hook);
