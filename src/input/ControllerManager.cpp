/*
 * Drives the controller records each frame and rebinds them when the control context or the pads
 * change. The constructor polls the input system once, loads the control configurations and
 * becomes the instance that Get returns. Start maps player 0 to record 5 and creates the window
 * mouse pointer. Update runs the pointer, then every record of both groups, then UpdateJoin, then
 * CheckDevices. CheckDevices ends in UpdateInputMethod, so the input method is chosen from the
 * records' states of the same frame. m_context is shared by SetControlContext and CheckDevices,
 * which re-applies it when something changes.
 */
#include "input/ControllerManager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "input/ControlBindingApply.h"
#include "input/ControllerHost.h"
#include "input/MousePointer.h"
#include "input/fInputDevice.h"
#include "input/fInputSystem.h"

namespace {

ControllerManager* g_manager = nullptr;

// Record 5 (keyboard and mouse with every pad) lies outside this range, so it never becomes the
// menu device or the input method.
constexpr uint32_t kMenuCandidates = 5;  // records 0..4

}  // namespace

ControllerManager::ControllerManager() {
    // This is a zero-length poll before the configurations load; it is skipped when no input
    // system exists.
    if (fInputSystem* system = fInputSystem::Get()) system->Update(0.0f);
    m_bindingList.Load();
    // A later manager replaces this one as the instance.
    g_manager = this;
}

ControllerManager::~ControllerManager() {
    // The global is cleared only when it still points here, so destroying an older manager leaves
    // a newer one reachable.
    if (g_manager == this) g_manager = nullptr;
    delete m_mousePointer;
    m_mousePointer = nullptr;
    for (ControllerDeviceState& record : m_groupA) record.ReleaseBindings();
    for (ControllerDeviceState& record : m_groupB) record.ReleaseBindings();
}

ControllerManager* ControllerManager::Get() { return g_manager; }

void ControllerManager::Start() {
    // Record 5 combines the keyboard and mouse with every active pad, so player 0 reads all of
    // them.
    AssignPlayerDevice(0, (int32_t)ControllerDeviceState::kAllDevices);
    ControllerHost& host = ControllerHost::Get();
    // The host's float sizes are truncated; the default host gives 640 x 480.
    const auto width = (uint32_t)host.GetClientWidth();
    const auto height = (uint32_t)host.GetClientHeight();
    // A second Start replaces the pointer. The nothrow allocation may leave it null, and then
    // UpdateInputMethod skips the pointer test.
    delete m_mousePointer;
    m_mousePointer = new (std::nothrow) WindowMousePointer(nullptr, width, height);
    if (m_mousePointer) m_mousePointer->BindButtons();
}

void ControllerManager::Update(float frameTime) {
    if (m_mousePointer) m_mousePointer->Update(frameTime);
    // All 16 records of each group are updated, though only records 0..5 are ever bound.
    for (uint32_t i = 0; i < kRecordCount; ++i) {
        m_groupA[i].Update(frameTime);
        m_groupB[i].Update(frameTime);
    }
    UpdateJoin();
    CheckDevices(frameTime);
}

ControllerMappingSource ControllerManager::MappingSource() {
    // The pad activity is sampled again on every call, so a rebinding sees which pads are active
    // at that moment.
    for (uint32_t pad = 0; pad < kPadCount; ++pad) m_padsActive[pad] = m_groupA[pad].IsActiveFlag();
    return {&m_bindingList, m_enables, m_padsActive};
}

void ControllerManager::SetControlContext(int32_t context, bool force) {
    // The same context without force does nothing.
    if (context == m_context && !force) return;
    m_context = context;
    const ControllerMappingSource source = MappingSource();
    // Group A takes the requested context and group B always takes the default one; only records
    // 0..5 are rebound.
    for (uint32_t r = 0; r < kUsedRecords; ++r) {
        m_groupA[r].SetMapping(r, context, source);
        m_groupB[r].SetMapping(r, kControlContextDefault, source);
    }
}

ControllerDeviceState* ControllerManager::GetPlayerDevice(uint32_t player) {
    const int32_t index = GetPlayerRecordIndex(player);
    // An unassigned player (-1) or an out-of-range index gets the default record, so the result is
    // never null.
    return index >= 0 && index < (int32_t)kRecordCount ? &m_groupA[index] : &m_defaultRecord;
}

int32_t ControllerManager::FindFreePlayer() const {
    for (uint32_t p = 0; p < kPlayerCount; ++p)
        if (m_playerMap[p] < 0) return (int32_t)p;
    return -1;
}

void ControllerManager::AssignPlayerDevice(uint32_t player, int32_t record) {
    if (player >= kPlayerCount) return;
    // No per-device option table exists, so no option values are copied.
    const int32_t old = m_playerMap[player];
    // Both groups' copies of the old record leave the joined state; SetJoined also resets the
    // countdown to 3.
    if (old >= 0 && old < (int32_t)kRecordCount) {
        m_groupA[old].SetJoined(false);
        m_groupB[old].SetJoined(false);
    }
    // A record of -1 simply unassigns the player.
    m_playerMap[player] = record;
    if (record >= 0 && record < (int32_t)kRecordCount) {
        m_groupA[record].SetJoined(true);
        m_groupB[record].SetJoined(true);
    }
}

