// The game's input manager: per-device controller records bound through
// the control files under the current control context (group A) and under
// "Default" (group B), the player-to-record map, the mouse pointer, idle
// times, the input method in use and the reaction to changed pads.
//
// Records 0..3 are the pads of instances 1..4, 4 the keyboard and mouse, 5
// the keyboard and mouse together with every active pad.
#pragma once
#include <cstdint>

#include "input/ControlBindingList.h"
#include "input/ControllerDeviceState.h"
#include "platform/input/InputBackend.h"

class MousePointer;

// Told when the pads change.
class ControllerChangeHandler {
public:
    virtual void OnControllersChanged() = 0;

protected:
    ~ControllerChangeHandler() = default;
};

class ControllerManager {
public:
    static constexpr uint32_t kPlayerCount = 4;
    static constexpr uint32_t kRecordCount = 16;
    static constexpr uint32_t kUsedRecords = 6;
    static constexpr uint32_t kPadCount = 4;
    static constexpr int32_t kKeyMouseMethod = 4;
    static constexpr float kMethodHoldTime = 0.3f;
    static constexpr float kMethodActiveThreshold = 0.5f;
    static constexpr float kPointerSpeedForMouse = 0.01f;
    // The join step is compiled out.
    static constexpr bool kJoinEnabled = false;

    // Polls the input system once and loads the control configurations.
    ControllerManager();
    ~ControllerManager();
    ControllerManager(const ControllerManager&) = delete;
    ControllerManager& operator=(const ControllerManager&) = delete;

    // The one instance; null when there is none.
    static ControllerManager* Get();

    // Player 0 to record 5; the mouse pointer over the display's client size.
    void Start();
    void Update(float frameTime);
    void SetControlContext(int32_t context, bool force);
    // The player's group-A record, or the default record.
    ControllerDeviceState* GetPlayerDevice(uint32_t player);
    // The first player without a record; -1 when none.
    int32_t FindFreePlayer() const;
    void AssignPlayerDevice(uint32_t player, int32_t record);
    void ResetIdleTimes();
    // Returns and clears the screenshot press of the keyboard and mouse.
    bool TakeScreenshotRequest();
    void UpdateJoin();
    void CheckDevices(float frameTime);
    void UpdateInputMethod(float frameTime);

    ControllerDeviceState& GetRecord(uint32_t index) { return m_groupA[index]; }
    ControllerDeviceState& GetDefaultRecord(uint32_t index) { return m_groupB[index]; }
    ControllerDeviceState& GetUnboundRecord() { return m_defaultRecord; }
    const MousePointer* GetMousePointer() const { return m_mousePointer; }
    MousePointer* GetMousePointer() { return m_mousePointer; }
    ControlBindingList& GetBindingList() { return m_bindingList; }
    int32_t GetControlContext() const { return m_context; }
    int32_t GetInputMethod() const { return m_inputMethod; }
    float GetMethodHoldTime() const { return m_methodHoldTime; }
    int32_t GetMenuDevice() const { return m_menuDevice; }
    int32_t GetPlayerRecordIndex(uint32_t player) const { return player < kPlayerCount ? m_playerMap[player] : -1; }
    void SetChangeHandler(ControllerChangeHandler* handler) { m_changeHandler = handler; }

private:
    ControllerMappingSource MappingSource();

    int32_t               m_playerMap[kPlayerCount] = {-1, -1, -1, -1};
    int32_t               m_menuDevice = -1;
    ControllerDeviceState m_groupA[kRecordCount];
    ControllerDeviceState m_groupB[kRecordCount];
    ControllerDeviceState m_defaultRecord;
    MousePointer*         m_mousePointer = nullptr;
    int32_t               m_context = 0;
    ControlBindingList    m_bindingList;
    uint8_t               m_enables[kPadCount + 1] = {1, 1, 1, 1, 1};
    // The device name last seen for each pad (as the input system gives it).
    char                  m_padNames[kPadCount][platform::input::kDeviceNameSize] = {};
    ControllerChangeHandler* m_changeHandler = nullptr;
    int32_t               m_inputMethod = kKeyMouseMethod;
    float                 m_methodHoldTime = 0.0f;
    float                 m_lastPointer[4] = {};
    uint8_t               m_mouseSeen = 0;
    bool                  m_padsActive[kPadCount] = {};
};
