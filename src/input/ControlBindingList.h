// Every input device's control configuration: the keyboard and mouse, and
// each pad seen since the list was made (configurations are only added).
// Load reads or creates the control file of each device that has none yet.
#pragma once
#include <cstdint>

#include "core/cont/fArray.h"
#include "core/str/fString.h"
#include "input/ControlDeviceConfig.h"

class ControlBindingList {
public:
    static constexpr uint32_t kMaxPads = 4;

    ControlBindingList() = default;
    ~ControlBindingList();
    ControlBindingList(const ControlBindingList&) = delete;
    ControlBindingList& operator=(const ControlBindingList&) = delete;

    // Builds the slot tables, makes the keyboard-and-mouse configuration
    // when there is none, then one configuration per connected pad whose
    // name has none yet; each new one is read or created from its file.
    void Load();
    // The first configuration of the type; for pads the one whose device
    // name equals the name exactly. Null when none.
    ControlDeviceConfig* Find(uint32_t type, const char* name) const;

    uint32_t GetCount() const { return m_configs.Count(); }
    ControlDeviceConfig* Get(uint32_t i) const { return i < m_configs.Count() ? m_configs[i] : nullptr; }

private:
    fShortArray<ControlDeviceConfig*> m_configs;
};

// The name of pad 0..3 (the input system's device of instance pad + 1) for
// its control file: trimmed and cleaned; empty when there is no such device.
fString GetPadDeviceName(uint32_t pad);
// The text without leading and trailing control and white-space characters.
fString TrimControlAndSpace(const char* text);
// Every control character and each of / \ < > | replaced by a blank.
void CleanDeviceName(fString& name);