void ControllerManager::ResetIdleTimes() {
    // Only the pads and the default record are reset; records 4 and 5 and group B keep their idle
    // times.
    for (uint32_t r = 0; r < kPadCount; ++r) m_groupA[r].SetIdleTime(0.0f);
    m_defaultRecord.SetIdleTime(0.0f);
}

bool ControllerManager::TakeScreenshotRequest() {
    uint8_t* pressed = m_groupA[ControllerDeviceState::kKeyMouseDevice].PressedPtr(kButtonScreenshot);
    const bool requested = *pressed != 0;
    *pressed = 0;
    return requested;
}

void ControllerManager::UpdateJoin() {
    // With kJoinEnabled false this branch is compiled out, and the method only picks the menu
    // device.
    if constexpr (kJoinEnabled) {
        for (uint32_t r = 0; r < kPadCount; ++r) {
            ControllerDeviceState& record = m_groupA[r];
            if (record.IsJoined() || !(record.GetButton(kButtonStart) || record.GetButton(kButtonCross))) continue;
            bool blocked = false;
            for (uint32_t o = 0; o < kRecordCount; ++o)
                blocked = blocked || (o != r && m_groupA[o].GetJoinCountdown() == 0);
            const int32_t player = FindFreePlayer();
            if (!blocked && player >= 0) AssignPlayerDevice((uint32_t)player, (int32_t)r);
        }
        return;
    }
    for (uint32_t r = 0; r < kMenuCandidates; ++r) {
        // The lowest-numbered record pressing Cross or Start wins; with no press, m_menuDevice
        // keeps its value.
        if (m_groupA[r].GetButton(kButtonCross) || m_groupA[r].GetButton(kButtonStart)) {
            m_menuDevice = (int32_t)r;
            return;
        }
    }
}

void ControllerManager::CheckDevices(float frameTime) {
    bool changed = false;
    fInputSystem* system = fInputSystem::Get();
    for (uint32_t pad = 0; pad < kPadCount; ++pad) {
        // Pads are input-system instances 1..4. A missing device compares as an empty name, so an
        // unplugged pad counts as a change.
        const fInputDevice* device = system ? system->FindDevice(pad + 1, 0) : nullptr;
        const char* name = device ? device->GetName() : "";
        if (std::strncmp(name, m_padNames[pad], sizeof m_padNames[pad]) == 0) continue;
        // At most size - 1 bytes are copied, so the terminator always fits.
        const size_t length = strnlen(name, sizeof m_padNames[pad] - 1);
        std::memcpy(m_padNames[pad], name, length);
        m_padNames[pad][length] = 0;
        changed = true;
    }
    if (changed) {
        // The configurations are reloaded before the handler is told and before the rebinding
        // below.
        m_bindingList.Load();
        if (m_changeHandler) m_changeHandler->OnControllersChanged();
    }
    if (m_context == kControlContextFPS)
        for (uint32_t r = 0; r < kUsedRecords; ++r) changed = m_groupA[r].TakeNewlyActive() || changed;
    // Forced because the context itself is unchanged.
    if (changed) SetControlContext(m_context, true);
    UpdateInputMethod(frameTime);
}

void ControllerManager::UpdateInputMethod(float frameTime) {
    bool any = false;
    bool currentFound = false;
    int32_t last = -1;
    // A record counts only if its active flag is set and a stick or button passes 0.5.
    for (uint32_t r = 0; r < kMenuCandidates; ++r) {
        const ControllerDeviceState& record = m_groupA[r];
        if (!record.IsActiveFlag() || !record.IsActive(kMethodActiveThreshold)) continue;
        any = true;
        last = (int32_t)r;
        currentFound = currentFound || m_inputMethod == (int32_t)r;
    }
    if (any) {
        // The current method is kept while its record is active, otherwise the highest active
        // index wins. Example: with method 4 and pads 1 and 3 active, the method becomes 3.
        if (!currentFound) m_inputMethod = last;
        m_methodHoldTime = kMethodHoldTime;
        m_mouseSeen = 0;
        return;
    }
    // With no active record, the method holds for 0.3 seconds before the pointer is considered.
    m_methodHoldTime -= frameTime;
    if (m_methodHoldTime > 0.0f) {
        m_mouseSeen = 0;
        return;
    }
    m_methodHoldTime = 0.0f;
    if (!m_mousePointer) {
        m_mouseSeen = 0;
        return;
    }
    const float* position = m_mousePointer->GetPosition();
    // The test needs a previous sample and a positive frame time to divide by. Example: a move of
    // 0.005 over 0.016 s gives 0.3125 per second, which is at least 0.01, so the method switches
    // to keyboard and mouse.
    if (m_mouseSeen && frameTime > 0.0f) {
        const float dx = position[0] - m_lastPointer[0];
        const float dy = position[1] - m_lastPointer[1];
        if (std::sqrt(dx * dx + dy * dy) / frameTime >= kPointerSpeedForMouse) m_inputMethod = kKeyMouseMethod;
    }
    // All four pointer values are stored, though only the first two are compared.
    for (uint32_t i = 0; i < 4; ++i) m_lastPointer[i] = position[i];
    m_mouseSeen = 1;
}
